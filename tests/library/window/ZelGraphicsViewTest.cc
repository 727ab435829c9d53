#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/ZelGraphicsView.h"
#include "library/ZelGraphicsWindow.h"
#include "node/zel.mouse/ZelMouse.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/library/window/ZelWindowTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"
#include "type/list/ZelList_ZelPoint2d.h"
#include "type/list/ZelList_ZelWindowProperty.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace {

// What the triggers saw. Plain functions, as the mouse module registers them.
struct Seen {
  std::vector<std::vector<ZelPoint2d>> touchesA, touchesB;
  std::vector<double> zoomedA, zoomedB;
  int leftA = 0, leftB = 0, rightA = 0, rightB = 0;
  bool offMain = false;
} seen;

std::vector<ZelPoint2d> points(ZelList_ZelPoint2d list) {
  std::vector<ZelPoint2d> out;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelPoint2d(list); ++i) out.push_back(ZelListGetValue_ZelPoint2d(list, i));
  return out;
}
void note() { seen.offMain |= !ZelDispatch_isMainThread(); }
void touchesA(ZelList_ZelPoint2d list) {
  note();
  // As the composition does: it keeps the value while it uses it.
  ZelRetain(list);
  seen.touchesA.push_back(points(list));
  ZelRelease(list);
}
void touchesB(ZelList_ZelPoint2d list) {
  note();
  ZelRetain(list);
  seen.touchesB.push_back(points(list));
  ZelRelease(list);
}
void zoomedA(ZelReal m) { note(), seen.zoomedA.push_back(m); }
void zoomedB(ZelReal m) { note(), seen.zoomedB.push_back(m); }
void leftA() { note(), ++seen.leftA; }
void leftB() { note(), ++seen.leftB; }
void rightA() { note(), ++seen.rightA; }
void rightB() { note(), ++seen.rightB; }

ZelXTouch touch(double x, double y, double w = 100, double h = 80) {
  ZelXTouch t;
  t.normalizedX = x;
  t.normalizedY = y;
  t.deviceWidth = w;
  t.deviceHeight = h;
  return t;
}

// Lets every queued main-queue block run.
void settle() { pumpFor(0.02); }

class ZelGraphicsViewTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    seen = Seen();
  }
  void TearDown() override {
    view_.reset();
    settle();
    ZelHeapCheckedTest::TearDown();
  }
  ZelGraphicsView &view() {
    if (!view_) view_ = std::make_unique<ZelGraphicsView>();
    return *view_;
  }
  void addBoth() {
    view().addTouchesMovedTrigger(touchesA, zoomedA, leftA, rightA);
    view().addTouchesMovedTrigger(touchesB, zoomedB, leftB, rightB);
    settle();
  }
  std::unique_ptr<ZelGraphicsView> view_;
};

::testing::AssertionResult near(const std::vector<ZelPoint2d> &got, const std::vector<ZelPoint2d> &want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " points, not " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i].x - want[i].x) > 1e-6 || std::fabs(got[i].y - want[i].y) > 1e-6)
      return ::testing::AssertionFailure() << "point " << i << " is (" << got[i].x << ", " << got[i].y << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(ZelGraphicsViewTest, TouchesBecomePointsSortedByXKeepingTheDeviceAspect) {
  struct Case {
    const char *what;
    std::vector<ZelXTouch> touches;
    std::vector<ZelPoint2d> want;
  } cases[] = {
      {"two fingers, right one first", {touch(0.75, 0.5), touch(0.25, 0.5)}, {{-0.5f, 0}, {0.5f, 0}}},
      {"bottom-left corner", {touch(0, 0)}, {{-1, -0.8f}}},
      {"top-right corner", {touch(1, 1)}, {{1, 0.8f}}},
      {"three fingers", {touch(0.5, 1), touch(1, 0), touch(0, 0.5)}, {{-1, 0}, {0, 0.8f}, {1, -0.8f}}},
      {"a square device", {touch(0.5, 0.25, 50, 50)}, {{0, -0.5f}}},
      {"no touches", {}, {}},
  };
  addBoth();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    seen.touchesA.clear();
    seen.touchesB.clear();
    view().touchesMovedWithEvent(c.touches);
    EXPECT_TRUE(seen.touchesA.empty()) << "called inside the handler";
    settle();
    ASSERT_EQ(seen.touchesA.size(), 1u);
    ASSERT_EQ(seen.touchesB.size(), 1u);
    EXPECT_TRUE(near(seen.touchesA[0], c.want));
    EXPECT_TRUE(near(seen.touchesB[0], c.want));
  }
  EXPECT_FALSE(seen.offMain);
  // Every phase fires the same way.
  seen.touchesA.clear();
  view().touchesBeganWithEvent({touch(0, 0)});
  view().touchesEndedWithEvent({touch(0, 0)});
  view().touchesCancelledWithEvent({touch(0, 0)});
  settle();
  EXPECT_EQ(seen.touchesA.size(), 3u);
}

TEST_F(ZelGraphicsViewTest, TheTouchListOutlivesEveryTriggerAndNoneKeepsItAlive) {
  addBoth();
  size_t before = ZelHeap_getLiveCount(nullptr);
  view().touchesMovedWithEvent({touch(0.5, 0.5), touch(0.1, 0.9)});
  settle();
  // Both saw the list, though the first released it before the second ran; nobody kept it.
  ASSERT_EQ(seen.touchesA.size(), 1u);
  ASSERT_EQ(seen.touchesB.size(), 1u);
  EXPECT_EQ(seen.touchesB[0].size(), 2u);
  EXPECT_EQ(ZelHeap_getLiveCount(nullptr), before);
}

TEST_F(ZelGraphicsViewTest, GesturesCallTheirTriggersFromTheMainQueue) {
  addBoth();
  struct Case {
    const char *what;
    void (*act)(ZelGraphicsView &);
    std::vector<double> zoomed;
    int left, right;
  } cases[] = {
      {"magnify 0", [](ZelGraphicsView &v) { v.magnifyWithEvent(0); }, {}, 0, 0},
      {"magnify -0.1", [](ZelGraphicsView &v) { v.magnifyWithEvent(-0.1); }, {-0.1}, 0, 0},
      {"swipe deltaX 1", [](ZelGraphicsView &v) { v.swipeWithEvent(1, 0); }, {}, 1, 0},
      {"swipe deltaX -1", [](ZelGraphicsView &v) { v.swipeWithEvent(-1, 0); }, {}, 0, 1},
      {"swipe deltaX 0", [](ZelGraphicsView &v) { v.swipeWithEvent(0, 0); }, {}, 0, 0},
      {"vertical swipe", [](ZelGraphicsView &v) { v.swipeWithEvent(0, 1); }, {}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    seen = Seen();
    c.act(view());
    EXPECT_TRUE(seen.zoomedA.empty() && seen.leftA == 0 && seen.rightA == 0) << "called inside the handler";
    settle();
    EXPECT_EQ(seen.zoomedA, c.zoomed);
    EXPECT_EQ(seen.zoomedB, c.zoomed);
    EXPECT_EQ(seen.leftA, c.left);
    EXPECT_EQ(seen.leftB, c.left);
    EXPECT_EQ(seen.rightA, c.right);
    EXPECT_EQ(seen.rightB, c.right);
    EXPECT_FALSE(seen.offMain);
  }
}

TEST_F(ZelGraphicsViewTest, RegistrationsAreSetsChangedInOrderOnTheMainQueue) {
  // The same function twice is one entry: one removal unregisters it. The removal, queued right after the
  // additions, comes after them.
  view().addTouchesMovedTrigger(touchesA, zoomedA, leftA, rightA);
  view().addTouchesMovedTrigger(touchesA, zoomedA, leftA, rightA);
  view().removeTouchesMovedTrigger(touchesA, zoomedA, leftA, rightA);
  view().touchesMovedWithEvent({touch(0, 0)});
  view().magnifyWithEvent(0.5);
  view().swipeWithEvent(1, 0);
  settle();
  EXPECT_TRUE(seen.touchesA.empty());
  EXPECT_TRUE(seen.zoomedA.empty());
  EXPECT_EQ(seen.leftA, 0);

  // Removing one of two leaves the other registered and called; NULL entries are skipped.
  addBoth();
  view().addTouchesMovedTrigger(nullptr, nullptr, nullptr, nullptr);
  view().removeTouchesMovedTrigger(touchesA, zoomedA, leftA, rightA);
  view().touchesMovedWithEvent({touch(0, 0)});
  view().magnifyWithEvent(0.5);
  view().swipeWithEvent(-1, 0);
  settle();
  EXPECT_TRUE(seen.touchesA.empty());
  EXPECT_EQ(seen.touchesB.size(), 1u);
  EXPECT_EQ(seen.zoomedB, (std::vector<double>{0.5}));
  EXPECT_EQ(seen.rightB, 1);
  EXPECT_EQ(seen.rightA, 0);
}

TEST_F(ZelGraphicsViewTest, TheCircleImageIsAnInsetWhiteDiscWithAFaintOutline) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    ZelXCursorImage image = ZelGraphicsView::drawCircleImage({0, 0, 48, 48}, scale);
    int n = (int)(48 * scale);
    ASSERT_EQ(image.width, n);
    ASSERT_EQ(image.height, n);
    auto at = [&](int x, int y) { return image.pixels[size_t(y) * n + x]; };
    // Inside: white at 0.75 alpha, premultiplied.
    EXPECT_EQ(at(n / 2, n / 2), 0xbfbfbfbfu);
    // Outside the inset oval: nothing; the outermost row holds only the outer half of the outline.
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_LE(at(n / 2, 0) >> 24, 0x14u);
    // On the outline, one point in from the edge: darker than the fill, at least the stroke's alpha.
    uint32_t edge = at(n / 2, (int)scale);
    EXPECT_GE(edge >> 24, 0x26u) << std::hex << edge;
    EXPECT_LT(edge & 0xff, 0xbfu) << std::hex << edge;
    // Symmetric.
    EXPECT_EQ(at(3 * n / 4, n / 2), at(n / 2, 3 * n / 4));
  }
}

// ---- XInput 2 events, as the tracker turns them into touches and gestures ------------------------------------

namespace {

struct Recorder : ZelXTouchDelegate {
  std::vector<std::string> calls;
  void xTouches(int phase, const std::vector<ZelXTouch> &touches) override {
    std::string s = "touches " + std::to_string(phase) + ":";
    std::vector<ZelXTouch> sorted = touches;
    std::sort(sorted.begin(), sorted.end(), [](auto &a, auto &b) { return a.identity < b.identity; });
    char buffer[96];
    for (const ZelXTouch &t : sorted) {
      snprintf(buffer, sizeof buffer, " %u(%.2f,%.2f %gx%g p%d)", t.identity, t.normalizedX, t.normalizedY,
               t.deviceWidth, t.deviceHeight, t.phase);
      s += buffer;
    }
    calls.push_back(s);
  }
  void xMagnify(double m) override {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "magnify %.3f", m);
    calls.push_back(buffer);
  }
  void xSwipe(double x, double y) override { calls.push_back("swipe " + std::to_string((int)x) + "," + std::to_string((int)y)); }
};

ZelXInputEvent ev(ZelXInputEvent::Kind kind, uint32_t detail = 0, double x = 0, double y = 0) {
  ZelXInputEvent e;
  e.kind = kind;
  e.detail = detail;
  e.x = x;
  e.y = y;
  return e;
}
ZelXInputEvent pinch(ZelXInputEvent::Kind kind, double scale, bool cancelled = false) {
  ZelXInputEvent e = ev(kind);
  e.scale = scale;
  e.cancelled = cancelled;
  return e;
}
ZelXInputEvent swipe(ZelXInputEvent::Kind kind, double dx, double dy, bool cancelled = false) {
  ZelXInputEvent e = ev(kind);
  e.deltaX = dx;
  e.deltaY = dy;
  e.cancelled = cancelled;
  return e;
}

}  // namespace

TEST(ZelXTouchTrackerTest, XInputEventsBecomeTouchSetsAndGestures) {
  using E = ZelXInputEvent;
  struct Case {
    const char *what;
    std::vector<ZelXInputEvent> events;
    std::vector<std::string> calls;
  } cases[] = {
      {"one touch: the window is the device, y upwards",
       {ev(E::TouchBegin, 7, 0, 200), ev(E::TouchUpdate, 7, 100, 100), ev(E::TouchEnd, 7, 400, 0)},
       {"touches 1: 7(0.00,0.00 400x200 p1)", "touches 2: 7(0.25,0.50 400x200 p2)",
        "touches 8: 7(1.00,1.00 400x200 p8)"}},
      {"two touches: every touch down is in the set, the others stationary",
       {ev(E::TouchBegin, 1, 0, 0), ev(E::TouchBegin, 2, 200, 100), ev(E::TouchUpdate, 1, 40, 20),
        ev(E::TouchEnd, 2, 200, 100), ev(E::TouchUpdate, 1, 80, 20)},
       {"touches 1: 1(0.00,1.00 400x200 p1)", "touches 1: 1(0.00,1.00 400x200 p4) 2(0.50,0.50 400x200 p1)",
        "touches 2: 1(0.10,0.90 400x200 p2) 2(0.50,0.50 400x200 p4)",
        "touches 8: 1(0.10,0.90 400x200 p4) 2(0.50,0.50 400x200 p8)", "touches 2: 1(0.20,0.90 400x200 p2)"}},
      {"pinch: magnification is the growth since the last event",
       {pinch(E::PinchBegin, 1), pinch(E::PinchUpdate, 1.1), pinch(E::PinchUpdate, 1.21), pinch(E::PinchEnd, 1.21)},
       {"magnify 0.000", "magnify 0.100", "magnify 0.100", "magnify 0.000"}},
      {"pinch cancelled, and updates outside a pinch",
       {pinch(E::PinchUpdate, 2), pinch(E::PinchBegin, 1), pinch(E::PinchEnd, 0.5, true), pinch(E::PinchUpdate, 3)},
       {"magnify 0.000"}},
      {"swipe to the left", {swipe(E::SwipeBegin, -5, 1), swipe(E::SwipeUpdate, -30, 2), swipe(E::SwipeEnd, 0, 0)},
       {"swipe 1,0"}},
      {"swipe to the right", {swipe(E::SwipeBegin, 0, 0), swipe(E::SwipeUpdate, 40, -10), swipe(E::SwipeEnd, 0, 0)},
       {"swipe -1,0"}},
      {"swipe upwards (y down on X)", {swipe(E::SwipeBegin, 0, 0), swipe(E::SwipeUpdate, 3, -40), swipe(E::SwipeEnd, 0, 0)},
       {"swipe 0,1"}},
      {"swipe cancelled", {swipe(E::SwipeBegin, 0, 0), swipe(E::SwipeUpdate, -50, 0), swipe(E::SwipeEnd, 0, 0, true)},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    ZelXTouchTracker tracker(&r);
    for (const ZelXInputEvent &e : c.events) tracker.handle(e, 400, 200);
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST_F(ZelGraphicsViewTest, TrackedTouchesAndGesturesReachTheTriggers) {
  using E = ZelXInputEvent;
  addBoth();
  ZelXTouchTracker tracker(&view());
  for (const ZelXInputEvent &e : {ev(E::TouchBegin, 1, 300, 150), ev(E::TouchBegin, 2, 100, 50), pinch(E::PinchBegin, 1),
                                  pinch(E::PinchUpdate, 1.5), swipe(E::SwipeBegin, 0, 0), swipe(E::SwipeEnd, -20, 0)})
    tracker.handle(e, 400, 200);
  settle();
  // A 400 × 200 window: y spans -0.5 to 0.5. The pinch's zero growth at its start calls nothing.
  ASSERT_EQ(seen.touchesA.size(), 2u);
  EXPECT_TRUE(near(seen.touchesA[1], {{-0.5f, 0.25f}, {0.5f, -0.25f}}));
  EXPECT_EQ(seen.zoomedA, (std::vector<double>{0.5}));
  EXPECT_EQ(seen.leftA, 1);
  EXPECT_EQ(seen.rightA, 0);
}

// ---- On the X server -----------------------------------------------------------------------------------------

namespace {

struct ServerCursor {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::string name;
  std::vector<uint32_t> pixels;
  bool operator==(const ServerCursor &o) const {
    return width == o.width && height == o.height && xhot == o.xhot && yhot == o.yhot && pixels == o.pixels;
  }
};

class ZelGraphicsViewXTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    server_ = std::make_unique<ZelTestServerView>();
    d_ = static_cast<Display *>(server_->display());
    int event, error;
    ASSERT_TRUE(XFixesQueryExtension(d_, &event, &error));
  }
  void TearDown() override {
    if (window_) {
      window_->close();
      delete window_;
    }
    pumpFor(0.05);
  }
  ZelGraphicsWindow *shown() {
    window_ = ZelGraphicsWindow::make(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!window_) return nullptr;
    window_->makeKeyAndOrderFront();
    EXPECT_TRUE(pumpUntil([&] { return server_->isMapped(window_->platformWindow()->xid()); }));
    view_ = window_->contentView();
    return window_;
  }
  // The cursor the server shows with the pointer at (x, y) of the root window.
  ServerCursor cursorAt(int x, int y) {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    XSync(d_, False);
    ServerCursor c;
    XFixesCursorImage *image = XFixesGetCursorImage(d_);
    if (!image) return c;
    c.width = image->width;
    c.height = image->height;
    c.xhot = image->xhot;
    c.yhot = image->yhot;
    if (image->atom) {
      char *name = XGetAtomName(d_, image->atom);
      c.name = name ? name : "";
      if (name) XFree(name);
    }
    for (int i = 0; i < image->width * image->height; ++i) c.pixels.push_back((uint32_t)image->pixels[i]);
    XFree(image);
    return c;
  }
  ServerCursor inside() { return cursorAt(300, 300); }
  ServerCursor outside() { return cursorAt(2400, 700); }
  ServerCursor show(ZelCursor cursor) {
    window_->cursor = cursor;
    view_->resetCursorRects();
    return inside();
  }

  std::unique_ptr<ZelTestServerView> server_;
  Display *d_ = nullptr;
  ZelGraphicsWindow *window_ = nullptr;
  ZelGraphicsView *view_ = nullptr;
};

}  // namespace

TEST_F(ZelGraphicsViewXTest, TheServerShowsTheCursorTheWindowAsksFor) {
  ASSERT_NE(shown(), nullptr);
  ServerCursor beneath = outside();
  ASSERT_GT(beneath.width, 0);
  // A new window shows the pointer; the cursor property changes it.
  ServerCursor initial = inside();
  ZelList_ZelWindowProperty properties = ZelListCreate_ZelWindowProperty();
  ZelListAppendValue_ZelWindowProperty(properties, ZelWindowProperty_makeFromString("{\"cursor\":\"circle\"}"));
  ZelList_ZelWindowProperty_retain(properties);
  window_->setProperties(properties);
  ZelList_ZelWindowProperty_release(properties);
  EXPECT_EQ(inside().width, 48);

  ServerCursor circle = show(ZelCursor_Circle);
  EXPECT_EQ(circle.width, 48);
  EXPECT_EQ(circle.height, 48);
  EXPECT_EQ(circle.xhot, 24);
  EXPECT_EQ(circle.yhot, 24);
  EXPECT_EQ(circle.pixels, view_->circleImage().pixels);
  EXPECT_EQ(outside(), beneath) << "the cursor belongs to the window only";

  ServerCursor none = show(ZelCursor_None);
  EXPECT_GT(none.width, 0);
  EXPECT_EQ(std::count(none.pixels.begin(), none.pixels.end(), 0u), (long)none.pixels.size()) << "nothing shows";

  for (int other : {7, -1}) EXPECT_EQ(show((ZelCursor)other), beneath) << other;

  // The named shapes: each its own, none blank; the theme's name when the theme has the shape (else the
  // cursor font's glyph, which has none).
  struct Named {
    ZelCursor cursor;
    std::vector<std::string> names;
  } shapes[] = {
      {ZelCursor_Pointer, {"left_ptr", "default"}}, {ZelCursor_Crosshair, {"crosshair", "cross"}},
      {ZelCursor_HandOpen, {"openhand", "grab"}},   {ZelCursor_HandClosed, {"closedhand", "grabbing"}},
      {ZelCursor_IBeam, {"xterm", "text"}},
  };
  std::vector<ServerCursor> named;
  for (const Named &shape : shapes) {
    ServerCursor s = show(shape.cursor);
    SCOPED_TRACE(shape.names[0]);
    if (!s.name.empty()) {
      EXPECT_NE(std::find(shape.names.begin(), shape.names.end(), s.name), shape.names.end()) << s.name;
    }
    EXPECT_GT(s.width, 1);
    EXPECT_NE(std::count(s.pixels.begin(), s.pixels.end(), 0u), (long)s.pixels.size());
    for (const ServerCursor &earlier : named) EXPECT_FALSE(s == earlier) << s.name;
    named.push_back(s);
  }
  EXPECT_EQ(initial, named[0]) << "a new window shows the pointer";
}

TEST_F(ZelGraphicsViewXTest, EnteringAWindowSetsTheViewportInPixelsAndReadsItsTouches) {
  struct ScaleSetting {
    explicit ScaleSetting(const char *v) { setenv("ZEL_BACKING_SCALE_FACTOR", v, 1); }
    ~ScaleSetting() { unsetenv("ZEL_BACKING_SCALE_FACTOR"); }
  } scale("2");
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(view_->viewport(), (ZelWindowRect{0, 0, 2048, 1536}));
  // Xvfb speaks XInput 2.4, so the window's gestures are selected (though it has no device that makes
  // them); its touches only while a touches-moved function is registered.
  EXPECT_TRUE(view_->readsGestures());
  EXPECT_FALSE(view_->readsTouches());
  view_->addTouchesMovedTrigger(nullptr, zoomedA, nullptr, nullptr);
  pumpFor(0.02);
  EXPECT_FALSE(view_->readsTouches());
  view_->addTouchesMovedTrigger(touchesA, nullptr, nullptr, nullptr);
  pumpFor(0.02);
  EXPECT_TRUE(view_->readsTouches());
  view_->removeTouchesMovedTrigger(touchesA, nullptr, nullptr, nullptr);
  pumpFor(0.02);
  EXPECT_FALSE(view_->readsTouches());

  // Another client holds the window's touches: the view goes on without them.
  int major = 2, minor = 2;
  ASSERT_EQ(XIQueryVersion(d_, &major, &minor), Success);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_TouchBegin);
  XISetMask(bits, XI_TouchUpdate);
  XISetMask(bits, XI_TouchEnd);
  XIEventMask mask = {XIAllMasterDevices, int(sizeof bits), bits};
  XISelectEvents(d_, window_->platformWindow()->xid(), &mask, 1);
  XSync(d_, False);
  view_->addTouchesMovedTrigger(touchesA, nullptr, nullptr, nullptr);
  pumpFor(0.02);
  EXPECT_FALSE(view_->readsTouches());
  EXPECT_TRUE(view_->readsGestures());

  ServerCursor circle = show(ZelCursor_Circle);
  EXPECT_EQ(circle.width, 96);
  EXPECT_EQ(circle.xhot, 48);
  EXPECT_EQ(circle.yhot, 48);
}

TEST_F(ZelGraphicsViewXTest, TheMouseModuleRegistersItsTouchTriggersWithTheWindowsView) {
  ASSERT_NE(shown(), nullptr);
  seen = Seen();
  ZelMouse *mouse = ZelMouse_make();
  ZelRetain(mouse);
  ZelMouse_startListeningForTouches(mouse, touchesA, zoomedA, leftA, rightA,
                                    ZelWindowReference_make(static_cast<ZelWindowObject *>(window_)));
  view_->touchesMovedWithEvent({touch(0.25, 0.5)});
  view_->magnifyWithEvent(0.25);
  view_->swipeWithEvent(-1, 0);
  pumpFor(0.05);
  ASSERT_EQ(seen.touchesA.size(), 1u);
  EXPECT_TRUE(near(seen.touchesA[0], {{-0.5f, 0}}));
  EXPECT_EQ(seen.zoomedA, (std::vector<double>{0.25}));
  EXPECT_EQ(seen.rightA, 1);

  ZelMouse_stopListening(mouse);
  view_->touchesMovedWithEvent({touch(0.25, 0.5)});
  pumpFor(0.05);
  EXPECT_EQ(seen.touchesA.size(), 1u);
  ZelRelease(mouse);
}

TEST(ZelGraphicsViewDetails, ModuleDetailsParseDespiteTheTrailingComma) {
  json_object *js = json_tokener_parse(ZelGraphicsView__moduleDetails);
  ASSERT_NE(js, nullptr);
  json_object *title = nullptr, *dependencies = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(js, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "ZelGraphicsView");
  ASSERT_TRUE(json_object_object_get_ex(js, "dependencies", &dependencies));
  ASSERT_EQ(json_object_array_length(dependencies), 1u);
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(dependencies, 0)), "ZelGraphicsLayer");
  json_object_put(js);
}

TEST(ZelXTouchSourceTest, TranslatesTheWindowsTouchAndGestureEvents) {
  constexpr int kOpcode = 131;
  constexpr unsigned long kWindow = 0x400001;
  XIDeviceEvent touch = {};
  touch.event = kWindow;
  touch.detail = 9;
  touch.event_x = 12.5;
  touch.event_y = 30;
  XIGesturePinchEvent pinch = {};
  pinch.event = kWindow;
  pinch.scale = 1.25;
  pinch.flags = XIGesturePinchEventCancelled;
  XIGestureSwipeEvent swipe = {};
  swipe.event = kWindow;
  swipe.delta_x = -4;
  swipe.delta_y = 2;
  struct Case {
    int evtype;
    void *data;
    int extension;
    bool translated;
    ZelXInputEvent::Kind kind;
  } cases[] = {
      {XI_TouchBegin, &touch, kOpcode, true, ZelXInputEvent::TouchBegin},
      {XI_TouchUpdate, &touch, kOpcode, true, ZelXInputEvent::TouchUpdate},
      {XI_TouchEnd, &touch, kOpcode, true, ZelXInputEvent::TouchEnd},
      {XI_GesturePinchEnd, &pinch, kOpcode, true, ZelXInputEvent::PinchEnd},
      {XI_GestureSwipeUpdate, &swipe, kOpcode, true, ZelXInputEvent::SwipeUpdate},
      {XI_Motion, &touch, kOpcode, false, ZelXInputEvent::TouchBegin},
      {XI_TouchBegin, &touch, kOpcode + 1, false, ZelXInputEvent::TouchBegin},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.evtype);
    XEvent event = {};
    event.xcookie.type = GenericEvent;
    event.xcookie.extension = c.extension;
    event.xcookie.evtype = c.evtype;
    event.xcookie.data = c.data;
    ZelXInputEvent out;
    ASSERT_EQ(ZelXTouchSource::translate(kOpcode, kWindow, event, out), c.translated);
    if (!c.translated) continue;
    EXPECT_EQ(out.kind, c.kind);
    if (c.data == &touch) {
      EXPECT_EQ(out.detail, 9u);
      EXPECT_EQ(out.x, 12.5);
      EXPECT_EQ(out.y, 30);
    } else if (c.data == &pinch) {
      EXPECT_EQ(out.scale, 1.25);
      EXPECT_TRUE(out.cancelled);
    } else {
      EXPECT_EQ(out.deltaX, -4);
      EXPECT_EQ(out.deltaY, 2);
      EXPECT_FALSE(out.cancelled);
    }
  }
  // Another window's events are left alone.
  XEvent event = {};
  event.xcookie.type = GenericEvent;
  event.xcookie.extension = kOpcode;
  event.xcookie.evtype = XI_TouchBegin;
  event.xcookie.data = &touch;
  ZelXInputEvent out;
  EXPECT_FALSE(ZelXTouchSource::translate(kOpcode, kWindow + 1, event, out));
}
