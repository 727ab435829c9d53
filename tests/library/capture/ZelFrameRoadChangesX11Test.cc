// The X road with the changes each frame carries: what it publishes is, byte for byte, what the whole-frame
// road publishes, for every kind of change, every preset and every sizing mode; and a damage path that
// loses a row of each change is caught.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "library/ZelScreenCommon.h"
#include "platform/x11/ZelX11.h"
#include "tests/library/capture/ZelRoadComparison.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

namespace {


unsigned long colour(int i) {
  return (0x3f1d7bul * static_cast<unsigned long>(i + 1) + 0x2a5b9ul) & 0xfffffful;
}

// Draws on the root window of the test's X server.
class Painter {
 public:
  Painter() : d_(ZelX11_openDisplay()) {
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    gc_ = XCreateGC(d_, root_, 0, nullptr);
    XSetSubwindowMode(d_, gc_, IncludeInferiors);
  }
  ~Painter() {
    if (!d_) return;
    XFreeGC(d_, gc_);
    ZelX11_closeDisplay(d_);
  }
  bool ok() const { return d_; }
  void fill(int x, int y, int w, int h, unsigned long c) {
    XSetForeground(d_, gc_, c);
    XFillRectangle(d_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  // Cells of many colours, so that a stale pixel differs from a fresh one.
  void grid(int seed) {
    for (int y = 0; y < 800; y += 25)
      for (int x = 0; x < 2560; x += 40) fill(x, y, 40, 25, colour(seed + x / 40 * 7 + y / 25 * 131));
  }
  void pointer(int x, int y) { XWarpPointer(d_, None, root_, 0, 0, 0, 0, x, y); }
  void sync() { XSync(d_, False); }

 private:
  Display *d_ = nullptr;
  Window root_ = 0;
  GC gc_ = nullptr;
};

class FrameRoadChangesX11 : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    ZEL_REQUIRE_XVFB();
    primary_ = ZelScreen_getPrimary();
    ZelScreen_retain(primary_);
    ASSERT_TRUE(primary_.isRealized);
    ASSERT_TRUE(painter_.ok());
    captions_[0] = zeltest::makeCaption(0);
    captions_[1] = zeltest::makeCaption(1);
  }
  void TearDown() override {
    feed_.stop();
    for (ZelImage &c : captions_) ZelRelease(c), c = nullptr;
    ZelImage_setDamageTesting(0);
    ZelScreen_release(primary_);
    ZelHeapCheckedTest::TearDown();
  }

  // Starts a capture and takes its first image, read whole, so that the first change is in the image after
  // it: taken as the image of the first change, it put every later image a change behind the one drawn.
  void startCapture(float w, float h) {
    ASSERT_TRUE(feed_.start(primary_, ZelRectangle{{w / 2, h / 2}, {w, h}}));
    ZelImage first = feed_.next(false);
    ASSERT_TRUE(first) << "no image captured";
    ZelImage_release(first);
  }

  // One change on the screen (none for a change of settings alone), then both roads for the next image.
  testing::AssertionResult step(zeltest::ZelRoadComparison &roads, const zeltest::RoadSettings &s,
                                const std::function<void(Painter &)> &change) {
    if (change) {
      change(painter_);
      painter_.sync();
    }
    ZelImage image = feed_.next(static_cast<bool>(change));
    if (!image) return testing::AssertionFailure() << "no image captured";
    testing::AssertionResult r = roads.run(image, s);
    ZelImage_release(image);
    return r;
  }

  // The kinds of change, each a little different on every call.
  std::vector<std::pair<const char *, std::function<void(Painter &)>>> changes() {
    const int k = ++calls_;
    return {
        {"a 16-row strip", [k](Painter &p) { p.fill(0, 37 + 29 * (k % 17), 2560, 16, colour(k)); }},
        {"a 200x40 area", [k](Painter &p) { p.fill(101 + 83 * (k % 9), 63 + 41 * (k % 13), 200, 40, colour(k + 3)); }},
        {"the pointer", [k](Painter &p) { p.pointer(300 + 37 * (k % 23), 200 + 19 * (k % 19)); }},
        {"a pointer-sized area", [k](Painter &p) { p.fill(700 + 11 * (k % 7), 500 - 13 * (k % 5), 24, 24, colour(k + 9)); }},
        {"the whole screen", [k](Painter &p) { p.grid(k * 5); }},
    };
  }

  ZelScreen primary_{};
  zeltest::ZelCaptureFeed feed_;
  ZelImage captions_[2] = {};
  Painter painter_;
  int calls_ = 0;
};

struct Preset {
  long width, height;
};
// The composition's presets.
constexpr Preset kPresets[] = {{1920, 1080}, {3840, 2160}, {4096, 2160}, {1280, 720}};
constexpr ZelSizingMode kModes[] = {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill,
                                    ZelSizingMode_Proportional};

TEST_F(FrameRoadChangesX11, EveryChangePresetAndModeIsPublishedAsTheWholeFrameRoadPublishesIt) {
  zeltest::ZelRoadComparison roads;
  ASSERT_TRUE(roads.ready());
  painter_.grid(0);
  painter_.sync();
  // A 2:1 crop (bars for "fit", cropped sides for "fill"), then a 16:9 one that the 1280x720 preset passes
  // through as it is: a new size on the way.
  for (auto [w, h, presets] : {std::tuple{1600.f, 800.f, std::size(kPresets)}, std::tuple{1280.f, 720.f, size_t{1}}}) {
    startCapture(w, h);
    for (size_t p = std::size(kPresets) - presets; p < std::size(kPresets); ++p)
      for (ZelSizingMode mode : kModes) {
        SCOPED_TRACE(testing::Message() << "capture " << w << "x" << h << ", preset " << kPresets[p].width << "x"
                                        << kPresets[p].height << ", mode " << mode);
        // A preset change: a new caption at a new size.
        zeltest::RoadSettings s{mode, kPresets[p].width, kPresets[p].height, captions_[p % 2], 0.5};
        ASSERT_TRUE(step(roads, s, [](Painter &p) { p.fill(5, 5, 30, 30, colour(77)); }));
        for (auto &[name, change] : changes()) {
          SCOPED_TRACE(name);
          ASSERT_TRUE(step(roads, s, change));
        }
        // The caption fades: its box changes with the opacity, alone or with the screen.
        for (double opacity : {0.375, 0.25}) {
          s.opacity = opacity;
          ASSERT_TRUE(step(roads, s, nullptr)) << "the caption at " << opacity;
          ASSERT_TRUE(step(roads, s, changes()[1].second)) << "an area with the caption at " << opacity;
        }
        s.opacity = 0;
        ASSERT_TRUE(step(roads, s, changes()[0].second)) << "the caption gone, with a strip";
        ASSERT_TRUE(step(roads, s, changes()[3].second)) << "a small area without the caption";
      }
  }
  // What changed was drawn again alone, and travelled to the client: it copied fewer rows than the whole
  // frames have.
  EXPECT_GT(roads.resizedAgain(), 0u);
  EXPECT_GT(roads.blendedAgain(), 0u);
  EXPECT_LT(roads.rowsCopied(0), roads.rowsCopied(1) / 2);
}

// A damage path that loses rows of each change publishes stale pixels: the comparison sees them, whether
// the image passes the resize as it is (one row lost) or is resized (more rows than its filter reaches),
// as other pixels in the rows lost and nowhere else.
TEST_F(FrameRoadChangesX11, ADamagePathThatLosesRowsIsCaught) {
  painter_.grid(1000);
  painter_.sync();
  startCapture(1280, 720);
  for (auto [rows, preset] : {std::pair{1, kPresets[3]}, std::pair{8, kPresets[0]}}) {
    SCOPED_TRACE(testing::Message() << rows << " rows lost at " << preset.width << "x" << preset.height);
    zeltest::ZelRoadComparison roads;
    ASSERT_TRUE(roads.ready());
    zeltest::RoadSettings s{ZelSizingMode_Fit, preset.width, preset.height, captions_[0], 0.5};
    ASSERT_TRUE(step(roads, s, [](Painter &p) { p.fill(0, 0, 64, 64, colour(5)); }));
    ZelImage_setDamageTesting(rows);
    // Where the rows each strip drawn so far leaves out land in the frame (rows bottom first), the resize's
    // filter reaching a few rows further. A strip may reach the capture only with the next one (the X
    // server told of it after an image was taken), and then its rows are lost in that image.
    std::vector<std::pair<int, int>> lost;
    auto isLost = [&](int row) {
      return std::any_of(lost.begin(), lost.end(), [row](auto r) { return row >= r.first && row <= r.second; });
    };
    auto lostRows = [&] {
      std::string text;
      for (auto [lowest, highest] : lost)
        text += (text.empty() ? "" : ", ") + std::to_string(lowest) + "-" + std::to_string(highest);
      return text;
    };
    bool caught = false;
    for (int i = 0; i < 12 && !caught; ++i) {
      // The strip's top rows on the screen (rows top first), which the damage leaves out.
      const int top = 37 + 29 * ((calls_ + 1) % 17);
      const double scale = double(preset.height) / 720;
      lost.emplace_back(int(preset.height - (top + rows) * scale) - (rows > 1 ? 3 : 0),
                        int(preset.height - top * scale) - 1 + (rows > 1 ? 3 : 0));
      testing::AssertionResult same = step(roads, s, changes()[0].second);
      if (same) continue;
      caught = true;
      ASSERT_FALSE(roads.differingRows().empty()) << "not for other pixels: " << same.message();
      for (int row : roads.differingRows())
        EXPECT_TRUE(isLost(row)) << "row " << row << " differs, outside the rows lost (" << lostRows()
                                 << "): " << same.message();
    }
    ZelImage_setDamageTesting(0);
    EXPECT_TRUE(caught) << "no stale rows seen; the rows lost: " << lostRows();
  }
}

}  // namespace
