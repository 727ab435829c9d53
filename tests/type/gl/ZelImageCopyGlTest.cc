#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/surface/ZelSurface.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelImage.h"

using namespace zeltest;

namespace {
class ZelImageCopyGl : public ZelHeapCheckedTest {};

std::vector<uint8_t> bgra(ZelImage image) {
  const unsigned char *b = ZelImage_getBuffer(image, GL_BGRA);
  return b ? std::vector<uint8_t>(b, b + image->pixelsWide * image->pixelsHigh * 4) : std::vector<uint8_t>();
}

GLint textureWidth(ZelImage image) {
  GLint w = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGetTextureLevelParameteriv(image->glTextureName, 0, GL_TEXTURE_WIDTH, &w);
  });
  return w;
}

// A 1 x 2 opaque GL_RGB image: red at the bottom, blue at the top.
ZelImage redBelowBlue() {
  const uint8_t bgr[6] = {0, 0, 255, 255, 0, 0};
  return imageFromBytes(bgr, sizeof bgr, GL_BGR, 1, 2);
}
}  // namespace

TEST_F(ZelImageCopyGl, CopiesFlipResizeAndForceAlpha) {
  ZelImage source = redBelowBlue();
  ZelRetain(source);
  ASSERT_EQ(source->glInternalFormat, static_cast<uint32_t>(GL_RGB));

  struct Case {
    bool flip, forceAlpha;
    unsigned int format;
    uint8_t bottomRed;
  };
  for (const Case &c : {Case{false, false, GL_RGB, 255}, Case{true, false, GL_RGB, 0}, Case{true, true, GL_RGBA, 0}}) {
    ZelImage copy = ZelImage_makeCopy(source, c.flip, 0, 0, c.forceAlpha);
    ASSERT_NE(copy, nullptr);
    ZelRetain(copy);
    EXPECT_NE(copy->glTextureName, source->glTextureName);
    EXPECT_EQ(copy->glInternalFormat, c.format) << c.flip << c.forceAlpha;
    EXPECT_EQ(copy->pixelsWide, 1u);
    EXPECT_EQ(copy->pixelsHigh, 2u);
    std::vector<uint8_t> px = bgra(copy);
    EXPECT_EQ(px[2], c.bottomRed) << "flip " << c.flip;
    EXPECT_EQ(px[4], c.bottomRed) << "flip " << c.flip;  // the top row is blue unless flipped
    EXPECT_EQ(px[3], 255);
    ZelRelease(copy);
  }

  // A rectangle image copies to a 2D image of its size and depth, at another size when asked.
  ZelImage rect = ZelImage_makeGlTextureRectangleCopy(source);
  ASSERT_NE(rect, nullptr);
  ZelRetain(rect);
  EXPECT_EQ(rect->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  ZelImage back = ZelImage_makeCopy(rect, false, 0, 0, false);
  ZelRetain(back);
  EXPECT_EQ(back->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
  EXPECT_EQ(ZelImage_getColorDepth(back), ZelImage_getColorDepth(source));
  EXPECT_TRUE(ZelImage_areEqual(back, source));
  ZelImage wide = ZelImage_makeCopy(rect, false, 3, 0, false);
  ZelRetain(wide);
  EXPECT_EQ(wide->pixelsWide, 3u);
  EXPECT_EQ(wide->pixelsHigh, 2u);
  ZelRelease(wide);
  ZelRelease(back);
  ZelRelease(rect);

  EXPECT_EQ(ZelImage_makeCopy(nullptr, false, 0, 0, false), nullptr);
  ZelRelease(source);
}

TEST_F(ZelImageCopyGl, ColourImages) {
  EXPECT_EQ(ZelImage_makeColorImage({1, 0, 0, 1}, 0, 4), nullptr);
  EXPECT_EQ(ZelImage_makeColorImage({1, 0, 0, 1}, 4, 0), nullptr);
  ZelImage image = ZelImage_makeColorImage({0, 1, 0, 0.5f}, 3, 2);
  ASSERT_NE(image, nullptr);
  ZelRetain(image);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA));
  EXPECT_EQ(ZelImage_getColorDepth(image), ZelImageColorDepth_8);
  std::vector<uint8_t> px = bgra(image);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(px[i * 4 + 1], 128);
    EXPECT_EQ(px[i * 4 + 3], 128);
  }
  ZelRelease(image);
}

TEST_F(ZelImageCopyGl, ReadsImagesFromTheirJsonForms) {
  ZelImage source = redBelowBlue();
  ZelRetain(source);
  json_object *pointer = ZelImage_getJson(source);

  EXPECT_EQ(ZelImage_makeFromString("null"), nullptr);
  EXPECT_EQ(ZelImage_makeFromJson(pointer), source);
  EXPECT_EQ(ZelImage_makeFromJsonWithDimensions(pointer, 1, 2), source);
  EXPECT_EQ(ZelImage_makeFromJsonWithDimensions(pointer, 4, 0), nullptr);

  // At another size, a new image whose texture has that size.
  source->scaleFactor = 2;
  ZelImage resized = ZelImage_makeFromJsonWithDimensions(pointer, 4, 6);
  ASSERT_NE(resized, nullptr);
  ZelRetain(resized);
  EXPECT_NE(resized->glTextureName, source->glTextureName);
  EXPECT_EQ(resized->pixelsWide, 4u);
  EXPECT_EQ(textureWidth(resized), 4);
  EXPECT_EQ(resized->scaleFactor, 2.f);
  EXPECT_EQ(bgra(resized)[2], 255);  // still red at the bottom
  ZelRelease(resized);
  json_object_put(pointer);

  struct Case {
    const char *json;
    bool made;
  };
  const Case cases[] = {
      {R"({"pixelsWide":3,"pixelsHigh":2,"color":{"r":0,"g":0,"b":1,"a":1}})", true},
      {R"({"pixelsWide":3,"color":{"r":0,"g":0,"b":1,"a":1}})", false},
      {R"({"pixelsWide":3,"pixelsHigh":0,"color":{"r":0,"g":0,"b":1,"a":1}})", false},
      {R"({"pixelsWide":3,"pixelsHigh":2})", false},
  };
  for (const Case &c : cases) {
    ZelImage image = ZelImage_makeFromString(c.json);
    EXPECT_EQ(image != nullptr, c.made) << c.json;
    if (!image) continue;
    ZelRetain(image);
    EXPECT_EQ(image->pixelsWide, 3u);
    EXPECT_EQ(bgra(image)[0], 255);
    ZelRelease(image);
  }
  ZelRelease(source);
}

TEST_F(ZelImageCopyGl, ReceivesSharedSurfacesAndSignalsThem) {
  ZelSurfaceRef surface = ZelSurface_create(2, 2);
  ASSERT_NE(surface, nullptr);
  uint8_t *pixels = static_cast<uint8_t *>(ZelSurface_getBaseAddress(surface));
  for (int i = 0; i < 4; ++i) {
    pixels[i * 4 + 0] = 10;
    pixels[i * 4 + 1] = 20;
    pixels[i * 4 + 2] = 30;
    pixels[i * 4 + 3] = 255;
  }
  std::string json = "{\"ioSurface\":" + std::to_string(ZelSurface_getId(surface)) +
                     ",\"pixelsWide\":2,\"pixelsHigh\":2,\"scaleFactor\":2}";
  ZelImage image = ZelImage_makeFromString(json.c_str());
  ASSERT_NE(image, nullptr);
  ZelRetain(image);
  EXPECT_EQ(image->pixelsWide, 2u);
  EXPECT_EQ(image->scaleFactor, 2.f);
  std::vector<uint8_t> px = bgra(image);
  EXPECT_EQ(px[0], 10);
  EXPECT_EQ(px[1], 20);
  EXPECT_EQ(px[2], 30);
  EXPECT_EQ(ZelSurface_getSignalCount(surface), 1u);
  ZelRelease(image);
  ZelSurface_release(surface);

  ZelLogCapture log;
  EXPECT_EQ(ZelImage_makeFromString(R"({"ioSurface":4000000000,"pixelsWide":2,"pixelsHigh":2})"), nullptr);
  EXPECT_NE(log.take().find("IOSurfaceLookup"), std::string::npos);
}
