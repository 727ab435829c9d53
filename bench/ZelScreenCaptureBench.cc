// Screen capture of a 1920x1080 display: a private Xvfb with a pattern on its root window, captured whole
// for a fixed number of frames by the screen-capture module (grab and upload into a new image) and by
// FFmpeg's x11grab (grab into a frame in memory) at the same rate, one after the other in the same run:
// once with a still screen (which the module does not read again) and once with a square moving across it
// faster than the capture rate, so that every frame is read.
// Prints frames per second and CPU time per delivered frame, and their ratio. The CPU time counts every
// thread of the capturing process plus the X server's, since the server does the copy into shared memory
// for both. Both draw the pointer's cursor into the frames.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "library/ZelScreenCapture.h"
#include "library/ZelScreenCommon.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelX11.h"

extern char **environ;

namespace {

constexpr int kWide = 1920, kHigh = 1080;
constexpr int kFrames = 240;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// User plus system time of another process, from /proc (fields 14 and 15 of its stat line).
double cpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));  // from field 3, the state
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = strtoul(field.c_str(), nullptr, 10);
    if (i == 15) stime = strtoul(field.c_str(), nullptr, 10);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A private Xvfb of one 1920x1080 screen, stopped by pid at exit.
struct Server {
  pid_t pid = -1;
  std::string display;

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]), screen = std::to_string(kWide) + "x" + std::to_string(kHigh) + "x24";
    const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                          "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      pid = -1;
      return false;
    }
    char buffer[32] = {};
    size_t got = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (got < sizeof buffer - 1 && poll(&p, 1, 10000) > 0) {
      ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0) break;
      got += size_t(n);
      if (strchr(buffer, '\n')) break;
    }
    close(fds[0]);
    if (!strchr(buffer, '\n')) return false;
    display = ":" + std::string(buffer, strcspn(buffer, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    return true;
  }

  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
} server;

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
    while (delivered < 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto start = std::chrono::steady_clock::now();
    double cpu0 = processCpu(), server0 = cpuOf(server.pid);
    while (delivered < 1 + kFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double wall = seconds(std::chrono::steady_clock::now() - start);
    double cpu = processCpu() - cpu0 + cpuOf(server.pid) - server0;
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
  std::string input = server.display + "+0,0", count = std::to_string(frames);
  const char *argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                        "-draw_mouse", "1", "-framerate", r.c_str(), "-video_size", size.c_str(), "-i",
                        input.c_str(), "-frames:v", count.c_str(), "-f", "null", "-", nullptr};
  Result result;
  double server0 = cpuOf(server.pid);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return result;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
  result.wall = seconds(std::chrono::steady_clock::now() - start);
  result.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6 + cpuOf(server.pid) - server0;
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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      auto fps = run.counters.find("fps"), cpu = run.counters.find("cpu_ms_per_frame");
      if (fps != run.counters.end() && cpu != run.counters.end())
        results_[run.benchmark_name()] = {fps->second.value, cpu->second.value};
    }
  }

  void printRatios(const std::vector<Setup> &setups) const {
    printf("\n%-14s %10s %10s %8s   %14s %15s %8s\n", "rate, screen", "ours fps", "ffmpeg fps", "ratio", "ours cpu ms/f",
           "ffmpeg cpu ms/f", "ratio");
    for (const Setup &setup : setups) {
      std::string suffix = "/" + setup.name() + "/iterations:1/manual_time";
      auto ours = results_.find("ZelScreenCapture" + suffix), theirs = results_.find("FFmpegX11Grab" + suffix);
      if (ours == results_.end() || theirs == results_.end()) continue;
      printf("%-14s %10.1f %10.1f %7.2fx   %14.2f %15.2f %7.2fx\n",
             (std::to_string(int(setup.rate)) + " Hz, " + (setup.moving ? "moving" : "still")).c_str(),
             ours->second.first, theirs->second.first, ours->second.first / theirs->second.first,
             ours->second.second, theirs->second.second, theirs->second.second / ours->second.second);
    }
    printf("(%d frames of %dx%d; ratio: ours over FFmpeg in frames per second, FFmpeg over ours in CPU time per\n"
           " frame, X server included; above 1 means ours is ahead. Ours ends with a new GPU image per frame,\n"
           " FFmpeg's with a frame in memory.)\n",
           kFrames, kWide, kHigh);
  }

 private:
  std::map<std::string, std::pair<double, double>> results_;
};

}  // namespace

int main(int argc, char **argv) {
  if (!server.start()) {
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(setups);
  benchmark::Shutdown();
  return 0;
}
