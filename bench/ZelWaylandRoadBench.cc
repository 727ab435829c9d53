// The 1080p60 road of a Wayland desktop: a 60 fps PipeWire producer (a monitor whose picture changes with
// every frame and carries its time), shared through the portal frontend and the tests' screen-cast
// backend (tests/support/ZelWaylandDesktop), captured by the application and published to a receiver
// found by name. Prints the frames per second received, the frames dropped (produced in the window but
// never received), the latency from the producer's time to the receiver, and the application's CPU time
// per frame over all its threads. Beside it, in the same run, GStreamer consumes the same node at the same
// size (pipewiresrc ! videoconvert ! videoscale ! fakesink) for the same time, and its CPU per frame is
// printed with the ratio. The MIT-SHM road's figures are zel_bench_endtoend's.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "platform/video/ZelVideo.h"
#include "tests/support/ZelWaylandDesktop.h"

namespace {

using namespace std::chrono_literals;
using ZelBench::Clock;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr auto kWarmUp = 4s, kWindow = 10s;

uint32_t nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

// The producer's time in the frame's top-left squares (rows bottom first); false when they are unclear.
bool stampOf(const std::vector<uint8_t> &bgra, uint32_t width, uint32_t height, uint32_t *ms) {
  if (width < 8 + 28 * 32 || height < 40) return false;
  uint32_t value = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t x = 20 + 28 * bit, y = 20;
    const uint8_t *p = &bgra[(size_t(height - 1 - y) * width + x) * 4];
    const int level = (p[0] + p[1] + p[2]) / 3;
    if (level > 96 && level < 160) return false;
    if (level >= 160) value |= 1u << bit;
  }
  *ms = value;
  return true;
}

void setEnvironment(const std::vector<std::string> &env) {
  for (const std::string &e : env) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace

int main() {
  if (!ZelWaylandDesktop::isAvailable()) {
    printf("zel_bench_wayland: skipped (weston, Xwayland, PipeWire or the portal frontend is missing)\n");
    return 0;
  }
  ZelWaylandDesktop::Options options;
  options.monitors[0].width = kWidth;
  options.monitors[0].height = kHeight;
  options.monitors[0].fps = kFps;
  options.monitors[0].moving = true;
  options.monitors[0].stamp = true;
  ZelWaylandDesktop desktop(options);
  if (!desktop.isRunning()) {
    fprintf(stderr, "zel_bench_wayland: the desktop did not start: %s\n%s\n", desktop.error().c_str(),
            desktop.logs().c_str());
    return 1;
  }
  setEnvironment(desktop.environment());

  // The application's road.
  pid_t app = ZelBench::spawn({ZEL_APPLICATION_PATH}, {ZelBench::kInherit, ZelBench::kNull, ZelBench::kInherit});
  if (app <= 0) return 1;
  std::mutex mutex;
  std::atomic<bool> counting{false};
  size_t frames = 0, stamped = 0;
  double latencySum = 0, latencyMost = 0;
  ZelVideoClientRef client;
  auto deadline = Clock::now() + 60s;
  while (!client && Clock::now() < deadline) {
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.name == "Drellmoorquint" && s.pid == app)
        client = ZelVideoClient_create(s.uuid, [&](const ZelVideoClientRef &c) {
          std::vector<uint8_t> bgra;
          ZelVideoFrame meta;
          if (!ZelVideoClient_readPixels(c, bgra, &meta)) return;
          const uint32_t received = nowMs();
          if (!counting.load()) return;
          std::lock_guard<std::mutex> lock(mutex);
          ++frames;
          uint32_t ms;
          if (meta.width == uint32_t(kWidth) && meta.height == uint32_t(kHeight) &&
              stampOf(bgra, meta.width, meta.height, &ms) && received - ms < 10000) {
            ++stamped;
            latencySum += received - ms;
            latencyMost = std::max(latencyMost, double(received - ms));
          }
        });
    if (!client) std::this_thread::sleep_for(100ms);
  }
  if (!client) {
    fprintf(stderr, "zel_bench_wayland: the application published nothing\n%s\n", desktop.logs().c_str());
    ZelBench::stop(app);
    return 1;
  }
  std::this_thread::sleep_for(kWarmUp);  // the caption's fade, and the road's first frames
  double cpuBefore = ZelBench::cpuOf(app);
  auto start = Clock::now();
  counting.store(true);
  std::this_thread::sleep_for(kWindow);
  counting.store(false);
  double took = ZelBench::seconds(Clock::now() - start);
  double appCpu = ZelBench::cpuOf(app) - cpuBefore;
  ZelVideoClient_stop(client);
  client.reset();
  ZelBench::stop(app);

  size_t received, withStamp;
  double latency, latencyWorst;
  {
    std::lock_guard<std::mutex> lock(mutex);
    received = frames, withStamp = stamped;
    latency = stamped ? latencySum / double(stamped) : 0, latencyWorst = latencyMost;
  }
  const double produced = took * kFps;
  const double dropped = std::max(0.0, produced - double(received));
  const double appPerFrame = received ? appCpu / double(received) : 0;
  printf("screen cast road, 1080p60 through the portal: %.1f frames per second, %.0f of %.0f frames dropped, "
         "latency %.1f ms (worst %.0f ms, %zu frames timed), CPU %.2f ms per frame over all threads\n",
         double(received) / took, dropped, produced, latency, latencyWorst, withStamp, appPerFrame * 1000);

  // GStreamer on the same node at the same size, for the same time.
  std::vector<std::string> pipeline{"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(desktop.nodes()[0]),
                                    "!", "videoconvert", "!", "videoscale", "!",
                                    "video/x-raw,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight),
                                    "!", "fakesink", "sync=false"};
  setenv("XDG_RUNTIME_DIR", (desktop.bus().folder() + "/runtime").c_str(), 1);
  pid_t gst = ZelBench::spawn(pipeline, {ZelBench::kNull, ZelBench::kNull, ZelBench::kNull});
  if (gst <= 0) return 1;
  std::this_thread::sleep_for(kWarmUp);
  double gstBefore = ZelBench::cpuOf(gst);
  start = Clock::now();
  std::this_thread::sleep_for(kWindow);
  double gstCpu = ZelBench::cpuOf(gst) - gstBefore;
  double gstTook = ZelBench::seconds(Clock::now() - start);
  ZelBench::stop(gst);
  const double gstPerFrame = gstCpu / (gstTook * kFps);
  printf("GStreamer pipewiresrc ! videoconvert ! videoscale ! fakesink on the same node: CPU %.2f ms per produced "
         "frame\n",
         gstPerFrame * 1000);
  if (gstPerFrame > 0) printf("ratio of CPU per frame, road / GStreamer: %.2f\n", appPerFrame / gstPerFrame);
  return 0;
}
