// What the benchmarks share: CPU time of this process and of others, starting and stopping a peer's
// command, and a private X server.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ZelBench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);

// User plus system time of every thread of this process.
double processCpu();
// User plus system time in a resource usage.
double cpuOf(const rusage &usage);
// User plus system time of every thread of another live process, from /proc; 0 when it cannot be read.
double cpuOf(pid_t pid);

// Where a started command's standard streams go: left as ours, to /dev/null, or to a descriptor.
constexpr int kInherit = -1, kNull = -2;
struct Streams {
  int in = kInherit, out = kInherit, err = kInherit;
};

// Starts `args` (the first found on PATH). Descriptors of ours that the command must not keep open (a
// pipe's other end) should be close-on-exec. -1 when it could not be started.
pid_t spawn(const std::vector<std::string> &args, Streams streams = {});
// Waits for the command to end: true when it exited with 0. Its CPU time, every thread, into *cpu.
bool wait(pid_t pid, double *cpu = nullptr);
// Asks the command to end, and kills it when it has not within five seconds.
void stop(pid_t pid);

// FFmpeg's filters for the road: the screen fitted into width x height and padded, the caption image
// stretched to it at 0.5 and laid over it.
std::string ffmpegRoadGraph(int width, int height, const std::string &caption);
// Reads raw frames of `bytes` from the descriptor until it ends, calling `frame` with each.
void drainFrames(int fd, size_t bytes, const std::function<void(const uint8_t *)> &frame);

// A private Xvfb of one screen, such as "1920x1080x24", that DISPLAY names once it accepts clients;
// stopped when this goes.
class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;
  ~Xvfb();
  bool start(const std::string &screen);
  pid_t pid() const { return pid_; }
  const std::string &display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ZelBench
