// Image operations that need no GL: client-owned images on made-up texture names go back to their
// callback, never to the pool.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>

#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelImage.h"
#include "type/list/ZelList_ZelImage.h"

namespace {

struct Returned {
  int calls = 0;
  ZelGlTextureImageHead record{};
};

void giveBack(ZelImage image) {
  auto *head = reinterpret_cast<ZelGlTextureImageHead *>(image);
  auto *returned = static_cast<Returned *>(head->freeCallbackContext);
  ++returned->calls;
  returned->record = *head;
}

// A client-owned image on a texture name no GL ever made.
ZelImage fake(Returned &returned, unsigned name, GLenum internalFormat, unsigned long w, unsigned long h) {
  return ZelImage_makeClientOwned(name, internalFormat, w, h, giveBack, &returned);
}

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

}  // namespace

class ZelImageTest : public ZelHeapCheckedTest {};

TEST_F(ZelImageTest, MakersRefuseMissingTexturesSizesAndCallbacks) {
  Returned returned;
  EXPECT_EQ(ZelImage_make(0, GL_RGBA, 4, 4), nullptr);
  EXPECT_EQ(ZelImage_make(5, GL_RGBA, 0, 4), nullptr);
  EXPECT_EQ(ZelImage_make(5, GL_RGBA, 4, 0), nullptr);
  EXPECT_EQ(fake(returned, 0, GL_RGBA, 4, 4), nullptr);
  EXPECT_EQ(fake(returned, 5, GL_RGBA, 4, 0), nullptr);
  ZelLogCapture log;
  EXPECT_EQ(ZelImage_makeClientOwned(5, GL_RGBA, 4, 4, nullptr, nullptr), nullptr);
  EXPECT_NE(log.take().find("Error: freeCallback may not be NULL."), std::string::npos);

  int freed = 0;
  EXPECT_EQ(ZelImage_makeFromBuffer(nullptr, GL_BGRA, 1, 1, ZelImageColorDepth_8, [&](void *) { ++freed; }), nullptr);
  char pixels[4] = {};
  // Without a callback the upload is refused once with a warning, then silently.
  EXPECT_EQ(ZelImage_makeFromBuffer(pixels, GL_BGRA, 1, 1, ZelImageColorDepth_8, nullptr), nullptr);
  EXPECT_NE(log.take().find("now take ownership of `pixels`"), std::string::npos);
  EXPECT_EQ(ZelImage_makeFromBuffer(pixels, GL_BGRA, 1, 1, ZelImageColorDepth_8, nullptr), nullptr);
  EXPECT_EQ(log.take().find("now take ownership"), std::string::npos);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(returned.calls, 0);
}

TEST_F(ZelImageTest, AClientOwnedTextureGoesBackOnceWithItsRecord) {
  Returned returned;
  ZelImage image = ZelImage_makeClientOwnedGlTextureRectangle(77, GL_RGB, 640, 480, giveBack, &returned);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(image->scaleFactor, 1.f);
  ZelRetain(image);
  // A second image on the texture keeps it from the client until both are gone.
  ZelImage second = ZelImage_make(77, GL_RGB, 640, 480);
  ZelRetain(second);
  ZelRelease(image);
  EXPECT_EQ(returned.calls, 0);
  ZelRelease(second);
  ASSERT_EQ(returned.calls, 1);
  EXPECT_EQ(returned.record.glTextureName, 77u);
  EXPECT_EQ(returned.record.glInternalFormat, static_cast<uint32_t>(GL_RGB));
  EXPECT_EQ(returned.record.pixelsWide, 640u);
  EXPECT_EQ(returned.record.pixelsHigh, 480u);
  EXPECT_EQ(returned.record.freeCallbackContext, &returned);
}

TEST_F(ZelImageTest, ComparesBySizeWithoutReadingPixels) {
  Returned returned;
  ZelImage wide = fake(returned, 11, GL_RGBA, 2, 1), tall = fake(returned, 12, GL_RGBA, 1, 2),
           wider = fake(returned, 13, GL_RGBA, 3, 1), taller = fake(returned, 14, GL_RGBA, 2, 5);
  ZelImage onWide = ZelImage_make(11, GL_RGBA, 2, 1);
  for (ZelImage i : {wide, tall, wider, taller, onWide}) ZelRetain(i);

  EXPECT_TRUE(ZelImage_areEqual(nullptr, nullptr));
  EXPECT_FALSE(ZelImage_areEqual(wide, nullptr));
  EXPECT_FALSE(ZelImage_areEqual(nullptr, wide));
  EXPECT_FALSE(ZelImage_areEqual(wide, tall));
  EXPECT_TRUE(ZelImage_areEqual(wide, onWide));  // the same texture

  struct Case {
    ZelImage a, b;
    bool less;
  };
  const Case cases[] = {{wide, nullptr, true}, {nullptr, wide, false}, {nullptr, nullptr, false},
                        {tall, wide, true},    {wide, wider, true},    {wider, wide, false},
                        {wide, taller, true},  {taller, wide, false},  {wide, onWide, false}};
  for (const Case &c : cases) EXPECT_EQ(ZelImage_isLessThan(c.a, c.b), c.less);

  EXPECT_TRUE(ZelImage_isPopulated(wide));
  EXPECT_FALSE(ZelImage_isPopulated(nullptr));
  for (ZelImage i : {wide, tall, wider, taller, onWide}) ZelRelease(i);
}

TEST_F(ZelImageTest, ColorDepthFollowsTheInternalFormat) {
  struct Case {
    GLenum internalFormat;
    ZelImageColorDepth depth;
  };
  const Case cases[] = {
      {GL_RGB, ZelImageColorDepth_8},           {GL_RGBA8, ZelImageColorDepth_8},
      {GL_LUMINANCE8, ZelImageColorDepth_8},    {GL_LUMINANCE8_ALPHA8, ZelImageColorDepth_8},
      {GL_DEPTH_COMPONENT, ZelImageColorDepth_16}, {GL_DEPTH_COMPONENT16, ZelImageColorDepth_16},
      {GL_RGB16F_ARB, ZelImageColorDepth_16},   {GL_LUMINANCE_ALPHA16F_ARB, ZelImageColorDepth_16},
      {GL_RGBA32F_ARB, ZelImageColorDepth_32},  {GL_LUMINANCE32F_ARB, ZelImageColorDepth_32},
  };
  Returned returned;
  for (const Case &c : cases) {
    ZelImage image = fake(returned, 21, c.internalFormat, 1, 1);
    ZelRetain(image);
    EXPECT_EQ(ZelImage_getColorDepth(image), c.depth) << std::hex << c.internalFormat;
    ZelRelease(image);
  }
  // A 16-bit upload's format reads back as 16 bits, so copies keep the depth.
  EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(GL_BGR, ZelImageColorDepth_16), static_cast<unsigned>(GL_RGB16F_ARB));
  EXPECT_EQ(ZelImage_getColorDepth(nullptr), ZelImageColorDepth_8);

  ZelLogCapture log;
  ZelImage odd = fake(returned, 22, GL_R8, 1, 1);
  ZelRetain(odd);
  EXPECT_EQ(ZelImage_getColorDepth(odd), ZelImageColorDepth_8);
  EXPECT_NE(log.take().find("Error: Unknown glInternalFormat 8229 (GL_R8)"), std::string::npos);
  ZelRelease(odd);
}

TEST_F(ZelImageTest, FormsNameTheHandleAndSummariseTheTexture) {
  EXPECT_EQ(take(ZelImage_getString(nullptr)), "null");
  EXPECT_EQ(take(ZelImage_getSummary(nullptr)), "No image");
  EXPECT_EQ(ZelImage_makeFromString("null"), nullptr);
  EXPECT_EQ(ZelImage_makeFromJson(nullptr), nullptr);

  Returned returned;
  ZelImage image = ZelImage_makeClientOwnedGlTextureRectangle(31, GL_RGBA, 4, 2, giveBack, &returned);
  ZelRetain(image);
  image->scaleFactor = 2;
  EXPECT_EQ(take(ZelImage_getSummary(image)),
            "<div>4×2 pixels @ 2x</div><div>RGBA, each channel 8-bit unsigned integer</div>"
            "<div>OpenGL: GL_TEXTURE_RECTANGLE, GL_RGBA, ID 31</div>");
  ZelRectangle r = ZelImage_getRectangle(image);
  EXPECT_EQ(r.center.x, 0);
  EXPECT_EQ(r.size.x, 2);
  EXPECT_EQ(r.size.y, 1);

  std::string text = take(ZelImage_getString(image));
  EXPECT_EQ(text, "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(image)) + "}");
  EXPECT_EQ(ZelImage_makeFromString(text.c_str()), image);

  json_object *js = ZelImage_getJson(image);
  EXPECT_EQ(ZelImage_makeFromJsonWithDimensions(js, 4, 2), image);
  EXPECT_EQ(ZelImage_makeFromJsonWithDimensions(js, 4, 0), nullptr);
  // At another size the image is rendered anew (tests/type/gl covers that).
  json_object_put(js);
  ZelRelease(image);
  ASSERT_EQ(returned.calls, 1);

  // A handle that is gone reads as no image.
  ZelLogCapture log;
  EXPECT_EQ(ZelImage_makeFromString(text.c_str()), nullptr);
  EXPECT_NE(log.take().find("Error: No image at"), std::string::npos);
}

TEST_F(ZelImageTest, AnImageListHoldsItsImages) {
  Returned returned;
  ZelImage image = fake(returned, 41, GL_RGBA, 1, 1);
  ZelList_ZelImage list = ZelListCreate_ZelImage();
  ZelRetain(list);
  ZelListAppendValue_ZelImage(list, image);
  ZelListAppendValue_ZelImage(list, nullptr);
  EXPECT_EQ(ZelHeap_getReferenceCount(image), 1);
  EXPECT_EQ(ZelListGetValue_ZelImage(list, 1), image);
  ZelRelease(list);
  EXPECT_EQ(returned.calls, 1);
}
