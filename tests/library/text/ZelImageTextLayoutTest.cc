// Layouts of real texts in DejaVu Sans: line breaking, spacing, rotation and the record's sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "library/ZelImageText.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

ZelFont dejaVu(double pointSize = 72, ZelHorizontalAlignment alignment = ZelHorizontalAlignment_Left) {
  return ZelFont_make("DejaVu Sans", pointSize, 0, {1, 1, 1, 1}, alignment, 1, 1);
}

// A retained layout, released with the holder.
struct Layout {
  ZelImageTextData d = nullptr;
  Layout(ZelText text, ZelFont font, double wrapWidth, double scale = 1, double verticalScale = 1,
         double rotation = 0, bool trailing = false) {
    d = ZelImageTextData_make();
    ZelRetain(d);
    ZelTextFrame lines = ZelImageText_createCTLines(text, font, scale, verticalScale, rotation, wrapWidth, trailing,
                                                    nullptr, nullptr, nullptr, d, nullptr);
    EXPECT_NE(lines, nullptr);
    ZelTextFrame_release(lines);
  }
  ~Layout() { ZelRelease(d); }
  std::vector<uint32_t> counts() const { return {d->lineCharCounts, d->lineCharCounts + d->lineCount}; }
  double advances(uint32_t from, uint32_t to) const {
    return std::accumulate(d->charAdvances + from, d->charAdvances + to, 0.0);
  }
};

// Scene units of wrap width for `pixels` at scale factor 1.
double unitsFor(double pixels) { return pixels * 2 / ZelGraphicsWindowDefaultWidth; }

using ZelImageTextLayoutTest = ZelHeapCheckedTest;

TEST_F(ZelImageTextLayoutTest, OneLineSizes) {
  Layout l("Full HD  1920x1080", dejaVu(), INFINITY);
  ZelImageTextData d = l.d;
  ASSERT_EQ(d->lineCount, 1u);
  EXPECT_EQ(d->charCount, 18u);
  EXPECT_EQ(d->lineCharCounts[0], 18u);
  // DejaVu Sans: ascent 1901 and descent 483 of 2048 units, no line gap.
  EXPECT_NEAR(d->lineHeight, 72.0 * (1901 + 483) / 2048, 1e-9);
  EXPECT_NEAR(d->bounds.size.y, d->lineHeight, 1e-4);
  EXPECT_NEAR(d->bounds.center.y, d->lineHeight / 2 - 72.0 * 1901 / 2048, 1e-4);
  // The ink starts after the "F"'s side bearing; the bounds reach from the origin to the ink's end.
  EXPECT_GT(d->lineXOrigins[0], 0);
  EXPECT_NEAR(d->bounds.size.x, d->lineXOrigins[0] + d->lineWidths[0], 1e-3);
  EXPECT_EQ(d->width, std::ceil(d->bounds.size.x) + 2);
  EXPECT_EQ(d->height, std::ceil(d->bounds.size.y) + 2);
  // The advances reach past the ink, whose right end lies inside the last character.
  EXPECT_GT(l.advances(0, 18), d->lineXOrigins[0] + d->lineWidths[0]);
  EXPECT_NEAR(d->charAdvances[7], d->charAdvances[8], 1e-9);  // the two blanks
  EXPECT_EQ(d->horizontalAlignment, ZelHorizontalAlignment_Left);
  // Unrotated corners are the bounds' own, from the origin.
  const float w = d->bounds.size.x, h = d->bounds.size.y;
  const float expected[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(d->transformedCorners[k].x, expected[k][0], 1e-3) << k;
    EXPECT_NEAR(d->transformedCorners[k].y, expected[k][1], 1e-3) << k;
  }
}

TEST_F(ZelImageTextLayoutTest, WrapsAtWordBoundaries) {
  Layout whole("alpha beta gamma delta", dejaVu(), INFINITY);
  ASSERT_EQ(whole.d->lineCount, 1u);
  const double alphaBeta = whole.advances(0, 10), gammaDelta = whole.advances(11, 22);
  const double alphaBetaGamma = whole.advances(0, 16);
  const double widestWord = std::max({whole.advances(0, 5), whole.advances(6, 10), whole.advances(11, 16),
                                      whole.advances(17, 22)});

  struct {
    double pixels;
    std::vector<uint32_t> counts;
  } cases[] = {
      {1e9, {22}},                            // wide enough for everything
      {std::max(alphaBeta, gammaDelta) + 1, {11, 11}},  // "alpha beta ", "gamma delta"
      {alphaBetaGamma + 1, {17, 5}},                    // "alpha beta gamma ", "delta"
      {widestWord + 1, {6, 5, 6, 5}},                   // one word per line, blanks hanging at the ends
  };
  for (const auto &c : cases) {
    Layout l("alpha beta gamma delta", dejaVu(), unitsFor(c.pixels));
    EXPECT_EQ(l.counts(), c.counts) << c.pixels;
  }
  // The line height steps per line and the bounds hold every line.
  Layout four("alpha beta gamma delta", dejaVu(), unitsFor(widestWord + 1));
  EXPECT_NEAR(four.d->bounds.size.y, 4 * four.d->lineHeight, 1e-3);
  EXPECT_NEAR(four.d->lineBounds[3].center.y - four.d->lineBounds[0].center.y, 3 * four.d->lineHeight, 1e-3);
}

TEST_F(ZelImageTextLayoutTest, LineBreaks) {
  struct {
    const char *text;
    double wrap;
    std::vector<uint32_t> counts;
  } cases[] = {
      {"a\nb", INFINITY, {2, 1}},
      {"a\r\nb", INFINITY, {3, 1}},
      {"a\n", INFINITY, {2}},          // a final separator starts no line
      {"\n\n", INFINITY, {1, 1}},
      {"a\u2028b", INFINITY, {2, 1}},
      {"abc", 0, {1, 1, 1}},           // a frame of 1 pixel: one cluster per line
      {"e\u0301x", 0, {2, 1}},         // a combining accent stays with its letter
      {"a b", 0, {2, 1}},              // the blank hangs on its line
      {"\xF0\x9F\x98\x80z", 0, {2, 1}},  // a surrogate pair is one cluster
  };
  for (const auto &c : cases) {
    Layout l(c.text, dejaVu(), c.wrap);
    EXPECT_EQ(l.counts(), c.counts) << c.text;
    uint32_t sum = std::accumulate(l.d->lineCharCounts, l.d->lineCharCounts + l.d->lineCount, 0u);
    EXPECT_EQ(sum, l.d->charCount) << c.text;
  }
}

TEST_F(ZelImageTextLayoutTest, LineSpacingGrowsTheHeightAfterTheFirstLine) {
  ZelFont font = dejaVu();
  font.lineSpacing = 2;
  Layout l("a\nb\nc", font, INFINITY);
  EXPECT_NEAR(l.d->bounds.size.y, l.d->lineHeight * (1 + 2 * 2), 1e-3);
  // The line rectangles stay one line height apart.
  EXPECT_NEAR(l.d->lineBounds[1].center.y - l.d->lineBounds[0].center.y, l.d->lineHeight, 1e-3);
}

TEST_F(ZelImageTextLayoutTest, CharacterSpacingAddsKerning) {
  ZelFont wide = dejaVu(20);
  wide.characterSpacing = 2;
  Layout plain("HHHH", dejaVu(20), INFINITY);
  Layout spaced("HHHH", wide, INFINITY);
  // 20 points at scale factor 1 after each of the four characters.
  EXPECT_NEAR(spaced.advances(0, 4) - plain.advances(0, 4), 4 * 20, 1e-3);
  EXPECT_NEAR(spaced.d->lineWidths[0] - plain.d->lineWidths[0], 3 * 20, 1e-3);

  Layout scaled("HHHH", wide, INFINITY, 2);  // the backing scale factor scales the kerning too
  EXPECT_NEAR(scaled.advances(0, 4), 2 * spaced.advances(0, 4), 1e-3);
}

TEST_F(ZelImageTextLayoutTest, RotationAndVerticalScale) {
  Layout flat("Text", dejaVu(), INFINITY);
  const double w = flat.d->bounds.size.x, h = flat.d->bounds.size.y;

  Layout turned("Text", dejaVu(), INFINITY, 1, 1, M_PI / 2);
  EXPECT_NEAR(turned.d->transformedBounds.size.x, h, 1e-3);
  EXPECT_NEAR(turned.d->transformedBounds.size.y, w, 1e-3);
  EXPECT_EQ(turned.d->width, std::ceil(h) + 2);
  EXPECT_EQ(turned.d->height, std::ceil(w) + 2);
  // The corners trace the turned rectangle: each side keeps its length, all inside the bounding box.
  const ZelPoint2d *c = turned.d->transformedCorners;
  auto length = [](ZelPoint2d a, ZelPoint2d b) { return std::hypot(a.x - b.x, a.y - b.y); };
  EXPECT_NEAR(length(c[0], c[1]), w, 1e-3);
  EXPECT_NEAR(length(c[1], c[2]), h, 1e-3);
  EXPECT_NEAR(length(c[2], c[3]), w, 1e-3);
  EXPECT_NEAR(length(c[3], c[0]), h, 1e-3);
  for (int k = 0; k < 4; ++k) {
    EXPECT_GE(c[k].x, -1e-3);
    EXPECT_LE(c[k].x, h + 1e-3);
    EXPECT_GE(c[k].y, -1e-3);
    EXPECT_LE(c[k].y, w + 1e-3);
  }
  // A rotation by -rotation in a y-down layout: the start of the baseline moves to the bottom.
  EXPECT_NEAR(c[0].y, w, 1e-3);

  Layout tall("Text", dejaVu(), INFINITY, 1, 2);
  EXPECT_NEAR(tall.d->transformedBounds.size.y, 2 * h, 1e-3);
  EXPECT_NEAR(tall.d->transformedBounds.size.x, w, 1e-3);
  EXPECT_NEAR(tall.d->bounds.size.y, h, 1e-3);  // before scaling
}

TEST_F(ZelImageTextLayoutTest, TrailingWhiteSpaceCountsOnlyWhenAsked) {
  Layout without("ab   ", dejaVu(), INFINITY, 1, 1, 0, false);
  Layout with("ab   ", dejaVu(), INFINITY, 1, 1, 0, true);
  EXPECT_NEAR(with.d->bounds.size.x - without.d->bounds.size.x, with.advances(2, 5), 1e-3);
  EXPECT_EQ(with.d->lineWidths[0], without.d->lineWidths[0]);  // the ink is the same
}

TEST_F(ZelImageTextLayoutTest, TextImageData) {
  EXPECT_EQ(ZelImage_getTextImageData(nullptr, dejaVu(), 1, 1, 0, false), nullptr);
  EXPECT_EQ(ZelImage_getTextImageData("", dejaVu(), 1, 1, 0, false), nullptr);

  // Never wraps, and is handed over unretained.
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "word ";
  ZelImageTextData d = ZelImage_getTextImageData(longText.c_str(), dejaVu(), 1, 1, 0, false);
  ASSERT_NE(d, nullptr);
  ZelRetain(d);
  EXPECT_EQ(d->lineCount, 1u);
  EXPECT_GT(d->bounds.size.x, 5000);
  ZelRelease(d);

  // A font without a name is the default font: for fontconfig, the same face as "sans-serif".
  ZelFont unnamed = dejaVu();
  unnamed.fontName = nullptr;
  ZelFont sans = dejaVu();
  sans.fontName = "sans-serif";
  Layout a("Abc", unnamed, INFINITY), b("Abc", sans, INFINITY);
  EXPECT_EQ(a.d->bounds.size.x, b.d->bounds.size.x);
}

TEST_F(ZelImageTextLayoutTest, SceneUnitConversions) {
  const double width = ZelGraphicsWindowDefaultWidth;
  EXPECT_DOUBLE_EQ(ZelImageText_getVerticalScale(2 * width, 2), 1);
  EXPECT_DOUBLE_EQ(ZelImageText_getVerticalScale(width, 2), 0.5);
  // 2 units span the default width in points: a line of h pixels at scale factor s is 2h / (s W) units.
  Layout l("x", dejaVu(), INFINITY, 2);
  EXPECT_NEAR(ZelImageText_getLineHeight(dejaVu(), 777, 2), 2 * l.d->lineHeight / (2 * width), 1e-9);
}

}  // namespace
