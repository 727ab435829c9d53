#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelShader.h"
#include "type/ZelShaderShapes.h"
#include "type/list/ZelList_ZelColor.h"

using namespace zeltest;

namespace {

class ZelShaderShapesGl : public ZelHeapCheckedTest {};

const ZelShaderUniform *uniformNamed(ZelShader s, const char *name) {
  for (uint32_t i = 0; i < s->uniformCount; ++i)
    if (strcmp(s->uniforms[i].name, name) == 0) return &s->uniforms[i];
  return nullptr;
}

ZelList_ZelColor colorList(std::initializer_list<ZelColor> colors) {
  ZelList_ZelColor list = ZelListCreate_ZelColor();
  for (ZelColor c : colors) ZelListAppendValue_ZelColor(list, c);
  return list;
}

// The shader's triangle program drawn over the whole of a w x h RGBA texture (so that what the shape
// leaves transparent reads back transparent), as BGRA bytes bottom row first; the shader is released.
std::vector<uint8_t> renderShader(ZelShader s, unsigned long w, unsigned long h) {
  ZelRetain(s);
  setIdentityProjection(s);
  std::vector<uint8_t> bytes = render(s, static_cast<int>(w), static_cast<int>(h));
  ZelRelease(s);
  return bytes;
}

// BGRA of the pixel, as ints for readable failures.
std::vector<int> at(const std::vector<uint8_t> &bgra, unsigned long w, unsigned long x, unsigned long y) {
  const uint8_t *p = &bgra[(y * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expectNear(const std::vector<int> &actual, const std::vector<int> &expected, int tolerance, const char *what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i;
}

const std::vector<int> kClear = {0, 0, 0, 0};
const std::vector<int> kRed = {0, 0, 255, 255};
const std::vector<int> kGreen = {0, 255, 0, 255};
const std::vector<int> kBlue = {255, 0, 0, 255};

}  // namespace

TEST_F(ZelShaderShapesGl, EveryMakerLinksAndNamesItsShader) {
  ZelList_ZelColor colors = colorList({{1, 0, 0, 1}});
  ZelRetain(colors);
  struct Maker {
    const char *name;
    std::function<ZelShader()> make;
    float objectScale;
    bool primitives;
  };
  const Maker makers[] = {
      {"Circle Shader", [] { return ZelShader_makeUnlitCircleShader({1, 0, 0, 1}, 0.5); }, 0.5f, true},
      {"Checkmark Shader", [] { return ZelShader_makeUnlitCheckmarkShader({1, 0, 0, 1}, {0, 0, 1, 1}, 0.02f); }, 1,
       false},
      {"Rounded Rectangle Shader", [] { return ZelShader_makeUnlitRoundedRectangleShader({1, 0, 0, 1}, 1, 0.5, 1); },
       0.5f, false},
      {"Rounded Rectangle Track Shader",
       [] { return ZelShader_makeUnlitRoundedRectangleTrackShader({0, 0, 1, 1}, {1, 0, 0, 1}, 1, 0.5, 2, true, 0.5); },
       0.5f, false},
      {"Linear Gradient Shader", [] { return ZelShader_makeLinearGradientShader(); }, 1, false},
      {"Radial Gradient Shader", [] { return ZelShader_makeRadialGradientShader(); }, 1, false},
  };
  for (const Maker &m : makers) {
    ZelShader s = m.make();
    ZelRetain(s);
    EXPECT_STREQ(s->name, m.name);
    EXPECT_EQ(s->objectScale, m.objectScale) << m.name;
    EXPECT_EQ(s->pointProgram.vertexSource != nullptr, m.primitives) << m.name;
    std::vector<unsigned int> methods = {0};
    if (m.primitives) methods = {0, 3, 5};
    for (unsigned int method : methods) {
      ZelShaderIssues issues;
      bool linked = false;
      ZelGlContext_perform([&](ZelGlContextRef c) { linked = ZelShader_upload(s, method, c, &issues); });
      EXPECT_TRUE(linked) << m.name << " method " << method;
      for (const auto &i : issues.getIssues()) ADD_FAILURE() << m.name << ": " << i.message;
      if (method) {
        EXPECT_EQ(ZelShader_getExpectedOutputPrimitiveCount(s, method), 2u) << m.name;
      }
    }
    ZelRelease(s);
  }
  ZelRelease(colors);
}

TEST_F(ZelShaderShapesGl, MakersClampTheirValues) {
  ZelShader circle = ZelShader_makeUnlitCircleShader({1, 1, 1, 0.5f}, 2);
  ZelRetain(circle);
  EXPECT_EQ(uniformNamed(circle, "sharpness")->value.real, 1);
  EXPECT_EQ(uniformNamed(circle, "color")->value.color.r, 0.5f);  // premultiplied
  ZelShader_setUniform_ZelReal(circle, "sharpness", 0);
  ZelRelease(circle);
  ZelShader nanCircle = ZelShader_makeUnlitCircleShader({1, 1, 1, 1}, NAN);
  ZelRetain(nanCircle);
  EXPECT_EQ(uniformNamed(nanCircle, "sharpness")->value.real, 0);
  ZelRelease(nanCircle);

  ZelShader track = ZelShader_makeUnlitRoundedRectangleTrackShader({0, 0, 1, 1}, {1, 0, 0, 1}, -1, 3, 2, true, 0.25);
  ZelRetain(track);
  EXPECT_EQ(uniformNamed(track, "sharpness")->value.real, 0);
  EXPECT_EQ(uniformNamed(track, "roundness")->value.real, 1);
  EXPECT_EQ(uniformNamed(track, "isHorizontal")->value.boolean, 1u);
  EXPECT_EQ(uniformNamed(track, "progress")->value.real, 0.25);
  ZelRelease(track);

  ZelList_ZelColor colors = colorList({{1, 0, 0, 1}, {0, 0, 1, 1}});
  ZelRetain(colors);
  ZelShader radial = ZelShader_makeRadialGradientShader();
  ZelRetain(radial);
  ZelShader_setRadialGradientShaderValues(radial, colors, {0.5f, -1}, -2, 200, 100, -5);
  EXPECT_EQ(uniformNamed(radial, "radius")->value.real, 0);
  EXPECT_EQ(uniformNamed(radial, "center")->value.point2d.x, 0.75f);
  EXPECT_EQ(uniformNamed(radial, "center")->value.point2d.y, 0.f);
  EXPECT_EQ(uniformNamed(radial, "scale")->value.point2d.y, 0.5f);
  EXPECT_EQ(uniformNamed(radial, "noiseAmount")->value.real, 0);
  ZelShader_setRadialGradientShaderValues(radial, colors, {0, 0}, 3, 200, 100, 5);
  EXPECT_EQ(uniformNamed(radial, "radius")->value.real, 1.5);
  EXPECT_EQ(uniformNamed(radial, "noiseAmount")->value.real, 0.5);
  ZelRelease(radial);

  ZelShader linear = ZelShader_makeLinearGradientShader();
  ZelRetain(linear);
  ZelShader_setLinearGradientShaderValues(linear, colors, {-1, 0}, {1, 0.5f}, 4, 1);
  EXPECT_EQ(uniformNamed(linear, "start")->value.point2d.x, 0.f);
  EXPECT_EQ(uniformNamed(linear, "end")->value.point2d.y, 0.75f);
  EXPECT_EQ(uniformNamed(linear, "aspect")->value.real, 0.25);
  EXPECT_EQ(uniformNamed(linear, "inputColorCount")->value.real, 2);
  EXPECT_EQ(uniformNamed(linear, "stripColorCount")->value.real, 17);
  ZelRelease(linear);
  ZelRelease(colors);
}

TEST_F(ZelShaderShapesGl, GradientStripBytes) {
  struct Case {
    const char *what;
    std::vector<ZelColor> colors;
    GLenum format;
    std::vector<std::pair<unsigned long, std::vector<int>>> pixels;  // index, B G R (A)
    unsigned long width;
  };
  const Case cases[] = {
      {"one colour", {{1, 0.5f, 0.25f, 1}}, GL_BGR, {{0, {63, 127, 255}}}, 1},
      {"black to white", {{0, 0, 0, 1}, {1, 1, 1, 1}}, GL_BGR, {{0, {0, 0, 0}}, {8, {127, 127, 127}}, {16, {255, 255, 255}}},
       17},
      {"half transparent", {{1, 1, 1, 0.5f}}, GL_BGRA, {{0, {127, 127, 127, 127}}}, 1},
      {"to transparent",
       {{1, 0, 0, 1}, {0, 0, 1, 0}},
       GL_BGRA,
       {{0, {0, 0, 255, 255}}, {8, {0, 0, 127, 127}}, {16, {0, 0, 0, 0}}},
       17},
      // NaN channels land on 0.
      {"NaN red", {{NAN, 0.5f, 1, 1}}, GL_BGR, {{0, {255, 127, 0}}}, 1},
      {"NaN alpha", {{1, 1, 1, NAN}}, GL_BGRA, {{0, {0, 0, 0, 0}}}, 1},
  };
  for (const Case &c : cases) {
    ZelList_ZelColor list = ZelListCreate_ZelColor();
    for (ZelColor color : c.colors) ZelListAppendValue_ZelColor(list, color);
    ZelRetain(list);
    ZelShader s = ZelShader_makeLinearGradientShader();
    ZelRetain(s);
    ZelShader_setGradientStrip(s, list);
    ZelImage strip = ZelShader_getUniform_ZelImage(s, "gradientStrip");
    ASSERT_NE(strip, nullptr) << c.what;
    EXPECT_EQ(strip->pixelsWide, c.width) << c.what;
    EXPECT_EQ(strip->pixelsHigh, 1u) << c.what;
    EXPECT_EQ(uniformNamed(s, "inputColorCount")->value.real, static_cast<double>(c.colors.size())) << c.what;
    EXPECT_EQ(uniformNamed(s, "stripColorCount")->value.real, static_cast<double>(c.width)) << c.what;
    // The uploaded pixels are served as they were given.
    const unsigned char *bytes = ZelImage_getBuffer(strip, c.format);
    ASSERT_NE(bytes, nullptr) << c.what;
    size_t bpp = c.format == GL_BGR ? 3 : 4;
    for (const auto &[index, expected] : c.pixels)
      for (size_t i = 0; i < bpp; ++i) EXPECT_EQ(bytes[index * bpp + i], expected[i]) << c.what << " pixel " << index;
    ZelRelease(s);
    ZelRelease(list);
  }
}

TEST_F(ZelShaderShapesGl, EmptyColourListHasNoStripAndDrawsNothing) {
  ZelList_ZelColor empty = ZelListCreate_ZelColor();
  ZelRetain(empty);
  ZelShader s = ZelShader_makeLinearGradientShader();
  ZelRetain(s);
  ZelShader_setLinearGradientShaderValues(s, empty, {-1, 0}, {1, 0}, 1, 0);
  EXPECT_EQ(ZelShader_getUniform_ZelImage(s, "gradientStrip"), nullptr);
  EXPECT_EQ(uniformNamed(s, "inputColorCount")->value.real, 0);
  std::vector<uint8_t> pixels = renderShader(s, 8, 8);
  ASSERT_EQ(pixels.size(), 8u * 8 * 4);
  for (uint8_t b : pixels) EXPECT_EQ(b, 0);
  // A NULL list reads as empty too.
  ZelShader radial = ZelShader_makeRadialGradientShader();
  ZelShader_setRadialGradientShaderValues(radial, nullptr, {0, 0}, 1, 8, 8, 0);
  pixels = renderShader(radial, 8, 8);
  ASSERT_EQ(pixels.size(), 8u * 8 * 4);
  EXPECT_EQ(at(pixels, 8, 4, 4), kClear);
  ZelRelease(s);
  ZelRelease(empty);
}

TEST_F(ZelShaderShapesGl, CircleFillsTheMiddleHalf) {
  const unsigned long n = 64;
  std::vector<uint8_t> px = renderShader(ZelShader_makeUnlitCircleShader({1, 0, 0, 1}, 1), n, n);
  ASSERT_EQ(px.size(), n * n * 4);
  expectNear(at(px, n, 32, 32), kRed, 0, "centre");
  expectNear(at(px, n, 32 + 13, 32), kRed, 0, "inside the radius of 16");
  expectNear(at(px, n, 32, 32 + 20), kClear, 0, "outside the radius");
  for (auto [x, y] : {std::pair{0ul, 0ul}, {n - 1, 0ul}, {0ul, n - 1}, {n - 1, n - 1}})
    expectNear(at(px, n, x, y), kClear, 0, "corner");
}

TEST_F(ZelShaderShapesGl, CheckmarkInsideOutsideAndOutline) {
  const unsigned long n = 100;
  std::vector<uint8_t> px =
      renderShader(ZelShader_makeUnlitCheckmarkShader({0, 1, 0, 1}, {0, 0, 1, 1}, 0.01f), n, n);
  ASSERT_EQ(px.size(), n * n * 4);
  expectNear(at(px, n, 37, 30), kGreen, 0, "inside (0.37, 0.3)");
  expectNear(at(px, n, 10, 10), kClear, 0, "outside (0.1, 0.1)");
  expectNear(at(px, n, 90, 30), kClear, 0, "outside (0.9, 0.3)");
  // The middle of the edge from (0.37, 0.46) to (0.82, 0.9) lies on the outline.
  expectNear(at(px, n, 59, 67), kBlue, 40, "outline");
}

TEST_F(ZelShaderShapesGl, RoundedRectangleAndTrack) {
  const unsigned long n = 64;
  std::vector<uint8_t> px = renderShader(ZelShader_makeUnlitRoundedRectangleShader({1, 0, 0, 1}, 1, 0.5, 1), n, n);
  ASSERT_EQ(px.size(), n * n * 4);
  expectNear(at(px, n, 32, 32), kRed, 0, "centre");
  expectNear(at(px, n, 18, 32), kRed, 0, "inside the left edge");
  expectNear(at(px, n, 32, 46), kRed, 0, "inside the top edge");
  expectNear(at(px, n, 10, 32), kClear, 0, "outside the left edge");
  expectNear(at(px, n, 16, 16), kClear, 0, "the rounded-off corner");

  px = renderShader(ZelShader_makeUnlitRoundedRectangleTrackShader({0, 0, 1, 1}, {1, 0, 0, 1}, 1, 0.2, 1, true, 0.5),
                    n, n);
  ASSERT_EQ(px.size(), n * n * 4);
  expectNear(at(px, n, 22, 32), kRed, 0, "before the progress");
  expectNear(at(px, n, 42, 32), kBlue, 0, "after the progress");
  expectNear(at(px, n, 32, 4), kClear, 0, "outside");
}

TEST_F(ZelShaderShapesGl, GradientsReachTheirEndColours) {
  ZelList_ZelColor colors = colorList({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
  ZelRetain(colors);
  const unsigned long w = 64, h = 16;
  ZelShader linear = ZelShader_makeLinearGradientShader();
  ZelShader_setLinearGradientShaderValues(linear, colors, {-1, 0}, {1, 0}, 4, 0);
  std::vector<uint8_t> px = renderShader(linear, w, h);
  ASSERT_EQ(px.size(), w * h * 4);
  expectNear(at(px, w, 0, 8), kRed, 8, "linear start");
  expectNear(at(px, w, 32, 8), kGreen, 8, "linear middle");
  expectNear(at(px, w, w - 1, 8), kBlue, 8, "linear end");

  ZelShader radial = ZelShader_makeRadialGradientShader();
  ZelShader_setRadialGradientShaderValues(radial, colors, {0, 0}, 1, 32, 32, 0);
  px = renderShader(radial, 32, 32);
  ASSERT_EQ(px.size(), 32u * 32 * 4);
  expectNear(at(px, 32, 16, 16), kRed, 8, "radial centre");
  expectNear(at(px, 32, 0, 0), kBlue, 0, "radial corner, beyond the radius");
  ZelRelease(colors);
}
