#include "ZelBenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char **environ;

namespace ZelBench {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double cpuOf(const rusage &usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double cpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: count the fields from after its end.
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

pid_t spawn(const std::vector<std::string> &args, Streams streams) {
  if (args.empty()) return -1;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] == kNull)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (fds[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  }
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

bool wait(pid_t pid, double *cpu) {
  if (pid <= 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpu) *cpu = cpuOf(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool Xvfb::start(const std::string &screen) {
  // Xvfb writes its display number to this pipe once it accepts clients; only the write end goes to it.
  int fds[2];
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
               {kNull, kNull, kNull});
  close(fds[1]);
  if (pid_ <= 0) {
    close(fds[0]);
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
  display_ = std::string(":").append(buffer, strcspn(buffer, "\n"));
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

std::string ffmpegRoadGraph(int width, int height, const std::string &caption) {
  std::string w = std::to_string(width), h = std::to_string(height);
  return "[0:v]scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
         ":(ow-iw)/2:(oh-ih)/2[bg];movie=" + caption + ",loop=loop=-1:size=1,scale=" + w + ":" + h +
         ",format=rgba,colorchannelmixer=aa=0.5[cap];[bg][cap]overlay=format=auto:shortest=0";
}

void drainFrames(int fd, size_t bytes, const std::function<void(const uint8_t *)> &frame) {
  std::vector<uint8_t> pixels(bytes);
  for (;;) {
    size_t got = 0;
    while (got < pixels.size()) {
      ssize_t n = read(fd, pixels.data() + got, pixels.size() - got);
      if (n <= 0) return;
      got += size_t(n);
    }
    frame(pixels.data());
  }
}

}  // namespace ZelBench
