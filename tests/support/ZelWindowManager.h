#pragma once
// A window manager for window tests: openbox on the display DISPLAY names, started in the test and stopped
// by pid. Window tests run without it unless they start one.

#include <sys/types.h>

class ZelWindowManager {
 public:
  static bool isAvailable();  // openbox is on PATH
  // Starts openbox and waits (up to 20 s each) until it announces itself (_NET_SUPPORTING_WM_CHECK on the
  // root window names a live window) and then frames a probe window; isRunning() tells whether that worked.
  ZelWindowManager();
  ~ZelWindowManager();
  ZelWindowManager(const ZelWindowManager &) = delete;
  ZelWindowManager &operator=(const ZelWindowManager &) = delete;
  bool isRunning() const { return pid_ > 0; }
  // SIGTERM by pid, then waits until the manager has gone and its announcement is off the root window.
  void stop();

 private:
  pid_t pid_ = -1;
};
