// The arithmetic of a screen capture: the crop rectangle handed to the capture input, the refusals, and
// where the grabber finds the crop on the root window.

#include <gtest/gtest.h>

#include <cstring>

#include "library/ZelScreenCapture.h"
#include "platform/x11/ZelScreenGrabber.h"

namespace {

ZelScreen screenOf(ZelInteger width, ZelInteger height) {
  ZelScreen s{};
  s.type = ZelScreenType_MatchId;
  s.id = 1;
  s.isRealized = width > 0;
  s.width = width;
  s.height = height;
  return s;
}

ZelRectangle rect(float cx, float cy, float w, float h) { return ZelRectangle{{cx, cy}, {w, h}}; }

}  // namespace

TEST(ZelScreenCaptureCrop, CropRectangleFlipsTheTopDownRectangleIntoTheDisplay) {
  struct Case {
    const char *what;
    ZelRectangle r;
    ZelScreenCaptureCrop crop;
  } const cases[] = {
      {"whole screen", rect(0, 0, 0, 0), {0, 0, 1440, 900}},
      {"640x480 at the origin", rect(320, 240, 640, 480), {0, 420, 640, 480}},
      {"size 0 falls back to the screen's, origin from the request", rect(100, 50, 0, 0), {100, -50, 1440, 900}},
      {"fractions truncate toward zero", rect(10.9f, -0.5f, 0, 0), {10, 0, 1440, 900}},
      {"a left edge of -0.5 truncates to 0", rect(0, 0, 1, 1), {0, 899, 1, 1}},
      {"past the right and bottom edges, unclamped", rect(1400, 880, 200, 100), {1300, -30, 200, 100}},
      {"one axis below 1", rect(5, 20, 0.5f, 40), {4, 860, 1440, 40}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZelScreenCaptureCrop crop = ZelScreenCapture_getCrop(screenOf(1440, 900), c.r);
    EXPECT_EQ(crop.x, c.crop.x);
    EXPECT_EQ(crop.y, c.crop.y);
    EXPECT_EQ(crop.width, c.crop.width);
    EXPECT_EQ(crop.height, c.crop.height);
  }
}

TEST(ZelScreenCaptureCrop, RefusesOnlyRectanglesStartingAtOrBeyondTheRightOrBottomEdge) {
  struct Case {
    ZelRectangle r;
    bool refused;
  } const cases[] = {
      {rect(1440, 0, 0, 0), true},       // left edge at the width
      {rect(1450, 100, 20, 20), true},   // left edge at the width, from the centre
      {rect(0, 900, 0, 0), true},        // top edge at the height
      {rect(1439.5f, 899.5f, 0, 0), false},
      {rect(-100, -100, 50, 50), false},  // left of and above the screen
      {rect(1430, 890, 100, 100), false},  // reaching past the edges
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.r.center.x << "," << c.r.center.y);
    EXPECT_EQ(ZelScreenCapture_isRefused(screenOf(1440, 900), c.r), c.refused);
  }
  // An unrealized screen (no size) refuses what does not start left of and above its origin.
  EXPECT_TRUE(ZelScreenCapture_isRefused(screenOf(0, 0), rect(0, 0, 0, 0)));
  EXPECT_FALSE(ZelScreenCapture_isRefused(screenOf(0, 0), rect(-1, -1, 1, 1)));
}

TEST(ZelScreenCaptureCrop, GrabberFindsTheCropOnTheDisplayAndKeepsTheRestBlack) {
  // The right half of a 2560x800 root: a 1280x800 display at root x 1280.
  ZelDisplayInfo right;
  right.x = right.rootX = 1280;
  right.width = right.pixelWidth = 1280;
  right.height = right.pixelHeight = 800;
  struct Case {
    const char *what;
    double x, y, w, h;  // the crop, bottom-left origin
    ZelScreenGrabberPlacement p;
  } const cases[] = {
      {"whole display", 0, 0, 1280, 800, {1280, 800, 1280, 0, 0, 0, 1280, 800}},
      {"top-left 640x480", 0, 320, 640, 480, {640, 480, 1280, 0, 0, 0, 640, 480}},
      {"left of the display: not the neighbour's pixels", -100, 700, 200, 100, {200, 100, 1280, 0, 100, 0, 100, 100}},
      {"above the top edge", 10, 750, 100, 100, {100, 100, 1290, 0, 0, 50, 100, 50}},
      {"past the right and bottom edges", 1200, -20, 100, 40, {100, 40, 2480, 780, 0, 0, 80, 20}},
      {"wholly outside", 2000, 0, 100, 100, {100, 100, 0, 0, 0, 0, 0, 0}},
      {"no size", 0, 0, 0, 100, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZelScreenGrabberPlacement p = ZelScreenGrabber_place(right, 2560, 800, c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.frameWidth, c.p.frameWidth);
    EXPECT_EQ(p.frameHeight, c.p.frameHeight);
    EXPECT_EQ(p.width, c.p.width);
    EXPECT_EQ(p.height, c.p.height);
    if (c.p.width) {
      EXPECT_EQ(p.rootX, c.p.rootX);
      EXPECT_EQ(p.rootY, c.p.rootY);
      EXPECT_EQ(p.frameX, c.p.frameX);
      EXPECT_EQ(p.frameY, c.p.frameY);
    }
  }
  // An absurd size is bounded rather than overflowing.
  ZelScreenGrabberPlacement huge = ZelScreenGrabber_place(right, 2560, 800, 0, 800 - 1e12, 1e12, 1e12);
  EXPECT_EQ(huge.frameWidth, 16384);
  EXPECT_EQ(huge.width, 1280);
}

TEST(ZelScreenCaptureCrop, GrabberTicksAtTheRefreshRateCappedAt120) {
  EXPECT_EQ(ZelScreenGrabber_rate(0, 1.0 / 120), 60);
  EXPECT_EQ(ZelScreenGrabber_rate(75, 1.0 / 120), 75);
  EXPECT_EQ(ZelScreenGrabber_rate(144, 1.0 / 120), 120);
  EXPECT_EQ(ZelScreenGrabber_rate(240, 0), 120);
  EXPECT_EQ(ZelScreenGrabber_rate(60, 1.0 / 30), 30);
}

TEST(ZelScreenCaptureCrop, GrabberDrawsTheCursorOverTheFrameClippedToIt) {
  // A 3x3 grey frame; a 2x2 cursor (opaque white, half-covering black, transparent, opaque red), premultiplied.
  struct Case {
    const char *what;
    int left, top;
    uint8_t expect[9];  // the blue byte of each pixel, rows top-down
  } const cases[] = {
      {"inside", 1, 1, {0x80, 0x80, 0x80, 0x80, 0xff, 0x40, 0x80, 0x80, 0x00}},
      {"over the top-left corner", -1, -1, {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"over the bottom-right corner", 2, 2, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xff}},
      {"wholly outside", 3, -5, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
  };
  const unsigned long cursor[] = {0xffffffff, 0x80000000, 0x00000000, 0xffff0000};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t frame[3 * 12];
    memset(frame, 0x80, sizeof frame);
    ZelScreenGrabber_drawCursor(frame, 12, 3, 3, cursor, 2, 2, c.left, c.top);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(frame[i * 4], c.expect[i]) << i;
  }
  // The red pixel keeps its red and loses its blue.
  uint8_t frame[3 * 12];
  memset(frame, 0x80, sizeof frame);
  ZelScreenGrabber_drawCursor(frame, 12, 3, 3, cursor, 2, 2, 1, 1);
  EXPECT_EQ(frame[8 * 4 + 2], 0xff);
  EXPECT_EQ(frame[8 * 4 + 1], 0x00);
}
