#pragma once
// Runs a scope under a time zone (TZ) and restores the process's zone afterwards.

#include <cstdlib>
#include <ctime>
#include <string>

class ZelScopedTimeZone {
 public:
  explicit ZelScopedTimeZone(const char *zone) {
    const char *old = getenv("TZ");
    hadZone_ = old != nullptr;
    if (old) oldZone_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZelScopedTimeZone() {
    if (hadZone_) setenv("TZ", oldZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ZelScopedTimeZone(const ZelScopedTimeZone &) = delete;
  ZelScopedTimeZone &operator=(const ZelScopedTimeZone &) = delete;

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};
