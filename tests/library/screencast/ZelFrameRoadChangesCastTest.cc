// The screen-cast road with the changes each frame carries (the stream's damage): what it publishes is,
// byte for byte, what the whole-frame road publishes, for each kind of change, every preset and every
// sizing mode, also from buffers sent as mutter and xdg-desktop-portal-wlr send them; and each captured
// image is one of the pictures the desktop sent, whole.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/ZelScreenCommon.h"
#include "tests/library/capture/ZelRoadComparison.h"
#include "tests/library/screencast/ZelCastTesting.h"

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
    m.fps = 12;
    m.producerArguments = std::move(arguments);
    return m;
  };
  // Mutter 48 gives some buffers' chunk stride in pixels. xdg-desktop-portal-wlr offers two buffers unless
  // asked, runs the graph only when it has one to send, sends a buffer whose copy failed back marked
  // corrupted (its damage told with the next), and frames where nothing changed with empty damage.
  o.monitors = {monitor("STRIP", 0, {"--strip"}),
                monitor("AREA", 640, {"--box", "200x40"}),
                monitor("POINTER", 1280, {"--box", "24x24"}),
                monitor("WHOLE", 1920, {"--moving"}),
                monitor("MUTTER", 2560, {"--strip", "--lie", "pixels", "--lie-every", "7"}),
                monitor("WLR", 3200, {"--box", "200x40", "--buffers", "2", "--wlr", "--lie", "corrupted", "--lie-every",
                                      "5", "--repeat-every", "3"})};
  return o;
}

// Whether the image is one picture of the monitor's producer: its halves' colours (and, where no band
// moves, the 15 white rows at the top that the producer draws then) but for one rectangle of one colour,
// `width` x `height` (the moving band, or the box).
testing::AssertionResult isOnePicture(ZelImage image, const ZelWaylandDesktop::Monitor &m, unsigned long width,
                                      unsigned long height, bool moving) {
  const unsigned char *b = ZelImage_getBuffer(image, GL_BGRA);
  if (!b) return testing::AssertionFailure() << "no pixels";
  const unsigned long w = image->pixelsWide, h = image->pixelsHigh;
  auto at = [&](unsigned long x, unsigned long y) {  // y from the top
    const unsigned char *p = b + ((h - 1 - y) * w + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  };
  unsigned long x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x)
      if (at(x, y) != (!moving && y < 15 ? 0xffffffu : y < h / 2 ? m.top : m.bottom))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  if (x1 <= x0) return testing::AssertionFailure() << "no band or box";
  if (x1 - x0 != width || y1 - y0 != height)
    return testing::AssertionFailure() << "what differs from the halves is " << x1 - x0 << "x" << y1 - y0 << " at ("
                                       << x0 << ", " << y0 << "), not " << width << "x" << height;
  for (unsigned long y = y0; y < y1; ++y)
    for (unsigned long x = x0; x < x1; ++x)
      if (at(x, y) != at(x0, y0))
        return testing::AssertionFailure() << "two colours in the " << width << "x" << height << " at (" << x0 << ", "
                                           << y0 << "): " << std::hex << at(x0, y0) << " and " << at(x, y);
  return testing::AssertionSuccess();
}

TEST(FrameRoadChangesCast, EveryChangePresetAndModeIsPublishedAsTheWholeFrameRoadPublishesIt) {
  ZelWaylandDesktop desktop(desktopOptions());
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  std::vector<uint32_t> ids;
  ASSERT_TRUE(zelTestOpenCast(desktop, ids));
  const ZelWaylandDesktop::Options options = desktopOptions();
  ASSERT_EQ(ids.size(), options.monitors.size());

  ZelImage captions[2] = {zeltest::makeCaption(0), zeltest::makeCaption(1)};
  const char *names[] = {"a 16-row strip",
                         "a 200x40 area",
                         "a pointer-sized area",
                         "the whole frame",
                         "a 16-row strip, some buffers' stride in pixels",
                         "a 200x40 area from two buffers, some corrupted, some unchanged"};
  const unsigned long pictures[][2] = {{640, 16}, {200, 40}, {24, 24}, {640, 16}, {640, 16}, {200, 40}};
  zeltest::ZelRoadComparison roads;
  ASSERT_TRUE(roads.ready());
  for (size_t m = 0; m < ids.size(); ++m) {
    SCOPED_TRACE(names[m]);
    ZelScreen screen = ZelScreen_makeFromCGDirectDisplay(ids[m]);
    ZelScreen_retain(screen);
    zeltest::ZelCaptureFeed feed;
    ASSERT_TRUE(feed.start(screen, ZelRectangle{{320, 180}, {640, 360}}));
    const long presets[][2] = {{1920, 1080}, {3840, 2160}, {4096, 2160}, {1280, 720}};
    // The desktops' kinds of buffers, which test the capture more than the road, go through two presets.
    const bool desktops = m >= 4;
    for (size_t p = 0; p < std::size(presets); p += desktops ? 3 : 1)
      for (ZelSizingMode mode : {ZelSizingMode_Stretch, ZelSizingMode_Fit, ZelSizingMode_Fill,
                                 ZelSizingMode_Proportional}) {
        SCOPED_TRACE(testing::Message() << "preset " << presets[p][0] << "x" << presets[p][1] << ", mode " << mode);
        zeltest::RoadSettings s{mode, presets[p][0], presets[p][1], captions[p % 2], 0.5};
        // The caption fades over the frames and is gone for the last; the newest output is held meanwhile, so
        // the fade redraws the one before it.
        for (double opacity : {0.5, 0.5, 0.375, 0.0}) {
          s.opacity = opacity;
          ZelImage image = feed.next(true);
          ASSERT_TRUE(image) << desktop.logs();
          testing::AssertionResult whole = isOnePicture(image, options.monitors[m], pictures[m][0], pictures[m][1], pictures[m][1] == 16);
          if (!whole) ZelImage_release(image);
          ASSERT_TRUE(whole);
          testing::AssertionResult same = roads.run(image, s);
          ZelImage_release(image);
          ASSERT_TRUE(same);
        }
      }
    feed.stop();
    ZelScreen_release(screen);
  }
  EXPECT_GT(roads.resizedAgain(), 0u);
  EXPECT_GT(roads.blendedAgain(), 0u);
  EXPECT_LT(roads.rowsCopied(0), roads.rowsCopied(1));
  for (ZelImage c : captions) ZelRelease(c);
}

}  // namespace
