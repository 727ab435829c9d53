// Text rendered into images with DejaVu Sans, read back from the GL texture.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/ZelImageText.h"
#include "platform/app/ZelApp.h"
#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelHeap.h"
#include "tests/library/textimage/ZelTextImageTesting.h"

namespace {

using zeltest::Ink;
using zeltest::Pixels;

class ZelImageTextRenderTest : public zeltest::TextImageTest {};

TEST_F(ZelImageTextRenderTest, CaptionIsOneWhiteLineInsideItsSize) {
  const char *caption = "Full HD  1920x1080";
  zeltest::Layout layout(caption, zeltest::dejaVu(72));
  ASSERT_EQ(layout.d->lineCount, 1u);

  ZelPoint2d corners[4];
  ZelImage image = ZelImage_makeText(caption, zeltest::dejaVu(72), 1, 1, 0, INFINITY, corners);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelsWide, std::ceil(layout.d->bounds.size.x) + 2);
  EXPECT_EQ(image->pixelsHigh, std::ceil(layout.d->bounds.size.y) + 2);
  EXPECT_FLOAT_EQ(corners[2].x, layout.d->bounds.size.x);
  EXPECT_FLOAT_EQ(corners[2].y, layout.d->bounds.size.y);

  Pixels pixels(image);
  ASSERT_TRUE(pixels.valid());
  int opaque = 0;
  for (uint32_t y = 0; y < pixels.height; ++y)
    for (uint32_t x = 0; x < pixels.width; ++x) {
      const uint8_t *p = pixels.fromTop(x, y);
      ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << x << "," << y;  // premultiplied white
      opaque += p[3] == 255;
    }
  EXPECT_GT(opaque, 1000);

  // The layout starts one pixel from the left edge and at the top edge, with the baseline an ascent down.
  Ink ink = pixels.ink();
  ZelTextRect glyphs = layout.ink(0);
  EXPECT_NEAR(ink.left, 1 + glyphs.x, 1);
  EXPECT_NEAR(ink.right, 1 + glyphs.x + glyphs.width, 1);
  EXPECT_NEAR(ink.top, layout.ascent() - (glyphs.y + glyphs.height), 1);
  EXPECT_NEAR(ink.bottom, layout.ascent() - glyphs.y, 1);
  EXPECT_GE(ink.left, 1);
  EXPECT_LT(ink.right, static_cast<double>(pixels.width));
  EXPECT_LT(ink.bottom, pixels.height - 2.0);  // the two extra rows lie below the text

  ZelRectangle r = ZelImage_getTextRectangle(caption, zeltest::dejaVu(72), 1, 1, 0, INFINITY);
  EXPECT_FLOAT_EQ(r.center.x, 0);
  EXPECT_FLOAT_EQ(r.size.x, layout.d->bounds.size.x);
  EXPECT_FLOAT_EQ(r.size.y, layout.d->bounds.size.y);
}

TEST_F(ZelImageTextRenderTest, AlignmentPlacesEachLine) {
  const char *text = "Wide wide line\nab";
  for (ZelHorizontalAlignment alignment :
       {ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Center, ZelHorizontalAlignment_Right}) {
    SCOPED_TRACE(alignment);
    ZelFont font = zeltest::dejaVu(40, alignment);
    zeltest::Layout layout(text, font);
    ASSERT_EQ(layout.d->lineCount, 2u);
    const double w = layout.d->bounds.size.x, lh = layout.d->lineHeight;
    Pixels pixels(ZelImage_makeText(text, font, 1, 1, 0, INFINITY, nullptr));
    ASSERT_TRUE(pixels.valid());
    for (uint32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      Ink ink = pixels.ink(zeltest::rowOf(i * lh), zeltest::rowOf((i + 1) * lh));
      ASSERT_TRUE(ink.any);
      const double xo = layout.d->lineXOrigins[i], lw = layout.d->lineWidths[i];
      switch (alignment) {
        case ZelHorizontalAlignment_Left: EXPECT_NEAR(ink.left, 1 + xo, 1); break;
        case ZelHorizontalAlignment_Center: EXPECT_NEAR((ink.left + ink.right) / 2.0, 1 + (w + xo) / 2, 1); break;
        default: EXPECT_NEAR(ink.right, 1 + w, 1); break;
      }
      EXPECT_NEAR(ink.right - ink.left, lw, 2);  // partly covered pixels at either end
    }
  }
}

TEST_F(ZelImageTextRenderTest, WrapWidth) {
  const char *text = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
  ZelFont font = zeltest::dejaVu(30);
  zeltest::Layout layout(text, font);
  const double lh = layout.d->lineHeight;

  ZelImage unwrapped = ZelImage_makeText(text, font, 1, 1, 0, INFINITY, nullptr);
  ASSERT_NE(unwrapped, nullptr);
  EXPECT_EQ(unwrapped->pixelsHigh, std::ceil(lh) + 2);  // +inf never wraps, however long the text

  // About the width of "alpha beta gamma" (2 units span the default width): wraps between words.
  const double pixels = layout.advances(0, 16) + 1;
  Pixels wrapped(ZelImage_makeText(text, font, 1, 1, 0, pixels * 2 / ZelGraphicsWindowDefaultWidth, nullptr));
  ASSERT_TRUE(wrapped.valid());
  const uint32_t lines = static_cast<uint32_t>(std::lround((wrapped.height - 2) / lh));
  EXPECT_GE(lines, 4u);
  EXPECT_LE(wrapped.width, pixels + 2);
  for (uint32_t i = 0; i < lines; ++i)
    EXPECT_TRUE(wrapped.ink(zeltest::rowOf(i * lh), zeltest::rowOf((i + 1) * lh)).any) << i;
}

// Underscores lie below the baseline, so they show which way the text turned.
TEST_F(ZelImageTextRenderTest, RotationTurnsTheImageCounterclockwise) {
  const char *text = "____";
  zeltest::Layout flat(text, zeltest::dejaVu(60));
  const double w = flat.d->bounds.size.x, h = flat.d->bounds.size.y;
  struct {
    float rotation;
    bool inkOnTheRight;
  } cases[] = {{static_cast<float>(M_PI / 2), true}, {static_cast<float>(-M_PI / 2), false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.rotation);
    ZelPoint2d corners[4];
    Pixels pixels(ZelImage_makeText(text, zeltest::dejaVu(60), 1, 1, c.rotation, INFINITY, corners));
    ASSERT_TRUE(pixels.valid());
    EXPECT_EQ(pixels.width, std::ceil(h) + 2);
    EXPECT_EQ(pixels.height, std::ceil(w) + 2);
    Ink ink = pixels.ink();
    ASSERT_TRUE(ink.any);
    EXPECT_GT(ink.bottom - ink.top, ink.right - ink.left);  // the line stands upright
    if (c.inkOnTheRight) EXPECT_GT(ink.left, pixels.width / 2.0);
    else EXPECT_LT(ink.right, pixels.width / 2.0);
    // The corners trace the turned rectangle inside the image.
    for (const auto &p : corners) {
      EXPECT_GE(p.x, -0.01);
      EXPECT_LE(p.x, pixels.width);
      EXPECT_GE(p.y, -0.01);
      EXPECT_LE(p.y, pixels.height);
    }
  }
}

TEST_F(ZelImageTextRenderTest, ScaleFactors) {
  const char *text = "Scale";
  ZelFont font = zeltest::dejaVu(30);
  zeltest::Layout one(text, font), two(text, font, 2);
  Pixels base(ZelImage_makeText(text, font, 1, 1, 0, INFINITY, nullptr));
  Pixels doubled(ZelImage_makeText(text, font, 2, 1, 0, INFINITY, nullptr));
  Pixels tall(ZelImage_makeText(text, font, 1, 2, 0, INFINITY, nullptr));
  ASSERT_TRUE(base.valid() && doubled.valid() && tall.valid());
  // The backing scale factor renders at twice the pixel size.
  EXPECT_EQ(doubled.width, std::ceil(two.d->bounds.size.x) + 2);
  EXPECT_NEAR(two.d->bounds.size.x, 2 * one.d->bounds.size.x, 1);
  // The vertical scale stretches the height only.
  EXPECT_EQ(tall.width, base.width);
  EXPECT_EQ(tall.height, std::ceil(2 * one.d->bounds.size.y) + 2);
  Ink a = base.ink(), b = tall.ink();
  EXPECT_NEAR(b.bottom - b.top, 2 * (a.bottom - a.top), 2);
}

TEST_F(ZelImageTextRenderTest, UnderlineInTheFontColour) {
  ZelFont font = zeltest::dejaVu(40);
  font.color = {1, 0, 0, 0.5f};
  Pixels plain(ZelImage_makeText("ab", font, 1, 1, 0, INFINITY, nullptr));
  font.underline = 1;
  Pixels underlined(ZelImage_makeText("ab", font, 1, 1, 0, INFINITY, nullptr));
  ASSERT_TRUE(plain.valid() && underlined.valid());
  Ink a = plain.ink(), b = underlined.ink();
  EXPECT_GT(b.bottom, a.bottom);  // below the baseline
  int full = 0;
  for (uint32_t y = 0; y < underlined.height; ++y)
    for (uint32_t x = 0; x < underlined.width; ++x) {
      const uint8_t *p = underlined.fromTop(x, y);
      EXPECT_EQ(p[0], p[3]);  // premultiplied red
      EXPECT_EQ(p[1], 0);
      full += p[3] == 128;
    }
  EXPECT_GT(full, 20);
}

TEST_F(ZelImageTextRenderTest, NoImage) {
  struct {
    const char *text;
    double pointSize;
    float verticalScale;
  } cases[] = {{nullptr, 12, 1}, {"", 12, 1}, {"a", 0, 1}, {"a", 0.000001, 1}, {"a", 12, 0}, {"a", 12, -1}};
  for (auto c : cases) {
    ZelPoint2d corners[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
    EXPECT_EQ(ZelImage_makeText(c.text, zeltest::dejaVu(c.pointSize), 1, c.verticalScale, 0, INFINITY, corners),
              nullptr);
    EXPECT_EQ(corners[0].x, 7);
    ZelRectangle r = ZelImage_getTextRectangle(c.text, zeltest::dejaVu(c.pointSize), 1, c.verticalScale, 0, INFINITY);
    EXPECT_EQ(r.size.x, 0);
    EXPECT_EQ(r.size.y, 0);
  }
  ZelPoint2d size = ZelImageText_getTextSize("", zeltest::dejaVu(12), 1024, 1);
  EXPECT_EQ(size.x, 0);
  EXPECT_EQ(size.y, 0);
}

TEST_F(ZelImageTextRenderTest, TextSizeInSceneUnits) {
  ZelRectangle r = ZelImage_getTextRectangle("Size", zeltest::dejaVu(30), 2, 1, 0, INFINITY);
  ZelPoint2d size = ZelImageText_getTextSize("Size", zeltest::dejaVu(30), 333, 2);
  const double w = ZelGraphicsWindowDefaultWidth;
  EXPECT_NEAR(size.x, 2 * r.size.x / (2 * w), 1e-6);
  EXPECT_NEAR(size.y, 2 * r.size.y / (2 * w), 1e-6);
}

}  // namespace
