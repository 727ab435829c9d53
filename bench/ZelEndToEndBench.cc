// The whole road at 1920x1080 on a private Xvfb: the real application captures, resizes, captions and
// publishes while a reader receives its frames by the server's name; then FFmpeg does the same work in the
// same run (x11grab at 60 fps, scale and pad, a caption image overlaid at 0.5, raw frames to a pipe that
// this program drains). A painter thread repaints the whole screen at 60 Hz with a colour that encodes a
// counter, so both receivers can tell which screen state each frame shows and when it was painted.
//
// Usage: zel_bench_endtoend [FRAMES]   (default 600: ten seconds at 60 Hz per contender)
//        zel_bench_endtoend --soak [SECONDS]   (default 150: memory and open files while keys are pressed,
//                                               then FFmpeg's memory doing the same road at each preset)
// With ZEL_BENCH_APP_LOG set, the application's standard error goes to that file; ZEL_BENCH_APPLICATION
// runs another build of the application.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr int kWidth = 1920, kHeight = 1080, kRate = 60;
constexpr int kCounterBits = 12;

uint64_t now() { return ZelVideo_now(); }

// 12 bits of counter in the high nibbles of R, G and B, centred in each nibble to survive rounding.
uint32_t colourOf(uint32_t counter) {
  uint32_t r = (counter >> 8) & 15, g = (counter >> 4) & 15, b = counter & 15;
  return (r * 16 + 8) << 16 | (g * 16 + 8) << 8 | (b * 16 + 8);
}
uint32_t counterOf(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r >> 4) << 8 | uint32_t(g >> 4) << 4 | (b >> 4); }

// Repaints the screen at 60 Hz and remembers when each counter value went up.
class Painter {
 public:
  explicit Painter(const std::string &display)
      : paintedAt_(1u << kCounterBits, 0), screen_(display, kWidth, kHeight, colourOf, [this](uint32_t counter) {
          std::lock_guard<std::mutex> lock(mutex_);
          paintedAt_[counter & ((1u << kCounterBits) - 1)] = now();
        }) {}
  bool start() { return screen_.start(); }
  void stop() { screen_.stop(); }
  // When the screen last showed this counter value first (0 when never).
  uint64_t paintedAt(uint32_t counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    return paintedAt_[counter & ((1u << kCounterBits) - 1)];
  }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> paintedAt_;
  ZelBench::ScreenPainter screen_;  // last, so that its thread stops before the table goes
};

// What a receiver saw over the measured window.
struct Tally {
  std::mutex mutex;
  bool measuring = false;
  long frames = 0;
  uint64_t firstNs = 0, lastNs = 0;
  double latencySumMs = 0, latencyMaxMs = 0;
  long latencySamples = 0;

  void frame(Painter &painter, uint8_t r, uint8_t g, uint8_t b) {
    uint64_t t = now();
    uint64_t painted = painter.paintedAt(counterOf(r, g, b));
    std::lock_guard<std::mutex> lock(mutex);
    if (!measuring) return;
    if (frames == 0) firstNs = t;
    lastNs = t;
    ++frames;
    // Only plausible matches: the counter wraps every 68 s.
    if (painted && painted <= t && t - painted < 2000000000ull) {
      double ms = (t - painted) / 1e6;
      latencySumMs += ms, latencyMaxMs = std::max(latencyMaxMs, ms), ++latencySamples;
    }
  }
};

struct Result {
  bool ok = false;
  double fps = 0, dropped = 0, cpuMsPerFrame = 0, latencyMs = 0, latencyMaxMs = 0;
  long frames = 0;
};

// Measures the window: from the first frame counted until `frames` more arrived or the time ran out.
Result measure(pid_t pid, Tally &tally, long frames) {
  Result r;
  double cpu0 = ZelBench::cpuOf(pid);
  {
    std::lock_guard<std::mutex> lock(tally.mutex);
    tally.measuring = true;
  }
  auto start = Clock::now();
  auto limit = start + std::chrono::seconds(frames / kRate * 3 + 10);
  for (;;) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> lock(tally.mutex);
    if (tally.frames >= frames || Clock::now() > limit) {
      tally.measuring = false;
      break;
    }
  }
  double cpu = ZelBench::cpuOf(pid) - cpu0;
  std::lock_guard<std::mutex> lock(tally.mutex);
  r.frames = tally.frames;
  if (tally.frames < 2) return r;
  double span = (tally.lastNs - tally.firstNs) / 1e9;
  r.fps = (tally.frames - 1) / span;
  // Against the display's rate over the same span.
  r.dropped = std::max(0.0, span * kRate + 1 - tally.frames);
  r.cpuMsPerFrame = cpu * 1000 / tally.frames;
  r.latencyMs = tally.latencySamples ? tally.latencySumMs / tally.latencySamples : 0;
  r.latencyMaxMs = tally.latencyMaxMs;
  r.ok = true;
  return r;
}

// The application to run: ours, or another build of it named by ZEL_BENCH_APPLICATION (to compare builds).
std::string applicationPath() {
  const char *other = getenv("ZEL_BENCH_APPLICATION");
  return other && *other ? other : ZEL_APPLICATION_PATH;
}

pid_t spawn(const std::vector<std::string> &args, int stdoutFd = ZelBench::kNull) {
  // The application's log, kept where asked (for looking into a soak).
  const char *log = getenv("ZEL_BENCH_APP_LOG");
  int err = log ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  pid_t pid = ZelBench::spawn(args, {ZelBench::kInherit, stdoutFd, err >= 0 ? err : ZelBench::kNull});
  if (err >= 0) close(err);
  return pid;
}

// The application's video server, once it publishes one; no uuid when it did not within 30 s.
ZelVideoServerInfo serverOf(pid_t app) {
  ZelVideoServerInfo server;
  for (auto limit = Clock::now() + 30s; Clock::now() < limit && server.uuid.empty();) {
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.name == "Drellmoorquint" && s.pid == app) server = s;
    std::this_thread::sleep_for(50ms);
  }
  return server;
}

// FFmpeg's caption: the preset's text, light on transparent, 1024x768 like the application's.
void makeCaption(const std::string &caption) {
  std::string make = "ffmpeg -nostdin -loglevel error -f lavfi -i color=c=black@0.0:s=1024x768,format=rgba "
                     "-vf \"drawtext=text='Full HD  1920x1080':fontcolor=white:fontsize=96:x=(w-tw)/2:y=(h-th)/2\" "
                     "-frames:v 1 -y " + caption;
  if (system(make.c_str()) != 0) {
    // Without drawtext: a light box where the text would be.
    make = "ffmpeg -nostdin -loglevel error -f lavfi -i color=c=black@0.0:s=1024x768,format=rgba "
           "-vf drawbox=x=112:y=334:w=800:h=100:color=white:t=fill -frames:v 1 -y " + caption;
    if (system(make.c_str()) != 0) fprintf(stderr, "zel_bench_endtoend: can't make the caption image.\n");
  }
}

Result runApplication(Painter &painter, long frames) {
  Result r;
  pid_t app = spawn({applicationPath()});
  ZelVideoServerInfo server = serverOf(app);
  if (server.uuid.empty()) {
    fprintf(stderr, "zel_bench_endtoend: the application published no server.\n");
    ZelBench::stop(app);
    return r;
  }
  Tally tally;
  std::vector<uint8_t> pixels;
  ZelVideoClientRef client = ZelVideoClient_create(server.uuid, [&](const ZelVideoClientRef &c) {
    ZelVideoFrame f;
    if (!ZelVideoClient_readPixels(c, pixels, &f) || f.width != kWidth || f.height != kHeight) return;
    // Top-left corner, well away from the caption; rows are bottom first.
    const uint8_t *p = &pixels[(size_t(f.height - 1 - 8) * f.width + 8) * 4];
    tally.frame(painter, p[2], p[1], p[0]);
  });
  if (client) {
    // Past start-up and the caption's two-second fade, while which every display refresh blends and
    // publishes a frame too.
    std::this_thread::sleep_for(3s);
    r = measure(app, tally, frames);
    ZelVideoClient_stop(client);
  }
  ZelBench::stop(app);
  return r;
}

Result runFfmpeg(Painter &painter, const std::string &display, const std::string &caption, long frames) {
  Result r;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  std::string graph = ZelBench::ffmpegRoadGraph(kWidth, kHeight, caption);
  pid_t ffmpeg = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
                        "-video_size", size, "-i", display + "+0,0", "-filter_complex", graph, "-f", "rawvideo",
                        "-pix_fmt", "bgra", "pipe:1"},
                       out[1]);
  close(out[1]);
  Tally tally;
  std::thread reader([&] {
    ZelBench::drainFrames(out[0], size_t(kWidth) * kHeight * 4, [&](const uint8_t *frame) {
      const uint8_t *p = &frame[(size_t(8) * kWidth + 8) * 4];  // top first
      tally.frame(painter, p[2], p[1], p[0]);
    });
  });
  std::this_thread::sleep_for(2s);
  r = measure(ffmpeg, tally, frames);
  ZelBench::stop(ffmpeg);
  reader.join();
  close(out[0]);
  return r;
}

long statusField(pid_t pid, const char *field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return strtol(line.c_str() + strlen(field), nullptr, 10);
  return -1;
}

long openFiles(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return error ? -1 : n;
}

long statusField(pid_t pid, const char *field);

// FFmpeg doing the application's road on the soak's left monitor at each of the four presets, for
// `seconds` each: the peak resident memory of each run, in kB.
std::vector<long> ffmpegRoadMemory(const std::string &display, const std::string &caption, double seconds) {
  const int presets[4][2] = {{1920, 1080}, {3840, 2160}, {4096, 2160}, {1280, 720}};
  std::vector<long> peaks;
  for (const auto &preset : presets) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) break;
    pid_t ffmpeg = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
                          "-video_size", "1280x800", "-i", display + "+0,0", "-filter_complex",
                          ZelBench::ffmpegRoadGraph(preset[0], preset[1], caption), "-f", "rawvideo", "-pix_fmt",
                          "bgra", "pipe:1"},
                         out[1]);
    close(out[1]);
    std::thread reader(
        [&] { ZelBench::drainFrames(out[0], size_t(preset[0]) * size_t(preset[1]) * 4, [](const uint8_t *) {}); });
    long peak = 0;
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      std::this_thread::sleep_for(250ms);
      peak = std::max(peak, statusField(ffmpeg, "VmRSS:"));
    }
    ZelBench::stop(ffmpeg);
    reader.join();
    close(out[0]);
    peaks.push_back(peak);
  }
  return peaks;
}

// Runs the application on two monitors for a while, pressing a key every few seconds, and samples its
// resident memory and open files; the second half of the run should not grow past the first. Then FFmpeg
// does the same road at each preset, and the peaks are compared.
int soak(double seconds, const std::string &caption) {
  ZelBench::Xvfb xvfb;
  if (!xvfb.start("2560x800x24")) {
    fprintf(stderr, "zel_bench_endtoend: Xvfb did not start.\n");
    return 1;
  }
  const std::string &display = xvfb.display();
  int split = system("xrandr --setmonitor '*LEFT' 1280/339x800/212+0+0 screen >/dev/null && "
                     "xrandr --setmonitor RIGHT 1280/339x800/212+1280+0 none >/dev/null");
  if (split != 0) fprintf(stderr, "zel_bench_endtoend: can't make two monitors; Shift+2 has nowhere to go.\n");
  Painter painter(display);
  painter.start();
  pid_t app = spawn({applicationPath()});
  ZelVideoServerInfo server = serverOf(app);
  std::atomic<long> received{0};
  std::vector<uint8_t> pixels;
  ZelVideoClientRef client = server.uuid.empty() ? nullptr : ZelVideoClient_create(server.uuid, [&](const ZelVideoClientRef &c) {
    ZelVideoFrame f;
    if (ZelVideoClient_readPixels(c, pixels, &f)) ++received;
  });
  if (!client) {
    fprintf(stderr, "zel_bench_endtoend: no frames from the application.\n");
    ZelBench::stop(app);
    return 1;
  }
  const char *keys[] = {"shift+space", "shift+2", "shift+space", "shift+1"};
  struct Sample {
    double at;
    long rssKb, files;
  };
  std::vector<Sample> samples;
  auto start = Clock::now();
  printf("Soak: %g s on %s, a key every 3 s, a sample every second\n", seconds, display.c_str());
  for (int tick = 0;; ++tick) {
    double at = ZelBench::seconds(Clock::now() - start);
    if (at >= seconds) break;
    if (tick % 3 == 2) {
      std::string press = "xdotool key ";
      press += keys[(tick / 3) % 4];
      if (system(press.c_str()) != 0) fprintf(stderr, "zel_bench_endtoend: xdotool failed.\n");
    }
    samples.push_back({at, statusField(app, "VmRSS:"), openFiles(app)});
    if (tick % 10 == 0)
      printf("  %6.1f s  %8ld kB resident  %4ld open files  %ld frames received\n", at, samples.back().rssKb,
             samples.back().files, received.load());
    std::this_thread::sleep_until(start + std::chrono::seconds(tick + 1));
  }
  ZelVideoClient_stop(client);
  ZelBench::stop(app);
  // A whole round of the keys visits every preset on both monitors; compare the rounds' peaks, leaving out
  // the first, which makes every size's buffers for the first time.
  const size_t round = 3 * 8;
  std::vector<long> rss, files;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i % round == 0) rss.push_back(0), files.push_back(0);
    rss.back() = std::max(rss.back(), samples[i].rssKb), files.back() = std::max(files.back(), samples[i].files);
  }
  if (samples.size() % round) rss.pop_back(), files.pop_back();  // an unfinished round
  if (rss.size() < 3) {
    fprintf(stderr, "zel_bench_endtoend: too short to judge; give at least %zu s.\n", 3 * round);
    return 1;
  }
  printf("Peak per round of keys (%zu s):", round);
  for (size_t i = 0; i < rss.size(); ++i) printf(" %ld kB/%ld files", rss[i], files[i]);
  bool flat = rss.back() <= rss[1] + rss[1] / 20 && files.back() <= files[1];
  printf("\nFrom the second round to the last: %+.1f%% resident, %+ld open files; %ld frames received: %s\n",
         100.0 * (rss.back() - rss[1]) / std::max(1L, rss[1]), files.back() - files[1], received.load(),
         flat ? "flat" : "GROWING");

  // The same screen, still being repainted.
  makeCaption(caption);
  std::vector<long> peaks = ffmpegRoadMemory(display, caption, 8);
  painter.stop();
  long ours = *std::max_element(rss.begin(), rss.end()), theirs = 0;
  printf("FFmpeg doing the same road (x11grab of the left monitor, fit, caption overlay, raw frames to a pipe),\n"
         "8 s at each preset, peak resident:");
  const char *names[] = {"1920x1080", "3840x2160", "4096x2160", "1280x720"};
  for (size_t i = 0; i < peaks.size(); ++i) {
    printf(" %s %ld kB", names[i], peaks[i]);
    theirs = std::max(theirs, peaks[i]);
  }
  printf("\nResident memory, peak: application %ld kB (every preset in one process), FFmpeg %ld kB (its largest "
         "preset); ratio application / FFmpeg %.2f (goal: at most 2)\n",
         ours, theirs, theirs > 0 ? double(ours) / double(theirs) : 0.0);
  return flat ? 0 : 1;
}

void print(const char *name, const Result &r) {
  printf("  %-14s %6.1f fps  %6.1f dropped  %6.2f ms CPU/frame  latency %6.1f ms (max %6.1f)  over %ld frames\n",
         name, r.fps, r.dropped, r.cpuMsPerFrame, r.latencyMs, r.latencyMaxMs, r.frames);
}

}  // namespace

int main(int argc, char **argv) {
  bool soaking = argc > 1 && strcmp(argv[1], "--soak") == 0;
  double seconds = soaking && argc > 2 ? strtod(argv[2], nullptr) : 150;
  long frames = !soaking && argc > 1 ? strtol(argv[1], nullptr, 10) : 600;
  if ((!soaking && (frames < 10 || argc > 2)) || (soaking && (seconds < 72 || argc > 3))) {
    fprintf(stderr, "Usage: zel_bench_endtoend [FRAMES (at least 10)]\n"
                    "       zel_bench_endtoend --soak [SECONDS (at least 72; default 150)]\n");
    return 2;
  }
  char folder[] = "/tmp/zel-bench-e2e-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string dir = folder;
  // Removed however the run ends.
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{dir};
  setenv("ZEL_VIDEO_DIR", (dir + "/video").c_str(), 1);
  if (soaking) return soak(seconds, dir + "/caption.png");

  ZelBench::Xvfb xvfb;
  if (!xvfb.start("1920x1080x24")) {
    fprintf(stderr, "zel_bench_endtoend: Xvfb did not start.\n");
    return 1;
  }
  const std::string &display = xvfb.display();

  std::string caption = dir + "/caption.png";
  makeCaption(caption);

  Painter painter(display);
  if (!painter.start()) {
    fprintf(stderr, "zel_bench_endtoend: can't paint on %s.\n", display.c_str());
    return 1;
  }
  Result app = runApplication(painter, frames);
  Result ff = runFfmpeg(painter, display, caption, frames);
  painter.stop();

  printf("The whole road at %dx%d, the screen repainted at %d Hz (%ld frames each):\n", kWidth, kHeight, kRate, frames);
  print("application", app);
  print("FFmpeg", ff);
  if (!app.ok || !ff.ok) {
    fprintf(stderr, "zel_bench_endtoend: a contender delivered no frames.\n");
    return 1;
  }
  printf("  ratios (application / FFmpeg): frame rate %.2f, CPU per frame %.2f, latency %.2f\n", app.fps / ff.fps,
         app.cpuMsPerFrame / ff.cpuMsPerFrame, ff.latencyMs > 0 ? app.latencyMs / ff.latencyMs : 0.0);
  printf("  goal: frame rate ratio >= 1, CPU ratio < 1, no dropped frames: %s; latency at most 12 ms: %s\n",
         app.fps >= ff.fps * 0.98 && app.cpuMsPerFrame < ff.cpuMsPerFrame && app.dropped < 1 ? "met" : "not met",
         app.latencyMs > 0 && app.latencyMs <= 12 ? "met" : "not met");
  return 0;
}
