// Pointer moves, clicks and wheel steps made with xdotool on the private Xvfb reach mouse listeners
// through the pointer source: window-less ones in screen points with y downwards from the top, those of a
// graphics window in its composition coordinates while the pointer is over it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library/ZelGraphicsWindow.h"
#include "library/ZelWindowText.h"
#include "library/ZelWindowTextInternal.h"
#include "node/zel.mouse/ZelMouse.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelPointerSource.h"
#include "tests/support/ZelMainLoopTesting.h"
#include "tests/support/ZelXvfb.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Runs only the main queue until the condition holds.
bool drainUntil(const std::function<bool()> &done, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) ZelDispatch_drainMainQueue(0.01);
  return done();
}

bool xdotool(const char *args) {
  return system((std::string("xdotool ") + args + " >/dev/null 2>&1").c_str()) == 0;
}

// A graphics window made key and shown, with its top-left pixel in root pixels (one pixel per point); NULL
// when it did not show.
ZelGraphicsWindow *showKeyWindow(int &left, int &top) {
  ZelGraphicsWindow *w = ZelGraphicsWindow::make(nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!w) return nullptr;
  w->makeKeyAndOrderFront();
  if (!pumpUntil([&] { return w->platformWindow()->isVisible() && w->platformWindow()->isKey(); })) return nullptr;
  ZelWindowRect f = w->liveFrame();
  left = (int)f.x, top = (int)(ZelXWindow_getPrimaryScreenHeight() - f.y - f.height);
  return w;
}

template <size_t N>
void makeListeners(ZelMouse *(&listeners)[N]) {
  for (ZelMouse *&m : listeners) {
    m = ZelMouse_make();
    ZelRetain(m);
  }
}

// Stops the listeners from another thread while the main thread pumps (a stop waits for the main thread),
// then releases them and closes the window.
template <size_t N>
void stopAndClose(ZelMouse *(&listeners)[N], ZelGraphicsWindow *w) {
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    for (ZelMouse *m : listeners) ZelMouse_stopListening(m);
    stopped = true;
  });
  pumpUntil([&] { return stopped.load(); });
  stopper.join();
  for (ZelMouse *m : listeners) ZelRelease(m);
  w->close();
  delete w;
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
  EXPECT_TRUE(drainUntil([&] { return at(107, 209); }));

  ASSERT_TRUE(xdotool("click 5"));
  ASSERT_TRUE(drainUntil([] { return !scrolls.empty(); }));
  EXPECT_EQ(scrolls[0].y, -1);  // a step down

  // Stopping waits for the main thread, so it runs on a thread of its own while this one pumps.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    ZelMouse_stopListening(move);
    ZelMouse_stopListening(scroll);
    stopped = true;
  });
  drainUntil([&] { return stopped.load(); });
  stopper.join();
  ZelRelease(move);
  ZelRelease(scroll);
}


std::vector<ZelPoint2d> windowMoves, windowPresses, windowScrolls, presses, releases, wheelSteps;

bool contains(const std::vector<ZelPoint2d> &points, float x, float y) {
  for (ZelPoint2d p : points)
    if (std::fabs(p.x - x) < 1e-5 && std::fabs(p.y - y) < 1e-5) return true;
  return false;
}

TEST(MouseX11, EventsInsideAndOutsideAWindowReachItsListeners) {
  ZEL_REQUIRE_XVFB();
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ZelApp_init(true);
  for (auto *v : {&windowMoves, &windowPresses, &windowScrolls, &presses, &releases, &wheelSteps}) v->clear();
  int left, top;
  ZelGraphicsWindow *w = showKeyWindow(left, top);
  ASSERT_TRUE(w);
  ZelWindowReference window = ZelWindowReference_make(static_cast<ZelWindowObject *>(w));

  ZelMouse *listeners[6];
  makeListeners(listeners);
  ZelMouse_startListeningForMoves(listeners[0], [](ZelPoint2d p) { windowMoves.push_back(p); }, window,
                                  ZelModifierKey_Any);
  ZelMouse_startListeningForPresses(listeners[1], [](ZelPoint2d p) { windowPresses.push_back(p); }, nullptr,
                                    ZelMouseButton_Left, window, ZelModifierKey_Any);
  ZelMouse_startListeningForScrolls(listeners[2], [](ZelPoint2d p) { windowScrolls.push_back(p); }, window,
                                    ZelModifierKey_Any);
  ZelMouse_startListeningForPresses(listeners[3], [](ZelPoint2d p) { presses.push_back(p); }, nullptr,
                                    ZelMouseButton_Left, nullptr, ZelModifierKey_Any);
  ZelMouse_startListeningForScrolls(listeners[4], [](ZelPoint2d p) { wheelSteps.push_back(p); }, nullptr,
                                    ZelModifierKey_Any);
  ZelMouse_startListeningForReleases(listeners[5], [](ZelPoint2d p) { releases.push_back(p); }, ZelMouseButton_Left,
                                     nullptr, ZelModifierKey_Any, true);

  // Inside: the top-left pixel of the 1024 × 768 view, then its bottom-right one.
  ASSERT_TRUE(xdotool(("mousemove " + std::to_string(left) + " " + std::to_string(top)).c_str()));
  EXPECT_TRUE(pumpUntil([] { return contains(windowMoves, -1, 0.75f); }));
  ASSERT_TRUE(xdotool(("mousemove " + std::to_string(left + 1023) + " " + std::to_string(top + 767)).c_str()));
  EXPECT_TRUE(pumpUntil([] { return contains(windowMoves, 1, -0.75f); }));
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(pumpUntil([] { return releases.size() == 1; }));
  ASSERT_EQ(windowPresses.size(), 1u);
  EXPECT_TRUE(contains(windowPresses, 1, -0.75f));
  // Window-less listeners get screen points; presses only over a graphics window's view.
  EXPECT_TRUE(contains(presses, float(left + 1023), float(top + 767)));
  EXPECT_TRUE(contains(releases, float(left + 1023), float(top + 767)));
  ASSERT_TRUE(xdotool("click 4"));
  ASSERT_TRUE(pumpUntil([] { return wheelSteps.size() == 1 && windowScrolls.size() == 1; }));
  EXPECT_EQ(windowScrolls[0].y, 1);  // a step up

  // Outside: the window's listeners hear the moves of their key window (beyond +1) but no press or wheel
  // step; window-less releases and wheel steps are heard anywhere.
  ASSERT_TRUE(xdotool("mousemove 2000 400"));
  EXPECT_TRUE(pumpUntil([] { return !windowMoves.empty() && windowMoves.back().x > 1; }));
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(pumpUntil([] { return releases.size() == 2; }));
  EXPECT_TRUE(contains(releases, 2000, 400));
  ASSERT_TRUE(xdotool("click 5"));
  ASSERT_TRUE(pumpUntil([] { return wheelSteps.size() == 2; }));
  EXPECT_EQ(wheelSteps[1].y, -1);
  EXPECT_EQ(windowPresses.size(), 1u);
  EXPECT_EQ(presses.size(), 1u);
  EXPECT_EQ(windowScrolls.size(), 1u);

  stopAndClose(listeners, w);
}

std::vector<ZelPoint2d> quickPresses, quickRightPresses, quickReleases;

// Quick sequences, each in one xdotool call: the press must be reported where it happened and with the
// modifiers held then, not where the pointer is, or which keys are down, a moment later.
TEST(MouseX11, QuickPressesAreReportedAtThePressPointWithTheirModifiers) {
  ZEL_REQUIRE_XVFB();
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ZelApp_init(true);
  quickPresses.clear();
  quickRightPresses.clear();
  quickReleases.clear();
  int left, top;
  ZelGraphicsWindow *w = showKeyWindow(left, top);
  ASSERT_TRUE(w);

  ZelMouse *listeners[3];
  makeListeners(listeners);
  // Window-less listeners report screen points, which are root pixels here.
  ZelMouse_startListeningForPresses(listeners[0], [](ZelPoint2d p) { quickPresses.push_back(p); }, nullptr,
                                    ZelMouseButton_Left, nullptr, ZelModifierKey_Any);
  // Control with the left button stands for the right button.
  ZelMouse_startListeningForPresses(listeners[1], [](ZelPoint2d p) { quickRightPresses.push_back(p); }, nullptr,
                                    ZelMouseButton_Right, nullptr, ZelModifierKey_None);
  ZelMouse_startListeningForReleases(listeners[2], [](ZelPoint2d p) { quickReleases.push_back(p); },
                                     ZelMouseButton_Left, nullptr, ZelModifierKey_Any, true);
  ASSERT_TRUE(pumpUntil([&] { return ZelPointerSource_isWatchingWindow(w->platformWindow()->xid()); }));

  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    int x = left + 100 + 17 * i, y = top + 100 + 11 * i;
    std::string at = std::to_string(x) + " " + std::to_string(y);
    ASSERT_TRUE(xdotool(("mousemove " + at + " mousedown 1 mousemove_relative 40 30 mouseup 1").c_str()));
    ASSERT_TRUE(pumpUntil([&] { return quickReleases.size() == size_t(2 * i + 1); }));
    ASSERT_EQ(quickPresses.size(), size_t(2 * i + 1));
    EXPECT_TRUE(contains({quickPresses.back()}, float(x), float(y)))
        << quickPresses.back().x << "," << quickPresses.back().y;

    ASSERT_TRUE(xdotool(("mousemove " + at + " keydown ctrl click 1 keyup ctrl").c_str()));
    ASSERT_TRUE(pumpUntil([&] { return quickReleases.size() == size_t(2 * i + 2); }));
    ASSERT_EQ(quickRightPresses.size(), size_t(i + 1)) << "control was held at the press";
    EXPECT_TRUE(contains({quickRightPresses.back()}, float(x), float(y)));
  }

  stopAndClose(listeners, w);
}

// What the listeners of a key graphics window, and one without a window, heard, in the order they heard
// it: "move" and "delta" for the window's, the screen point for the other (called last for each event).
std::vector<std::string> heard;

TEST(MouseX11, TheConsoleIsAWindowOfTheApplication) {
  ZEL_REQUIRE_XVFB();
  ZelXvfbEnvironment::server()->exportDisplay();
  ZelApp_init(true);
  heard.clear();
  double savedFade = ZelApp_windowFadeSeconds;
  ZelApp_windowFadeSeconds = 0.05;
  ZelWindowText console = nullptr;
  {
    std::atomic<bool> made{false};
    std::thread maker([&] {
      console = ZelWindowText_make();  // waits for the main thread
      made = true;
    });
    pumpUntil([&] { return made.load(); }, 20);
    maker.join();
  }
  ZelApp_windowFadeSeconds = savedFade;
  ASSERT_TRUE(console);
  ZelRetain(console);
  auto *text = static_cast<ZelWindowTextInternal *>(console);
  ASSERT_TRUE(pumpUntil([&] { return text->alpha() == 1.0; }));

  Display *d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
  };
  // The console's centre, in root pixels.
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, text->xid(), &a));
  int cx = 0, cy = 0;
  Window child;
  XTranslateCoordinates(d, text->xid(), DefaultRootWindow(d), a.width / 2, a.height / 2, &cx, &cy, &child);

  int left, top;
  ZelGraphicsWindow *w = showKeyWindow(left, top);
  ASSERT_TRUE(w);
  // Away from the console, at the right of the screen.
  ASSERT_TRUE(w->platformWindow()->setFrame({1400, 0, 1024, 768}));
  ASSERT_TRUE(pumpUntil([&] { return std::lround(w->liveFrame().x) == 1400; }));
  ZelWindowRect f = w->liveFrame();
  left = (int)f.x, top = (int)(ZelXWindow_getPrimaryScreenHeight() - f.y - f.height);
  ASSERT_FALSE(cx >= left && cx < left + 1024 && cy >= top && cy < top + 768) << "the windows overlap";
  ZelWindowReference window = ZelWindowReference_make(static_cast<ZelWindowObject *>(w));
  ZelMouse *listeners[3];
  makeListeners(listeners);
  ZelMouse_startListeningForMoves(listeners[0], [](ZelPoint2d) { heard.push_back("move"); }, window,
                                  ZelModifierKey_Any);
  ZelMouse_startListeningForDeltas(listeners[1], [](ZelPoint2d) { heard.push_back("delta"); }, window,
                                   ZelModifierKey_Any);
  ZelMouse_startListeningForMoves(
      listeners[2], [](ZelPoint2d p) { heard.push_back(std::to_string(int(p.x)) + "," + std::to_string(int(p.y))); },
      nullptr, ZelModifierKey_Any);
  auto heardAt = [](int x, int y) {
    return std::find(heard.begin(), heard.end(), std::to_string(x) + "," + std::to_string(y)) - heard.begin();
  };

  // Outside every window of the application while the graphics window is key: both window listeners hear
  // it. Over the console, another window of the application: neither does.
  const int outsideX = 2500, outsideY = 20;
  ASSERT_FALSE(outsideX >= left && outsideX < left + 1024 && outsideY >= top && outsideY < top + 768);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    heard.clear();
    move(outsideX, outsideY + round);
    ASSERT_TRUE(pumpUntil([&] { return heardAt(outsideX, outsideY + round) < (long)heard.size(); }));
    move(cx, cy + round);
    ASSERT_TRUE(pumpUntil([&] { return heardAt(cx, cy + round) < (long)heard.size(); }));
    // Whatever the window's listeners make of the move over the console comes before the next one.
    move(outsideX, outsideY + round + 10);
    ASSERT_TRUE(pumpUntil([&] { return heardAt(outsideX, outsideY + round + 10) < (long)heard.size(); }));
    // What the window's listeners heard of the event that the window-less one heard at `i`.
    auto sameEvent = [](long i) {
      long from = i;
      while (from > 0 && (heard[from - 1] == "move" || heard[from - 1] == "delta")) --from;
      return std::vector<std::string>(heard.begin() + from, heard.begin() + i);
    };
    EXPECT_EQ(sameEvent(heardAt(outsideX, outsideY + round)), (std::vector<std::string>{"move", "delta"}));
    EXPECT_EQ(sameEvent(heardAt(cx, cy + round)), std::vector<std::string>{})
        << "a move over the console was taken for one outside the application's windows";
    EXPECT_TRUE(w->platformWindow()->isKey());
  }

  // With the console key and no graphics window key, the application is still the active one.
  text->makeKeyWindow();
  ASSERT_TRUE(pumpUntil([&] { return text->isMainWindow() && !w->platformWindow()->isKey(); }));
  ZelMouseStatus_use();
  ZelPoint2d position{0, 0};
  bool pressed = false;
  EXPECT_TRUE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Any, nullptr, ZelModifierKey_Any, true));
  ZelMouseStatus_disuse();

  XCloseDisplay(d);
  stopAndClose(listeners, w);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    ZelWindowText_close(console);
    closed = true;
  });
  pumpUntil([&] { return closed.load(); });
  closer.join();
  ZelRelease(console);
  pumpFor(0.1);
}

}  // namespace
