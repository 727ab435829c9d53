// The mouse module against a fake window and platform: the conversions, the position rule, scrolls,
// deltas, pressure, clicks under a hand-driven clock, and the status monitor.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "node/zel.mouse/ZelMouse.h"
#include "node/zel.mouse/ZelMouseEvents.h"
#include "node/zel.mouse/ZelMouseTesting.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelMainLoopTesting.h"

namespace {

struct FakeWindow : ZelMouseWindow {
  bool fullScreen = false, key = true;
  ZelWindowRect frameRect{100, 100, 640, 480}, screen{0, 0, 1920, 1080}, view{0, 0, 640, 480};
  bool isFullScreen() override { return fullScreen; }
  bool isKeyWindow() override { return key; }
  bool hasContentView() override { return true; }
  ZelWindowRect contentViewFrame() override { return {0, 0, frameRect.width, frameRect.height}; }
  ZelWindowRect contentViewBounds() override { return contentViewFrame(); }
  ZelWindowRect viewport() override { return view; }
  ZelWindowRect convertRectFromBacking(ZelWindowRect r) override { return r; }
  ZelWindowRect frame() override { return frameRect; }
  ZelWindowRect frameRectForContentRect(ZelWindowRect r) override { return r; }
  bool screenFrame(ZelWindowRect &f) override { return f = screen, true; }
  ZelWindowRect convertRectFromScreen(ZelWindowRect r) override {
    return {r.x - frameRect.x, r.y - frameRect.y, r.width, r.height};
  }
  ZelWindowRect convertRectToScreen(ZelWindowRect r) override {
    return {r.x + frameRect.x, r.y + frameRect.y, r.width, r.height};
  }
  void addTouchesMovedTrigger(void (*)(ZelList_ZelPoint2d), void (*)(ZelReal), void (*)(void),
                              void (*)(void)) override {}
  void removeTouchesMovedTrigger(void (*)(ZelList_ZelPoint2d), void (*)(ZelReal), void (*)(void),
                                 void (*)(void)) override {}
};

int windowA, windowB;  // their addresses stand for two windows
std::shared_ptr<FakeWindow> fake;
bool active = true;

ZelMousePlatform fakePlatform() {
  ZelMousePlatform p;
  p.windowOf = [](ZelWindowReference w) -> std::shared_ptr<ZelMouseWindow> {
    return w == &windowA ? fake : nullptr;
  };
  p.graphicsWindowAt = [](ZelMousePoint s) -> ZelWindowReference {
    return s.x >= 100 && s.x < 740 && s.y >= 100 && s.y < 580 ? &windowA : nullptr;
  };
  p.mainScreenHeight = [] { return 1080.0; };
  p.mainScreenSize = [](double *w, double *h) { *w = 1920, *h = 1080; };
  p.isApplicationActive = [] { return active; };
  p.isResizing = [] { return false; };
  return p;
}

std::vector<ZelPoint2d> seen;
void record(ZelPoint2d p) { seen.push_back(p); }
std::vector<int> clicks;
void single(ZelPoint2d) { clicks.push_back(1); }
void twice(ZelPoint2d) { clicks.push_back(2); }
void thrice(ZelPoint2d) { clicks.push_back(3); }

class MouseTest : public testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<FakeWindow>();
    platform_ = fakePlatform();
    ZelMouse_setPlatformForTesting(&platform_);
    ZelMouseEvents_setStateForTesting(&state_);
    seen.clear();
    clicks.clear();
    active = true;
    mouse_ = ZelMouse_make();
    ZelRetain(mouse_);
  }
  void TearDown() override {
    ZelMouse_stopListening(mouse_);
    ZelRelease(mouse_);
    ZelMouseEvents_setStateForTesting(nullptr);
    ZelMouse_setPlatformForTesting(nullptr);
    ZelMouse_setClickSchedulerForTesting({});
    fake.reset();
  }
  ZelMousePlatform platform_;
  ZelMouseStateForTesting state_;
  ZelMouse *mouse_ = nullptr;
};

ZelMouseEvent event(int type, ZelWindowReference window, double x, double y, uint64_t flags = 0) {
  ZelMouseEvent e;
  e.type = type;
  e.window = window;
  e.x = x;
  e.y = y;
  e.modifierFlags = flags;
  return e;
}

TEST_F(MouseTest, ConversionsMapTheViewportOntoMinusOneToOne) {
  struct Case {
    double x, y;
    float ex, ey;
  } viewCases[] = {{0, 0, -1, -0.75f}, {639, 479, 1, 0.75f}, {319.5, 239.5, 0, 0}};
  for (const Case &c : viewCases) {
    ZelPoint2d p = ZelMouse_convertViewToZelCoordinates(&windowA, c.x, c.y);
    EXPECT_NEAR(p.x, c.ex, 1e-5) << c.x;
    EXPECT_NEAR(p.y, c.ey, 1e-5) << c.y;
  }
  struct WindowCase {
    double x, y;
    float ex, ey;
    bool inside;
  } windowCases[] = {{0, 1, -1, -0.75f, true}, {639, 480, 1, 0.75f, true}, {700, 100, 1.1909233f, 0, false}};
  for (const WindowCase &c : windowCases) {
    bool inside = !c.inside;
    ZelPoint2d p = ZelMouse_convertWindowToZelCoordinates(&windowA, &inside, c.x, c.y);
    EXPECT_NEAR(p.x, c.ex, 1e-5) << c.x;
    if (c.inside) {
      EXPECT_NEAR(p.y, c.ey, 1e-5) << c.y;
    }
    EXPECT_EQ(inside, c.inside) << c.x;
  }
  // A smaller viewport inside the view: beyond +-1, still inside the view.
  fake->view = {100, 100, 200, 100};
  bool inside = false;
  ZelPoint2d p = ZelMouse_convertWindowToZelCoordinates(&windowA, &inside, 0, 1);
  EXPECT_LT(p.x, -1);
  EXPECT_TRUE(inside);

  // Full screen: the screen's leftmost and rightmost columns, bottom and top rows are the edges.
  fake->fullScreen = true;
  fake->frameRect = fake->screen;
  fake->view = {0, 0, 1920, 1080};
  p = ZelMouse_convertFullScreenToZelCoordinates(&windowA, &inside, 0, 1);
  EXPECT_NEAR(p.x, -1, 1e-5);
  EXPECT_NEAR(p.y, -1080.0 / 1920, 1e-5);
  EXPECT_TRUE(inside);
  p = ZelMouse_convertFullScreenToZelCoordinates(&windowA, &inside, 1919, 1080);
  EXPECT_NEAR(p.x, 1, 1e-5);
  EXPECT_NEAR(p.y, 1080.0 / 1920, 1e-5);
  ZelMouse_convertFullScreenToZelCoordinates(&windowA, &inside, 1920, 500);
  EXPECT_FALSE(inside);

  fake->frameRect = {0, 0, 800, 600};
  p = ZelMouse_convertDeltaToZelCoordinates(&windowA, 4, 2);
  EXPECT_FLOAT_EQ(p.x, 0.01f);
  EXPECT_FLOAT_EQ(p.y, -0.005f);

  // A degenerate viewport gives zeros, never infinities.
  fake->fullScreen = false;
  fake->view = {0, 0, 1, 1};
  p = ZelMouse_convertWindowToZelCoordinates(&windowA, &inside, 0, 1);
  EXPECT_EQ(p.x, 0);
  EXPECT_FALSE(inside);
  EXPECT_EQ(ZelMouse_convertViewToZelCoordinates(nullptr, 3, 4).x, 0);
}

TEST_F(MouseTest, MovesFollowThePositionRule) {
  // Without a window: screen points, y downwards from the main screen's top.
  ZelMouse_startListeningForMoves(mouse_, record, nullptr, ZelModifierKey_Any);
  ZelMouseEvents_deliverForTesting(event(ZelMouseEventMouseMoved, nullptr, 10, 1080));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].x, 10);
  EXPECT_EQ(seen[0].y, 0);
  ZelMouse_stopListening(mouse_);
  seen.clear();

  // With a window. The initial event comes at once, from the status position.
  ZelMouse_startListeningForMoves(mouse_, record, &windowA, ZelModifierKey_None);
  EXPECT_EQ(seen.size(), 1u);
  seen.clear();
  struct Case {
    ZelWindowReference eventWindow;
    bool key;
    bool reported;
  } cases[] = {
      {&windowA, true, true},   // in this window
      {&windowB, true, false},  // another window of the application
      {nullptr, true, true},    // outside every window while this one is key
      {nullptr, false, false},  // ... and while it is not
  };
  for (const Case &c : cases) {
    seen.clear();
    fake->key = c.key;
    ZelMouseEvents_deliverForTesting(event(ZelMouseEventMouseMoved, c.eventWindow, 320, 240));
    EXPECT_EQ(seen.size(), c.reported ? 1u : 0u);
  }
  // A modifier that is held fails the listener's "none".
  seen.clear();
  fake->key = true;
  ZelMouseEvents_deliverForTesting(event(ZelMouseEventMouseMoved, &windowA, 320, 240, ZelModifierKey_flagShift));
  EXPECT_TRUE(seen.empty());
  ZelMouse_stopListening(mouse_);

  // Shift listeners fire no initial event.
  seen.clear();
  ZelMouse_startListeningForMoves(mouse_, record, &windowA, ZelModifierKey_Shift);
  EXPECT_TRUE(seen.empty());
}

TEST_F(MouseTest, ScrollsDeltasAndPressure) {
  ZelMouse_startListeningForScrolls(mouse_, record, &windowA, ZelModifierKey_Any);
  struct Case {
    ZelWindowReference window;
    double dx, dy;
    bool reported;
  } cases[] = {{&windowA, 0.5, -2, true}, {&windowA, 0.00001, 0.00001, false}, {&windowB, 1, 1, false}};
  for (const Case &c : cases) {
    seen.clear();
    ZelMouseEvent e = event(ZelMouseEventScrollWheel, c.window, 0, 0);
    e.deltaX = c.dx;
    e.deltaY = c.dy;
    ZelMouseEvents_deliverForTesting(e);
    ASSERT_EQ(seen.size(), c.reported ? 1u : 0u) << c.dx;
    if (c.reported) {
      EXPECT_EQ(seen[0].x, float(-c.dx));
    }
  }
  ZelMouse_stopListening(mouse_);

  ZelMouse_startListeningForDeltas(mouse_, record, nullptr, ZelModifierKey_Any);
  seen.clear();
  ZelMouseEvent e = event(ZelMouseEventMouseMoved, nullptr, 0, 0);
  e.deltaX = 4;
  e.deltaY = 2;
  ZelMouseEvents_deliverForTesting(e);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].y, 2);  // raw, y downwards
  ZelMouse_stopListening(mouse_);

  static std::vector<double> pressures;
  pressures.clear();
  ZelMouse_startListeningForPressureChanges(mouse_, [](ZelReal r) { pressures.push_back(r); }, ZelMouseButton_Right,
                                            ZelModifierKey_Any);
  ZelMouseEvent p = event(ZelMouseEventPressure, nullptr, 0, 0);
  p.pressure = 0.5f;
  p.stage = 2;
  state_.pressedButtons = 1;  // only left held
  ZelMouseEvents_deliverForTesting(p);
  EXPECT_TRUE(pressures.empty());
  state_.pressedButtons = 2;
  ZelMouseEvents_deliverForTesting(p);
  ASSERT_EQ(pressures.size(), 1u);
  EXPECT_EQ(pressures[0], 1.5);
}

TEST_F(MouseTest, ForcePressesFollowTheStageRisingFromOneToTwo) {
  ZelMouse_startListeningForPresses(mouse_, nullptr, record, ZelMouseButton_Left, &windowA, ZelModifierKey_Any);
  for (int stage : {0, 1, 2, 2, 1, 2}) {
    ZelMouseEvent e = event(ZelMouseEventPressure, &windowA, 320, 240);
    e.stage = stage;
    ZelMouseEvents_deliverForTesting(e);
  }
  EXPECT_EQ(seen.size(), 2u);
}

// Click resolutions wait in a list until the test lets their time pass.
struct Clock {
  std::vector<std::pair<ZelDispatchQueue, ZelDispatchBlock>> due;
  void install() {
    ZelMouse_setClickSchedulerForTesting(
        [this](double, const ZelDispatchQueue &q, ZelDispatchBlock b) { due.emplace_back(q, std::move(b)); });
  }
  void pass() {
    for (auto &[q, b] : due) ZelDispatch_sync(q, b);
    due.clear();
  }
};

TEST_F(MouseTest, ClickSequences) {
  struct Case {
    const char *name;
    std::vector<int> counts;  // click counts of the releases, all within one interval
    bool withTriple;
    ZelWindowReference window;
    std::vector<int> expected;
  } cases[] = {
      {"single", {1}, true, &windowA, {1}},
      {"double", {1, 2}, true, &windowA, {2}},
      {"triple without its trigger", {1, 2, 3}, false, &windowA, {}},
      {"four clicks", {1, 2, 3, 4}, true, &windowA, {3}},
      {"outside the view", {1}, true, nullptr, {}},
  };
  for (const Case &c : cases) {
    clicks.clear();
    Clock clock;
    clock.install();
    ZelMouse *m = ZelMouse_make();
    ZelRetain(m);
    ZelMouse_startListeningForClicks(m, single, twice, c.withTriple ? thrice : nullptr, ZelMouseButton_Left, &windowA,
                                     ZelModifierKey_Any);
    for (int n : c.counts) {
      // Outside: the window is key but the point lies off its content.
      ZelMouseEvent e = c.window ? event(ZelMouseEventLeftMouseUp, &windowA, 320, 240)
                                 : event(ZelMouseEventLeftMouseUp, nullptr, 5000, 5000);
      e.clickCount = n;
      ZelMouseEvents_deliverForTesting(e);
    }
    clock.pass();
    ZelMouse_stopListening(m);
    ZelRelease(m);
    EXPECT_EQ(clicks, c.expected) << c.name;
  }
}

// A stop on the main thread while a click resolution, already on its way, asks the main thread for the
// window's state: the stop keeps serving the main queue until the resolution has run.
TEST_F(MouseTest, AStopOnTheMainThreadServesAResolutionThatWaitsForIt) {
  ASSERT_TRUE(ZelDispatch_isMainThread());
  clicks.clear();
  Clock clock;
  clock.install();
  ZelMouse *m = ZelMouse_make();
  ZelRetain(m);
  ZelMouse_startListeningForClicks(m, single, twice, thrice, ZelMouseButton_Left, &windowA, ZelModifierKey_Any);
  ZelMouseEvent e = event(ZelMouseEventLeftMouseUp, &windowA, 320, 240);
  e.clickCount = 1;
  ZelMouseEvents_deliverForTesting(e);
  ASSERT_EQ(clock.due.size(), 1u);
  // Its time has come: the resolution runs on the click queue and reaches for the main thread.
  ZelDispatch_async(clock.due[0].first, clock.due[0].second);
  clock.due.clear();
  {
    ZelDeadlockWatchdog watchdog("stopping a click listener on the main thread", 60);
    ZelMouse_stopListening(m);
  }
  ZelRelease(m);
  EXPECT_EQ(clicks, std::vector<int>{1});
}

TEST_F(MouseTest, ControlLeftStandsForTheRightButton) {
  ZelMouse_startListeningForPresses(mouse_, record, nullptr, ZelMouseButton_Right, &windowA, ZelModifierKey_Shift);
  ZelMouseEvents_deliverForTesting(event(ZelMouseEventLeftMouseDown, &windowA, 320, 240));
  EXPECT_TRUE(seen.empty());
  ZelMouseEvents_deliverForTesting(
      event(ZelMouseEventLeftMouseDown, &windowA, 320, 240, ZelModifierKey_flagControl));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(MouseTest, StatusMonitorAndQuery) {
  ZelMouseStatus_use();
  ZelMouseStatus_use();
  ZelMouseStatus_disuse();
  EXPECT_NE(ZelMouseStatus_getMonitorForTesting(), nullptr);
  ZelMouseStatus_disuse();
  EXPECT_EQ(ZelMouseStatus_getMonitorForTesting(), nullptr);

  // Many threads using and disusing at once leave exactly one monitor while one use remains.
  ZelMouseStatus_use();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        ZelMouseStatus_use();
        ZelMouseStatus_disuse();
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_NE(ZelMouseStatus_getMonitorForTesting(), nullptr);
  EXPECT_EQ(ZelMouseEvents_getMonitorCount(), 1u);

  ZelMouseEvents_deliverForTesting(event(ZelMouseEventLeftMouseDown, nullptr, 30, 1000));
  ZelPoint2d position{7, 7};
  bool pressed = false;
  EXPECT_TRUE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, nullptr, ZelModifierKey_Any, false));
  EXPECT_TRUE(pressed);
  EXPECT_EQ(position.x, 30);
  EXPECT_EQ(position.y, 80);  // y downwards from the top
  // Control + left counts as the right button whatever the listener's key.
  pressed = false;
  state_.modifierFlags = ZelModifierKey_flagControl;
  EXPECT_TRUE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Right, nullptr, ZelModifierKey_Shift, false));
  EXPECT_TRUE(pressed);

  active = false;
  position = {7, 7};
  pressed = false;
  EXPECT_FALSE(ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Left, nullptr, ZelModifierKey_Any, true));
  EXPECT_EQ(position.x, 7);
  EXPECT_FALSE(pressed);
  ZelMouseEvents_deliverForTesting(event(ZelMouseEventLeftMouseUp, nullptr, 30, 1000));
  ZelMouseStatus_disuse();
  EXPECT_EQ(ZelMouseStatus_getMonitorForTesting(), nullptr);
}

TEST(MouseClickCounter, CountsSeriesOfOneButtonWithinTheIntervalAndSlop) {
  ZelMouseClickCounter c;
  EXPECT_EQ(c.press(0, 0.0, 10, 10, 0.5), 1);
  EXPECT_EQ(c.press(0, 0.3, 11, 10, 0.5), 2);
  EXPECT_EQ(c.press(0, 0.6, 11, 10, 0.5), 3);
  EXPECT_EQ(c.press(0, 1.2, 11, 10, 0.5), 1);   // too late
  EXPECT_EQ(c.press(0, 1.3, 30, 10, 0.5), 1);   // too far
  EXPECT_EQ(c.press(1, 1.4, 30, 10, 0.5), 1);   // another button
  EXPECT_EQ(c.countOf(1), 1);
}

}  // namespace
