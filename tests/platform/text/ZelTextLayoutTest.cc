#include "platform/text/ZelTextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

std::string fileOf(const char *name) {
  ZelTextFont font = ZelTextFont_create(name, 12);
  std::string path = font ? ZelTextFont_getFilePath(font) : "";
  ZelTextFont_release(font);
  return path.substr(path.rfind('/') + 1);
}

TEST(ZelTextFont, LookupByNameWithFallback) {
  EXPECT_EQ(fileOf("DejaVu Sans"), "DejaVuSans.ttf");
  EXPECT_EQ(fileOf("DejaVuSans-Bold"), "DejaVuSans-Bold.ttf");  // a PostScript name
  EXPECT_EQ(fileOf("DejaVu Sans Mono"), "DejaVuSansMono.ttf");
  // No particular font, and names fontconfig does not know, give its default sans-serif face.
  const std::string fallback = fileOf("");
  EXPECT_FALSE(fallback.empty());
  EXPECT_EQ(fileOf(nullptr), fallback);
  EXPECT_EQ(fileOf("Avenir-Medium"), fallback);
  EXPECT_EQ(fileOf("No Such Font At All"), fallback);
}

TEST(ZelTextFont, MetricsScaleWithTheSize) {
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 2048);  // one pixel per font unit
  ASSERT_NE(font, nullptr);
  EXPECT_DOUBLE_EQ(ZelTextFont_getAscent(font), 1901);
  EXPECT_DOUBLE_EQ(ZelTextFont_getDescent(font), 483);
  EXPECT_DOUBLE_EQ(ZelTextFont_getLeading(font), 0);
  ZelTextFont_release(font);
}

// A ligature's advance is shared by its characters; a surrogate pair's lies on its first unit.
TEST(ZelTextFrame, CaretOffsets) {
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 100);
  ZelTextStyle style{font, {1, 1, 1, 1}, false, 0};
  ZelTextFrame frame = ZelTextFrame_create("ffi\xF0\x9F\x98\x80", &style, INFINITY);
  ASSERT_EQ(ZelTextFrame_getLineCount(frame), 1u);
  const ZelTextLine *line = ZelTextFrame_getLine(frame, 0);
  EXPECT_EQ(ZelTextLine_getStringRange(line).length, 5u);
  double c[6];
  for (size_t i = 0; i < 6; ++i) c[i] = ZelTextLine_getOffsetForStringIndex(line, i);
  EXPECT_EQ(c[0], 0);
  EXPECT_GT(c[1], c[0]);
  EXPECT_GT(c[2], c[1]);
  EXPECT_GT(c[3], c[2]);
  EXPECT_GT(c[4], c[3]);
  EXPECT_EQ(c[5], c[4]);                             // the trailing surrogate adds nothing
  EXPECT_EQ(ZelTextLine_getOffsetForStringIndex(line, 99), c[5]);  // clamped to the end
  ZelTextRect ink = ZelTextLine_getImageBounds(line);
  EXPECT_GT(ink.width, 0);
  EXPECT_GT(ink.y + ink.height, 0);  // y up: ink above the baseline
  ZelTextFrame_release(frame);
  ZelTextFont_release(font);
}

// Device space is y up and memory holds the top row first; colours are stored premultiplied.
TEST(ZelTextBitmap, DrawsUprightPremultipliedGlyphs) {
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 40);
  ZelTextStyle style{font, {1, 0, 0, 0.5f}, false, 0};
  ZelTextFrame frame = ZelTextFrame_create("T", &style, INFINITY);
  const uint32_t size = 48;
  ZelTextBitmap bitmap = ZelTextBitmap_create(size, size);
  ZelTextBitmap_drawLine(bitmap, frame, ZelTextFrame_getLine(frame, 0), 4, 6);  // baseline at y = 6

  const uint8_t *p = ZelTextBitmap_getData(bitmap);
  int densestRow = -1, densest = 0, lowestInk = -1;
  for (uint32_t row = 0; row < size; ++row) {
    int ink = 0;
    for (uint32_t x = 0; x < size; ++x) {
      const uint8_t *px = p + (row * size + x) * 4;
      ink += px[3];
      EXPECT_LE(px[0], px[3]);  // premultiplied
      EXPECT_EQ(px[1], 0);
      if (px[3] == 128) {
        EXPECT_EQ(px[0], 128);
      }
    }
    if (ink > densest) densest = ink, densestRow = static_cast<int>(row);
    if (ink) lowestInk = static_cast<int>(row);
  }
  ASSERT_GE(densestRow, 0);
  // The bar of the T is the top of the glyph: near the first stored row. The stem ends on the baseline,
  // 6 rows above the bottom of the bitmap, which is the last stored row.
  EXPECT_LT(densestRow, 24);
  EXPECT_EQ(lowestInk, static_cast<int>(size) - 1 - 6);
  ZelTextBitmap_release(bitmap);
  ZelTextFrame_release(frame);
  ZelTextFont_release(font);
}

TEST(ZelTextAffine, ComposesLikeTheDrawingCode) {
  // Scale first, then rotate by a quarter turn.
  ZelTextAffine t = ZelTextAffine_scale(ZelTextAffine_makeRotation(M_PI / 2), 1, 2);
  double x, y;
  ZelTextAffine_apply(t, 0, 1, &x, &y);
  EXPECT_NEAR(x, -2, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
  // The translation acts before the transform.
  ZelTextAffine_apply(ZelTextAffine_translate(t, 1, 0), 0, 0, &x, &y);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, 1, 1e-12);
  ZelTextRect r = ZelTextRect_applyAffine({0, 0, 3, 1}, t);
  EXPECT_NEAR(r.x, -2, 1e-12);
  EXPECT_NEAR(r.width, 2, 1e-12);
  EXPECT_NEAR(r.height, 3, 1e-12);
}

TEST(ZelTextBitmap, RefusesAnEmptySize) {
  EXPECT_EQ(ZelTextBitmap_create(0, 4), nullptr);
  EXPECT_EQ(ZelTextBitmap_create(4, 0), nullptr);
}

}  // namespace
