// The screen-capture roads of the real application at a 1080p and a UHD monitor, in one run: the
// screen-cast road of a Wayland desktop (a 60 fps PipeWire producer shared through the portal frontend and
// the tests' screen-cast backend, tests/support/ZelWaylandDesktop) and the MIT-SHM road of a private Xvfb
// of the same size painted with the same picture at 60 Hz, each with the whole frame changing, a small
// damaged strip (a 16-row band and the time stamp), a 200x40 area changing (typing) and the pointer moving. The application captures, fits the frame into
// 1920x1080, captions and publishes it; a receiver found by name reads every frame. Each row: frames per
// second received, frames dropped (produced in the window but never received), the latency from the
// producer's time stamp to the receiver, the application's CPU time per frame over all its threads.
// Beside them, measured here:
//  - the floor: one plain upload of the monitor's frame (BGRA into an RGBA texture, one call) and one
//    read-back of the published frame, on the shared GL context of this process (the application's kind);
//  - for each of those rows, the GStreamer peer doing the same work on the CPU on the same PipeWire node (pipewiresrc,
//    videoconvert to BGRA, videoscale with borders to 1920x1080, textoverlay, shmsink), read by a shmsrc
//    reader in this process; its CPU is gst-launch's per frame the reader received.
// The road's order is interleaved (cast, MIT-SHM, then the other way at the next row) so that a load
// that comes and goes falls on both.
//
// Then a 1080p monitor at the UHD and 4K presets (switched with the application's key, on the MIT-SHM road),
// typing and the whole frame, the peer scaling to the same size.
//
// Usage: zel_bench_wayland [--seconds S] [--rounds N] [--monitor 1080p|UHD] [--change whole|strip|typing|pointer]
//        [--preset "Full HD"|UHD|4K]
// (defaults: 8 s windows, 1 round, both monitors, every change, every preset; with more rounds each road's
// median by CPU is printed). ZEL_BENCH_APPLICATION runs another build of the application; ZEL_BENCH_BASELINE
// runs another beside it in every round (its rows printed under the peer's).

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "platform/capture/ZelCaptureTextureCache.h"
#include "platform/capture/ZelOpaqueRows.h"
#include "platform/gl/ZelGl.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/video/ZelVideo.h"
#include "tests/support/ZelWaylandDesktop.h"

// After the standard headers: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using ZelBench::Clock;

constexpr int kFps = 60;
// The preset the application publishes at (its first, Full HD, unless a row switches it).
int kOutWidth = 1920, kOutHeight = 1080;
constexpr uint32_t kTop = 0x2040c0, kBottom = 0xc04020;
int windowSeconds = 8, rounds = 1;
std::string onlyMonitor, onlyChange, onlyPreset;

uint32_t nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

// The producer's time in the published frame's squares (32 of 24 pixels at x = 8 + 28 i, y = 8 of the
// monitor, scaled to the frame); rows bottom first unless topDown. False when they are unclear.
bool stampOf(const uint8_t *bgra, uint32_t width, uint32_t height, double scale, bool topDown, uint32_t *ms) {
  uint32_t value = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t x = uint32_t((20 + 28 * bit) * scale), y = uint32_t(20 * scale);
    if (x >= width || y >= height) return false;
    const uint8_t *p = &bgra[(size_t(topDown ? y : height - 1 - y) * width + x) * 4];
    const int level = (p[0] + p[1] + p[2]) / 3;
    if (level > 96 && level < 160) return false;
    if (level >= 160) value |= 1u << bit;
  }
  *ms = value;
  return true;
}

// What a receiver saw over the measured window.
struct Tally {
  std::mutex mutex;
  bool counting = false;
  long frames = 0, timed = 0;
  uint32_t lastWidth = 0;  // of the last frame, counted or not
  double latencySum = 0, latencyMost = 0;
  void frame(const uint8_t *bgra, uint32_t width, uint32_t height, double scale, bool topDown) {
    const uint32_t received = nowMs();
    std::lock_guard<std::mutex> lock(mutex);
    lastWidth = width;
    if (!counting) return;
    ++frames;
    uint32_t ms;
    if (width == uint32_t(kOutWidth) && height == uint32_t(kOutHeight) &&
        stampOf(bgra, width, height, scale, topDown, &ms) && received - ms < 10000) {
      ++timed;
      latencySum += received - ms;
      latencyMost = std::max(latencyMost, double(received - ms));
    }
  }
};

struct Result {
  bool ok = false;
  double fps = 0, dropped = 0, produced = 0, latency = 0, latencyWorst = 0, cpuMs = 0;
};

// Counts `pid`'s CPU and the tally's frames over the window.
Result measure(pid_t pid, Tally &tally) {
  std::this_thread::sleep_for(3s);  // the caption's fade, and the road's first frames
  const double cpuBefore = ZelBench::cpuOf(pid);
  const auto start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(tally.mutex);
    tally.counting = true;
  }
  std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
  Result r;
  {
    std::lock_guard<std::mutex> lock(tally.mutex);
    tally.counting = false;
    const double took = ZelBench::seconds(Clock::now() - start);
    const double cpu = ZelBench::cpuOf(pid) - cpuBefore;
    r.produced = took * kFps;
    r.fps = double(tally.frames) / took;
    r.dropped = std::max(0.0, r.produced - double(tally.frames));
    r.latency = tally.timed ? tally.latencySum / double(tally.timed) : 0;
    r.latencyWorst = tally.latencyMost;
    r.cpuMs = tally.frames ? cpu * 1000 / double(tally.frames) : 0;
    r.ok = tally.frames > 0;
  }
  return r;
}

// The application on the X server `display` (XWayland: the screen-cast road; Xvfb: the MIT-SHM road),
// switched to the preset `presses` presses of its key (Shift+Space) on.
Result runApplication(const std::string &display, double scale, int presses, const char *program = nullptr) {
  setenv("DISPLAY", display.c_str(), 1);
  const char *other = getenv("ZEL_BENCH_APPLICATION");  // another build of the application, to compare
  if (!program) program = other && *other ? other : ZEL_APPLICATION_PATH;
  pid_t app = ZelBench::spawn({program}, {ZelBench::kInherit, ZelBench::kNull, ZelBench::kNull});
  if (app <= 0) return {};
  Tally tally;
  ZelVideoClientRef client;
  for (auto deadline = Clock::now() + 60s; !client && Clock::now() < deadline;) {
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.name == "Drellmoorquint" && s.pid == app)
        client = ZelVideoClient_create(s.uuid, [&tally, scale](const ZelVideoClientRef &c) {
          thread_local std::vector<uint8_t> bgra;
          ZelVideoFrame meta;
          if (ZelVideoClient_readPixels(c, bgra, &meta)) tally.frame(bgra.data(), meta.width, meta.height, scale, false);
        });
    if (!client) std::this_thread::sleep_for(100ms);
  }
  Result r;
  bool atPreset = presses == 0;
  if (client && presses) {
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < presses; ++i)
      if (system(("DISPLAY=" + display + " xdotool key shift+space").c_str()) != 0)
        fprintf(stderr, "zel_bench_wayland: xdotool failed on %s\n", display.c_str());
    for (auto deadline = Clock::now() + 20s; !atPreset && Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      std::lock_guard<std::mutex> lock(tally.mutex);
      atPreset = tally.lastWidth == uint32_t(kOutWidth);
    }
    if (!atPreset) fprintf(stderr, "zel_bench_wayland: no %dx%d frame on %s\n", kOutWidth, kOutHeight, display.c_str());
  }
  if (client && atPreset) {
    r = measure(app, tally);
    ZelVideoClient_stop(client);
    client.reset();
  } else if (!client) {
    fprintf(stderr, "zel_bench_wayland: the application on %s published nothing\n", display.c_str());
  }
  if (client) {
    ZelVideoClient_stop(client);
    client.reset();
  }
  ZelBench::stop(app);
  return r;
}

// What changes from one frame to the next.
enum class Change { Whole, Strip, Typing, Pointer };
const char *describe(Change c) {
  switch (c) {
    case Change::Whole: return "the whole frame changing";
    case Change::Strip: return "a 16-row strip";
    case Change::Typing: return "a 200x40 area (typing)";
    case Change::Pointer: return "the pointer moving";
  }
  return "";
}
const char *shortName(Change c) {
  switch (c) {
    case Change::Whole: return "whole";
    case Change::Strip: return "strip";
    case Change::Typing: return "typing";
    case Change::Pointer: return "pointer";
  }
  return "";
}
constexpr int kBoxWidth = 200, kBoxHeight = 40, kPointerSide = 24;

// The producer's picture on an X server's root window at 60 Hz: top and bottom colours, a white band
// stepping down, the time stamp; for a strip only the band's old and new rows and the stamp are drawn
// after the first frame. For typing a 200x40 box changes colour at each frame (no band, no stamp), as the
// producer's --box --box-still does; for the pointer the X pointer itself moves as the producer's --box.
class XPainter {
 public:
  XPainter(const std::string &display, int width, int height, Change change)
      : display_(display), width_(width), height_(height), change_(change) {}
  ~XPainter() { stop(); }
  bool start() {
    d_ = XOpenDisplay(display_.c_str());
    if (!d_) return false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
  }

 private:
  void run() {
    Window root = DefaultRootWindow(d_);
    GC gc = XCreateGC(d_, root, 0, nullptr);
    XSetSubwindowMode(d_, gc, IncludeInferiors);
    auto fill = [&](uint32_t colour, int x, int y, int w, int h) {
      XSetForeground(d_, gc, colour);
      XFillRectangle(d_, root, gc, x, y, unsigned(w), unsigned(h));
    };
    auto next = Clock::now();
    const int steps = height_ / 16;
    const bool band = change_ == Change::Whole || change_ == Change::Strip;
    for (long n = 0; running_; ++n) {
      const int at = int(n % steps) * 16, old = int((n + steps - 1) % steps) * 16;
      auto background = [&](int y, int h) {
        const int half = height_ / 2;
        if (y < half) fill(kTop, 0, y, width_, std::min(h, half - y));
        if (y + h > half) fill(kBottom, 0, std::max(y, half), width_, y + h - std::max(y, half));
      };
      if (n == 0 || change_ == Change::Whole)
        background(0, height_);
      else if (change_ == Change::Strip)
        background(old, 16);
      if (band) {
        fill(0xffffff, 0, at, width_, 16);
        const uint32_t ms = nowMs();
        fill(0, 8, 8, 28 * 32, 24);
        for (int bit = 0; bit < 32; ++bit)
          if (ms >> bit & 1) fill(0xffffff, 8 + 28 * bit, 8, 24, 24);
      } else if (change_ == Change::Typing) {
        fill(n % 2 ? 0xffffff : 0, (width_ - kBoxWidth) / 3, (height_ - kBoxHeight) / 2, kBoxWidth, kBoxHeight);
      } else {
        XWarpPointer(d_, None, root, 0, 0, 0, 0, int(n * 13 % (width_ - kPointerSide)),
                     int(n * 7 % (height_ - kPointerSide)));
      }
      XSync(d_, False);
      next += std::chrono::nanoseconds(1000000000 / kFps);
      std::this_thread::sleep_until(next);
    }
    XFreeGC(d_, gc);
  }

  std::string display_;
  int width_, height_;
  Change change_;
  Display *d_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// The GStreamer peer on the node: gst-launch's CPU per frame the reader here received.
Result runGStreamer(uint32_t node, const std::string &runtime, double scale) {
  const std::string socket = runtime + "/zel-bench-gst-" + std::to_string(getpid());
  unlink(socket.c_str());
  const std::string size = "width=" + std::to_string(kOutWidth) + ",height=" + std::to_string(kOutHeight);
  std::vector<std::string> pipeline{"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(node),
                                    "!", "videoconvert", "!", "video/x-raw,format=BGRA", "!", "videoscale",
                                    "add-borders=true", "!", "video/x-raw," + size + ",pixel-aspect-ratio=1/1", "!",
                                    "textoverlay", "text=Full HD  1920x1080", "!", "shmsink",
                                    "socket-path=" + socket, "wait-for-connection=false", "sync=false",
                                    "shm-size=" + std::to_string(kOutWidth * kOutHeight * 4 * 8)};
  pid_t gst = ZelBench::spawn(pipeline, {ZelBench::kNull, ZelBench::kNull, ZelBench::kNull});
  if (gst <= 0) return {};
  for (auto deadline = Clock::now() + 20s; access(socket.c_str(), F_OK) != 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  Tally tally;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    std::string description = "shmsrc socket-path=" + socket + " is-live=true ! video/x-raw,format=BGRA," + size +
                              ",framerate=0/1 ! appsink name=sink sync=false max-buffers=4 drop=true";
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(description.c_str(), &error);
    if (!p) {
      if (error) g_error_free(error);
      return;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    gst_element_set_state(p, GST_STATE_PLAYING);
    while (reading.load()) {
      GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 5);
      if (!sample) continue;
      GstMapInfo map;
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= size_t(kOutWidth) * kOutHeight * 4) tally.frame(map.data, kOutWidth, kOutHeight, scale, true);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
  });
  Result r = measure(gst, tally);
  reading.store(false);
  reader.join();
  ZelBench::stop(gst);
  unlink(socket.c_str());
  return r;
}

// CPU per frame of one plain upload of a width x height BGRA frame into the pool's RGBA texture (one call)
// and one read-back of the published frame, on this process's shared context; *upload and *readBack the
// parts, *road the road's own upload of such a frame (the capture's texture cache: rows put bottom-up and
// made opaque on their way).
double measureFloor(int width, int height, double *upload, double *readBack, double *road, double *sse2) {
  std::vector<uint8_t> frame(size_t(width) * height * 4, 0x80), out(size_t(kOutWidth) * kOutHeight * 4);
  constexpr int kRepeats = 30;
  double up = 0, back = 0, cache = 0;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    auto use = [&](int w, int h) {
      return ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, h, GL_BGRA,
                                  nullptr);
    };
    const GLuint in = use(width, height), published = use(kOutWidth, kOutHeight);
    ZelGlPixelFormat *pixelFormat = ZelGlContext_makePlatformPixelFormat(false, false, -1);
    ZelCaptureTextureCacheRef textureCache = nullptr;
    ZelCaptureTextureCache_create(context, pixelFormat, &textureCache);
    ZelGlPixelFormat_release(pixelFormat);
    ZelScreenGrabberFrame f;
    f.width = f.grabbedWidth = width;
    f.height = f.grabbedHeight = height;
    f.pixels = frame.data();
    f.bytesPerRow = size_t(width) * 4;
    zel::gl::PixelTransfer unpack(GL_PIXEL_UNPACK_BUFFER, 4), pack(GL_PIXEL_PACK_BUFFER, 4);
    for (int pass = 0; pass < 2; ++pass) {  // the first warms up
      double t = ZelBench::processCpu();
      for (int i = 0; i < kRepeats; ++i)
        glTextureSubImage2D(in, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame.data());
      glFinish();
      up = (ZelBench::processCpu() - t) / kRepeats;
      t = ZelBench::processCpu();
      for (int i = 0; i < kRepeats; ++i)
        glGetTextureImage(published, 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
      back = (ZelBench::processCpu() - t) / kRepeats;
      auto roadUpload = [&] {
        const double t0 = ZelBench::processCpu();
        for (int i = 0; textureCache && i < kRepeats; ++i) {
          GLuint texture = 0;
          GLenum internalFormat = 0;
          ZelCaptureTextureCache_createTexture(textureCache, f, 0, &texture, &internalFormat);
          if (texture)
            ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, width, height, texture);
        }
        glFinish();
        return (ZelBench::processCpu() - t0) / kRepeats;
      };
      cache = roadUpload();
      zel::capture::opaqueRowForceSse2(true);  // the rows' pass in the baseline's vectors, beside the CPU's own
      *sse2 = roadUpload() * 1000;
      zel::capture::opaqueRowForceSse2(false);
    }
    if (textureCache) ZelCaptureTextureCache_release(textureCache);
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, width, height, in);
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, kOutWidth, kOutHeight, published);
  });
  *upload = up * 1000;
  *readBack = back * 1000;
  *road = cache * 1000;
  return *upload + *readBack;
}

void setEnvironment(const std::vector<std::string> &env) {
  for (const std::string &e : env) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

Result median(std::vector<Result> results) {
  std::erase_if(results, [](const Result &r) { return !r.ok; });
  if (results.empty()) return {};
  std::sort(results.begin(), results.end(), [](const Result &a, const Result &b) { return a.cpuMs < b.cpuMs; });
  return results[results.size() / 2];
}

void printRoad(const char *name, const Result &r) {
  if (!r.ok) {
    printf("  %-16s no frames\n", name);
    return;
  }
  printf("  %-16s %5.1f fps, %3.0f of %3.0f dropped, latency %5.1f ms (worst %3.0f), CPU %6.2f ms per frame\n", name,
         r.fps, r.dropped, r.produced, r.latency, r.latencyWorst, r.cpuMs);
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows show as they come, also into a file
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--seconds" || a == "--rounds") && i + 1 < argc) {
      (a == "--seconds" ? windowSeconds : rounds) = std::max(1, atoi(argv[++i]));
    } else if (a == "--monitor" && i + 1 < argc) {
      onlyMonitor = argv[++i];
    } else if (a == "--change" && i + 1 < argc) {
      onlyChange = argv[++i];
    } else if (a == "--preset" && i + 1 < argc) {
      onlyPreset = argv[++i];
    } else {
      fprintf(stderr, "Usage: zel_bench_wayland [--seconds S] [--rounds N] [--monitor 1080p|UHD] "
                      "[--change whole|strip|typing|pointer] [--preset \"Full HD\"|UHD|4K]\n");
      return 2;
    }
  }
  if (!ZelWaylandDesktop::isAvailable()) {
    printf("zel_bench_wayland: skipped (weston, Xwayland, PipeWire or the portal frontend is missing)\n");
    return 0;
  }
  gst_init(nullptr, nullptr);
  struct Size {
    const char *name;
    int width, height;
  };
  bool failed = false;
  long row = 0;
  std::vector<std::string> goals;
  auto goal = [&](const std::string &what, bool met, double value) {
    char line[256];
    snprintf(line, sizeof line, "  %-58s %6.2f  %s", what.c_str(), value, met ? "met" : "NOT met");
    goals.push_back(line);
  };
  // The monitors at the application's first preset, every change; then a 1080p monitor at the UHD and 4K
  // presets (whole multiples of it, resized on the CPU), typing and the whole frame.
  struct Config {
    Size size;
    const char *preset;
    int width, height, presses;
    std::vector<Change> changes;
  };
  const std::vector<Change> every{Change::Whole, Change::Strip, Change::Typing, Change::Pointer};
  const Config configs[] = {
      {{"1080p", 1920, 1080}, "Full HD", 1920, 1080, 0, every},
      {{"UHD", 3840, 2160}, "Full HD", 1920, 1080, 0, every},
      {{"1080p", 1920, 1080}, "UHD", 3840, 2160, 1, {Change::Typing, Change::Whole}},
      {{"1080p", 1920, 1080}, "4K", 4096, 2160, 2, {Change::Typing, Change::Whole}},
  };
  for (const Config &config : configs) {
    const Size size = config.size;
    if (!onlyMonitor.empty() && onlyMonitor != size.name) continue;
    if (!onlyPreset.empty() && onlyPreset != config.preset) continue;
    kOutWidth = config.width;
    kOutHeight = config.height;
    const bool fullHd = config.presses == 0;
    const double scale = double(kOutWidth) / size.width;
    double upload = 0, readBack = 0, roadUpload = 0, roadSse2 = 0;
    const double floor = measureFloor(size.width, size.height, &upload, &readBack, &roadUpload, &roadSse2);
    printf("%s monitor (%dx%d, published at %dx%d): floor %.2f ms per frame (one upload %.2f ms, one read-back "
           "%.2f ms); the road's own upload of the frame %.2f ms (its rows' pass in %s; in SSE2 %.2f ms)\n",
           size.name, size.width, size.height, kOutWidth, kOutHeight, floor, upload, readBack, roadUpload,
           zel::capture::opaqueRowKind(), roadSse2);
    for (Change change : config.changes) {
      if (!onlyChange.empty() && onlyChange != shortName(change)) continue;
      const bool whole = change == Change::Whole, band = whole || change == Change::Strip;
      ZelWaylandDesktop::Options options;
      ZelWaylandDesktop::Monitor &m = options.monitors[0];
      m.width = size.width;
      m.height = size.height;
      m.top = kTop;
      m.bottom = kBottom;
      m.fps = kFps;
      m.moving = band;
      m.strip = change == Change::Strip;
      m.stamp = band;
      if (change == Change::Typing)
        m.producerArguments = {"--box", std::to_string(kBoxWidth) + "x" + std::to_string(kBoxHeight), "--box-still"};
      if (change == Change::Pointer)
        m.producerArguments = {"--box", std::to_string(kPointerSide) + "x" + std::to_string(kPointerSide)};
      ZelWaylandDesktop desktop(options);
      ZelBench::Xvfb xvfb;
      if (!desktop.isRunning() || !xvfb.start(std::to_string(size.width) + "x" + std::to_string(size.height) + "x24")) {
        fprintf(stderr, "zel_bench_wayland: the desktop or Xvfb did not start: %s\n%s\n", desktop.error().c_str(),
                desktop.logs().c_str());
        return 1;
      }
      setEnvironment(desktop.environment());
      XPainter painter(xvfb.display(), size.width, size.height, change);
      if (!painter.start()) {
        fprintf(stderr, "zel_bench_wayland: the painter could not reach %s\n", xvfb.display().c_str());
        return 1;
      }
      // ZEL_BENCH_BASELINE: another build of the application run beside this one in each round, to compare.
      const char *baseline = getenv("ZEL_BENCH_BASELINE");
      std::vector<Result> casts, shms, baseCasts, baseShms;
      for (int k = 0; k < rounds; ++k, ++row) {
        // The preset's key reaches the application on Xvfb; on the Wayland desktop the desktop's shortcuts
        // take it, so the other presets are measured on the MIT-SHM road alone.
        const bool cast = fullHd;
        if (row % 2 == 0) {
          if (cast) casts.push_back(runApplication(desktop.display(), scale, config.presses));
          shms.push_back(runApplication(xvfb.display(), scale, config.presses));
        } else {
          shms.push_back(runApplication(xvfb.display(), scale, config.presses));
          if (cast) casts.push_back(runApplication(desktop.display(), scale, config.presses));
        }
        if (baseline && *baseline) {
          if (cast) baseCasts.push_back(runApplication(desktop.display(), scale, config.presses, baseline));
          baseShms.push_back(runApplication(xvfb.display(), scale, config.presses, baseline));
        }
      }
      painter.stop();
      const Result cast = median(casts), shm = median(shms);
      // The peer does the whole frame's work whatever changed in it: its row for each change all the same.
      setenv("XDG_RUNTIME_DIR", (desktop.bus().folder() + "/runtime").c_str(), 1);
      const Result gst = runGStreamer(desktop.nodes()[0], desktop.bus().folder() + "/runtime", scale);
      printf(" %s at the %s preset, %s:\n", size.name, config.preset, describe(change));
      if (fullHd) printRoad("screen cast", cast);
      printRoad("MIT-SHM", shm);
      printRoad("GStreamer peer", gst);
      if (!baseShms.empty()) {
        if (fullHd) printRoad("baseline cast", median(baseCasts));
        printRoad("baseline MIT-SHM", median(baseShms));
      }
      failed = failed || (fullHd && !cast.ok) || !shm.ok;
      const std::string at =
          std::string(size.name) + (fullHd ? "" : std::string(" at ") + config.preset) + " " + shortName(change);
      printf("  ratios: cast / MIT-SHM %.2f, GStreamer / cast %.2f, GStreamer / MIT-SHM %.2f, cast / floor %.2f, "
             "MIT-SHM / floor %.2f\n",
             ratio(cast.cpuMs, shm.cpuMs), ratio(gst.cpuMs, cast.cpuMs), ratio(gst.cpuMs, shm.cpuMs),
             ratio(cast.cpuMs, floor), ratio(shm.cpuMs, floor));
      // The roads measured: the cast at the first preset only.
      std::vector<std::pair<const char *, const Result *>> measured{{"MIT-SHM", &shm}};
      if (fullHd) {
        measured.insert(measured.begin(), {"cast", &cast});
        goal(at + ": cast / MIT-SHM CPU at most 1.05", ratio(cast.cpuMs, shm.cpuMs) <= 1.05,
             ratio(cast.cpuMs, shm.cpuMs));
      }
      for (const auto &[name, road] : measured)
        goal(at + ": " + name + " frames per second (60, none dropped)", road->fps >= 59.5 && road->dropped < 1,
             road->fps);
      if (whole && fullHd)
        for (const auto &[name, road] : measured)
          goal(at + ": " + name + " / floor at most 1.5", ratio(road->cpuMs, floor) <= 1.5, ratio(road->cpuMs, floor));
      // CPU in proportion to what changed.
      const double most = !fullHd                  ? (whole ? 0 : 5)
                          : change == Change::Strip ? (size.width == 1920 ? 0 : 6)
                          : whole                   ? 0
                          : size.width == 1920      ? 1.5
                                                    : 3;
      if (most > 0)
        for (const auto &[name, road] : measured) {
          char bound[16];
          snprintf(bound, sizeof bound, "%g", most);
          goal(at + ": " + name + " CPU ms per frame at most " + bound, road->ok && road->cpuMs <= most, road->cpuMs);
        }
      // Ahead of the peer doing the same work.
      for (const auto &[name, road] : measured)
        goal(at + ": " + name + " / GStreamer CPU below 1", road->ok && gst.ok && ratio(road->cpuMs, gst.cpuMs) < 1,
             ratio(road->cpuMs, gst.cpuMs));
    }
  }
  printf("Goals (CPU per frame over all threads):\n");
  for (const std::string &g : goals) printf("%s\n", g.c_str());
  return failed ? 1 : 0;
}
