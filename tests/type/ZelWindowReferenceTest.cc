#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/heap/ZelHeapTesting.h"
#include "platform/window/ZelWindowObject.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelWindowReference.h"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Stand-ins for drag triggers: only their addresses are passed on (the drag event type is the drag module's).
void dragFunctionA() {}
void dragFunctionB() {}
const ZelDragTrigger dragA = reinterpret_cast<ZelDragTrigger>(&dragFunctionA);
const ZelDragTrigger dragB = reinterpret_cast<ZelDragTrigger>(&dragFunctionB);

// A window of 800 × 600 points at scale 2 that records what it is asked.
class FakeWindow final : public ZelWindowObject {
 public:
  FakeWindow() { ZelWindowObject_register(this); }
  ~FakeWindow() { ZelWindowObject_unregister(this); }
  ZelWindowRect contentRectCached() const override { return {10, 20, 800, 600}; }
  float backingScaleFactorCached() const override { return 2; }
  ZelWindowRect convertRectToBacking(ZelWindowRect r) const override {
    return {r.x * 2, r.y * 2, r.width * 2, r.height * 2};
  }
  bool isFullScreen() override { return fullScreen; }
  void addDragCallbacks(ZelDragTrigger a, ZelDragTrigger b, ZelDragTrigger c, ZelDragTrigger d) override {
    added = {a, b, c, d};
  }
  void removeDragCallbacks(ZelDragTrigger a, ZelDragTrigger b, ZelDragTrigger c, ZelDragTrigger d) override {
    removed = {a, b, c, d};
  }
  bool fullScreen = false;
  std::vector<ZelDragTrigger> added, removed;
};

class ZelWindowReferenceTest : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelWindowReferenceTest, NoWindow) {
  int64_t w = -1, h = -1;
  float scale = -1;
  ZelWindowReference_getContentSize(nullptr, &w, &h, &scale);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(scale, 0);
  EXPECT_TRUE(std::isnan(ZelWindowReference_getAspectRatio(nullptr)));
  EXPECT_FALSE(ZelWindowReference_isFocused(nullptr));
  EXPECT_FALSE(ZelWindowReference_isFullscreen(nullptr));
  ZelWindowReference_addDragCallbacks(nullptr, dragA, dragA, dragA, dragA);
  ZelWindowReference_removeDragCallbacks(nullptr, dragA, dragA, dragA, dragA);
  EXPECT_EQ(take(ZelWindowReference_getSummary(nullptr)), "No window");
  EXPECT_EQ(take(ZelWindowReference_getString(nullptr)), "null");
  EXPECT_EQ(take(ZelWindowReference_getInterprocessString(nullptr)), "null");
  EXPECT_EQ(ZelWindowReference_makeFromString("null"), nullptr);
  EXPECT_EQ(ZelWindowReference_makeFromString("{}"), nullptr);
  ZelWindowReference_retain(nullptr);
  ZelWindowReference_release(nullptr);
}

TEST_F(ZelWindowReferenceTest, LiveWindowAnswersItsQueries) {
  FakeWindow window;
  ZelWindowReference ref = ZelWindowReference_make(static_cast<ZelWindowObject *>(&window));
  int64_t w = 0, h = 0;
  float scale = 0;
  ZelWindowReference_getContentSize(ref, &w, &h, &scale);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 1200);
  EXPECT_EQ(scale, 2);
  EXPECT_DOUBLE_EQ(ZelWindowReference_getAspectRatio(ref), 4.0 / 3.0);

  EXPECT_FALSE(ZelWindowReference_isFullscreen(ref));
  window.fullScreen = true;
  EXPECT_TRUE(ZelWindowReference_isFullscreen(ref));

  EXPECT_FALSE(ZelWindowReference_isFocused(ref));
  ZelWindowObject_setMainWindow(&window);
  EXPECT_TRUE(ZelWindowReference_isFocused(ref));
  EXPECT_FALSE(ZelWindowReference_isFocused(nullptr));

  ZelWindowReference_addDragCallbacks(ref, dragA, nullptr, dragB, dragA);
  EXPECT_EQ(window.added, (std::vector<ZelDragTrigger>{dragA, nullptr, dragB, dragA}));
  ZelWindowReference_removeDragCallbacks(ref, dragB, dragB, nullptr, nullptr);
  EXPECT_EQ(window.removed, (std::vector<ZelDragTrigger>{dragB, dragB, nullptr, nullptr}));

  // The heap never registered the window: retain and release leave it alone.
  ZelWindowReference_retain(ref);
  ZelWindowReference_release(ref);
  ZelWindowReference_release(ref);
  EXPECT_EQ(ZelHeap_getReferenceCount(ref), -1);

  char summary[64];
  snprintf(summary, sizeof summary, "window ID %p", ref);
  EXPECT_EQ(take(ZelWindowReference_getSummary(ref)), summary);
}

TEST_F(ZelWindowReferenceTest, JsonRoundTripAndAddressesOfNoLiveWindow) {
  ZelWindowReference gone;
  std::string text;
  {
    FakeWindow window;
    ZelWindowReference ref = static_cast<ZelWindowObject *>(&window);
    text = take(ZelWindowReference_getString(ref));
    EXPECT_EQ(text, "{\"pointer\":" + std::to_string((long long)(uintptr_t)ref) + "}");
    EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), ref);
    ZelWindowObject_setMainWindow(&window);
    gone = ref;
  }
  // Unregistering the window cleared the main window too.
  EXPECT_EQ(ZelWindowObject_getMainWindow(), nullptr);

  ZelLogCapture log;
  // The address of a window that has gone, and an address that was never a window, read as no window.
  EXPECT_EQ(ZelWindowReference_makeFromString(text.c_str()), nullptr);
  EXPECT_EQ(ZelWindowReference_makeFromString("{\"pointer\":4096}"), nullptr);
  EXPECT_NE(log.take().find("Warning: no window at"), std::string::npos);
  // A stale reference held in the process answers as no window and is never dereferenced.
  int64_t w = -1;
  ZelWindowReference_getContentSize(gone, &w, nullptr, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(ZelWindowReference_isFullscreen(gone));
}
