#include "platform/heap/ZelProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The state letter and the start time from /proc/<pid>/stat; false when it cannot be read.
bool readStat(pid_t pid, char *state, uint64_t *startTime) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // The command name is in parentheses and may hold anything, parentheses too: count from the last one.
  const char *p = strrchr(text, ')');
  if (!p || p[1] != ' ' || !p[2]) return false;
  *state = p[2];
  p += 2;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    p = strchr(p, ' ');
    if (!p) return false;
    ++p;
  }
  char *end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(p, &end, 10);
  if (errno || end == p) return false;
  *startTime = value;
  return true;
}

}  // namespace

extern "C" uint64_t ZelProcess_getStartTime(pid_t pid) {
  char state = 0;
  uint64_t start = 0;
  return pid > 0 && readStat(pid, &state, &start) ? start : 0;
}

extern "C" bool ZelProcess_isGone(pid_t pid, uint64_t startTime) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  char state = 0;
  uint64_t start = 0;
  if (!readStat(pid, &state, &start)) return kill(pid, 0) != 0 && errno == ESRCH;
  if (state == 'Z' || state == 'X') return true;
  return startTime != 0 && start != startTime;
}

namespace {

constexpr int kMostAbruptEndHandlers = 16;
struct AbruptEnd {
  std::atomic<void (*)(void)> handlers[kMostAbruptEndHandlers] = {};
  std::atomic<int> count{0};
  std::atomic<bool> ran{false};
};
AbruptEnd abruptEnd;  // trivially destructible: still there while exit() destroys other objects

}  // namespace

extern "C" bool ZelProcess_addAbruptEndHandler(void (*handler)(void)) {
  if (!handler) return false;
  int slot = abruptEnd.count.fetch_add(1);
  if (slot >= kMostAbruptEndHandlers) {
    abruptEnd.count.fetch_sub(1);
    return false;
  }
  abruptEnd.handlers[slot] = handler;
  return true;
}

extern "C" void ZelProcess_runAbruptEndHandlers(void) {
  if (abruptEnd.ran.exchange(true)) return;
  for (int slot = std::min(abruptEnd.count.load(), kMostAbruptEndHandlers) - 1; slot >= 0; --slot)
    if (auto handler = abruptEnd.handlers[slot].load()) handler();
}
