#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelShader.h"

using namespace zeltest;

namespace {
class ZelShaderShadersGl : public ZelHeapCheckedTest {};

const ZelShaderUniform *uniformNamed(ZelShader s, const char *name) {
  for (uint32_t i = 0; i < s->uniformCount; ++i)
    if (strcmp(s->uniforms[i].name, name) == 0) return &s->uniforms[i];
  return nullptr;
}

ZelImage tinyImage() {
  const uint8_t bgra[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  return imageFromBytes(bgra, sizeof bgra, GL_BGRA, 2, 2);
}
}  // namespace

TEST_F(ZelShaderShadersGl, EveryMakerLinksEveryProgramItFills) {
  ZelImage image = tinyImage();
  ZelRetain(image);
  struct Maker {
    const char *name;
    std::function<ZelShader()> make;
    bool primitives;  // fills the point and line programs too
  };
  const Maker makers[] = {
      {"Default Shader (Checkerboard)", [] { return ZelShader_makeDefaultShader(); }, true},
      {"Image Shader (Unlit)", [&] { return ZelShader_makeUnlitImageShader(image, 1); }, true},
      {"Image Shader (Unlit, AlphaPassthru)", [&] { return ZelShader_makeUnlitAlphaPassthruImageShader(image, true); },
       false},
      {"Image Shader (GL_TEXTURE_RECTANGLE)", [&] { return ZelShader_makeGlTextureRectangleShader(image, 1); }, false},
      {"Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)",
       [&] { return ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, true); }, false},
      {"Color Shader (Unlit)", [] { return ZelShader_makeUnlitColorShader({1, 0, 0, 1}); }, true},
      {"Color Shader (Lit)", [] { return ZelShader_make_ZelColor({1, 0, 0, 1}); }, true},
      {"Image Shader (Lit)", [&] { return ZelShader_make_ZelImage(image); }, true},
      {"Image Details Shader (Lit)", [&] { return ZelShader_makeLitImageDetailsShader(image, image, image, 1); }, true},
      {"Frosted Glass Shader", [] { return ZelShader_makeFrostedGlassShader(); }, true},
  };
  for (const Maker &m : makers) {
    ZelShader s = m.make();
    ASSERT_NE(s, nullptr) << m.name;
    ZelRetain(s);
    EXPECT_STREQ(s->name, m.name);
    std::vector<unsigned int> methods = {0};
    if (m.primitives) methods = {0, 3, 5};
    for (unsigned int method : methods) {
      ZelShaderIssues issues;
      bool linked = false;
      ZelGlContext_perform([&](ZelGlContextRef c) { linked = ZelShader_upload(s, method, c, &issues); });
      EXPECT_TRUE(linked) << m.name << " method " << method;
      for (const auto &i : issues.getIssues()) ADD_FAILURE() << m.name << ": " << i.message;
      if (method != 0) {
        EXPECT_EQ(ZelShader_getExpectedOutputPrimitiveCount(s, method), 2u) << m.name;
      }
    }
    if (!m.primitives) {
      EXPECT_EQ(s->pointProgram.vertexSource, nullptr) << m.name;
    }
    ZelRelease(s);
  }
  ZelRelease(image);
}

TEST_F(ZelShaderShadersGl, MakersSetTheirUniforms) {
  ZelImage image = tinyImage();
  ZelRetain(image);

  EXPECT_EQ(ZelShader_makeGlTextureRectangleShader(nullptr, 1), nullptr);
  EXPECT_EQ(ZelShader_makeGlTextureRectangleAlphaPassthruShader(nullptr, false), nullptr);
  EXPECT_EQ(ZelShader_makeLitImageShader(nullptr, 1, {1, 1, 1, 1}, 0.9), nullptr);
  EXPECT_EQ(ZelShader_makeLitImageDetailsShader(image, nullptr, image, 1), nullptr);

  image->pixelsWide = 640;  // only the uniform reads it
  image->pixelsHigh = 480;
  ZelShader rect = ZelShader_makeGlTextureRectangleShader(image, 0.5);
  ZelRetain(rect);
  image->pixelsWide = image->pixelsHigh = 2;
  EXPECT_EQ(uniformNamed(rect, "textureSize")->value.point2d.x, 640.f);
  EXPECT_EQ(uniformNamed(rect, "textureSize")->value.point2d.y, 480.f);
  EXPECT_EQ(uniformNamed(rect, "alpha")->value.real, 0.5);
  ZelRelease(rect);

  ZelShader lit = ZelShader_makeLitColorShader({1, 0, 0, 1}, {1, 1, 1, 1}, 0.9);
  ZelRetain(lit);
  EXPECT_NEAR(uniformNamed(lit, "specularPower")->value.real, 1 / 0.1001, 1e-9);
  ZelRelease(lit);

  ZelShader unlit = ZelShader_makeUnlitImageShader(nullptr, 1);
  ZelRetain(unlit);
  const ZelColor blah = uniformNamed(unlit, "blah")->value.color;
  EXPECT_EQ(blah.r, 1764.f);
  EXPECT_EQ(blah.a, 42.f);
  EXPECT_EQ(uniformNamed(unlit, "texture")->value.image, nullptr);
  ZelRelease(unlit);

  ZelShader frosted = ZelShader_makeFrostedGlassShader();
  ZelRetain(frosted);
  EXPECT_FALSE(ZelShader_isOpaque(frosted));
  ZelShader_setFrostedGlassShaderValues(frosted, {1, 0.5f, 0.25f, 0.5f}, 2, {0, 1}, 3, 5, 0, 3, 0, -1, 0.5, 2, 1.5f);
  const ZelPoint4d colour = uniformNamed(frosted, "color")->value.point4d;
  EXPECT_EQ(colour.x, 2.f);
  EXPECT_EQ(colour.z, 0.5f);
  EXPECT_EQ(colour.w, 0.5f);  // not premultiplied
  EXPECT_EQ(uniformNamed(frosted, "noisePosition")->value.point2d.y, 1.5f);
  EXPECT_EQ(uniformNamed(frosted, "noiseAmount")->value.real, 0.5);
  EXPECT_NEAR(uniformNamed(frosted, "noiseScale")->value.real, 1e6, 1e-3);
  EXPECT_EQ(uniformNamed(frosted, "chromaticAberration")->value.real, 2);
  EXPECT_EQ(uniformNamed(frosted, "iterations")->value.integer, 1);
  EXPECT_EQ(uniformNamed(frosted, "levels")->value.integer, 1);
  ZelShader_setFrostedGlassShaderValues(frosted, {1, 1, 1, 1}, 1, {0, 0}, 0, -1, -1e-9, -1, 3, 4, 0.5, 2, 1);
  EXPECT_NEAR(uniformNamed(frosted, "noiseScale")->value.real, -1e6, 1e-3);
  EXPECT_EQ(uniformNamed(frosted, "noiseAmount")->value.real, 0);
  EXPECT_EQ(uniformNamed(frosted, "chromaticAberration")->value.real, 0);
  EXPECT_EQ(uniformNamed(frosted, "iterations")->value.integer, 4);
  EXPECT_EQ(uniformNamed(frosted, "levels")->value.integer, 3);
  ZelRelease(frosted);

  ZelRelease(image);
}
