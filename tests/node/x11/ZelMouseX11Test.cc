// Pointer moves and wheel steps made with xdotool on the private Xvfb reach window-less mouse listeners
// through the pointer source, in screen points with y downwards from the top.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "node/zel.mouse/ZelMouse.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelXvfb.h"

namespace {

bool pumpUntil(const std::function<bool()> &done, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) ZelDispatch_drainMainQueue(0.01);
  return done();
}

bool xdotool(const char *args) {
  return system((std::string("xdotool ") + args + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<ZelPoint2d> moves, scrolls;

TEST(MouseX11, WindowlessListenersSeeMovesAndScrolls) {
  ZEL_REQUIRE_XVFB();
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ZelApp_init(true);
  ZelMouse *move = ZelMouse_make(), *scroll = ZelMouse_make();
  ZelRetain(move);
  ZelRetain(scroll);
  ZelMouse_startListeningForMoves(move, [](ZelPoint2d p) { moves.push_back(p); }, nullptr, ZelModifierKey_Any);
  ZelMouse_startListeningForScrolls(scroll, [](ZelPoint2d p) { scrolls.push_back(p); }, nullptr,
                                    ZelModifierKey_Any);

  ASSERT_TRUE(xdotool("mousemove 100 200"));
  ASSERT_TRUE(xdotool("mousemove_relative 7 9"));
  auto at = [](float x, float y) {
    for (ZelPoint2d p : moves)
      if (p.x == x && p.y == y) return true;
    return false;
  };
  EXPECT_TRUE(pumpUntil([&] { return at(107, 209); }));

  ASSERT_TRUE(xdotool("click 5"));
  ASSERT_TRUE(pumpUntil([] { return !scrolls.empty(); }));
  EXPECT_EQ(scrolls[0].y, -1);  // a step down

  // Stopping waits for the main thread, so it runs on a thread of its own while this one pumps.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    ZelMouse_stopListening(move);
    ZelMouse_stopListening(scroll);
    stopped = true;
  });
  pumpUntil([&] { return stopped.load(); });
  stopper.join();
  ZelRelease(move);
  ZelRelease(scroll);
}

}  // namespace
