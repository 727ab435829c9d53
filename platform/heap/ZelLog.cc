#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"

#include <execinfo.h>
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
