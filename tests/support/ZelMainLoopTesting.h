#pragma once
// Running the application's whole main loop (main queue, X events) from a test that is the main thread.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/runtime/ZelEventLoop.h"

// Runs the main loop until `condition` holds or `seconds` have passed; returns the condition.
inline bool pumpUntil(const std::function<bool()> &condition, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    ZelEventLoop_processEvent(0);
  }
  return true;
}

// Runs the main loop for a while (for checks that something does NOT happen).
inline void pumpFor(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) ZelEventLoop_processEvent(0);
}

// Polls until `done` or a generous limit, from any thread: the main thread pumps meanwhile, others sleep.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (ZelDispatch_isMainThread())
      ZelEventLoop_processEvent(0);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Ends the test binary when a wait that must end has not ended in `seconds` (a deadlock), so that it fails
// at once instead of hanging until the test's time limit. Disarmed when it goes out of scope.
class ZelDeadlockWatchdog {
 public:
  ZelDeadlockWatchdog(const char *what, double seconds) : thread_([this, what, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return disarmed_; })) return;
      fprintf(stderr, "DEADLOCK: %s did not end within %g s\n", what, seconds);
      fflush(stderr);
      std::_Exit(1);
    }) {}
  ~ZelDeadlockWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread thread_;
};
