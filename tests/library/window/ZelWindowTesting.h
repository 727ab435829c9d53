#pragma once
// Helpers of the window tests: pumping the main loop until a condition holds, and reading what the X
// server knows of a window through a connection of the test's own.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library/ZelGraphicsWindow.h"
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

struct ZelTestGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // root pixels of the client window
  bool operator==(const ZelTestGeometry &) const = default;
};

// What the server says, asked on a private connection (so nothing of the application's queue is read).
class ZelTestServerView {
 public:
  ZelTestServerView();
  ~ZelTestServerView();
  ZelTestGeometry geometry(unsigned long window) const;
  bool isMapped(unsigned long window) const;
  std::vector<long> longs(unsigned long window, const char *property, const char *type) const;
  std::vector<std::string> atomNames(unsigned long window, const char *property) const;
  std::string text(unsigned long window, const char *property) const;  // UTF8_STRING or STRING
  // A user's resize or move, made by another client as xdotool would.
  void resize(unsigned long window, int width, int height) const;
  // Pretends an EWMH manager runs that offers full screen but never answers (or removes the pretence).
  void pretendWindowManager(bool on);
  void *display() const { return display_; }

 private:
  void *display_ = nullptr;
  unsigned long fakeCheck_ = 0;
};
