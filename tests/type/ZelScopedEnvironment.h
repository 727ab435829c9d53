#pragma once
// Environment variables and the time zone set for a scope and restored afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// Sets (or, with NULL, unsets) an environment variable for the scope.
class ZelScopedEnv {
 public:
  ZelScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ZelScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ZelScopedEnv(const ZelScopedEnv &) = delete;
  ZelScopedEnv &operator=(const ZelScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs the scope under a time zone (TZ).
class ZelScopedTimeZone {
 public:
  explicit ZelScopedTimeZone(const char *zone) { env_.emplace("TZ", zone), tzset(); }
  ~ZelScopedTimeZone() { env_.reset(), tzset(); }

 private:
  std::optional<ZelScopedEnv> env_;
};
