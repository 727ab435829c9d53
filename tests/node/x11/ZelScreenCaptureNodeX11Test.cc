// The capture-image-of-screen node on a private Xvfb (one display, so the secondary screen is unrealized).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "library/ZelScreenCaptureTesting.h"
#include "library/ZelScreenCommon.h"
#include "node/zel.screen/zel.screen.capture.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

namespace {

void pumpUntil(double seconds, const std::function<bool()> &done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) ZelDispatch_drainMainQueue(0.005);
}

// Runs `f` on another thread (as the composition's lifecycle and chains do) while this main thread pumps.
void offMain(const std::function<void()> &f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  while (!done) ZelDispatch_drainMainQueue(0.005);
  t.join();
}

std::atomic<int> captured{0}, capturedOnMain{0};
std::atomic<unsigned long> lastWidth{0}, lastHeight{0};
void onCaptured(ZelImage image) {
  if (ZelDispatch_isMainThread()) ++capturedOnMain;
  lastWidth = image->pixelsWide;
  lastHeight = image->pixelsHigh;
  ZelImage_retain(image);
  ZelImage_release(image);
  ++captured;
}

size_t live() { return ZelHeap_getLiveCount("sci"); }

class ZelScreenCaptureNodeX11 : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    ZEL_REQUIRE_XVFB();
    captured = capturedOnMain = 0;
    primary_ = ZelScreen_makeFromString("{\"type\":\"primary\"}");
    ZelScreen_retain(primary_);
    made_ = ZelScreenCapture_getMadeCount();
  }
  void TearDown() override {
    ZelScreen_release(primary_);
    ZelHeapCheckedTest::TearDown();
  }
  uint64_t made() const { return ZelScreenCapture_getMadeCount() - made_; }

  using Entry = void (*)(void **, ZelScreen, ZelPoint2d, ZelInteger, ZelInteger, void (*)(ZelImage));
  void call(Entry entry, ZelNodeInstance &node, ZelScreen screen, ZelPoint2d topLeft, ZelInteger w, ZelInteger h) {
    offMain([&] { entry(node.slot(), screen, topLeft, w, h, onCaptured); });
  }
  void stop(ZelNodeInstance &node) { offMain([&] { zel_screen_capture__nodeInstanceTriggerStop(node.slot()); }); }
  void fini(ZelNodeInstance &node) { offMain([&] { zel_screen_capture__nodeInstanceFini(node.slot()); }); }

  ZelScreen primary_{};
  uint64_t made_ = 0;
};

constexpr ZelPoint2d origin{0, 0};

}  // namespace

TEST_F(ZelScreenCaptureNodeX11, MakesANewCaptureOnlyWhenTheScreenOrRectangleReallyChanges) {
  ZelNodeInstance node(zel_screen_capture__nodeInstanceInit());
  call(zel_screen_capture__nodeInstanceTriggerStart, node, primary_, origin, 640, 480);
  EXPECT_EQ(made(), 1u);
  pumpUntil(20, [] { return captured > 0; });
  ASSERT_GT(captured, 0);
  EXPECT_EQ(capturedOnMain, 0);
  EXPECT_EQ(lastWidth, 640u);
  EXPECT_EQ(lastHeight, 480u);

  struct Step {
    const char *what;
    Entry entry;
    ZelPoint2d topLeft;
    ZelInteger width;
    uint64_t made;
  } const steps[] = {
      {"a refresh with the same inputs", zel_screen_capture__nodeInstanceEvent, origin, 640, 1},
      {"an outside update with the same inputs", zel_screen_capture__nodeInstanceTriggerUpdate, origin, 640, 1},
      {"topLeft moved by less than 1e-5", zel_screen_capture__nodeInstanceEvent, {0.000001f, 0}, 640, 1},
      {"width 641", zel_screen_capture__nodeInstanceEvent, origin, 641, 2},
      {"an outside update of topLeft", zel_screen_capture__nodeInstanceTriggerUpdate, {8, 8}, 641, 3},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    call(s.entry, node, primary_, s.topLeft, s.width, 480);
    EXPECT_EQ(made(), s.made);
    EXPECT_EQ(live(), 1u);
  }
  // The same display by another description realizes to what is running.
  ZelScreen active = ZelScreen_makeFromString("{\"type\":\"active\"}");
  ZelScreen_retain(active);
  call(zel_screen_capture__nodeInstanceEvent, node, active, {8, 8}, 641, 480);
  ZelScreen_release(active);
  EXPECT_EQ(made(), 3u);

  stop(node);
  EXPECT_EQ(live(), 0u);
  fini(node);
}

TEST_F(ZelScreenCaptureNodeX11, AnUnmatchedNameFallsBackToTheUnrealizedSecondaryScreen) {
  ZelNodeInstance node(zel_screen_capture__nodeInstanceInit());
  ZelScreen nowhere = ZelScreen_makeFromName("no such display");
  call(zel_screen_capture__nodeInstanceTriggerStart, node, nowhere, origin, 640, 480);
  EXPECT_EQ(made(), 0u);
  EXPECT_EQ(live(), 0u);
  // Whole screen: width and height 0 from (0, 0).
  call(zel_screen_capture__nodeInstanceEvent, node, primary_, origin, 0, 0);
  EXPECT_EQ(made(), 1u);
  captured = 0;
  pumpUntil(20, [] { return captured > 0; });
  EXPECT_EQ(lastWidth, 2560u);
  EXPECT_EQ(lastHeight, 800u);
  stop(node);
  fini(node);
}

TEST_F(ZelScreenCaptureNodeX11, StopAndStartMakeAFreshCaptureAndNothingRunsWhileStopped) {
  ZelNodeInstance node(zel_screen_capture__nodeInstanceInit());
  call(zel_screen_capture__nodeInstanceTriggerStart, node, primary_, origin, 64, 64);
  stop(node);
  EXPECT_EQ(live(), 0u);

  // Neither an event nor an outside update starts a capture while stopped.
  call(zel_screen_capture__nodeInstanceEvent, node, primary_, origin, 100, 100);
  call(zel_screen_capture__nodeInstanceTriggerUpdate, node, primary_, origin, 100, 100);
  EXPECT_EQ(made(), 1u);
  EXPECT_EQ(live(), 0u);

  // A start with the inputs of the stopped capture still makes a new one.
  call(zel_screen_capture__nodeInstanceTriggerStart, node, primary_, origin, 64, 64);
  EXPECT_EQ(made(), 2u);
  EXPECT_EQ(live(), 1u);
  captured = 0;
  pumpUntil(20, [] { return captured > 0; });
  EXPECT_GT(captured, 0);
  stop(node);
  stop(node);  // a second stop releases nothing twice
  EXPECT_EQ(live(), 0u);
  fini(node);
}

TEST_F(ZelScreenCaptureNodeX11, FiniReleasesACaptureLeftRunning) {
  ZelNodeInstance node(zel_screen_capture__nodeInstanceInit());
  call(zel_screen_capture__nodeInstanceTriggerStart, node, primary_, origin, 64, 64);
  EXPECT_EQ(live(), 1u);
  fini(node);
  EXPECT_EQ(live(), 0u);
  int seen = captured;
  pumpUntil(0.1, [] { return false; });
  EXPECT_EQ(captured, seen);
}
