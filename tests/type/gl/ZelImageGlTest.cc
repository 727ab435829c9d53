#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/heap/ZelHeap.h"
#include "tests/platform/gl/ZelGlStateCheck.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelImage.h"

using namespace zeltest;

namespace {

uint16_t toHalf(float f) {
  uint32_t x;
  memcpy(&x, &f, 4);
  uint32_t sign = (x >> 16) & 0x8000, mantissa = x & 0x7fffff;
  int exponent = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  if (exponent <= 0) return static_cast<uint16_t>(sign);  // the tests use no subnormals
  return static_cast<uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

float fromHalf(uint16_t h) {
  uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  if (exponent == 0 && mantissa == 0) {
    float f;
    memcpy(&f, &sign, 4);
    return f;
  }
  uint32_t x = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
  float f;
  memcpy(&f, &x, 4);
  return f;
}

// Pixel values of a test image in the format's channel order: bytes at 8 bits, 0..1 otherwise.
std::vector<uint8_t> encode(const std::vector<double> &values, ZelImageColorDepth depth) {
  std::vector<uint8_t> bytes;
  for (double v : values) {
    if (depth == ZelImageColorDepth_8) {
      bytes.push_back(static_cast<uint8_t>(v));
    } else if (depth == ZelImageColorDepth_16) {
      uint16_t h = toHalf(static_cast<float>(v));
      bytes.insert(bytes.end(), {static_cast<uint8_t>(h & 0xff), static_cast<uint8_t>(h >> 8)});
    } else {
      float f = static_cast<float>(v);
      uint8_t b[4];
      memcpy(b, &f, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
  }
  return bytes;
}

// The buffer's values as the read format's type gives them (bytes and shorts as integers, floats as 0..1).
std::vector<double> decode(const unsigned char *buffer, size_t count, GLenum type) {
  std::vector<double> values;
  for (size_t i = 0; i < count; ++i) {
    switch (type) {
      case GL_UNSIGNED_BYTE: values.push_back(buffer[i]); break;
      case GL_UNSIGNED_SHORT: {
        uint16_t s;
        memcpy(&s, buffer + 2 * i, 2);
        values.push_back(s);
        break;
      }
      case GL_SHORT: {
        int16_t s;
        memcpy(&s, buffer + 2 * i, 2);
        values.push_back(s);
        break;
      }
      case GL_HALF_FLOAT: {
        uint16_t h;
        memcpy(&h, buffer + 2 * i, 2);
        values.push_back(fromHalf(h));
        break;
      }
      default: {
        float f;
        memcpy(&f, buffer + 4 * i, 4);
        values.push_back(f);
      }
    }
  }
  return values;
}

struct Channels {
  GLenum type;
  unsigned perPixel;
};

Channels channelsOf(GLenum readFormat) {
  switch (readFormat) {
    case GL_RGB:
    case GL_BGR: return {GL_UNSIGNED_BYTE, 3};
    case GL_LUMINANCE: return {GL_UNSIGNED_BYTE, 1};
    case GL_LUMINANCE_ALPHA: return {GL_UNSIGNED_BYTE, 2};
    case GL_R16: return {GL_UNSIGNED_SHORT, 1};
    case GL_RGBA16I: return {GL_UNSIGNED_SHORT, 4};
    case GL_RGBA16F_ARB: return {GL_HALF_FLOAT, 4};
    case GL_RGBA32F_ARB: return {GL_FLOAT, 4};
    default: return {GL_UNSIGNED_BYTE, 4};
  }
}

// Four distinct pixels, bottom row first, as RGBA bytes and as RGBA reals.
const std::vector<double> kRgba = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 100, 110, 120, 255};
const std::vector<double> kRgbaReal = {0, .25, .5, 1, .25, .5, .75, .5, .5, .75, 1, 0, .75, 1, 0, 1};

// Picks and orders channels of RGBA pixels: each letter of `order` is r, g, b, a, 0 (zero), 1 (the
// type's maximum), or L (red, as intensity).
std::vector<double> reorder(const std::vector<double> &rgba, const char *order, double one) {
  std::vector<double> out;
  for (size_t p = 0; p < rgba.size() / 4; ++p)
    for (const char *c = order; *c; ++c) switch (*c) {
        case 'r':
        case 'L': out.push_back(rgba[p * 4]); break;
        case 'g': out.push_back(rgba[p * 4 + 1]); break;
        case 'b': out.push_back(rgba[p * 4 + 2]); break;
        case 'a': out.push_back(rgba[p * 4 + 3]); break;
        case '0': out.push_back(0); break;
        case '1': out.push_back(one); break;
      }
  return out;
}

std::vector<double> scaled(std::vector<double> v, double factor) {
  for (double &x : v) x *= factor;
  return v;
}

}  // namespace

class ZelImageGl : public ZelHeapCheckedTest {};

// Each row uploads the four pixels in one format and depth and reads them back in another format: channel
// order and bottom-row-first order in one table.
TEST_F(ZelImageGl, UploadsReadBackInEveryFormat) {
  struct Case {
    const char *label;
    GLenum uploadFormat;
    ZelImageColorDepth depth;
    std::vector<double> input;
    GLenum readFormat;
    std::vector<double> expected;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"BGRA as RGBA", GL_BGRA, ZelImageColorDepth_8, reorder(kRgba, "bgra", 255), GL_RGBA, kRgba, 0},
      {"BGRA as RGB", GL_BGRA, ZelImageColorDepth_8, reorder(kRgba, "bgra", 255), GL_RGB, reorder(kRgba, "rgb", 255), 0},
      {"RGBA as BGR", GL_RGBA, ZelImageColorDepth_8, kRgba, GL_BGR, reorder(kRgba, "bgr", 255), 0},
      {"RGB as BGRA", GL_RGB, ZelImageColorDepth_8, reorder(kRgba, "rgb", 255), GL_BGRA, reorder(kRgba, "bgr1", 255), 0},
      {"BGR as RGBA", GL_BGR, ZelImageColorDepth_8, reorder(kRgba, "bgr", 255), GL_RGBA, reorder(kRgba, "rgb1", 255), 0},
      {"luminance as BGRA", GL_LUMINANCE, ZelImageColorDepth_8, reorder(kRgba, "L", 255), GL_BGRA,
       reorder(kRgba, "00L1", 255), 0},
      {"luminance+alpha as BGRA", GL_LUMINANCE_ALPHA, ZelImageColorDepth_8, reorder(kRgba, "La", 255), GL_BGRA,
       reorder(kRgba, "00La", 255), 0},
      {"RGBA as luminance", GL_RGBA, ZelImageColorDepth_8, kRgba, GL_LUMINANCE, reorder(kRgba, "L", 255), 0},
      {"RGBA as R16", GL_RGBA, ZelImageColorDepth_8, kRgba, GL_R16, scaled(reorder(kRgba, "r", 255), 257), 0},
      {"RGBA as RGBA16I (normalised)", GL_RGBA, ZelImageColorDepth_8, kRgba, GL_RGBA16I,
       scaled(reorder(kRgba, "bgra", 255), 257), 0},
      {"BGRA as half floats", GL_BGRA, ZelImageColorDepth_8, reorder(kRgba, "bgra", 255), GL_RGBA16F_ARB,
       scaled(reorder(kRgba, "bgra", 255), 1 / 255.), 1e-3},
      {"BGRA as floats", GL_BGRA, ZelImageColorDepth_8, reorder(kRgba, "bgra", 255), GL_RGBA32F_ARB,
       scaled(reorder(kRgba, "bgra", 255), 1 / 255.), 1e-6},
      {"16-bit BGRA as half floats", GL_BGRA, ZelImageColorDepth_16, reorder(kRgbaReal, "bgra", 1), GL_RGBA16F_ARB,
       reorder(kRgbaReal, "bgra", 1), 0},
      {"16-bit BGRA as bytes", GL_BGRA, ZelImageColorDepth_16, reorder(kRgbaReal, "bgra", 1), GL_RGBA,
       scaled(kRgbaReal, 255), 1},
      {"32-bit RGBA as floats", GL_RGBA, ZelImageColorDepth_32, kRgbaReal, GL_RGBA32F_ARB,
       reorder(kRgbaReal, "bgra", 1), 0},
      {"32-bit RGB as BGRA", GL_RGB, ZelImageColorDepth_32, reorder(kRgbaReal, "rgb", 1), GL_BGRA,
       reorder(scaled(kRgbaReal, 255), "bgr1", 255), 1},
      {"32-bit luminance as BGRA", GL_LUMINANCE, ZelImageColorDepth_32, reorder(kRgbaReal, "L", 1), GL_BGRA,
       reorder(scaled(kRgbaReal, 255), "00L1", 255), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = encode(c.input, c.depth);
    ZelImage image = imageFromBytes(bytes.data(), bytes.size(), c.uploadFormat, 2, 2, c.depth);
    ASSERT_NE(image, nullptr);
    ZelRetain(image);
    EXPECT_EQ(ZelImage_getColorDepth(image), c.depth);
    const unsigned char *buffer = ZelImage_getBuffer(image, c.readFormat);
    ASSERT_NE(buffer, nullptr);
    Channels ch = channelsOf(c.readFormat);
    std::vector<double> got = decode(buffer, 4 * ch.perPixel, ch.type);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], c.tolerance) << "value " << i;
    // A second read is served from the cache.
    EXPECT_EQ(ZelImage_getBuffer(image, c.readFormat), buffer);
    ZelRelease(image);
  }
}

// Padded rows land where the stride puts them, whatever the stride: as a row length, or repacked.
TEST_F(ZelImageGl, PaddedStridesReadBackRowExact) {
  struct Case {
    GLenum format;
    ZelImageColorDepth depth;
    unsigned bytesPerPixel;
    unsigned long bytesPerRow;
  };
  const Case cases[] = {
      {GL_BGRA, ZelImageColorDepth_8, 4, 3 * 4 + 4},   // a whole pixel of padding
      {GL_BGRA, ZelImageColorDepth_8, 4, 3 * 4 + 2},   // not a whole pixel
      {GL_RGB, ZelImageColorDepth_8, 3, 3 * 3 + 1},    // odd
      {GL_RGB, ZelImageColorDepth_8, 3, 3 * 3 + 2},    // even, not a multiple of 4
      {GL_RGB, ZelImageColorDepth_8, 3, 3 * 3 + 3},    // a multiple of 4
      {GL_LUMINANCE, ZelImageColorDepth_8, 1, 5},      //
      {GL_BGRA, ZelImageColorDepth_16, 8, 3 * 8 + 8},  // half floats
  };
  const unsigned long w = 3, h = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << std::dec << " depth " << c.depth
                                    << " bytesPerRow " << c.bytesPerRow);
    // Row y, pixel x, channel k: a value of its own; padding bytes are 0xEE.
    std::vector<double> packed;
    unsigned channels = ZelGlTexture_getChannelCount(c.format);
    for (unsigned long y = 0; y < h; ++y)
      for (unsigned long x = 0; x < w; ++x)
        for (unsigned k = 0; k < channels; ++k) {
          double v = 10 + 60 * y + 15 * x + 4 * k;
          packed.push_back(c.depth == ZelImageColorDepth_8 ? v : v / 256);
        }
    std::vector<uint8_t> tight = encode(packed, c.depth);
    std::vector<uint8_t> padded(c.bytesPerRow * h, 0xEE);
    for (unsigned long y = 0; y < h; ++y)
      memcpy(&padded[y * c.bytesPerRow], &tight[y * w * c.bytesPerPixel], w * c.bytesPerPixel);

    ZelImage image = imageFromBytes(padded.data(), padded.size(), c.format, w, h, c.depth, c.bytesPerRow);
    ASSERT_NE(image, nullptr);
    ZelRetain(image);
    const unsigned char *buffer = ZelImage_getBuffer(image, GL_RGBA32F_ARB);
    ASSERT_NE(buffer, nullptr);
    std::vector<double> got = decode(buffer, w * h * 4, GL_FLOAT);
    for (unsigned long p = 0; p < w * h; ++p) {
      // BGRA floats; a one-channel image reads as red.
      double r = packed[p * channels], g = channels >= 3 ? packed[p * channels + 1] : 0,
             b = channels >= 3 ? packed[p * channels + 2] : 0;
      if (c.format == GL_BGRA) std::swap(r, b);
      double scale = c.depth == ZelImageColorDepth_8 ? 255 : 1;
      EXPECT_NEAR(got[p * 4 + 2], r / scale, 1e-3) << "pixel " << p;
      EXPECT_NEAR(got[p * 4 + 1], g / scale, 1e-3) << "pixel " << p;
      EXPECT_NEAR(got[p * 4 + 0], b / scale, 1e-3) << "pixel " << p;
    }
    ZelRelease(image);
  }
}

TEST_F(ZelImageGl, PackedPixelsServeTheirOwnFormatAndATooShortStrideIsLogged) {
  const uint8_t bgra[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto *pixels = static_cast<uint8_t *>(malloc(sizeof bgra));
  memcpy(pixels, bgra, sizeof bgra);
  int freed = 0;
  ZelImage image = ZelImage_makeFromBuffer(pixels, GL_BGRA, 2, 2, ZelImageColorDepth_8, [&](void *p) {
    ++freed;
    free(p);
  });
  ZelRetain(image);
  EXPECT_EQ(ZelImage_getBuffer(image, GL_BGRA), pixels);
  ZelRelease(image);
  EXPECT_EQ(freed, 1);

  ZelLogCapture log;
  ZelImage shortRows = imageFromBytes(bgra, sizeof bgra, GL_BGRA, 3, 1, ZelImageColorDepth_8, 8);
  EXPECT_NE(shortRows, nullptr);
  std::string lines = log.take();
  EXPECT_NE(lines.find("Not sure how to handle this stride:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tbytesPerRow   = 8"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tleftoverBytes = -4"), std::string::npos) << lines;
  ZelRetain(shortRows);
  ZelRelease(shortRows);
}

// A download fails only when GL says so: pixels that begin with the bytes "Zel" are pixels like any other.
TEST_F(ZelImageGl, DownloadsFailOnlyOnGlErrors) {
  const uint8_t bgra[4] = {'l', 'e', 'Z', 255};
  ZelImage image = imageFromBytes(bgra, 4, GL_BGRA, 1, 1);
  ZelRetain(image);
  const unsigned char *rgba = ZelImage_getBuffer(image, GL_RGBA);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(memcmp(rgba, "Zel", 3), 0);

  ZelLogCapture log;
  EXPECT_EQ(ZelImage_getBuffer(image, GL_DEPTH_COMPONENT16), nullptr);  // a colour texture has no depth
  EXPECT_EQ(ZelImage_getBuffer(image, GL_RED), nullptr);
  std::string lines = log.take();
  EXPECT_NE(lines.find("OpenGL Error: 1282"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Error: Unknown format GL_RED."), std::string::npos) << lines;
  // Nothing was cached: the failed read is tried again.
  EXPECT_EQ(ZelImage_getBuffer(image, GL_DEPTH_COMPONENT16), nullptr);
  EXPECT_NE(log.take().find("OpenGL Error"), std::string::npos);
  ZelRelease(image);
}

// An upload and a download inside a caller's block meet its pixel-store values, pixel buffers and
// bindings: the pixels come through as if none were set, and every one of them is left as it was.
TEST_F(ZelImageGl, TransfersIgnoreAndKeepTheCallersGlState) {
  const unsigned long w = 3, h = 2, stride = 16;  // a pixel of padding: the upload's own row length
  std::vector<uint8_t> bgra(stride * h, 0xEE);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long i = 0; i < w * 4; ++i) bgra[y * stride + i] = static_cast<uint8_t>(10 + 50 * y + 3 * i);
  ZelGlContext_perform([&](ZelGlContextRef) {
    PlantedGlState planted;
    GlState before = readGlState();
    ZelImage image = imageFromBytes(bgra.data(), bgra.size(), GL_BGRA, w, h, ZelImageColorDepth_8, stride);
    ASSERT_NE(image, nullptr);
    ZelRetain(image);
    EXPECT_EQ(readGlState(), before) << "after the upload";
    const unsigned char *rgba = ZelImage_getBuffer(image, GL_RGBA);
    EXPECT_EQ(readGlState(), before) << "after the download";
    ASSERT_NE(rgba, nullptr);
    for (unsigned long y = 0; y < h; ++y)
      for (unsigned long x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(rgba[(y * w + x) * 4 + k], bgra[y * stride + x * 4 + (k == 3 ? 3 : 2 - k)])
              << "pixel " << x << "," << y << " channel " << k;
    ZelRelease(image);
  });
}

TEST_F(ZelImageGl, DepthAndIntegerTexturesReadThroughTheirOwnFormats) {
  GLuint depth = 0, integer = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    depth = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_DEPTH_COMPONENT16, 2, 1,
                                 GL_DEPTH_COMPONENT, nullptr);
    const float half = 0.5f;
    glClearTexImage(depth, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &half);
    integer =
        ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA16I, 1, 1, GL_RGBA, nullptr);
    const int16_t value[4] = {-5, 7, 300, -1};
    glClearTexImage(integer, 0, GL_RGBA_INTEGER, GL_SHORT, value);
  });
  ZelImage depthImage = ZelImage_make(depth, GL_DEPTH_COMPONENT16, 2, 1);
  ZelImage integerImage = ZelImage_make(integer, GL_RGBA16I, 1, 1);
  ZelRetain(depthImage);
  ZelRetain(integerImage);

  EXPECT_EQ(ZelImage_getColorDepth(depthImage), ZelImageColorDepth_16);
  {
    ZelLogCapture log;
    EXPECT_EQ(ZelImage_getBuffer(depthImage, GL_BGRA), nullptr);
    EXPECT_NE(log.take().find("Error: Image has format GL_DEPTH_COMPONENT16, which must be fetched as "
                              "GL_DEPTH_COMPONENT16."),
              std::string::npos);
  }
  {
    // Floating-point depth is depth too.
    GLuint floatDepth = 0;
    ZelGlContext_perform([&](ZelGlContextRef c) {
      floatDepth = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_DEPTH_COMPONENT32F, 2, 1,
                                        GL_DEPTH_COMPONENT, nullptr);
    });
    ZelImage floatImage = ZelImage_make(floatDepth, GL_DEPTH_COMPONENT32F, 2, 1);
    ZelRetain(floatImage);
    ZelLogCapture log;
    EXPECT_EQ(ZelImage_getBuffer(floatImage, GL_BGRA), nullptr);
    EXPECT_NE(log.take().find("Error: Image has format GL_DEPTH_COMPONENT32F, which must be fetched as "
                              "GL_DEPTH_COMPONENT16."),
              std::string::npos);
    ZelRelease(floatImage);
  }
  const unsigned char *d = ZelImage_getBuffer(depthImage, GL_DEPTH_COMPONENT16);
  ASSERT_NE(d, nullptr);
  std::vector<double> depths = decode(d, 2, GL_UNSIGNED_SHORT);
  EXPECT_NEAR(depths[0], 32768, 1);
  EXPECT_NEAR(depths[1], 32768, 1);

  const unsigned char *i = ZelImage_getBuffer(integerImage, GL_RGBA16I);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(decode(i, 4, GL_SHORT), (std::vector<double>{300, 7, -5, -1}));  // BGRA

  ZelRelease(depthImage);
  ZelRelease(integerImage);
}

TEST_F(ZelImageGl, ComparesPixelsWithinTolerance) {
  const uint8_t bgra[16] = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 100, 110, 120, 255};
  uint8_t off[16];
  memcpy(off, bgra, 16);
  off[6] += 3;
  // Intensities 10, 40, 70, 100 as a luminance image and as grey BGRA pixels.
  const uint8_t luminance[4] = {10, 40, 70, 100};
  const uint8_t grey[16] = {10, 10, 10, 255, 40, 40, 40, 255, 70, 70, 70, 255, 100, 100, 100, 255};
  uint8_t greyOff[16];
  memcpy(greyOff, grey, 16);
  greyOff[9] += 3;

  ZelImage a = imageFromBytes(bgra, 16, GL_BGRA, 2, 2), same = imageFromBytes(bgra, 16, GL_BGRA, 2, 2),
           differing = imageFromBytes(off, 16, GL_BGRA, 2, 2),
           intensity = imageFromBytes(luminance, 4, GL_LUMINANCE, 2, 2),
           greyImage = imageFromBytes(grey, 16, GL_BGRA, 2, 2),
           greyDiffering = imageFromBytes(greyOff, 16, GL_BGRA, 2, 2);
  for (ZelImage i : {a, same, differing, intensity, greyImage, greyDiffering}) ZelRetain(i);
  ZelImage onA = ZelImage_make(a->glTextureName, a->glInternalFormat, 2, 2);
  ZelRetain(onA);

  struct Case {
    const char *label;
    ZelImage x, y;
    unsigned char tolerance;
    bool equal;
  };
  const Case cases[] = {
      {"same pixels", a, same, 0, true},
      {"one byte off by 3, tolerance 2", a, differing, 2, false},
      {"one byte off by 3, tolerance 3", a, differing, 3, true},
      {"intensity against grey", intensity, greyImage, 0, true},
      {"grey against intensity", greyImage, intensity, 0, true},
      {"intensity against a grey with one colour off", intensity, greyDiffering, 2, false},
      {"same texture", a, onA, 0, true},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelImage_areEqualWithinTolerance(c.x, c.y, c.tolerance), c.equal) << c.label;
  EXPECT_TRUE(ZelImage_areEqual(a, same));

  for (ZelImage i : {a, same, differing, intensity, greyImage, greyDiffering, onA}) ZelRelease(i);
}

TEST_F(ZelImageGl, IsEmptyWhenEveryPixelIsTransparent) {
  const uint8_t clear[16] = {9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0};
  uint8_t oneVisible[16];
  memcpy(oneVisible, clear, 16);
  oneVisible[15] = 1;
  const uint8_t black[12] = {};
  ZelImage transparent = imageFromBytes(clear, 16, GL_BGRA, 2, 2), visible = imageFromBytes(oneVisible, 16, GL_BGRA, 2, 2),
           opaque = imageFromBytes(black, 12, GL_RGB, 2, 2);
  for (ZelImage i : {transparent, visible, opaque}) ZelRetain(i);
  EXPECT_TRUE(ZelImage_isEmpty(transparent));
  EXPECT_FALSE(ZelImage_isEmpty(visible));
  EXPECT_FALSE(ZelImage_isEmpty(opaque));
  EXPECT_TRUE(ZelImage_isEmpty(nullptr));
  for (ZelImage i : {transparent, visible, opaque}) ZelRelease(i);
}

TEST_F(ZelImageGl, WrapModesRoundTripAndRectanglesOnlyClamp) {
  const uint8_t pixels[4] = {1, 2, 3, 4};
  ZelImage image = imageFromBytes(pixels, 4, GL_BGRA, 1, 1);
  ZelRetain(image);
  for (ZelImageWrapMode mode : {ZelImageWrapMode_Repeat, ZelImageWrapMode_MirroredRepeat, ZelImageWrapMode_None,
                                ZelImageWrapMode_ClampEdge}) {
    ZelImage_setWrapMode(image, mode);
    EXPECT_EQ(ZelImage_getWrapMode(image), mode);
  }
  ZelImage_setWrapMode(image, static_cast<ZelImageWrapMode>(9));
  EXPECT_EQ(ZelImage_getWrapMode(image), ZelImageWrapMode_None);
  ZelRelease(image);

  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    texture = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, 4, 4, GL_BGRA,
                                   nullptr);
  });
  ZelImage rectangle = ZelImage_makeClientOwnedGlTextureRectangle(
      texture, GL_RGBA, 4, 4,
      [](ZelImage record) {
        ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, 4, 4,
                                record->glTextureName);
      },
      nullptr);
  ZelRetain(rectangle);
  {
    ZelLogCapture log;
    ZelImage_setWrapMode(rectangle, ZelImageWrapMode_Repeat);
    EXPECT_NE(log.take().find("can't use wrap mode GL_REPEAT"), std::string::npos);
  }
  EXPECT_EQ(ZelImage_getWrapMode(rectangle), ZelImageWrapMode_ClampEdge);
  ZelImage_setWrapMode(rectangle, ZelImageWrapMode_None);
  EXPECT_EQ(ZelImage_getWrapMode(rectangle), ZelImageWrapMode_None);
  ZelGlContext_perform([&](ZelGlContextRef) { EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR)); });
  ZelRelease(rectangle);
}

TEST_F(ZelImageGl, FreeingGivesThePooledTextureBack) {
  const uint8_t pixels[12] = {};
  ZelImage image = imageFromBytes(pixels, 12, GL_BGRA, 3, 1);
  size_t before = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 3, 1);
  ZelRetain(image);
  ZelImage_getBuffer(image, GL_RGBA);
  ZelRelease(image);
  EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 3, 1), before + 1);
}
