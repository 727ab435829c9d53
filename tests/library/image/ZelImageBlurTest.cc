#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "library/ZelImageBlur.h"
#include "library/ZelImageMapColors.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {

class ZelImageBlurTest : public ZelHeapCheckedTest {};

constexpr unsigned long kSide = 21;

// A transparent kSide x kSide float image with one white pixel at (x, y).
ZelImage singlePixel(unsigned long x = kSide / 2, unsigned long y = kSide / 2) {
  std::vector<float> px(kSide * kSide * 4, 0.f);
  for (int c = 0; c < 4; ++c) px[(y * kSide + x) * 4 + c] = 1.f;
  return imageFromBytes(px.data(), px.size() * sizeof(float), GL_BGRA, kSide, kSide, ZelImageColorDepth_32);
}

// The alpha channel of a float image, bottom row first.
std::vector<float> alphaOf(ZelImage image) {
  const float *f = reinterpret_cast<const float *>(ZelImage_getBuffer(image, GL_RGBA32F_ARB));
  std::vector<float> a;
  if (!f) return a;
  for (size_t i = 0; i < image->pixelsWide * image->pixelsHigh; ++i) a.push_back(f[i * 4 + 3]);
  return a;
}

double total(const std::vector<float> &v) {
  double sum = 0;
  for (float f : v) sum += f;
  return sum;
}

const ZelShaderUniform *uniformNamed(ZelShader s, const char *name) {
  for (uint32_t i = 0; i < s->uniformCount; ++i)
    if (strcmp(s->uniforms[i].name, name) == 0) return &s->uniforms[i];
  return nullptr;
}

}  // namespace

TEST(ZelImageBlurWeights, TablesOfEveryShape) {
  struct Count {
    int shape;
    double radius;
    size_t count;
  };
  for (Count c : {Count{0, 1, 4}, {0, 10, 21}, {0, 100, 144}, {0, 1696, 1}, {0, 5000, 1}, {1, 1, 3}, {1, 10, 15},
                  {2, 1, 2}, {2, 2.5, 4}, {3, 2.5, 4}, {2, 1e9, 16384}, {1, 1e9, 16384}})
    EXPECT_EQ(zel::blur::weights(c.shape, c.radius).size(), c.count) << "shape " << c.shape << " radius " << c.radius;

  std::vector<float> linear = zel::blur::weights(1, 1);
  EXPECT_FLOAT_EQ(linear[0], 1.f);
  EXPECT_FLOAT_EQ(linear[1], 0.58333333f);
  EXPECT_FLOAT_EQ(linear[2], 0.16666667f);
  EXPECT_EQ(zel::blur::weights(2, 2.5), (std::vector<float>{1, 1, 1, 0.5f}));
  EXPECT_EQ(zel::blur::weights(2, 1), (std::vector<float>{1, 1}));

  // The gaussian's weights fall off from the centre and, counted both ways, sum to about 1.
  std::vector<float> g = zel::blur::weights(0, 10);
  double sum = g[0];
  for (size_t i = 1; i < g.size(); ++i) {
    EXPECT_LT(g[i], g[i - 1]);
    sum += 2 * g[i];
  }
  EXPECT_NEAR(sum, 1, 1e-3);
}

// Non-finite radii and qualities land on defined values before anything becomes a count or a loop bound.
TEST(ZelImageBlurWeights, NonFiniteRadiiGiveBoundedTables) {
  for (int shape : {0, 1, 2, 3}) {
    EXPECT_EQ(zel::blur::weights(shape, NAN), zel::blur::weights(shape, 0)) << "shape " << shape;
    std::vector<float> huge = zel::blur::weights(shape, INFINITY);
    EXPECT_LE(huge.size(), 16384u) << "shape " << shape;
    for (float w : huge) EXPECT_TRUE(std::isfinite(w)) << "shape " << shape;
  }
}

TEST_F(ZelImageBlurTest, NonFiniteRadiusQualityAndScaleFactor) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Held<ZelImage> image(singlePixel());
  Held<ZelImage> weights(ZelImageBlur_calculateWeights(1, NAN));
  EXPECT_EQ(weights->pixelsWide, 1u);
  EXPECT_EQ(ZelImageBlur_blur(blur, image, nullptr, 1, NAN, 1, true), image.get());
  EXPECT_EQ(ZelImageBlur_blurDirectionally(blur, image, nullptr, 2, NAN, 1, 0, true, true), image.get());
  EXPECT_EQ(ZelImageBlur_blurRadially(blur, image, nullptr, 3, {0, 0}, NAN, 1, 0, 2, true), image.get());

  Held<ZelImage> q(ZelImageBlur_blur(blur, image, nullptr, 0, 2, NAN, false));
  ASSERT_NE(q.get(), nullptr);
  EXPECT_EQ(uniformNamed(blur->blurShader, "quality")->value.real, 0);
  Held<ZelImage> d(ZelImageBlur_blur(blur, image, nullptr, 3, 2, NAN, false));
  ASSERT_NE(d.get(), nullptr);
  EXPECT_EQ(uniformNamed(blur->discBlurShader, "quality")->value.real, 0.01);

  // A NaN scale factor blurs as radius 0: the pixel stays where it was.
  Held<ZelImage> odd(singlePixel());
  odd->scaleFactor = NAN;
  for (int shape : {0, 1, 2, 3}) {
    Held<ZelImage> r(ZelImageBlur_blur(blur, odd, nullptr, shape, 2, 1, false));
    std::vector<float> a = alphaOf(r);
    ASSERT_EQ(a.size(), kSide * kSide) << "shape " << shape;
    EXPECT_NEAR(total(a), 1, 1e-4) << "shape " << shape;
    EXPECT_NEAR(a[(kSide / 2) * kSide + kSide / 2], 1, 1e-4) << "shape " << shape;
  }
  EXPECT_EQ(uniformNamed(blur->discBlurShader, "radius")->value.real, 0);
}

TEST_F(ZelImageBlurTest, WeightImageIsOneFloatRow) {
  Held<ZelImage> w(ZelImageBlur_calculateWeights(0, 10));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_EQ(w->pixelsWide, 21u);
  EXPECT_EQ(w->pixelsHigh, 1u);
  EXPECT_EQ(w->glInternalFormat, static_cast<unsigned>(GL_LUMINANCE32F_ARB));
}

TEST_F(ZelImageBlurTest, TinyRadiusReturnsTheImageAndNullGivesNull) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Held<ZelImage> image(singlePixel());
  EXPECT_EQ(ZelImageBlur_blur(blur, image, nullptr, 0, 0.00009, 1, true), image.get());
  EXPECT_EQ(ZelImageBlur_blurDirectionally(blur, image, nullptr, 0, 0.00009, 1, 0, true, true), image.get());
  EXPECT_EQ(ZelImageBlur_blurRadially(blur, image, nullptr, 0, {0, 0}, 0.00009, 1, 0, 2, true), image.get());
  EXPECT_EQ(ZelImage_blur(image, -1), image.get());
  EXPECT_EQ(ZelImageBlur_blur(blur, nullptr, nullptr, 0, 5, 1, false), nullptr);
  EXPECT_EQ(ZelImage_blur(nullptr, 5), nullptr);
}

TEST_F(ZelImageBlurTest, BlurredPixelStaysSymmetricAndKeepsItsAlpha) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Held<ZelImage> image(singlePixel());
  const unsigned long c = kSide / 2;
  for (int shape : {0, 1, 2, 3}) {
    SCOPED_TRACE(shape);
    Held<ZelImage> blurred(ZelImageBlur_blur(blur, image, nullptr, shape, 2, 1, false));
    ASSERT_NE(blurred.get(), nullptr);
    ASSERT_EQ(blurred->pixelsWide, kSide);
    std::vector<float> a = alphaOf(blurred);
    ASSERT_EQ(a.size(), kSide * kSide);
    auto at = [&](unsigned long x, unsigned long y) { return a[y * kSide + x]; };
    EXPECT_NEAR(total(a), 1, 0.01);
    EXPECT_GT(at(c + 1, c), 0.f);
    if (shape <= 1) {  // box and disc are flat
      EXPECT_LT(at(c, c + 1), at(c, c));
    }
    for (unsigned long d = 1; d <= 4; ++d) {
      EXPECT_NEAR(at(c + d, c), at(c - d, c), 1e-5) << d;
      EXPECT_NEAR(at(c, c + d), at(c, c - d), 1e-5) << d;
      EXPECT_NEAR(at(c + d, c), at(c, c + d), 1e-5) << d;
    }
    EXPECT_EQ(at(0, 0), 0.f);
  }
}

TEST_F(ZelImageBlurTest, ExpandedBoundsGrowByTheReach) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  const uint8_t white[4] = {255, 255, 255, 255};
  Held<ZelImage> image(solidImage(100, 50, white));
  Held<ZelImage> grown(ZelImageBlur_blur(blur, image, nullptr, 0, 10, 1, true));
  ASSERT_NE(grown.get(), nullptr);
  EXPECT_EQ(grown->pixelsWide, 140u);
  EXPECT_EQ(grown->pixelsHigh, 90u);
  std::vector<uint8_t> px = bgraOf(grown);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(pixelAt(px, 140, 0, 0)[3], 0);      // the new border starts transparent
  EXPECT_EQ(pixelAt(px, 140, 70, 45)[3], 255);  // the middle is untouched white
  EXPECT_GT(pixelAt(px, 140, 19, 45)[3], 0);    // the blur reaches past the old edge

  // Points are scaled to pixels: at scale factor 2 the same radius reaches twice as far.
  image->scaleFactor = 2;
  Held<ZelImage> wider(ZelImageBlur_blur(blur, image, nullptr, 2, 3, 1, true));
  image->scaleFactor = 1;
  EXPECT_EQ(wider->pixelsWide, 100u + 2 * 6);
}

TEST_F(ZelImageBlurTest, DirectionalBlurFollowsItsAngle) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Held<ZelImage> image(singlePixel());
  const unsigned long c = kSide / 2;
  Held<ZelImage> both(ZelImageBlur_blurDirectionally(blur, image, nullptr, 0, 2, 1, 0, true, false));
  std::vector<float> a = alphaOf(both);
  ASSERT_EQ(a.size(), kSide * kSide);
  EXPECT_GT(a[c * kSide + c + 2], 0.f);
  EXPECT_NEAR(a[c * kSide + c + 2], a[c * kSide + c - 2], 1e-5);
  EXPECT_EQ(a[(c + 1) * kSide + c], 0.f);  // nothing along the other axis
  EXPECT_NEAR(total(a), 1, 0.01);

  // One way only: a 90 degree blur smears the pixel upwards, never downwards.
  Held<ZelImage> up(ZelImageBlur_blurDirectionally(blur, image, nullptr, 3, 2, 1, 90, false, false));
  a = alphaOf(up);
  ASSERT_EQ(a.size(), kSide * kSide);
  EXPECT_GT(a[(c + 2) * kSide + c], 0.f);
  EXPECT_EQ(a[(c - 1) * kSide + c], 0.f);
  EXPECT_EQ(a[c * kSide + c + 1], 0.f);
}

TEST_F(ZelImageBlurTest, RadialBlurLeavesItsCentreAndDiscClampsQuality) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Held<ZelImage> image(singlePixel());
  const unsigned long c = kSide / 2;
  for (double dispersion : {0., 1.}) {
    Held<ZelImage> r(ZelImageBlur_blurRadially(blur, image, nullptr, 0, {0, 0}, 3, 1, dispersion, 2, false));
    std::vector<float> a = alphaOf(r);
    ASSERT_EQ(a.size(), kSide * kSide) << dispersion;
    EXPECT_NEAR(a[c * kSide + c], 1, 1e-4) << dispersion;  // no motion at the centre
  }
  EXPECT_EQ(uniformNamed(blur->blurShader, "radial")->value.boolean, 1u);
  EXPECT_EQ(uniformNamed(blur->blurShader, "zoom")->value.boolean, 1u);

  Held<ZelImage> disc(ZelImageBlur_blur(blur, image, nullptr, 3, 2, 0, false));
  ASSERT_NE(disc.get(), nullptr);
  EXPECT_EQ(uniformNamed(blur->discBlurShader, "quality")->value.real, 0.01);
}

TEST_F(ZelImageBlurTest, MaskAndWrapModeReachTheResult) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Held<ZelImage> image(singlePixel());
  const uint8_t black[4] = {0, 0, 0, 255};
  Held<ZelImage> mask(solidImage(kSide, kSide, black));
  // A black mask has lightness 0 everywhere: no blur at all.
  Held<ZelImage> masked(ZelImageBlur_blur(blur, image, mask, 0, 3, 1, false));
  std::vector<float> a = alphaOf(masked);
  ASSERT_EQ(a.size(), kSide * kSide);
  EXPECT_NEAR(a[(kSide / 2) * kSide + kSide / 2], 1, 1e-4);

  ZelImage_setWrapMode(image, ZelImageWrapMode_Repeat);
  Held<ZelImage> wrapped(ZelImageBlur_blur(blur, image, nullptr, 0, 1, 1, false));
  EXPECT_EQ(ZelImage_getWrapMode(wrapped), ZelImageWrapMode_Repeat);
  ZelImage_setWrapMode(image, ZelImageWrapMode_ClampEdge);
}

TEST_F(ZelImageBlurTest, OneColourAtFullAmountGivesThatColourTimesAlpha) {
  // Opaque grey, half-transparent white and fully transparent pixels (premultiplied).
  const uint8_t bgra[12] = {90, 90, 90, 255, 128, 128, 128, 128, 0, 0, 0, 0};
  Held<ZelImage> image(imageFromBytes(bgra, sizeof bgra, GL_BGRA, 3, 1));
  ZelList_ZelColor colors = ZelListCreate_ZelColor();
  ZelListAppendValue_ZelColor(colors, ZelColor{1, 0.5f, 0, 1});
  Held<ZelList_ZelColor> heldColors(colors);
  Held<ZelImage> mapped(ZelImage_mapColors(image, colors, 1));
  ASSERT_NE(mapped.get(), nullptr);
  std::vector<uint8_t> px = bgraOf(mapped);
  ASSERT_EQ(px.size(), 12u);
  const int expected[12] = {0, 127, 255, 255, 0, 64, 128, 128, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(px[i], expected[i], 1) << i;

  EXPECT_EQ(ZelImage_mapColors(image, nullptr, 1), image.get());
  Held<ZelList_ZelColor> empty(ZelListCreate_ZelColor());
  EXPECT_EQ(ZelImage_mapColors(image, empty, 1), image.get());
  EXPECT_EQ(ZelImage_mapColors(nullptr, colors, 1), nullptr);
}

TEST(ZelImageBlurDetails, ModuleDetailsParse) {
  for (auto [details, title] : {std::pair{ZelImageBlur__moduleDetails, "ZelImageBlur"},
                                {ZelImageMapColors__moduleDetails, "ZelImageMapColors"}}) {
    json_object *js = json_tokener_parse(details);
    ASSERT_NE(js, nullptr) << title;
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(js, "title", &v));
    EXPECT_STREQ(json_object_get_string(v), title);
    json_object_put(js);
  }
}
