// The OpenGL window interface on the test's Xvfb: made from another thread, faded in and out, stacked,
// closed, held by the heap, and drawing frames paced by its display refresh.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "library/ZelGraphicsLayer.h"
#include "library/ZelWindowOpenGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/runtime/ZelRuntime.h"
#include "platform/runtime/ZelRuntimeState.h"
#include "platform/window/ZelXWindowTesting.h"
#include "tests/library/window/ZelWindowTesting.h"
#include "tests/support/ZelXvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

std::atomic<int> initCalls{0}, showedCalls{0}, requestedFrames{0};
std::atomic<ZelWindowOpenGl> drivenWindow{nullptr};

void onInit(void *, float) { ++initCalls; }
void onBacking(void *, float) {}
void onResize(void *, unsigned, unsigned) {}
// Solid green frames of 64 × 64.
ZelIoSurface onDraw(void *) {
  ZelIoSurface surface = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    GLuint texture = 0;
    surface = ZelIoSurfacePool_use(context, 64, 64, &texture);
    if (!surface) return;
    const uint8_t green[4] = {0, 255, 0, 255};
    glClearTexImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
  });
  return surface;
}
void onShowed(ZelWindowReference) { ++showedCalls; }
void onRequestedFrame(ZelReal) {
  ++requestedFrames;
  ZelWindowOpenGl_redraw(drivenWindow.load());
}

// Runs `f` on another thread while the main loop runs.
template <class F>
void offMain(F f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  pumpUntil([&] { return done.load(); });
  t.join();
}

// The graphics layer, telling the test when its display refresh is being stopped.
std::atomic<bool> refreshStopping{false};
class StopWatchingContent final : public ZelGraphicsWindowContent {
 public:
  StopWatchingContent(ZelGraphicsWindow *window, const ZelGraphicsWindowCallbacks &callbacks, float scale)
      : layer_(ZelGraphicsLayer_makeContent(window, callbacks, scale)) {}
  void draw() override { layer_->draw(); }
  void enableDisplayRefresh(void (*requestedFrame)(ZelReal)) override { layer_->enableDisplayRefresh(requestedFrame); }
  void disableDisplayRefresh() override {
    refreshStopping = true;
    layer_->disableDisplayRefresh();
  }
  void setContentsScale(float scale) override { layer_->setContentsScale(scale); }
  void close() override { layer_->close(); }
  void setNeedsDisplay() override { layer_->setNeedsDisplay(); }

 private:
  std::unique_ptr<ZelGraphicsWindowContent> layer_;
};
std::unique_ptr<ZelGraphicsWindowContent> makeStopWatchingContent(ZelGraphicsWindow *window,
                                                                  const ZelGraphicsWindowCallbacks &callbacks,
                                                                  float scale) {
  return std::make_unique<StopWatchingContent>(window, callbacks, scale);
}

// A requestedFrame trigger that redraws only once the main thread has begun to stop the display refresh,
// so that the redraw's wait for the main thread overlaps the main thread's wait for the trigger.
std::atomic<bool> redrawnWhileStopping{false};
void onRequestedFrameRedrawingWhileStopping(ZelReal) {
  while (!refreshStopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZelWindowOpenGl_redraw(drivenWindow.load());
  redrawnWhileStopping = true;
}

struct NoDelegate : ZelXWindowDelegate {};

// The alphas given to one window, in order (main thread).
std::atomic<unsigned long> watchedWindow{0};
std::vector<double> &givenAlphas() {
  static std::vector<double> given;
  return given;
}
void recordAlpha(unsigned long xid, double alpha) {
  if (xid == watchedWindow) givenAlphas().push_back(alpha);
}

class ZelWindowOpenGlTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    view_ = std::make_unique<ZelTestServerView>();
    savedFade_ = ZelApp_windowFadeSeconds;
    ZelApp_windowFadeSeconds = 0.3;
    initCalls = showedCalls = requestedFrames = 0;
  }
  void TearDown() override {
    ZelApp_windowFadeSeconds = savedFade_;
    ZelApp_splashWindow = nullptr;
    pumpFor(0.05);
  }
  ZelWindowOpenGl make() {
    ZelWindowOpenGl w = nullptr;
    offMain([&] { w = ZelWindowOpenGl_make(onInit, onBacking, onResize, onDraw, this); });
    return w;
  }
  static ZelGraphicsWindow *graphics(ZelWindowOpenGl w) {
    return static_cast<ZelGraphicsWindow *>(static_cast<ZelWindowObject *>(w));
  }
  unsigned long xid(ZelWindowOpenGl w) { return graphics(w)->platformWindow()->xid(); }
  // _NET_WM_WINDOW_OPACITY as the server has it, or -1.
  long opacity(ZelWindowOpenGl w) {
    std::vector<long> v = view_->longs(xid(w), "_NET_WM_WINDOW_OPACITY", "CARDINAL");
    return v.empty() ? -1 : v[0] & 0xffffffffL;  // Xlib may sign-extend 32-bit items
  }
  // The top-level windows from bottom to top.
  std::vector<unsigned long> stacking() {
    Display *d = static_cast<Display *>(view_->display());
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> order;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) order.assign(children, children + count);
    if (children) XFree(children);
    return order;
  }
  // Closes a window and drops the caller's reference, waiting for the fade.
  void dispose(ZelWindowOpenGl w) {
    std::atomic<bool> closed{false};
    ZelWindowOpenGl_close(w, [&] { closed = true; });
    ZelRelease(w);
    pumpUntil([&] { return closed.load(); });
  }

  std::unique_ptr<ZelTestServerView> view_;
  double savedFade_ = 0;
};

}  // namespace

TEST_F(ZelWindowOpenGlTest, MakeFadesInAKeyWindowWithTheCallersCompositionAndCountZero) {
  ZelRuntimeState runtime;
  ZelCompositionState *state = zelCreateCompositionState(&runtime, "Top");
  ZelWindowOpenGl w = nullptr;
  ZelApp_windowFadeSeconds = 100;  // slow enough to see where the fade starts
  offMain([&] {
    zelAddCompositionStateToThreadLocalStorage(state);
    w = ZelWindowOpenGl_make(onInit, onBacking, onResize, onDraw, this);
    zelRemoveCompositionStateFromThreadLocalStorage();
  });
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ZelHeap_getReferenceCount(w), 0);
  EXPECT_EQ(w, ZelWindowReference_make(static_cast<ZelWindowObject *>(graphics(w))));
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(graphics(w)->compositionUid, zelGetCompositionUniqueIdentifier(state));
  EXPECT_NE(graphics(w)->compositionUid, 0u);
  EXPECT_LT(opacity(w), 0x01000000L) << "transparent when made";
  EXPECT_TRUE(pumpUntil([&] { return opacity(w) > 0; }, 5)) << "fading in";
  EXPECT_TRUE(pumpUntil([&] { return graphics(w)->platformWindow()->isKey(); }, 5));
  EXPECT_EQ(stacking().back(), xid(w)) << "in front";
  ZelApp_windowFadeSeconds = 0.1;
  ZelRetain(w);
  dispose(w);
  zelFreeCompositionState(state);
}

TEST_F(ZelWindowOpenGlTest, ANewWindowGoesDirectlyBelowTheSplashWindow) {
  NoDelegate delegate;
  std::unique_ptr<ZelXWindow> splash = ZelXWindow::create({100, 100, 300, 200}, 0, &delegate);
  ASSERT_NE(splash, nullptr);
  splash->makeKeyAndOrderFront();
  ASSERT_TRUE(pumpUntil([&] { return view_->isMapped(splash->xid()); }));
  ZelApp_splashWindow = splash.get();

  ZelWindowOpenGl w = make();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return view_->isMapped(xid(w)); }));
  std::vector<unsigned long> order = stacking();
  auto at = [&](unsigned long x) { return std::find(order.begin(), order.end(), x) - order.begin(); };
  EXPECT_EQ(at(xid(w)) + 1, at(splash->xid()));
  ZelRetain(w);
  dispose(w);
  splash->close();
}

// What the fade gave the window, and when, whatever pace the main loop keeps: the opacities are asserted
// as given, not sampled from the server, which a busy loop reads only now and then.
TEST_F(ZelWindowOpenGlTest, ClosingFadesOutAndKeepsTheWindowUntilTheFadeEnds) {
  ZelWindowOpenGl w = make();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return opacity(w) == 0xffffffffL; }, 5)) << "opaque after the fade-in";
  givenAlphas().clear();
  watchedWindow = xid(w);
  ZelXWindow_setAlphaObserverForTesting(recordAlpha);
  ZelRetain(w);
  std::atomic<bool> completed{false};
  size_t givenBeforeCompletion = 0;
  double started = ZelLogGetElapsedTime(), took = 0;
  ZelWindowOpenGl_close(w, [&] {
    took = ZelLogGetElapsedTime() - started;
    givenBeforeCompletion = givenAlphas().size();
    completed = true;
  });
  EXPECT_FALSE(completed) << "windowed: the completion waits for the fade";
  ZelRelease(w);  // the caller lets go at once
  EXPECT_EQ(ZelHeap_getReferenceCount(w), 1);
  EXPECT_NE(ZelWindowObject_lookup(w), nullptr);
  bool done = pumpUntil([&] { return completed.load(); }, 5);
  ZelXWindow_setAlphaObserverForTesting(nullptr);
  ASSERT_TRUE(done);

  const std::vector<double> given = givenAlphas();
  ASSERT_FALSE(given.empty()) << "no opacity given";
  EXPECT_EQ(given.back(), 0) << testing::PrintToString(given);
  // Downwards from opaque, one step after another.
  for (size_t i = 0; i < given.size(); ++i)
    EXPECT_LT(given[i], i ? given[i - 1] : 1.0) << "step " << i << " of " << testing::PrintToString(given);
  EXPECT_EQ(givenBeforeCompletion, given.size()) << "every step before the completion, none after";
  EXPECT_GE(took, ZelApp_windowFadeSeconds - 1e-6) << "the fade lasts its duration";
  EXPECT_EQ(ZelWindowObject_lookup(w), nullptr) << "the last reference went with the fade";
}

TEST_F(ZelWindowOpenGlTest, ClosingAFullScreenWindowCompletesAtOnce) {
  ZelWindowOpenGl w = make();
  ASSERT_NE(w, nullptr);
  graphics(w)->setFullScreen(true, nullptr);
  ASSERT_TRUE(graphics(w)->isFullScreen());
  ZelRetain(w);
  bool completed = false;
  offMain([&] { ZelWindowOpenGl_close(w, [&] { completed = true; }); });
  EXPECT_TRUE(completed);
  EXPECT_TRUE(graphics(w)->isClosed);
  ZelRelease(w);
  EXPECT_EQ(ZelWindowObject_lookup(w), nullptr);
}

TEST_F(ZelWindowOpenGlTest, AspectRatioRequestsReturnBeforeTheWindowChanges) {
  ZelWindowOpenGl w = make();
  ASSERT_NE(w, nullptr);
  ZelRetain(w);
  ZelXWindow *platform = graphics(w)->platformWindow();
  ZelWindowOpenGl_setAspectRatio(w, 400, 300);
  EXPECT_EQ(platform->contentAspectRatio(), (ZelWindowSize{0, 0}));
  ASSERT_TRUE(pumpUntil([&] { return platform->contentAspectRatio() == ZelWindowSize{400, 300}; }, 5));
  EXPECT_EQ(platform->frame().width, 400);
  ZelWindowOpenGl_unlockAspectRatio(w);
  EXPECT_EQ(platform->resizeIncrements(), (ZelWindowSize{0, 0}));
  ASSERT_TRUE(pumpUntil([&] { return platform->resizeIncrements() == ZelWindowSize{1, 1}; }, 5));
  dispose(w);
}

TEST_F(ZelWindowOpenGlTest, ANullWindowIsHarmless) {
  ZelWindowOpenGl_enableTriggers(nullptr, nullptr);
  ZelWindowOpenGl_enableTriggers_deprecated(nullptr, onShowed, onRequestedFrame);
  ZelWindowOpenGl_disableTriggers(nullptr);
  ZelWindowOpenGl_redraw(nullptr);
  ZelWindowOpenGl_setProperties(nullptr, nullptr);
  ZelWindowOpenGl_setAspectRatio(nullptr, 4, 3);
  ZelWindowOpenGl_unlockAspectRatio(nullptr);
  std::atomic<bool> completed{false};
  ZelWindowOpenGl_close(nullptr, [&] { completed = true; });
  EXPECT_FALSE(completed);
  EXPECT_TRUE(pumpUntil([&] { return completed.load(); }, 5)) << "after the fade";
  EXPECT_EQ(showedCalls, 0);
}

TEST_F(ZelWindowOpenGlTest, TheDisplayRefreshDrivesFrames) {
  ZelWindowOpenGl w = make();
  ASSERT_NE(w, nullptr);
  ZelRetain(w);
  drivenWindow = w;
  ZelWindowOpenGl_enableTriggers_deprecated(w, onShowed, onRequestedFrame);
  EXPECT_EQ(showedCalls, 1) << "once, before enabling returns";
  ZelGraphicsLayer *layer = ZelGraphicsLayer_ofWindow(graphics(w));
  ASSERT_NE(layer, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return layer->framesShown() >= 5; }, 10));
  EXPECT_GT(requestedFrames, 0);
  ZelWindowOpenGl_disableTriggers(w);
  int requested = requestedFrames;
  pumpFor(0.1);
  EXPECT_EQ(requestedFrames, requested) << "no refresh after disabling";
  // The 64 × 64 frame sits at the bottom-left of the window.
  Display *d = static_cast<Display *>(view_->display());
  int height = (int)graphics(w)->platformWindow()->frame().height;
  XImage *image = XGetImage(d, xid(w), 10, height - 10, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xffffff, 0x00ff00u);
  XDestroyImage(image);
  drivenWindow = nullptr;
  dispose(w);
}

TEST_F(ZelWindowOpenGlTest, ClosingEndsWhileARequestedFrameRedrawsAndWaitsForTheMainThread) {
  ZelGraphicsWindow_setContentMaker(makeStopWatchingContent);
  ZelWindowOpenGl w = make();
  ZelGraphicsWindow_setContentMaker(nullptr);
  ASSERT_NE(w, nullptr);
  ZelRetain(w);
  drivenWindow = w;
  refreshStopping = redrawnWhileStopping = false;
  ZelWindowOpenGl_enableTriggers_deprecated(w, onShowed, onRequestedFrameRedrawingWhileStopping);
  std::atomic<bool> closed{false};
  {
    ZelDeadlockWatchdog watchdog("closing a window whose requestedFrame redraws", 60);
    offMain([&] { ZelWindowOpenGl_close(w, [&] { closed = true; }); });
    EXPECT_TRUE(pumpUntil([&] { return closed.load(); }, 30));
  }
  EXPECT_TRUE(redrawnWhileStopping) << "the trigger's redraw was served while the refresh stopped";
  drivenWindow = nullptr;
  ZelRelease(w);
}

TEST_F(ZelWindowOpenGlTest, AWindowWhoseRequestedFrameRedrawsClosesTwentyTimesInARow) {
  ZelApp_windowFadeSeconds = 0.05;
  for (int i = 0; i < 20; ++i) {
    ZelWindowOpenGl w = make();
    ASSERT_NE(w, nullptr);
    ZelRetain(w);
    drivenWindow = w;
    requestedFrames = 0;
    ZelWindowOpenGl_enableTriggers_deprecated(w, onShowed, onRequestedFrame);
    ASSERT_TRUE(pumpUntil([&] { return requestedFrames > 2; }, 10)) << i;
    std::atomic<bool> closed{false};
    ZelDeadlockWatchdog watchdog("closing a window whose requestedFrame redraws", 60);
    offMain([&] { ZelWindowOpenGl_close(w, [&] { closed = true; }); });
    // A bounded wait for the outcome: well past a second, so that a loaded machine does not fail it.
    EXPECT_TRUE(pumpUntil([&] { return closed.load(); }, 20)) << "close " << i << " never finished";
    drivenWindow = nullptr;
    ZelRelease(w);
  }
}
