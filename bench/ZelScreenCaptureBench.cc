// Screen capture of a 1920x1080 display: a private Xvfb with a pattern on its root window, captured whole
// for a fixed number of frames by the screen-capture module (grab and upload into a new image) and by
// FFmpeg's x11grab (grab into a frame in memory) at the same rate, one after the other in the same run:
// once with a still screen (which the module does not read again) and once with a square moving across it
// faster than the capture rate, so that every frame is read.
// Prints frames per second and CPU time per delivered frame, and their ratio. The CPU time counts every
// thread of the capturing process plus the X server's, since the server does the copy into shared memory
// for both; the thread that moves the square is the screen's user, not a capturer, and counts for neither.
// Both draw the pointer's cursor into the frames.

#include <X11/Xlib.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchReporter.h"
#include "ZelBenchSupport.h"

#include "library/ZelScreenCapture.h"
#include "library/ZelScreenCommon.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelX11.h"

namespace {

constexpr int kWide = 1920, kHigh = 1080;
constexpr int kFrames = 240;

using ZelBench::cpuOf;
using ZelBench::processCpu;
using ZelBench::seconds;

ZelBench::Xvfb server;

// Bands of colour and a checkerboard, so nothing on the screen is one flat colour.
void paintPattern() {
  Display *d = ZelX11_openDisplay();
  if (!d) return;
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  for (int i = 0; i < 16; ++i) {
    XSetForeground(d, gc, (unsigned long)(i * 16) << 16 | (unsigned long)(255 - i * 16) << 8 | (unsigned long)(i * 5));
    XFillRectangle(d, root, gc, i * kWide / 16, 0, kWide / 16, kHigh);
  }
  XSetForeground(d, gc, 0xffffff);
  for (int y = 0; y < kHigh; y += 64)
    for (int x = (y / 64) % 2 * 32; x < kWide; x += 64) XFillRectangle(d, root, gc, x, y + 300, 32, 32);
  XFreeGC(d, gc);
  XSync(d, False);
  ZelX11_closeDisplay(d);
}

// The X provider, with the refresh rate the benchmark asks for (Xvfb reports none).
class RateProvider : public ZelDisplayProvider {
 public:
  double rate = 60;
  ZelDisplayProvider *x = ZelDisplayProvider_getX11();
  int32_t getOnlineDisplayList(uint32_t max, std::vector<uint32_t> &ids) override {
    return x->getOnlineDisplayList(max, ids);
  }
  bool getDisplay(uint32_t id, ZelDisplayInfo &display) override {
    if (!x->getDisplay(id, display)) return false;
    display.refreshRate = rate;
    return true;
  }
  uint32_t getMainDisplay() override { return x->getMainDisplay(); }
  uint32_t getActiveDisplay() override { return x->getActiveDisplay(); }
  int32_t addReconfigurationCallback(ZelDisplayReconfigurationCallback c, void *u) override {
    return x->addReconfigurationCallback(c, u);
  }
  int32_t removeReconfigurationCallback(ZelDisplayReconfigurationCallback c, void *u) override {
    return x->removeReconfigurationCallback(c, u);
  }
} rateProvider;

// Moves a square across the screen at 200 Hz while it lives.
class Mover {
 public:
  explicit Mover(bool on) {
    if (on) thread_ = std::thread([this] { run(); });
  }
  ~Mover() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The moving thread's CPU time so far (0 when it does not move), to be taken off ours.
  double cpu() {
    clockid_t clock;
    timespec t{};
    if (!thread_.joinable() || pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
      return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }

 private:
  void run() {
    Display *d = ZelX11_openDisplay();
    if (!d) return;
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int i = 0; !stop_; ++i) {
      int x = (i * 17) % (kWide - 100), y = (i * 7) % (kHigh - 100);
      XSetForeground(d, gc, (unsigned long)(i * 0x010203) & 0xffffff);
      XFillRectangle(d, root, gc, x, y, 100, 100);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XFreeGC(d, gc);
    ZelX11_closeDisplay(d);
  }
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct Setup {
  double rate;
  bool moving;
  std::string name() const { return std::to_string(int(rate)) + "Hz/" + (moving ? "moving" : "still"); }
};

// Runs `f` on another thread while the main thread drains the main queue, as the event loop does.
void offMain(const std::function<void()> &f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  while (!done) ZelDispatch_drainMainQueue(0.002);
  t.join();
}

struct Result {
  int frames = 0;
  double wall = 0, cpu = 0;
};

// ---- Ours: the screen-capture module --------------------------------------------------------------------

std::atomic<int> delivered{0};
std::atomic<bool> wrongSize{false};

void onFrame(ZelImage image) {
  if (image->pixelsWide != kWide || image->pixelsHigh != kHigh) wrongSize = true;
  // The frame is drawn, not only queued.
  ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
  ZelImage_retain(image);
  ZelImage_release(image);
  ++delivered;
  delivered.notify_all();
}

// Sleeps until `n` frames were delivered (polling would cost the process more than a frame does).
void waitForDelivered(int n) {
  for (int seen = delivered.load(); seen < n; seen = delivered.load()) delivered.wait(seen);
}

void BM_ZelScreenCapture(benchmark::State &state, Setup setup) {
  Mover mover(setup.moving);
  rateProvider.rate = setup.rate;
  ZelDisplayProvider_set(&rateProvider);
  ZelScreen primary = ZelScreen_getPrimary();
  ZelScreen_retain(primary);
  for (auto _ : state) {
    delivered = 0;
    ZelScreenCapture capture = nullptr;
    offMain([&] { capture = ZelScreenCapture_make(primary, ZelRectangle{{0, 0}, {0, 0}}, onFrame); });
    if (!capture) {
      state.SkipWithError("no capture");
      break;
    }
    ZelRetain(capture);
    // From the first frame on, so that start-up is not counted.
    waitForDelivered(1);
    auto start = std::chrono::steady_clock::now();
    double cpu0 = processCpu() - mover.cpu(), server0 = cpuOf(server.pid());
    waitForDelivered(1 + kFrames);
    double wall = seconds(std::chrono::steady_clock::now() - start);
    double cpu = processCpu() - mover.cpu() - cpu0 + cpuOf(server.pid()) - server0;
    offMain([&] { ZelRelease(capture); });
    state.SetIterationTime(wall);
    state.counters["fps"] = kFrames / wall;
    state.counters["cpu_ms_per_frame"] = cpu / kFrames * 1e3;
  }
  if (wrongSize) state.SkipWithError("frames of the wrong size");
  ZelScreen_release(primary);
  ZelDisplayProvider_set(nullptr);
}

// ---- FFmpeg: x11grab -------------------------------------------------------------------------------------

// FFmpeg grabbing kFrames frames at the rate, once with one frame (its start-up) and once with kFrames + 1,
// so that the difference is the frames alone.
Result runFfmpeg(double rate, int frames) {
  std::string r = std::to_string(int(rate)), size = std::to_string(kWide) + "x" + std::to_string(kHigh);
  Result result;
  double server0 = cpuOf(server.pid()), cpu = 0;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ZelBench::spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                               "-draw_mouse", "1", "-framerate", r, "-video_size", size, "-i",
                               server.display() + "+0,0", "-frames:v", std::to_string(frames), "-f", "null", "-"});
  if (!ZelBench::wait(pid, &cpu)) return result;
  result.wall = seconds(std::chrono::steady_clock::now() - start);
  result.cpu = cpu + cpuOf(server.pid()) - server0;
  result.frames = frames;
  return result;
}

void BM_FFmpegX11Grab(benchmark::State &state, Setup setup) {
  Mover mover(setup.moving);
  for (auto _ : state) {
    Result startUp = runFfmpeg(setup.rate, 1), run = runFfmpeg(setup.rate, 1 + kFrames);
    if (!startUp.frames || !run.frames) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    double wall = run.wall - startUp.wall, cpu = run.cpu - startUp.cpu;
    state.SetIterationTime(wall);
    state.counters["fps"] = kFrames / wall;
    state.counters["cpu_ms_per_frame"] = cpu / kFrames * 1e3;
  }
}

// ---- The ratio ---------------------------------------------------------------------------------------

void printRatios(const ZelBench::RatioReporter &reporter, const std::vector<Setup> &setups) {
  const char *header[7] = {"rate, screen", "ours fps", "ffmpeg fps", "ratio", "ours cpu ms/f", "ffmpeg cpu ms/f",
                           "ratio"};
  ZelBench::printRatioHeader(14, 15, header);
  for (const Setup &setup : setups) {
    const ZelBench::Figures *ours = reporter.find("ZelScreenCapture/" + setup.name());
    const ZelBench::Figures *theirs = reporter.find("FFmpegX11Grab/" + setup.name());
    if (!ours || !theirs) continue;
    ZelBench::printRatioRow(14, 15, std::to_string(int(setup.rate)) + " Hz, " + (setup.moving ? "moving" : "still"),
                            ours->counter("fps"), theirs->counter("fps"), ours->counter("cpu_ms_per_frame"),
                            theirs->counter("cpu_ms_per_frame"));
  }
  printf("(%d frames of %dx%d; ratio: ours over FFmpeg in frames per second, FFmpeg over ours in CPU time per\n"
         " frame, X server included; above 1 means ours is ahead. Ours ends with a new GPU image per frame,\n"
         " FFmpeg's with a frame in memory.)\n",
         kFrames, kWide, kHigh);
}

}  // namespace

int main(int argc, char **argv) {
  if (!server.start(std::to_string(kWide) + "x" + std::to_string(kHigh) + "x24")) {
    fprintf(stderr, "zel_bench_capture: Xvfb could not be started\n");
    return 1;
  }
  paintPattern();
  const std::vector<Setup> setups = {{60, false}, {60, true}, {120, true}};
  for (const Setup &setup : setups) {
    std::string hz = "/" + setup.name();
    benchmark::RegisterBenchmark(("ZelScreenCapture" + hz).c_str(), BM_ZelScreenCapture, setup)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("FFmpegX11Grab" + hz).c_str(), BM_FFmpegX11Grab, setup)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
  }
  ZelBench::RatioReporter reporter;
  return ZelBench::runBenchmarks(argc, argv, reporter, [&] { printRatios(reporter, setups); });
}
