// A 1920x1080 frame shown in a window at every display refresh, on a private Xvfb of that size: the owner
// draws moving bars into a pooled surface on the GPU and the window's layer shows it (requestedFrame asks
// for each frame, as window node classes do). Beside it, GStreamer shows the same size at 60 fps through
// ximagesink (X shared-memory images) and glimagesink (OpenGL). The frames' own making is measured alone
// and taken off on both sides (our drawing loop without a window; videotestsrc into fakesink), so the
// figures are what showing costs. Prints CPU time per frame (every thread of the process), frames per
// second, and the ratios, for the client alone and with the X server's CPU time added.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "library/ZelGraphicsLayer.h"
#include "library/ZelWindowOpenGl.h"
#include "platform/app/ZelApp.h"
#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"

namespace {

constexpr int kWide = 1920, kHigh = 1080, kBars = 24;
int frames = 300;  // five seconds at 60 Hz

using ZelBench::Clock;

using ZelBench::processCpu;

pid_t serverPid = -1;

// Moving bars drawn on the GPU into the texture (8 pixels a frame).
void drawPattern(GLuint texture, int f) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
  glEnable(GL_SCISSOR_TEST);
  int width = kWide / kBars, start = (f * 8) % width - width;
  for (int b = 0; b <= kBars; ++b) {
    glScissor(start + b * width, 0, width, kHigh);
    glClearColor(float((b * 37 + f) % 200 + 40) / 255.f, float((b * 71) % 210 + 30) / 255.f,
                 float((b * 53 + 2 * f) % 220 + 20) / 255.f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glFlush();
}

std::atomic<int> drawn{0};

// The owner's frame: a pooled surface with the pattern.
ZelIoSurface drawFrame(void *) {
  ZelIoSurface surface = nullptr;
  int f = drawn++;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    GLuint texture = 0;
    surface = ZelIoSurfacePool_use(context, kWide, kHigh, &texture);
    if (surface) drawPattern(texture, f);
  });
  return surface;
}
void noInit(void *, float) {}
void noResize(void *, unsigned, unsigned) {}
void noShowed(ZelWindowReference) {}
std::atomic<ZelWindowOpenGl> shownWindow{nullptr};
void requestFrame(ZelReal) { ZelWindowOpenGl_redraw(shownWindow.load()); }

struct Figures {
  double cpu = 0, wall = 0, server = 0;  // the X server's CPU seconds meanwhile
  int frames = 0;
  bool ok = false;
};

// The owner's drawing alone at 60 Hz, each surface given back as the layer gives it back.
Figures drawingAlone() {
  Figures r;
  double cpu0 = processCpu();
  auto start = Clock::now();
  ZelIoSurface previous = nullptr;
  for (int f = 0; f < frames; ++f) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(int64_t(1e9 * f / 60)));
    ZelIoSurface s = drawFrame(nullptr);
    if (previous) ZelIoSurfacePool_disuse(previous, false);
    previous = s;
  }
  if (previous) ZelIoSurfacePool_disuse(previous, false);
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = processCpu() - cpu0;
  r.frames = frames;
  r.ok = true;
  return r;
}

void pumpUntil(const std::function<bool()> &done, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && Clock::now() < end) ZelEventLoop_processEvent(0);
}

// The window at the display's refresh, measured over `frames` frames after a warm-up.
Figures window() {
  Figures r;
  std::atomic<bool> made{false};
  ZelWindowOpenGl w = nullptr;
  std::thread maker([&] {
    w = ZelWindowOpenGl_make(noInit, nullptr, noResize, drawFrame, nullptr);
    made = true;
  });
  pumpUntil([&] { return made.load(); }, 20);
  maker.join();
  if (!w) return r;
  ZelRetain(w);
  auto *graphics = static_cast<ZelGraphicsWindow *>(static_cast<ZelWindowObject *>(w));
  graphics->platformWindow()->setFrame({0, 0, kWide, kHigh});
  ZelGraphicsLayer *layer = ZelGraphicsLayer_ofWindow(graphics);
  shownWindow = w;
  ZelWindowOpenGl_enableTriggers_deprecated(w, noShowed, requestFrame);
  pumpUntil([&] { return layer && layer->framesShown() >= 30; }, 20);
  if (layer) {
    unsigned long f0 = layer->framesShown();
    double cpu0 = processCpu(), server0 = ZelBench::cpuOf(serverPid);
    auto start = Clock::now();
    pumpUntil([&] { return layer->framesShown() - f0 >= (unsigned long)frames; }, 4.0 * frames / 60 + 5);
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = processCpu() - cpu0;
    r.server = ZelBench::cpuOf(serverPid) - server0;
    r.frames = int(layer->framesShown() - f0);
    r.ok = r.frames > 0;
  }
  ZelWindowOpenGl_disableTriggers(w);
  shownWindow = nullptr;
  std::atomic<bool> closed{false};
  ZelWindowOpenGl_close(w, [&] { closed = true; });
  ZelRelease(w);
  pumpUntil([&] { return closed.load(); }, 5);
  return r;
}

// A gst-launch pipeline run to its end; CPU from wait4, frames as asked.
Figures gstreamer(const std::string &sink) {
  Figures r;
  std::string caps = "video/x-raw,format=BGRx,width=" + std::to_string(kWide) + ",height=" + std::to_string(kHigh) +
                     ",framerate=60/1";
  auto start = Clock::now();
  double server0 = ZelBench::cpuOf(serverPid);
  pid_t pid = ZelBench::spawn({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(frames),
                               "pattern=bar", "horizontal-speed=8", "!", caps, "!", sink, "sync=true"},
                              {ZelBench::kInherit, ZelBench::kNull, ZelBench::kNull});
  if (pid <= 0) return r;
  r.ok = ZelBench::wait(pid, &r.cpu);
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.server = ZelBench::cpuOf(serverPid) - server0;
  r.frames = frames;
  return r;
}

void print(const char *name, const Figures &f, const Figures *making) {
  if (!f.ok) {
    printf("  %-34s failed\n", name);
    return;
  }
  double cpu = f.cpu - (making && making->ok ? making->cpu * f.frames / making->frames : 0);
  printf("  %-34s %6.2f ms CPU/frame (%6.2f with the frames' making), X server %5.2f ms/frame, %5.1f fps\n", name,
         1e3 * cpu / f.frames, 1e3 * f.cpu / f.frames, 1e3 * f.server / f.frames, f.frames / f.wall);
}

double showCost(const Figures &f, const Figures &making, bool withServer) {
  return (f.cpu - making.cpu * f.frames / making.frames + (withServer ? f.server : 0)) / f.frames;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--frames=", 9) == 0) frames = std::max(1, atoi(argv[i] + 9));
  ZelBench::Xvfb server;
  if (!server.start(std::to_string(kWide) + "x" + std::to_string(kHigh) + "x24")) {
    fprintf(stderr, "zel_bench_window: Xvfb could not be started\n");
    return 1;
  }
  serverPid = server.pid();
  ZelApp_init(true);
  Figures making = drawingAlone();
  Figures ours = window();
  Figures gstMaking = gstreamer("fakesink");
  Figures xImage = gstreamer("ximagesink");
  Figures glImage = gstreamer("glimagesink");

  printf("A %dx%d frame shown in a window per display refresh (Xvfb, 60 Hz), %d frames\n", kWide, kHigh, frames);
  print("our drawing alone", making, nullptr);
  print("our window (shared context)", ours, &making);
  print("gst videotestsrc ! fakesink", gstMaking, nullptr);
  print("gst videotestsrc ! ximagesink", xImage, &gstMaking);
  print("gst videotestsrc ! glimagesink", glImage, &gstMaking);
  if (ours.ok && making.ok && gstMaking.ok) {
    // ximagesink leaves the copy to the server, so its client share is within the noise of the subtraction.
    for (bool server : {false, true}) {
      double us = showCost(ours, making, server);
      const char *what = server ? "client and X server" : "client";
      struct Peer {
        const char *name;
        const Figures &figures;
      } peers[] = {{"ximagesink", xImage}, {"glimagesink", glImage}};
      for (const Peer &p : peers) {
        double them = showCost(p.figures, gstMaking, server);
        if (!p.figures.ok) continue;
        if (them > 1e-4)
          printf("  ratio window/%-12s %7.2f (CPU per frame shown, %s)\n", p.name, us / them, what);
        else
          printf("  ratio window/%-12s     n/a (its %s share is below the noise)\n", p.name, what);
      }
    }
  }
  return ours.ok ? 0 : 1;
}
