// The screen-cast road at the presets that are whole multiples of the monitor (resized on the CPU): what it
// publishes with the stream's damage is, byte for byte, what the whole-frame road publishes.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>

#include <string>
#include <vector>

#include "library/ZelImageResize.h"
#include "library/ZelScreenCommon.h"
#include "tests/library/capture/ZelRoadComparison.h"
#include "tests/library/screencast/ZelCastTesting.h"

namespace {

TEST(FrameRoadExactCast, ThePresetsResizedOnTheCpuArePublishedAsTheWholeFrameRoadPublishesThem) {
  ZelWaylandDesktop::Options o;
  // A typing-sized box changing on each frame, which the test asks for one at a time: every frame is taken
  // and tells its change since the one before, however slowly the machine compares them.
  auto monitor = [](const char *name, int x, int width, int height) {
    ZelWaylandDesktop::Monitor m;
    m.name = name;
    m.x = x;
    m.width = width;
    m.height = height;
    m.fps = 12;
    m.producerArguments = {"--box", "200x40", "--step"};
    return m;
  };
  o.monitors = {monitor("SMALL", 0, 960, 540), monitor("LARGE", 960, 2560, 1440)};
  ZelWaylandDesktop desktop(o);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  std::vector<uint32_t> ids;
  ASSERT_TRUE(zelTestOpenCast(desktop, ids));
  ASSERT_EQ(ids.size(), 2u);

  struct Road {
    long width, height;
    ZelSizingMode mode;
  };
  // 960x540 enlarged twice, four times and four times with bars; 2560x1440 reduced by two.
  const std::vector<Road> roadsOf[] = {
      {{1920, 1080, ZelSizingMode_Stretch}, {3840, 2160, ZelSizingMode_Fit}, {4096, 2160, ZelSizingMode_Fit}},
      {{1280, 720, ZelSizingMode_Fit}, {1280, 720, ZelSizingMode_Proportional}},
  };
  const float sides[][2] = {{960, 540}, {2560, 1440}};
  ZelImage caption = zeltest::makeCaption(1);
  zeltest::ZelRoadComparison roads;
  ASSERT_TRUE(roads.ready());
  const uint64_t exactBefore = ZelImageResize_getExactCount();
  for (size_t m = 0; m < ids.size(); ++m) {
    ZelScreen screen = ZelScreen_makeFromCGDirectDisplay(ids[m]);
    ZelScreen_retain(screen);
    zeltest::ZelCaptureFeed feed;
    ASSERT_TRUE(feed.start(screen, ZelRectangle{{sides[m][0] / 2, sides[m][1] / 2}, {sides[m][0], sides[m][1]}}));
    for (const Road &r : roadsOf[m]) {
      SCOPED_TRACE(testing::Message() << "monitor " << sides[m][0] << "x" << sides[m][1] << " at " << r.width << "x"
                                      << r.height << ", mode " << r.mode);
      zeltest::RoadSettings s{r.mode, r.width, r.height, caption, 0.5};
      for (int frame = 0; frame < 5; ++frame) {
        // Asked again while none comes: a frame sent before the cast was linked reaches nobody.
        ZelImage image = nullptr;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !image && std::chrono::steady_clock::now() < end;) {
          desktop.signalProducer(m, SIGUSR1);
          image = feed.next(true, std::chrono::milliseconds(1500));
        }
        ASSERT_TRUE(image) << desktop.logs();
        testing::AssertionResult same = roads.run(image, s);
        ZelImage_release(image);
        ASSERT_TRUE(same) << "frame " << frame;
      }
    }
    feed.stop();
    ZelScreen_release(screen);
  }
  EXPECT_GT(ZelImageResize_getExactCount(), exactBefore);
  EXPECT_GT(roads.resizedAgain(), 0u);
  EXPECT_LT(roads.rowsCopied(0), roads.rowsCopied(1));
  ZelRelease(caption);
}

}  // namespace
