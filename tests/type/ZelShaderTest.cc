// The shader record, its uniform table and forms; nothing here compiles or draws.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelShader.h"
#include "type/ZelShaderInternal.h"

namespace {

int gReturnedTextures = 0;
void countReturn(ZelImage) { ++gReturnedTextures; }

// A client-owned image on a texture name no GL ever made.
ZelImage fakeImage(unsigned name, GLenum internalFormat, GLenum target = GL_TEXTURE_2D) {
  ZelImage image = target == GL_TEXTURE_RECTANGLE
                       ? ZelImage_makeClientOwnedGlTextureRectangle(name, internalFormat, 4, 2, countReturn, nullptr)
                       : ZelImage_makeClientOwned(name, internalFormat, 4, 2, countReturn, nullptr);
  return image;
}

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

const ZelShaderUniform *entry(ZelShader s, const char *name) {
  for (uint32_t i = 0; i < s->uniformCount; ++i)
    if (strcmp(s->uniforms[i].name, name) == 0) return &s->uniforms[i];
  return nullptr;
}

}  // namespace

class ZelShaderTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelShader_makeDefaultShader();  // made once, permanent: not counted as a leak of the first test
    ZelHeapCheckedTest::SetUp();
  }
};

TEST_F(ZelShaderTest, TheTableKeepsOneEntryPerNameInOrderOfFirstSetting) {
  ZelShader s = ZelShader_make("table");
  ZelRetain(s);
  ZelShader_setUniform_ZelReal(s, "alpha", 0.5);
  ZelShader_setUniform_ZelInteger(s, "count", 3);
  ZelShader_setUniform_ZelReal(s, "alpha", 0.25);
  ASSERT_EQ(s->uniformCount, 2u);
  EXPECT_STREQ(s->uniforms[0].name, "alpha");
  EXPECT_EQ(s->uniforms[0].value.real, 0.25);
  EXPECT_STREQ(s->uniforms[1].name, "count");

  // A new type for a name keeps its place; a held image is released, a new one held.
  gReturnedTextures = 0;
  ZelImage image = fakeImage(50, GL_RGBA);
  ZelShader_setUniform_ZelImage(s, "alpha", image);
  EXPECT_EQ(ZelHeap_getReferenceCount(image), 1);
  EXPECT_STREQ(s->uniforms[0].type, "ZelImage");
  s->uniforms[0].compiledTextureTarget = GL_TEXTURE_2D;
  ZelShader_setUniform_ZelImage(s, "alpha", nullptr);  // allowed; keeps the compiled target
  EXPECT_EQ(gReturnedTextures, 1);
  EXPECT_EQ(s->uniforms[0].compiledTextureTarget, static_cast<uint32_t>(GL_TEXTURE_2D));
  EXPECT_EQ(ZelShader_getFirstImage(s), nullptr);
  EXPECT_EQ(ZelShader_getUniform_ZelImage(s, "count"), nullptr);  // not an image entry

  const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ZelShader_setUniform_mat3(s, "m", m);
  EXPECT_NE(entry(s, "m")->value.matrix, m);
  EXPECT_EQ(entry(s, "m")->value.matrix[8], 9);
  ZelRelease(s);  // the heap check sees the matrix, texts and table go
}

TEST_F(ZelShaderTest, ColoursArePremultipliedAndColourListsCopied) {
  ZelShader s = ZelShader_make("colours");
  ZelRetain(s);
  ZelShader_setUniform_ZelColor(s, "color", ZelColor{1, 0.5f, 0, 0.5f});
  const ZelColor held = entry(s, "color")->value.color;
  EXPECT_EQ(held.r, 0.5f);
  EXPECT_EQ(held.g, 0.25f);
  EXPECT_EQ(held.b, 0);
  EXPECT_EQ(held.a, 0.5f);
  ZelShader_setUniform_ZelColor(s, "unclamped", ZelColor{0.5f, 1, 1, 0.5f});
  EXPECT_EQ(entry(s, "unclamped")->value.color.r, 0.25f);

  ZelList_ZelColor list = ZelListCreate_ZelColor();
  ZelRetain(list);
  ZelListAppendValue_ZelColor(list, ZelColor{1, 1, 1, 0.25f});
  ZelShader_setUniform_ZelList_ZelColor(s, "colors", list);
  auto copy = static_cast<ZelList_ZelColor>(entry(s, "colors")->value.list);
  EXPECT_NE(copy, list);
  EXPECT_EQ(ZelListGetValue_ZelColor(copy, 1).r, 0.25f);
  EXPECT_EQ(ZelListGetValue_ZelColor(list, 1).r, 1);
  ZelRelease(list);
  ZelRelease(s);
}

TEST_F(ZelShaderTest, OpacityFollowsColoursAlphaAndImages) {
  ZelImage rgb = fakeImage(60, GL_RGB), rgba = fakeImage(61, GL_RGBA);
  ZelRetain(rgb);
  ZelRetain(rgba);
  ZelList_ZelColor opaqueList = ZelListCreate_ZelColor(), emptyList = ZelListCreate_ZelColor();
  ZelRetain(opaqueList);
  ZelRetain(emptyList);
  ZelListAppendValue_ZelColor(opaqueList, ZelColor{0, 0, 0, 1});

  struct Case {
    const char *label;
    void (*set)(ZelShader, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor);
    bool opaque;
  };
  const Case cases[] = {
      {"nothing", [](ZelShader, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {}, true},
      {"opaque colour", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelColor(s, "c", ZelColor{1, 0, 0, 1});
       }, true},
      {"translucent colour", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelColor(s, "c", ZelColor{1, 0, 0, 0.99f});
       }, false},
      {"NaN alpha", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelColor(s, "c", ZelColor{1, 0, 0, NAN});
       }, false},
      {"alpha below 1", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelReal(s, "alpha", 0.5);
       }, false},
      {"another real below 1", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelReal(s, "beta", 0.5);
       }, true},
      {"image without alpha", [](ZelShader s, ZelImage rgb, ZelImage, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelImage(s, "t", rgb);
       }, true},
      {"image with alpha", [](ZelShader s, ZelImage, ZelImage rgba, ZelList_ZelColor, ZelList_ZelColor) {
         ZelShader_setUniform_ZelImage(s, "t", rgba);
       }, false},
      {"opaque colour list", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor l, ZelList_ZelColor) {
         ZelShader_setUniform_ZelList_ZelColor(s, "l", l);
       }, true},
      {"empty colour list", [](ZelShader s, ZelImage, ZelImage, ZelList_ZelColor, ZelList_ZelColor e) {
         ZelShader_setUniform_ZelList_ZelColor(s, "l", e);
       }, false},
  };
  for (const Case &c : cases) {
    ZelShader s = ZelShader_make("opacity");
    ZelRetain(s);
    c.set(s, rgb, rgba, opaqueList, emptyList);
    EXPECT_EQ(ZelShader_isOpaque(s), c.opaque) << c.label;
    ZelShader_setTransparent(s, true);
    EXPECT_FALSE(ZelShader_isOpaque(s)) << c.label;
    ZelRelease(s);
  }
  EXPECT_TRUE(ZelShader_isOpaque(nullptr));
  for (const void *v : {(const void *)rgb, (const void *)rgba, (const void *)opaqueList, (const void *)emptyList})
    ZelRelease(v);
}

TEST_F(ZelShaderTest, MethodsSelectProgramsAndEmptyVertexSourcesGetADefault) {
  struct Case {
    unsigned method;
    ZelShaderProgram ZelShader_struct::*program;
  };
  const Case cases[] = {{0, &ZelShader_struct::triangleProgram}, {1, &ZelShader_struct::triangleProgram},
                        {2, &ZelShader_struct::triangleProgram}, {3, &ZelShader_struct::lineProgram},
                        {4, &ZelShader_struct::lineProgram},     {5, &ZelShader_struct::pointProgram},
                        {7, &ZelShader_struct::pointProgram}};
  for (const Case &c : cases) {
    ZelShader s = ZelShader_make("methods");
    ZelRetain(s);
    ZelShader_addSource(s, c.method, "vertex", "geometry", "fragment");
    ZelShader_setExpectedOutputPrimitiveCount(s, c.method, 2);
    const ZelShaderProgram &p = s->*c.program;
    EXPECT_STREQ(p.vertexSource, "vertex") << c.method;
    EXPECT_EQ(p.expectedOutputPrimitiveCount, 2u) << c.method;
    int withSources = !!s->pointProgram.vertexSource + !!s->lineProgram.vertexSource + !!s->triangleProgram.vertexSource;
    EXPECT_EQ(withSources, 1) << c.method;
    ZelRelease(s);
  }

  ZelShader s = ZelShader_make("defaults");
  ZelRetain(s);
  ZelShader_addSource(s, 0, "", "geometry", "varying vec4 fragmentVertexColor; void main() {}");
  EXPECT_NE(strstr(s->triangleProgram.vertexSource, "hasVertexColors"), nullptr);
  EXPECT_EQ(strncmp(s->triangleProgram.vertexSource, "#version 120\n\n#include \"ZelGlslProjection.glsl\" ", 47), 0);
  // Empty geometry and fragment sources leave the program's; the vertex source is always replaced.
  ZelShader_addSource(s, 0, nullptr, "", nullptr);
  EXPECT_EQ(strstr(s->triangleProgram.vertexSource, "hasVertexColors"), nullptr);
  EXPECT_STREQ(s->triangleProgram.geometrySource, "geometry");
  EXPECT_NE(s->triangleProgram.fragmentSource, nullptr);
  EXPECT_EQ(ZelShader_getExpectedOutputPrimitiveCount(nullptr, 0), 0u);
  EXPECT_FALSE(ZelShader_isTransformFeedback(nullptr));
  EXPECT_TRUE(ZelShader_isTransformFeedback(s));  // nothing compiled yet
  ZelRelease(s);
}

// Releasing a replaced image can run code that needs the shader; the setter has given its lock back by then.
TEST_F(ZelShaderTest, SettersReleaseReplacedValuesAfterUnlocking) {
  static ZelShader shader;
  static bool lockWasFree;
  shader = ZelShader_make("release");
  ZelRetain(shader);
  ZelImage image = ZelImage_makeClientOwned(
      70, GL_RGBA, 1, 1,
      [](ZelImage) {
        lockWasFree = ZelDispatchSemaphore_wait(shader->lock, 0);
        if (lockWasFree) ZelDispatchSemaphore_signal(shader->lock);
      },
      nullptr);
  lockWasFree = false;
  ZelShader_setUniform_ZelImage(shader, "t", image);
  ZelShader_setUniform_ZelReal(shader, "t", 1);
  EXPECT_TRUE(lockWasFree);
  ZelRelease(shader);
}

TEST_F(ZelShaderTest, FormsAndTheDefaultShader) {
  EXPECT_EQ(take(ZelShader_getSummary(nullptr)), "No shader");
  EXPECT_EQ(take(ZelShader_getString(nullptr)), "null");
  EXPECT_EQ(ZelShader_makeFromJson(nullptr), nullptr);
  ZelShader defaultShader = ZelShader_makeDefaultShader();
  EXPECT_EQ(ZelShader_makeDefaultShader(), defaultShader);
  EXPECT_EQ(ZelShader_makeFromString("{}"), defaultShader);
  EXPECT_EQ(ZelShader_make_ZelShader(nullptr), defaultShader);
  EXPECT_FALSE(ZelShader_isPopulated(defaultShader));
  EXPECT_FALSE(ZelShader_isPopulated(nullptr));
  for (int i = 0; i < 3; ++i) ZelRelease(defaultShader);
  EXPECT_EQ(take(ZelShader_getSummary(defaultShader)), "Default Shader (Checkerboard)");
  EXPECT_EQ(entry(defaultShader, "blah")->value.color.r, 1764);

  ZelShader s = ZelShader_make("Named");
  ZelRetain(s);
  EXPECT_TRUE(ZelShader_isPopulated(s));
  EXPECT_EQ(ZelShader_make_ZelShader(s), s);
  EXPECT_EQ(take(ZelShader_getSummary(s)), "Named");
  std::string text = take(ZelShader_getInterprocessString(s));
  EXPECT_EQ(text, take(ZelShader_getString(s)));
  EXPECT_EQ(ZelShader_makeFromString(text.c_str()), s);
  ZelRelease(s);
  ZelLogCapture log;
  EXPECT_EQ(ZelShader_makeFromString(text.c_str()), nullptr);
  EXPECT_NE(log.take().find("Error: No shader at"), std::string::npos);
}

TEST_F(ZelShaderTest, SamplerCoordinates) {
  ZelImage image = fakeImage(80, GL_RGBA);  // 4 x 2: scene height 1
  ZelRetain(image);
  ZelPoint2d p = ZelShader_samplerCoordinatesFromZelCoordinates(image, ZelPoint2d{1, 0.5f});
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 1);
  EXPECT_EQ(ZelShader_samplerSizeFromZelSize(3), 1.5);
  ZelPoint2d r = ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d{0.5f, 0.25f}, 640, 480);
  EXPECT_FLOAT_EQ(r.x, 320);
  EXPECT_FLOAT_EQ(r.y, 120);
  ZelRelease(image);
}

TEST(ZelShaderDate, IsTheDateAndTheSecondsSinceLocalMidnight) {
  float date[4];
  ASSERT_TRUE(zel::shader::dateUniform(ZelTime_make(2024, 3, 5, 13, 2, 3.5), date));
  EXPECT_EQ(date[0], 2024);
  EXPECT_EQ(date[1], 3);
  EXPECT_EQ(date[2], 5);
  EXPECT_EQ(date[3], 46923.5f);
  EXPECT_FALSE(zel::shader::dateUniform(NAN, date));
}
