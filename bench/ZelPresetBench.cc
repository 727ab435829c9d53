// The real application at each of its four presets on a private Xvfb, beside FFmpeg doing the same road
// (x11grab at 60 fps, scale and pad to the preset, a caption overlaid at 0.5, raw frames to a drained pipe):
//  - a still screen with no receiver, and with one receiver: CPU in percent of one core;
//  - a screen repainted at 60 Hz, one receiver: frames per second received at the UHD and 4K presets.
// Presets are switched with the application's own key (Shift+Space), as a user does.
//
// Usage: zel_bench_presets [--screen WxH] [--seconds S]   (defaults: 1920x1080, 5 s per measure)
// With ZEL_BENCH_APP_LOG set, the application's standard error goes to that file.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchPainter.h"
#include "ZelBenchSupport.h"
#include "platform/video/ZelVideo.h"

// After the standard headers: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using ZelBench::Clock;

struct Preset {
  const char *name;
  int width, height;
};
// In the order Shift+Space steps through them from the start.
const Preset kPresets[] = {{"Full HD", 1920, 1080}, {"UHD", 3840, 2160}, {"4K", 4096, 2160}, {"Standard HD", 1280, 720}};

int screenWide = 1920, screenHigh = 1080;
double measureSeconds = 5;

// A new colour for each repaint of the whole screen.
uint32_t colourOf(uint32_t n) { return (n * 0x10305u) & 0xffffff; }

// Counts the frames a receiver gets and remembers the last one's size.
struct Receiver {
  ZelVideoClientRef client;
  std::mutex mutex;
  std::vector<uint8_t> pixels;
  long frames = 0;
  uint64_t firstNs = 0, lastNs = 0;
  uint32_t width = 0, height = 0;

  bool start(const std::string &uuid) {
    client = ZelVideoClient_create(uuid, [this](const ZelVideoClientRef &c) {
      ZelVideoFrame f;
      std::lock_guard<std::mutex> lock(mutex);
      if (!ZelVideoClient_readPixels(c, pixels, &f)) return;
      uint64_t t = ZelVideo_now();
      if (frames++ == 0) firstNs = t;
      lastNs = t;
      width = f.width, height = f.height;
    });
    return client != nullptr;
  }
  void stop() {
    if (client) ZelVideoClient_stop(client);
    client = nullptr;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    frames = 0, firstNs = lastNs = 0;
  }
  double fps() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames > 1 && lastNs > firstNs ? (frames - 1) / ((lastNs - firstNs) / 1e9) : 0;
  }
  // Waits until a frame of this size has arrived; false after 20 s.
  bool waitForSize(int w, int h) {
    for (auto limit = Clock::now() + 20s; Clock::now() < limit; std::this_thread::sleep_for(50ms)) {
      std::lock_guard<std::mutex> lock(mutex);
      if (width == uint32_t(w) && height == uint32_t(h)) return true;
    }
    return false;
  }
};

// CPU of a process over the measure, in percent of one core.
double cpuPercent(pid_t pid) {
  double cpu0 = ZelBench::cpuOf(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
  return 100 * (ZelBench::cpuOf(pid) - cpu0) / ZelBench::seconds(Clock::now() - t0);
}

pid_t spawnQuiet(const std::vector<std::string> &args, int stdoutFd = ZelBench::kNull) {
  const char *log = getenv("ZEL_BENCH_APP_LOG");
  int err = log ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  pid_t pid = ZelBench::spawn(args, {ZelBench::kInherit, stdoutFd, err >= 0 ? err : ZelBench::kNull});
  if (err >= 0) close(err);
  return pid;
}

std::string serverOf(pid_t app) {
  for (auto limit = Clock::now() + 30s; Clock::now() < limit; std::this_thread::sleep_for(50ms))
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.name == "Drellmoorquint" && s.pid == app) return s.uuid;
  return "";
}

struct Row {
  double stillNone = -1, stillOne = -1, changingFps = -1;
  double stillFps = -1;  // FFmpeg's frames per second on the still screen
};

// The application's rows, preset by preset. Each measure starts 3 s after the preset's first frame, past
// the caption's two-second fade.
bool runApplication(const std::string &display, ZelBench::ScreenPainter &painter, Row rows[4]) {
  pid_t app = spawnQuiet({ZEL_APPLICATION_PATH});
  std::string uuid = serverOf(app);
  if (uuid.empty()) {
    fprintf(stderr, "zel_bench_presets: the application published no server.\n");
    ZelBench::stop(app);
    return false;
  }
  bool ok = true;
  for (int p = 0; p < 4 && ok; ++p) {
    const Preset &preset = kPresets[p];
    if (p > 0 && system(("DISPLAY=" + display + " xdotool key shift+space").c_str()) != 0)
      fprintf(stderr, "zel_bench_presets: xdotool failed.\n");
    Receiver receiver;
    if (!receiver.start(uuid) || !receiver.waitForSize(preset.width, preset.height)) {
      fprintf(stderr, "zel_bench_presets: no %dx%d frame at the %s preset.\n", preset.width, preset.height,
              preset.name);
      ok = false;
      break;
    }
    std::this_thread::sleep_for(3s);
    rows[p].stillOne = cpuPercent(app);
    receiver.stop();
    std::this_thread::sleep_for(1s);
    rows[p].stillNone = cpuPercent(app);
    if (preset.width > 1920) {
      Receiver changing;
      changing.start(uuid);
      painter.start();
      std::this_thread::sleep_for(2s);
      changing.reset();
      std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
      rows[p].changingFps = changing.fps();
      changing.stop();
      painter.stop();
      std::this_thread::sleep_for(500ms);
    }
  }
  ZelBench::stop(app);
  return ok;
}

// FFmpeg at each preset: CPU on the still screen, frames per second on the changing one.
void runFfmpeg(const std::string &display, const std::string &caption, ZelBench::ScreenPainter &painter, Row rows[4]) {
  for (int p = 0; p < 4; ++p) {
    const Preset &preset = kPresets[p];
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::string graph = ZelBench::ffmpegRoadGraph(preset.width, preset.height, caption);
    std::string size = std::to_string(screenWide) + "x" + std::to_string(screenHigh);
    pid_t ffmpeg = spawnQuiet({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
                               "-video_size", size, "-i", display + "+0,0", "-filter_complex", graph, "-f",
                               "rawvideo", "-pix_fmt", "bgra", "pipe:1"},
                              out[1]);
    close(out[1]);
    std::atomic<long> frames{0};
    std::thread reader([&] {
      ZelBench::drainFrames(out[0], size_t(preset.width) * preset.height * 4, [&](const uint8_t *) { ++frames; });
    });
    // Its first frames come late (the caption source starts first), then it settles.
    for (auto limit = Clock::now() + 20s; frames.load() == 0 && Clock::now() < limit;) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(2s);
    long s0 = frames.load();
    auto st = Clock::now();
    rows[p].stillNone = rows[p].stillOne = cpuPercent(ffmpeg);
    rows[p].stillFps = (frames.load() - s0) / ZelBench::seconds(Clock::now() - st);
    if (preset.width > 1920) {
      painter.start();
      std::this_thread::sleep_for(1s);
      long f0 = frames.load();
      auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
      rows[p].changingFps = (frames.load() - f0) / ZelBench::seconds(Clock::now() - t0);
      painter.stop();
    }
    ZelBench::stop(ffmpeg);
    reader.join();
    close(out[0]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--screen") == 0 && i + 1 < argc &&
        sscanf(argv[i + 1], "%dx%d", &screenWide, &screenHigh) == 2 && screenWide > 0 && screenHigh > 0) {
      ++i;
    } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc && (measureSeconds = strtod(argv[i + 1], nullptr)) >= 1) {
      ++i;
    } else {
      fprintf(stderr, "Usage: zel_bench_presets [--screen WxH] [--seconds S (at least 1)]\n");
      return 2;
    }
  }
  char folder[] = "/tmp/zel-bench-presets-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{folder};
  setenv("ZEL_VIDEO_DIR", (removed.path + "/video").c_str(), 1);

  ZelBench::Xvfb xvfb;
  if (!xvfb.start(std::to_string(screenWide) + "x" + std::to_string(screenHigh) + "x24")) {
    fprintf(stderr, "zel_bench_presets: Xvfb did not start.\n");
    return 1;
  }
  const std::string &display = xvfb.display();
  // Something other than black on the still screen.
  if (system(("DISPLAY=" + display + " xsetroot -solid '#406080' 2>/dev/null").c_str()) != 0)
    fprintf(stderr, "zel_bench_presets: xsetroot failed; the still screen stays black.\n");
  std::string caption = removed.path + "/caption.png";
  std::string make = "ffmpeg -nostdin -loglevel error -f lavfi -i color=c=black@0.0:s=1024x768,format=rgba "
                     "-vf drawbox=x=112:y=334:w=800:h=100:color=white:t=fill -frames:v 1 -y " + caption;
  if (system(make.c_str()) != 0) fprintf(stderr, "zel_bench_presets: can't make the caption image.\n");

  ZelBench::ScreenPainter painter(display, screenWide, screenHigh, colourOf);
  Row ours[4], theirs[4];
  bool ok = runApplication(display, painter, ours);
  runFfmpeg(display, caption, painter, theirs);

  printf("The application at each preset on a %dx%d screen, beside FFmpeg doing the same road (%g s per measure):\n",
         screenWide, screenHigh, measureSeconds);
  printf("  %-12s %22s %22s %26s\n", "preset", "still, no receiver", "still, one receiver", "changing, one receiver");
  printf("  %-12s %10s %11s %10s %11s %12s %13s\n", "", "ours %CPU", "FFmpeg", "ours %CPU", "FFmpeg", "ours fps",
         "FFmpeg fps");
  for (int p = 0; p < 4; ++p) {
    printf("  %-12s %10.1f %11.1f %10.1f %11.1f", kPresets[p].name, ours[p].stillNone, theirs[p].stillNone,
           ours[p].stillOne, theirs[p].stillOne);
    if (ours[p].changingFps >= 0)
      printf(" %12.1f %13.1f", ours[p].changingFps, theirs[p].changingFps);
    printf("\n");
  }
  bool idle = true, receiving = true, rate = true;
  for (const Row &r : ours) {
    idle = idle && r.stillNone >= 0 && r.stillNone <= 5;
    receiving = receiving && r.stillOne >= 0 && r.stillOne <= 15;
    if (r.changingFps >= 0) rate = rate && r.changingFps >= 55;
  }
  printf("  (FFmpeg's frames per second on the still screen:");
  for (int p = 0; p < 4; ++p) printf(" %s %.1f", kPresets[p].name, theirs[p].stillFps);
  printf(")\n");
  printf("  goals: still with no receiver <= 5%%: %s; still with one receiver <= 15%%: %s; UHD and 4K >= 55 fps: %s\n",
         idle ? "met" : "not met", receiving ? "met" : "not met", rate ? "met" : "not met");
  return ok ? 0 : 1;
}
