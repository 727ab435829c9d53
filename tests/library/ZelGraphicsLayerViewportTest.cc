#include <cmath>

#include <gtest/gtest.h>

#include "library/ZelGraphicsLayerViewport.h"

namespace {

struct ViewportCase {
  const char *name;
  ZelGraphicsLayerViewportInput input;
  ZelGraphicsLayerViewport expected;
};

TEST(ZelGraphicsLayerViewportTest, ViewportTable) {
  const ViewportCase cases[] = {
      {"windowed 800x600 points at 2x", {1600, 1200, false, 4, 3, false, 0, 0}, {0, 0, 1600, 1200}},
      {"windowed ignores the aspect lock", {1600, 1000, false, 4, 3, true, 100, 100}, {0, 0, 1600, 1000}},
      {"full screen, 4:3 on a wider area: pillarbox", {2880, 1800, true, 4, 3, false, 0, 0}, {240, 0, 2400, 1800}},
      // The ratio is single precision: 1600 / (16 / 9.f) truncates to 899.
      {"full screen, 16:9 on a taller area: letterbox", {1600, 1200, true, 16, 9, false, 0, 0}, {0, 151, 1600, 899}},
      {"full screen without an aspect lock", {2880, 1800, true, 0, 0, false, 0, 0}, {0, 0, 2880, 1800}},
      {"full screen, fixed-size window centred", {2880, 1800, true, 0, 0, true, 1280, 960}, {800, 420, 1280, 960}},
      {"fixed size replaces the letterbox", {2880, 1800, true, 4, 3, true, 1280, 960}, {800, 420, 1280, 960}},
      {"fractional area truncated", {1001.7, 600.9, false, 0, 0, false, 0, 0}, {0, 0, 1001, 600}},
      {"odd letterbox height halves as an integer", {1000, 1000, true, 2, 1, false, 0, 0}, {0, 250, 1000, 500}},
  };
  for (const auto &c : cases) {
    ZelGraphicsLayerViewport v = ZelGraphicsLayer_computeViewport(c.input);
    EXPECT_TRUE(ZelGraphicsLayerViewport_areEqual(v, c.expected))
        << c.name << ": " << v.x << ", " << v.y << ", " << v.width << " x " << v.height;
  }
}

TEST(ZelGraphicsLayerViewportTest, ResizeIsAnnouncedOnFirstFrameOnChangeAndOnScaleChange) {
  const ZelGraphicsLayerViewport a{0, 0, 1600, 1200}, b{0, 0, 1600, 1199};
  EXPECT_TRUE(ZelGraphicsLayer_needsResize(a, a, true, false));
  EXPECT_FALSE(ZelGraphicsLayer_needsResize(a, a, false, false));
  EXPECT_TRUE(ZelGraphicsLayer_needsResize(b, a, false, false));
  EXPECT_TRUE(ZelGraphicsLayer_needsResize(a, a, false, true));
}

TEST(ZelGraphicsLayerViewportTest, FrameRequestsCoalesce) {
  double scheduled = 100;  // made at t = 100
  EXPECT_FALSE(ZelGraphicsLayer_passFrameRequest(&scheduled, 100.3)) << "within 0.4 s of creation";
  EXPECT_TRUE(ZelGraphicsLayer_passFrameRequest(&scheduled, 100.5));

  // After a drawn frame, ten requests within 0.1 s pass one.
  ZelGraphicsLayer_frameDrawn(&scheduled);
  int passed = 0;
  for (int i = 0; i < 10; ++i) passed += ZelGraphicsLayer_passFrameRequest(&scheduled, 101 + i * 0.01);
  EXPECT_EQ(passed, 1);
  // A frame that never comes lets one more request through after 0.4 s.
  EXPECT_FALSE(ZelGraphicsLayer_passFrameRequest(&scheduled, 101.39));
  EXPECT_TRUE(ZelGraphicsLayer_passFrameRequest(&scheduled, 101.41));
  EXPECT_FALSE(ZelGraphicsLayer_passFrameRequest(nullptr, 200));
}

}  // namespace
