#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/heap/ZelLogDescriptor.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex &logMutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::atomic<bool> capturing{false};
std::string &captured() {
  static auto *s = new std::string;
  return *s;
}

double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

const double processStart = monotonicSeconds();

bool readDebugFlag() {
  const char *v = getenv("ZEL_DEBUG");
  return v && *v && strcmp(v, "0") != 0;
}

// Lines from threads that must never block (ZelLog_neverBlockOnThisThread) go through a descriptor of
// their own onto standard error, prepared once per process. Read without a lock by the writers.
thread_local bool neverBlock = false;
std::atomic<int> quietFd{-1};
std::atomic<bool> quietIsSocket{false};
std::atomic<pid_t> quietPid{0};  // the process it was prepared in (a forked child prepares its own)

std::mutex &preparing() {
  static auto *m = new std::mutex;  // held only while preparing, never while writing
  return *m;
}

void prepareQuiet() {
  std::lock_guard<std::mutex> lock(preparing());
  int previous = quietFd.exchange(-1);
  if (previous > 2 && quietPid.load() == getpid()) close(previous);
  quietIsSocket = false;
  int fd = -1;
  struct stat st;
  int flags = fcntl(2, F_GETFL);
  if (flags >= 0 && fstat(2, &st) == 0) {
    if (S_ISSOCK(st.st_mode)) {
      fd = 2;  // sent with MSG_DONTWAIT
      quietIsSocket = true;
    } else if ((flags & O_NONBLOCK) || S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(2))) {
      fd = 2;  // never blocks as it is
    } else if (S_ISFIFO(st.st_mode) || isatty(2)) {
      // A description of its own: O_NONBLOCK on the shared one would reach every process that holds it.
      fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
  }
  quietPid = getpid();
  quietFd = fd;
}

// Writes the whole line at once or drops it: a pipe takes up to PIPE_BUF bytes whole or not at all.
void writeQuietly(std::string line) {
  if (quietPid.load() != getpid()) prepareQuiet();
  int fd = quietFd.load();
  if (fd < 0) return;
  if (line.size() > PIPE_BUF) line.resize(PIPE_BUF);
  line.back() = '\n';
  if (quietIsSocket.load())
    (void)!send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  else
    (void)!write(fd, line.data(), line.size());
}

const char *baseName(const char *path) {
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

extern "C" void ZelLog(const char *file, unsigned int line, const char *function, const char *format, ...) {
  char stackBuffer[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  static const char *noFormat = "";  // a variable, so that no empty format literal reaches the printf family
  if (!format) format = noFormat;
  int n = vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
  va_end(args);
  std::string message;
  if (n >= 0 && static_cast<size_t>(n) >= sizeof stackBuffer) {
    message.resize(n + 1);
    vsnprintf(message.data(), n + 1, format, copy);
    message.resize(n);
  } else {
    message = n >= 0 ? stackBuffer : "";
  }
  va_end(copy);

  char prefix[512];
  snprintf(prefix, sizeof prefix, "%s:%u %s(): ", baseName(file), line, function ? function : "");
  if (neverBlock) {
    // The log's mutex may be held by a thread blocked in its write: taken only when free.
    if (capturing.load(std::memory_order_relaxed)) {
      std::unique_lock<std::mutex> lock(logMutex(), std::try_to_lock);
      if (lock.owns_lock() && capturing.load(std::memory_order_relaxed)) {
        std::string &c = captured();
        if (!c.empty()) c += '\n';
        c += prefix;
        c += message;
      }
      return;
    }
    writeQuietly(std::string(prefix) + message + '\n');
    return;
  }
  std::lock_guard<std::mutex> lock(logMutex());
  if (capturing.load(std::memory_order_relaxed)) {
    std::string &c = captured();
    if (!c.empty()) c += '\n';
    c += prefix;
    c += message;
    return;
  }
  fprintf(stderr, "%s%s\n", prefix, message.c_str());
}

extern "C" void ZelLog_backtrace(void) {
  void *frames[128];
  int count = backtrace(frames, 128);
  char **symbols = backtrace_symbols(frames, count);
  for (int i = 1; i < count; ++i) ZEL_LOG("%2d %s", i, symbols ? symbols[i] : "?");
  free(symbols);
}

extern "C" void ZelLog_neverBlockOnThisThread(void) { neverBlock = true; }

extern "C" void ZelLog_prepareNonBlocking(void) { prepareQuiet(); }

extern "C" int ZelLog_ownDescriptor(void) {
  std::lock_guard<std::mutex> lock(preparing());
  int fd = quietFd.load();
  return fd > 2 && quietPid.load() == getpid() ? fd : -1;
}

extern "C" bool ZelIsDebugEnabled(void) {
  static const bool enabled = readDebugFlag();
  return enabled;
}

extern "C" double ZelLogGetTime(void) { return monotonicSeconds(); }

extern "C" double ZelLogGetElapsedTime(void) { return monotonicSeconds() - processStart; }

extern "C" void ZelLog_setCapture(bool capture) {
  std::lock_guard<std::mutex> lock(logMutex());
  capturing = capture;
  if (!capture) captured().clear();
}

extern "C" char *ZelLog_takeCaptured(void) {
  std::lock_guard<std::mutex> lock(logMutex());
  char *s = strdup(captured().c_str());
  captured().clear();
  return s;
}
