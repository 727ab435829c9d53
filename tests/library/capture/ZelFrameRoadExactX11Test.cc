// The X road at the presets that are whole multiples of the capture (resized on the CPU): what it publishes
// with the changes each frame carries is, byte for byte, what the whole-frame road publishes; and a CPU
// redraw that drops a rectangle is caught by its pixels.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "library/ZelImageResize.h"
#include "library/ZelScreenCommon.h"
#include "platform/x11/ZelX11.h"
#include "tests/library/capture/ZelRoadComparison.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

namespace {

unsigned long colour(int i) { return (0x5b2d1ful * static_cast<unsigned long>(i + 3) + 0x1c3a7ul) & 0xfffffful; }

class ExactRoadX11 : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    ZEL_REQUIRE_XVFB();
    d_ = ZelX11_openDisplay();
    ASSERT_TRUE(d_);
    root_ = DefaultRootWindow(d_);
    gc_ = XCreateGC(d_, root_, 0, nullptr);
    XSetSubwindowMode(d_, gc_, IncludeInferiors);
    primary_ = ZelScreen_getPrimary();
    ZelScreen_retain(primary_);
    ASSERT_TRUE(primary_.isRealized);
    caption_ = zeltest::makeCaption(0);
  }
  void TearDown() override {
    feed_.stop();
    ZelRelease(caption_);
    ZelImageResize_setExactDropsTesting(false);
    ZelScreen_release(primary_);
    if (d_) {
      XFreeGC(d_, gc_);
      ZelX11_closeDisplay(d_);
    }
    ZelHeapCheckedTest::TearDown();
  }
  void fill(int x, int y, int w, int h, unsigned long c) {
    XSetForeground(d_, gc_, c);
    XFillRectangle(d_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  void grid(int seed) {
    for (int y = 0; y < 800; y += 25)
      for (int x = 0; x < 2560; x += 40) fill(x, y, 40, 25, colour(seed + x / 40 * 7 + y / 25 * 131));
  }
  // The capture's top-left corner at the screen's: the part below and right of the screen is black.
  void startCapture(float w, float h) {
    ASSERT_TRUE(feed_.start(primary_, ZelRectangle{{w / 2, 800 - h / 2}, {w, h}}));
  }
  testing::AssertionResult step(zeltest::ZelRoadComparison &roads, const zeltest::RoadSettings &s,
                                const std::function<void()> &change) {
    change();
    XSync(d_, False);
    ZelImage image = feed_.next(true);
    if (!image) return testing::AssertionFailure() << "no image captured";
    testing::AssertionResult r = roads.run(image, s);
    ZelImage_release(image);
    return r;
  }
  // A typing-sized area, a strip and two areas at once, each a little different on every call.
  std::vector<std::pair<const char *, std::function<void()>>> changes() {
    const int k = ++calls_;
    return {
        {"a 200x40 area", [this, k] { fill(101 + 83 * (k % 9), 63 + 41 * (k % 13), 200, 40, colour(k)); }},
        {"a 16-row strip", [this, k] { fill(0, 37 + 29 * (k % 17), 2560, 16, colour(k + 1)); }},
        {"two areas apart",
         [this, k] {
           fill(31 + 7 * (k % 5), 700 - 9 * (k % 7), 24, 24, colour(k + 2));
           fill(1900 - 13 * (k % 3), 20 + 5 * (k % 11), 300, 30, colour(k + 3));
         }},
    };
  }

  Display *d_ = nullptr;
  Window root_ = 0;
  GC gc_ = nullptr;
  ZelScreen primary_{};
  zeltest::ZelCaptureFeed feed_;
  ZelImage caption_ = nullptr;
  int calls_ = 0;
};

struct Road {
  float captureWidth, captureHeight;
  long width, height;
  ZelSizingMode mode;
};
// Enlarged twice (also with bars), reduced by two and by three.
constexpr Road kRoads[] = {
    {1920, 1080, 3840, 2160, ZelSizingMode_Fit},  {1920, 1080, 4096, 2160, ZelSizingMode_Fit},
    {1280, 720, 3840, 2160, ZelSizingMode_Stretch},  // 1:3, drawn by GL
    {2560, 1440, 1280, 720, ZelSizingMode_Fit},   {3840, 2160, 1920, 1080, ZelSizingMode_Stretch},
    {3840, 2160, 1280, 720, ZelSizingMode_Fit},
};

TEST_F(ExactRoadX11, ThePresetsResizedOnTheCpuArePublishedAsTheWholeFrameRoadPublishesThem) {
  grid(0);
  XSync(d_, False);
  zeltest::ZelRoadComparison roads;
  ASSERT_TRUE(roads.ready());
  const uint64_t exactBefore = ZelImageResize_getExactCount();
  for (const Road &r : kRoads) {
    SCOPED_TRACE(testing::Message() << "capture " << r.captureWidth << "x" << r.captureHeight << " at "
                                    << r.width << "x" << r.height << ", mode " << r.mode);
    startCapture(r.captureWidth, r.captureHeight);
    zeltest::RoadSettings s{r.mode, r.width, r.height, caption_, 0.5};
    ASSERT_TRUE(step(roads, s, [this] { grid(++calls_ * 3); }));
    for (int round = 0; round < 2; ++round)
      for (auto &[name, change] : changes()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(step(roads, s, change));
      }
  }
  EXPECT_GT(ZelImageResize_getExactCount(), exactBefore);
  EXPECT_GT(roads.resizedAgain(), 0u);
  EXPECT_LT(roads.rowsCopied(0), roads.rowsCopied(1) / 2);
}

// The control: with the CPU's redraw dropping a rectangle of each change, the comparison names the resize.
TEST_F(ExactRoadX11, ACpuRedrawThatDropsARectangleIsCaught) {
  grid(500);
  XSync(d_, False);
  for (const Road &r : {kRoads[0], kRoads[4]}) {
    SCOPED_TRACE(testing::Message() << "capture " << r.captureWidth << "x" << r.captureHeight << " at " << r.width
                                    << "x" << r.height);
    startCapture(r.captureWidth, r.captureHeight);
    zeltest::ZelRoadComparison roads;
    ASSERT_TRUE(roads.ready());
    zeltest::RoadSettings s{r.mode, r.width, r.height, caption_, 0.5};
    ASSERT_TRUE(step(roads, s, [this] { fill(0, 0, 64, 64, colour(9)); }));
    // The first frames are drawn whole (the outputs before are still held); the first drawn in part shows.
    ZelImageResize_setExactDropsTesting(true);
    testing::AssertionResult caught = testing::AssertionSuccess();
    for (int i = 0; i < 6 && caught; ++i) caught = step(roads, s, changes()[0].second);
    ZelImageResize_setExactDropsTesting(false);
    ASSERT_FALSE(caught);
    EXPECT_NE(std::string(caught.message()).find("in the resize:"), std::string::npos) << caught.message();
  }
}

}  // namespace
