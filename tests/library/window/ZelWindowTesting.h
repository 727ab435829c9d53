#pragma once
// Helpers of the window tests: pumping the main loop until a condition holds, and reading what the X
// server knows of a window through a connection of the test's own.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library/ZelGraphicsWindow.h"
#include "platform/runtime/ZelEventLoop.h"
#include "tests/support/ZelMainLoopTesting.h"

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
