// Keys typed with xdotool carry the focused graphics window, so a key listener restricted to one window
// hears only the keys typed while that window has the focus.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "library/ZelGraphicsWindow.h"
#include "node/zel.keyboard/ZelKeyboard.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/window/ZelXWindow.h"
#include "tests/support/ZelMainLoopTesting.h"
#include "tests/support/ZelXvfb.h"

namespace {

int pressedA, pressedB;

TEST(KeyboardWindowX11, AWindowsListenerHearsOnlyKeysTypedIntoIt) {
  ZEL_REQUIRE_XVFB();
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ZelApp_init(true);
  pressedA = pressedB = 0;
  ZelGraphicsWindow *a = ZelGraphicsWindow::make(nullptr, nullptr, nullptr, nullptr, nullptr);
  ZelGraphicsWindow *b = ZelGraphicsWindow::make(nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  ZelKeyboard listenA = ZelKeyboard_make(), listenB = ZelKeyboard_make();
  ZelRetain(listenA);
  ZelRetain(listenB);
  ZelKeyboard_startListeningForButtons(listenA, [] { ++pressedA; }, [] {}, static_cast<ZelWindowObject *>(a),
                                       ZelKey_A, ZelModifierKey_Any, false);
  ZelKeyboard_startListeningForButtons(listenB, [] { ++pressedB; }, [] {}, static_cast<ZelWindowObject *>(b),
                                       ZelKey_A, ZelModifierKey_Any, false);

  a->makeKeyAndOrderFront();
  ASSERT_TRUE(pumpUntil([&] { return a->platformWindow()->isKey(); }));
  ASSERT_EQ(system("xdotool key a"), 0);
  EXPECT_TRUE(pumpUntil([] { return pressedA == 1; }));
  EXPECT_EQ(pressedB, 0) << "a key typed into the other window reached this one's listener";

  b->makeKeyAndOrderFront();
  ASSERT_TRUE(pumpUntil([&] { return b->platformWindow()->isKey(); }));
  ASSERT_EQ(system("xdotool key a"), 0);
  EXPECT_TRUE(pumpUntil([] { return pressedB == 1; }));
  EXPECT_EQ(pressedA, 1) << "a key typed into the other window reached this one's listener";

  ZelKeyboard_stopListening(listenA);
  ZelKeyboard_stopListening(listenB);
  ZelRelease(listenA);
  ZelRelease(listenB);
  a->close();
  b->close();
  delete a;
  delete b;
}

}  // namespace
