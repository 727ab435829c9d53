// The screen-cast road with the changes each frame carries (the stream's damage): what it publishes is,
// byte for byte, what the whole-frame road publishes, for each kind of change, every preset and every
// sizing mode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/ZelScreenCommon.h"
#include "platform/screencast/ZelScreenCast.h"
#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelXWayland.h"
#include "tests/library/capture/ZelRoadComparison.h"
#include "tests/support/ZelWaylandDesktop.h"

namespace {

// Each monitor's stream changes one way in every frame, told by its damage; slow enough that every frame
// is taken.
ZelWaylandDesktop::Options desktopOptions() {
  ZelWaylandDesktop::Options o;
  auto monitor = [](const char *name, int x, std::vector<std::string> arguments) {
    ZelWaylandDesktop::Monitor m;
    m.name = name;
    m.x = x;
    m.width = 640;
    m.height = 360;
    m.fps = 8;
    m.producerArguments = std::move(arguments);
    return m;
  };
  o.monitors = {monitor("STRIP", 0, {"--strip"}), monitor("AREA", 640, {"--box", "200x40"}),
                monitor("POINTER", 1280, {"--box", "24x24"}), monitor("WHOLE", 1920, {"--moving"})};
  return o;
}

TEST(FrameRoadChangesCast, EveryChangePresetAndModeIsPublishedAsTheWholeFrameRoadPublishesIt) {
  ZelWaylandDesktop desktop(desktopOptions());
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  for (const std::string &v : desktop.environment()) putenv(strdup(v.c_str()));
  ASSERT_TRUE(ZelXWayland_isDesktop());
  ASSERT_TRUE(ZelScreenCast_open()) << desktop.logs();
  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 4u);

  ZelImage captions[2] = {zeltest::makeCaption(0), zeltest::makeCaption(1)};
  const char *names[] = {"a 16-row strip", "a 200x40 area", "a pointer-sized area", "the whole frame"};
  zeltest::ZelRoadComparison roads;
  ASSERT_TRUE(roads.ready());
  for (size_t m = 0; m < ids.size(); ++m) {
    SCOPED_TRACE(names[m]);
    ZelScreen screen = ZelScreen_makeFromCGDirectDisplay(ids[m]);
    ZelScreen_retain(screen);
    zeltest::ZelCaptureFeed feed;
    ASSERT_TRUE(feed.start(screen, ZelRectangle{{320, 180}, {640, 360}}));
    const long presets[][2] = {{1920, 1080}, {3840, 2160}, {4096, 2160}, {1280, 720}};
    for (size_t p = 0; p < std::size(presets); ++p)
      for (ZelSizingMode mode : {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill,
                                 ZelSizingMode_Proportional}) {
        SCOPED_TRACE(testing::Message() << "preset " << presets[p][0] << "x" << presets[p][1] << ", mode " << mode);
        zeltest::RoadSettings s{mode, presets[p][0], presets[p][1], captions[p % 2], 0.5};
        // The caption fades over the frames, and is gone for the last ones.
        for (double opacity : {0.5, 0.5, 0.375, 0.25, 0.0, 0.0}) {
          s.opacity = opacity;
          ZelImage image = feed.next(true);
          ASSERT_TRUE(image) << desktop.logs();
          testing::AssertionResult same = roads.run(image, s);
          ZelImage_release(image);
          ASSERT_TRUE(same);
        }
      }
    feed.stop();
    ZelScreen_release(screen);
  }
  EXPECT_LT(roads.rowsCopied(0), roads.rowsCopied(1));
  for (ZelImage c : captions) ZelRelease(c);
}

}  // namespace
