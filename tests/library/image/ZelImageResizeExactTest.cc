// The CPU's integer-ratio resizes: their vector forms give the scalar form's bytes, and in the resizer they
// give, byte for byte, what the resize shader gives when the rasteriser draws it, whole and in part, on the
// capture's layout (BGRA storage marked GL_RGB) and on an image with alpha.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "library/ZelImageResize.h"
#include "library/ZelImageResizeExact.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageSharing.h"

using namespace zeltest;
namespace ex = zel::resize::exact;

namespace {

std::vector<uint8_t> noise(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(bytes);
  for (uint8_t &b : v) b = uint8_t(random());
  return v;
}

TEST(ZelImageResizeExact, TheVectorFormsGiveTheScalarFormsBytes) {
  struct Case {
    long in, first, end;
  } axes[] = {{64, 0, 32}, {63, 0, 21}, {64, 0, 128}, {37, 3, 77}, {40, 0, 160}, {48, 0, 12}, {50, 0, 50}};
  unsigned seed = 1;
  for (const Case &across : axes)
    for (const Case &down : axes) {
      auto ax = ex::planAxis(across.in, across.first, across.end), ay = ex::planAxis(down.in, down.first, down.end);
      ASSERT_TRUE(ax && ay) << across.in << " " << across.end - across.first;
      const std::vector<uint8_t> in = noise(size_t(across.in * down.in * 4), seed++);
      // Whole, and rectangles of every parity that end anywhere.
      for (auto [x0, x1, y0, y1] : {std::tuple{across.first, across.end, down.first, down.end},
                                    std::tuple{across.first + 1, across.end - 2, down.first + 3, down.end - 1},
                                    std::tuple{across.end - 9, across.end, down.first, down.first + 2}}) {
        if (x0 >= x1 || y0 >= y1) continue;
        SCOPED_TRACE(testing::Message() << across.in << "->" << across.end - across.first << " x " << down.in << "->"
                                        << down.end - down.first << " rect " << x0 << "," << y0 << " to " << x1
                                        << "," << y1);
        long ix0, ix1, iy0, iy1;
        ex::inputSpan(*ax, x0, x1, &ix0, &ix1);
        ex::inputSpan(*ay, y0, y1, &iy0, &iy1);
        const uint8_t *from = in.data() + (size_t(iy0) * size_t(across.in) + size_t(ix0)) * 4;
        const size_t stride = size_t(across.in) * 4, outStride = size_t(x1 - x0) * 4;
        for (bool opaque : {false, true}) {
          std::vector<uint8_t> fast(outStride * size_t(y1 - y0)), slow(fast.size()), scratch;
          ex::resize(*ax, *ay, from, stride, ix0, iy0, fast.data(), outStride, x0, x1, y0, y1, opaque, scratch);
          ex::resizeScalar(*ax, *ay, from, stride, ix0, iy0, slow.data(), outStride, x0, x1, y0, y1, opaque);
          ASSERT_EQ(fast, slow) << "opaque " << opaque;
        }
      }
    }
  // The rounding itself: a 2:1 reduction is the rounded average, a 1:2 enlargement (a + 3b + 2) >> 2.
  auto half = ex::planAxis(4, 0, 2), twice = ex::planAxis(2, 0, 4), one = ex::planAxis(1, 0, 1);
  const uint8_t row[16] = {0, 1, 2, 3, 1, 2, 2, 4, 255, 0, 7, 9, 254, 1, 8, 10};
  uint8_t out[16] = {};
  std::vector<uint8_t> scratch;
  ex::resize(*half, *one, row, 16, 0, 0, out, 16, 0, 2, 0, 1, false, scratch);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out[c], (row[c % 4 + (c / 4) * 8] + row[c % 4 + (c / 4) * 8 + 4] + 1) / 2);
  ex::resize(*twice, *one, row, 16, 0, 0, out, 16, 0, 4, 0, 1, false, scratch);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(out[c], row[c]);                                  // clamped at the left edge
    EXPECT_EQ(out[4 + c], (3 * row[c] + row[4 + c] + 2) >> 2);  // a quarter of the way on
    EXPECT_EQ(out[8 + c], (row[c] + 3 * row[4 + c] + 2) >> 2);
    EXPECT_EQ(out[12 + c], row[4 + c]);
  }
  // Down a 1:2 enlargement, every pair of bytes: the rows between two texel rows a quarter of the way on.
  constexpr long kPairs = 256 * 256 / 4;  // pixels of a row, 4 bytes each
  auto same = ex::planAxis(kPairs, 0, kPairs), down2 = ex::planAxis(2, 0, 4);
  std::vector<uint8_t> pairs(size_t(kPairs) * 8), doubled(size_t(kPairs) * 16);
  for (size_t i = 0; i < size_t(kPairs) * 4; ++i) {
    pairs[i] = uint8_t(i & 0xff);
    pairs[size_t(kPairs) * 4 + i] = uint8_t(i >> 8);
  }
  ex::resize(*same, *down2, pairs.data(), size_t(kPairs) * 4, 0, 0, doubled.data(), size_t(kPairs) * 4, 0, kPairs, 0,
             4, false, scratch);
  for (size_t i = 0; i < size_t(kPairs) * 4; ++i) {
    const int a = int(i & 0xff), b = int(i >> 8);
    ASSERT_EQ(doubled[size_t(kPairs) * 4 + i], (3 * a + b + 2) >> 2) << a << ", " << b;
    ASSERT_EQ(doubled[size_t(kPairs) * 8 + i], (a + 3 * b + 2) >> 2) << a << ", " << b;
  }
  // No plan where the weights are not whole 256ths, or the ratio not whole.
  EXPECT_FALSE(ex::planAxis(640, 0, 1920));
  EXPECT_FALSE(ex::planAxis(1600, 0, 1920));
  EXPECT_FALSE(ex::planAxis(1920, 0, 1280));
}

class ZelImageResizeExactGl : public ZelHeapCheckedTest {
 protected:
  void TearDown() override {
    ZelImageResize_setExactResizes(true);
    ZelImageResize_setPlainDraws(true);
    ZelHeapCheckedTest::TearDown();
  }
};

// An image of the capture's layout: a GL_RGBA texture of the pool, alpha all one, marked GL_RGB.
ZelImage captureLayout(unsigned long w, unsigned long h, std::vector<uint8_t> bgra) {
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0xff;
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    texture = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, h, GL_BGRA, nullptr);
    if (texture)
      glTextureSubImage2D(texture, 0, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bgra.data());
  });
  return texture ? ZelImage_make(texture, GL_RGB, w, h) : nullptr;
}

// Premultiplied pixels of the noise, whose alpha falls across the image.
std::vector<uint8_t> premultiplied(unsigned long w, unsigned long h, unsigned seed) {
  std::vector<uint8_t> v = noise(w * h * 4, seed);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      uint8_t *p = &v[(y * w + x) * 4];
      p[3] = uint8_t(255 - x * 200 / w);
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * p[3] / 255);
    }
  return v;
}

struct Drawn {
  std::vector<uint8_t> bytes;
  uint32_t format = 0;
};

// The image resized by the shader as the rasteriser draws it (its general path), and on the CPU.
Drawn byShader(ZelImage image, ZelSizingMode mode, long w, long h) {
  ZelImageResize_setExactResizes(false);
  ZelImageResize_setPlainDraws(false);
  Held<ZelImageResize> resizer(ZelImageResize_make());
  Held<ZelImage> out(ZelImageResize_resize(image, resizer, mode, w, h));
  ZelImageResize_setExactResizes(true);
  ZelImageResize_setPlainDraws(true);
  if (!out.get()) return {};
  return {bgraOf(out), out->glInternalFormat};
}

std::string firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, long w) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t differ = 0, first = a.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && differ++ == 0) first = i;
  if (!differ) return "";
  const size_t pixel = first / 4;
  return std::to_string(differ) + " of " + std::to_string(a.size()) + " bytes differ, the first at (" +
         std::to_string(long(pixel) % w) + ", " + std::to_string(long(pixel) / w) + ") channel " +
         std::to_string(first % 4) + ": " + std::to_string(a[first]) + " against the shader's " +
         std::to_string(b[first]);
}

struct GlCase {
  unsigned long w, h;
  ZelSizingMode mode;
  long width, height;
};
// The presets' integer ratios, with bars and without.
const GlCase kGlCases[] = {
    {3840, 2160, ZelSizingMode_Stretch, 1920, 1080},  // a UHD monitor at the Full HD preset
    {1920, 1080, ZelSizingMode_Fit, 3840, 2160},      // a Full HD monitor at the UHD preset
    {1920, 1080, ZelSizingMode_Fit, 4096, 2160},      // at the 4K preset: bars left and right
    {3840, 2160, ZelSizingMode_Fit, 1280, 720},       // 3:1
    {2560, 1440, ZelSizingMode_Proportional, 1280, 720},
    {960, 540, ZelSizingMode_Stretch, 3840, 2160},    // 1:4
    {1001, 601, ZelSizingMode_Stretch, 2002, 1202},   // odd sides
    {1280, 720, ZelSizingMode_Stretch, 1280, 360},    // down only
};

TEST_F(ZelImageResizeExactGl, TheCpuGivesTheShadersBytesWholeAndInPart) {
  unsigned seed = 100;
  for (const GlCase &c : kGlCases)
    for (bool capture : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (capture ? " capture layout" : " with alpha") << " mode "
                                      << c.mode << " into " << c.width << "x" << c.height);
      std::vector<uint8_t> first = capture ? noise(c.w * c.h * 4, seed++) : premultiplied(c.w, c.h, seed++);
      Held<ZelImage> image(capture ? captureLayout(c.w, c.h, first)
                                   : imageFromBytes(first.data(), first.size(), GL_BGRA, c.w, c.h));
      ASSERT_NE(image.get(), nullptr);
      const uint64_t firstContent = ZelImage_newContent();
      auto firstDamage = std::make_shared<zel::damage::Damage>();
      firstDamage->content = firstContent;
      ZelImage_setDamage(image, firstDamage);
      const Drawn want = byShader(image, c.mode, c.width, c.height);
      ASSERT_FALSE(want.bytes.empty());
      Held<ZelImageResize> resizer(ZelImageResize_make());
      const uint64_t before = ZelImageResize_getExactCount();
      GLuint texture = 0;
      {
        Held<ZelImage> out(ZelImageResize_resize(image, resizer, c.mode, c.width, c.height));
        ASSERT_NE(out.get(), nullptr);
        EXPECT_GT(ZelImageResize_getExactCount(), before) << "drawn by GL";
        EXPECT_EQ(out->glInternalFormat, want.format);
        EXPECT_EQ(firstDifference(bgraOf(out), want.bytes, long(out->pixelsWide)), "") << "whole";
        texture = out->glTextureName;
      }
      if (!capture) continue;

      // A change in part, told by the damage, is drawn again there alone into the output before: it gives
      // the shader's whole draw of the changed image.
      std::vector<uint8_t> second = first;
      const zel::damage::Rect changed[] = {{int(c.w / 3), int(c.h / 5), 200, 40}, {0, int(c.h) - 7, 24, 7}};
      const std::vector<uint8_t> fresh = noise(c.w * c.h * 4, seed++);
      for (const zel::damage::Rect &r : changed)
        for (int y = r.y; y < r.top(); ++y)
          memcpy(&second[(size_t(y) * c.w + size_t(r.x)) * 4], &fresh[(size_t(y) * c.w + size_t(r.x)) * 4],
                 size_t(r.width) * 4);
      // A frame between, drawn whole: the resizer holds its output as its last, and nothing the first one's,
      // which is then the output drawn into again.
      {
        Held<ZelImage> between(captureLayout(c.w, c.h, first));
        auto betweenDamage = std::make_shared<zel::damage::Damage>();
        betweenDamage->content = ZelImage_newContent();
        ZelImage_setDamage(between, betweenDamage);
        Held<ZelImage> out(ZelImageResize_resize(between, resizer, c.mode, c.width, c.height));
        ASSERT_NE(out.get(), nullptr);
        ASSERT_NE(out->glTextureName, texture);
      }
      Held<ZelImage> again(captureLayout(c.w, c.h, second));
      auto damage = std::make_shared<zel::damage::Damage>();
      damage->content = ZelImage_newContent();
      damage->since.push_back({firstContent, std::vector<zel::damage::Rect>(std::begin(changed), std::end(changed))});
      ZelImage_setDamage(again, damage);
      const Drawn wantAgain = byShader(again, c.mode, c.width, c.height);
      const uint64_t redrawn = zel::resize::redrawCount();
      Held<ZelImage> outAgain(ZelImageResize_resize(again, resizer, c.mode, c.width, c.height));
      ASSERT_NE(outAgain.get(), nullptr);
      EXPECT_EQ(outAgain->glTextureName, texture) << "not drawn again in part";
      EXPECT_GT(zel::resize::redrawCount(), redrawn);
      EXPECT_EQ(firstDifference(bgraOf(outAgain), wantAgain.bytes, long(c.width)), "") << "in part";
    }
}

// The ratios the CPU does not take (the Full HD preset from these screens) keep the plain draw on the
// rasteriser's linear path, which is darker than the shader by about a level: its real bound, on the
// capture's layout.
TEST_F(ZelImageResizeExactGl, OtherRatiosStayWithinThePlainDrawsBoundOnTheCapturesLayout) {
  const unsigned long sides[][2] = {{1280, 720}, {1366, 768}, {1280, 1024}, {1600, 800}};
  unsigned seed = 500;
  for (const auto &side : sides) {
    for (bool smooth : {true, false}) {
      SCOPED_TRACE(testing::Message() << side[0] << "x" << side[1] << " at 1920x1080" << (smooth ? ", smooth" : ", noise"));
      // Smooth content (gradients with a few hard edges), then noise, the worst case.
      std::vector<uint8_t> bgra = noise(side[0] * side[1] * 4, seed++);
      for (unsigned long y = 0; smooth && y < side[1]; ++y)
        for (unsigned long x = 0; x < side[0]; ++x) {
          uint8_t *p = &bgra[(y * side[0] + x) * 4];
          p[0] = uint8_t(x * 255 / side[0]);
          p[1] = uint8_t(y * 255 / side[1]);
          p[2] = uint8_t((x / 50 + y / 30) % 2 ? 230 : 20);
        }
      Held<ZelImage> image(captureLayout(side[0], side[1], bgra));
      const Drawn want = byShader(image, ZelSizingMode_Fit, 1920, 1080);
      Held<ZelImageResize> resizer(ZelImageResize_make());
      const uint64_t before = ZelImageResize_getExactCount();
      Held<ZelImage> out(ZelImageResize_resize(image, resizer, ZelSizingMode_Fit, 1920, 1080));
      ASSERT_NE(out.get(), nullptr);
      EXPECT_EQ(ZelImageResize_getExactCount(), before) << "no whole ratio here";
      const std::vector<uint8_t> got = bgraOf(out);
      ASSERT_EQ(got.size(), want.bytes.size());
      int worst = 0;
      double sum = 0;
      size_t counted = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        if (i % 4 == 3) continue;
        const int d = int(got[i]) - int(want.bytes[i]);
        worst = std::max(worst, std::abs(d));
        sum += d;
        ++counted;
      }
      const double mean = sum / double(counted);
      RecordProperty(std::to_string(side[0]) + "x" + std::to_string(side[1]) + (smooth ? " smooth" : " noise"),
                     "worst " + std::to_string(worst) + " mean " + std::to_string(mean));
      printf("  %lux%lu at 1920x1080, %s: worst %d, mean %+.3f of 255\n", side[0], side[1], smooth ? "smooth" : "noise",
             worst, mean);
      EXPECT_LE(worst, 4);
      EXPECT_GE(mean, -1.25);
      EXPECT_LE(mean, 0.25);
    }
  }
}

}  // namespace
