#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "library/ZelImageResize.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {
class ZelImageResizeGl : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    resizer = ZelImageResize_make();
    ZelRetain(resizer);
  }
  void TearDown() override {
    ZelRelease(resizer);
    ZelHeapCheckedTest::TearDown();
  }
  ZelImageResize resizer = nullptr;

  // The texture's scale and offset uniforms after a resize.
  ZelPoint2d uniform(ZelShader shader, const char *name) {
    for (uint32_t i = 0; i < shader->uniformCount; ++i)
      if (strcmp(shader->uniforms[i].name, name) == 0) return shader->uniforms[i].value.point2d;
    return {-99, -99};
  }
};

// Columns of four colours, each a quarter of the width.
ZelImage quarters(unsigned long w, unsigned long h) {
  const uint8_t colours[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
  std::vector<uint8_t> bytes(w * h * 4);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) memcpy(&bytes[(y * w + x) * 4], colours[x * 4 / w], 4);
  return imageFromBytes(bytes.data(), bytes.size(), GL_BGRA, w, h);
}
}  // namespace

TEST_F(ZelImageResizeGl, FitLetterboxesWithTransparentBarsEvenFromAnOpaqueFrame) {
  // A 16:10 frame into 16:9: 96-pixel bars left and right.
  Held<ZelImage> frame(solidOpaqueImage(1440, 900, 200, 100, 50));
  Held<ZelImage> out(ZelImageResize_resize(frame, resizer, ZelSizingMode_Fit, 1920, 1080));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(out->pixelsWide, 1920u);
  EXPECT_EQ(out->pixelsHigh, 1080u);
  EXPECT_EQ(out->glInternalFormat, static_cast<uint32_t>(GL_RGBA));
  std::vector<uint8_t> px = bgraOf(out);
  for (unsigned long y : {0ul, 540ul, 1079ul}) {
    for (unsigned long x : {0ul, 95ul, 1824ul, 1919ul}) {
      const uint8_t *p = pixelAt(px, 1920, x, y);
      EXPECT_EQ(p[3], 0) << x << "," << y;
      EXPECT_EQ(p[2], 0) << x << "," << y;
    }
    for (unsigned long x : {96ul, 960ul, 1823ul}) {
      const uint8_t *p = pixelAt(px, 1920, x, y);
      EXPECT_EQ(p[3], 255) << x << "," << y;
      EXPECT_EQ(p[2], 200) << x << "," << y;
      EXPECT_EQ(p[1], 100) << x << "," << y;
      EXPECT_EQ(p[0], 50) << x << "," << y;
    }
  }
}

TEST_F(ZelImageResizeGl, OnlyAnOpaqueFrameFittedWithBarsIsMarkedClearWhereTransparent) {
  // The blend copies a marked background as it is, so the mark must never reach a texture whose
  // transparent texels may hold colour.
  Held<ZelImage> opaque(solidOpaqueImage(64, 40, 200, 100, 50));
  Held<ZelImage> translucent(quarters(64, 40));
  struct Case {
    ZelImage frame;
    ZelSizingMode mode;
    ZelInteger width, height;
    bool marked;
  } cases[] = {
      {opaque, ZelSizingMode_Fit, 64, 64, true},
      {opaque, ZelSizingMode_Fit, 128, 80, false},  // no bars
      {opaque, ZelSizingMode_Stretch, 64, 64, false},
      {translucent, ZelSizingMode_Fit, 64, 64, false},
  };
  for (const Case &c : cases) {
    Held<ZelImageResize> own(ZelImageResize_make());
    Held<ZelImage> out(ZelImageResize_resize(c.frame, own, c.mode, c.width, c.height));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(ZelGlTexture_isClearWhereTransparent(out->glTextureName), c.marked)
        << c.mode << " " << c.width << "x" << c.height;
  }
}

TEST_F(ZelImageResizeGl, FitAndFillScaleAndOffset) {
  struct Case {
    ZelSizingMode mode;
    ZelInteger w, h;
    ZelPoint2d scale, offset;
  };
  const Case cases[] = {
      {ZelSizingMode_Fit, 1280, 720, {1, 1}, {0, 0}},
      {ZelSizingMode_Fit, 1000, 1000, {1, 1.7777778f}, {0, 0.21875f}},
      {ZelSizingMode_Fill, 1000, 1000, {0.5625f, 1}, {-0.3888889f, 0}},
      {ZelSizingMode_Stretch, 1000, 1000, {1, 1}, {0, 0}},
  };
  Held<ZelImage> frame(solidOpaqueImage(1920, 1080, 1, 2, 3));
  for (const Case &c : cases) {
    Held<ZelImage> out(ZelImageResize_resize(frame, resizer, c.mode, c.w, c.h));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(out->pixelsWide, static_cast<uint64_t>(c.w));
    if (c.scale.x == 1 && c.scale.y == 1) {
      // Over the whole output: the shader without scale and offset, every pixel the frame's.
      std::vector<uint8_t> px = bgraOf(out);
      ASSERT_EQ(px.size(), static_cast<size_t>(c.w * c.h * 4));
      for (unsigned long x : {0ul, static_cast<unsigned long>(c.w) - 1})
        EXPECT_TRUE(px[x * 4] == 3 && px[x * 4 + 1] == 2 && px[x * 4 + 2] == 1 && px[x * 4 + 3] == 255)
            << c.mode << " " << c.w << " at " << x;
      continue;
    }
    ZelPoint2d scale = uniform(resizer->shader, "scale"), offset = uniform(resizer->shader, "offset");
    EXPECT_NEAR(scale.x, c.scale.x, 1e-5) << c.mode << " " << c.w;
    EXPECT_NEAR(scale.y, c.scale.y, 1e-5) << c.mode << " " << c.w;
    EXPECT_NEAR(offset.x, c.offset.x, 1e-5) << c.mode << " " << c.w;
    EXPECT_NEAR(offset.y, c.offset.y, 1e-5) << c.mode << " " << c.w;
  }
}

TEST_F(ZelImageResizeGl, FillCropsTheSidesAndStretchKeepsThemAll) {
  // Four 10-column quarters: filling 20 x 20 keeps the middle two, stretching keeps all four.
  Held<ZelImage> image(quarters(40, 10));
  Held<ZelImage> filled(ZelImageResize_resize(image, resizer, ZelSizingMode_Fill, 20, 20));
  std::vector<uint8_t> f = bgraOf(filled);
  EXPECT_EQ(pixelAt(f, 20, 2, 10)[1], 255);   // green
  EXPECT_EQ(pixelAt(f, 20, 2, 10)[0], 0);
  EXPECT_EQ(pixelAt(f, 20, 17, 10)[0], 255);  // blue
  EXPECT_EQ(pixelAt(f, 20, 17, 10)[1], 0);
  EXPECT_EQ(pixelAt(f, 20, 17, 0)[3], 255);   // no bars

  Held<ZelImage> stretched(ZelImageResize_resize(image, resizer, ZelSizingMode_Stretch, 8, 3));
  std::vector<uint8_t> s = bgraOf(stretched);
  EXPECT_EQ(pixelAt(s, 8, 0, 1)[2], 255);  // red
  EXPECT_EQ(pixelAt(s, 8, 7, 1)[0], 255);  // white
  EXPECT_EQ(pixelAt(s, 8, 7, 1)[1], 255);
}

TEST_F(ZelImageResizeGl, ProportionalShrinksButNeverEnlarges) {
  struct Case {
    ZelInteger w, h;
    uint64_t outW, outH;
  };
  const Case cases[] = {{3840, 3840, 1920, 1080}, {960, 100, 177, 100}, {960, 3840, 960, 540}};
  Held<ZelImage> frame(solidOpaqueImage(1920, 1080, 9, 9, 9));
  for (const Case &c : cases) {
    Held<ZelImage> out(ZelImageResize_resize(frame, resizer, ZelSizingMode_Proportional, c.w, c.h));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_NE(out.get(), frame.get());
    EXPECT_EQ(out->pixelsWide, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(out->pixelsHigh, c.outH) << c.w << "x" << c.h;
    EXPECT_EQ(bgraOf(out)[0], 9);
  }
  // A width that cuts the height to 0 beside a negative height divides by 0: no size, no image.
  for (ZelInteger h : {-1, -5})
    EXPECT_EQ(ZelImageResize_resize(frame, resizer, ZelSizingMode_Proportional, 1, h), nullptr) << h;
}

TEST_F(ZelImageResizeGl, RectangleImagesUseTheirOwnShader) {
  Held<ZelImage> image(quarters(40, 10));
  Held<ZelImage> rect(ZelImage_makeGlTextureRectangleCopy(image));
  ASSERT_NE(rect.get(), nullptr);
  ASSERT_EQ(rect->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  Held<ZelImage> fromRect(ZelImageResize_resize(rect, resizer, ZelSizingMode_Fill, 20, 20));
  Held<ZelImage> from2d(ZelImageResize_resize(image, resizer, ZelSizingMode_Fill, 20, 20));
  EXPECT_TRUE(ZelImage_areEqualWithinTolerance(fromRect, from2d, 1));
  EXPECT_EQ(uniform(resizer->shaderRect, "textureSize").x, 40.f);
}

TEST_F(ZelImageResizeGl, RefusesWhatItCannotResize) {
  EXPECT_EQ(ZelImageResize_resize(nullptr, resizer, ZelSizingMode_Fit, 10, 10), nullptr);
  Held<ZelImage> image(quarters(4, 4));
  Held<ZelImage> odd(ZelImage_make_internal(image->glTextureName, GL_RGBA, 4, 4, nullptr, nullptr));
  odd->glTextureTarget = GL_TEXTURE_3D;
  ZelLogCapture log;
  EXPECT_EQ(ZelImageResize_resize(odd, resizer, ZelSizingMode_Fit, 10, 10), nullptr);
  EXPECT_NE(log.take().find("Error: Unknown texture target GL_TEXTURE_3D."), std::string::npos);
  odd->glTextureTarget = GL_TEXTURE_2D;
}

TEST_F(ZelImageResizeGl, TheSameTexelsResizedTheSameWayAgainShareTheLastOutput) {
  Held<ZelImage> frame(quarters(40, 10));
  Held<ZelImage> first(ZelImageResize_resize(frame, resizer, ZelSizingMode_Stretch, 20, 20));
  ASSERT_NE(first.get(), nullptr);
  const std::vector<uint8_t> want = bgraOf(first);
  // Another image on the same texture (as an unchanged captured frame is): the same output texture.
  Held<ZelImage> unchanged(ZelImage_make(frame->glTextureName, frame->glInternalFormat, 40, 10));
  Held<ZelImage> again(ZelImageResize_resize(unchanged, resizer, ZelSizingMode_Stretch, 20, 20));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(again->glTextureName, first->glTextureName);
  EXPECT_EQ(again->glInternalFormat, first->glInternalFormat);
  EXPECT_EQ(bgraOf(again), want);

  // Anything else is drawn anew: other texels, another size or mode.
  Held<ZelImage> copy(quarters(40, 10));
  struct Case {
    ZelImage image;
    ZelSizingMode mode;
    ZelInteger w, h;
  };
  for (const Case &c : {Case{copy, ZelSizingMode_Stretch, 20, 20}, Case{frame, ZelSizingMode_Stretch, 20, 21},
                        Case{frame, ZelSizingMode_Fill, 20, 20}}) {
    Held<ZelImage> out(ZelImageResize_resize(c.image, resizer, c.mode, c.w, c.h));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_NE(out->glTextureName, first->glTextureName) << c.mode << " " << c.w << "x" << c.h;
  }
}

TEST_F(ZelImageResizeGl, AnOpaqueOutputReadsAsRgbWhateverItIsStoredAs) {
  Held<ZelImage> frame(solidOpaqueImage(64, 36, 200, 100, 50));
  Held<ZelImage> out(ZelImageResize_resize(frame, resizer, ZelSizingMode_Stretch, 128, 72));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(out->glInternalFormat, static_cast<uint32_t>(GL_RGB));
  std::vector<uint8_t> px = bgraOf(out);
  ASSERT_EQ(px.size(), 128u * 72 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i + 3], 255) << i / 4;
    ASSERT_EQ(px[i + 2], 200) << i / 4;
  }
}

// An image drawn over the whole output is drawn into a pooled texture without clearing it first: every
// pixel, alpha too, must come from the image and none from the texture's last holder.
TEST_F(ZelImageResizeGl, AnImageOverTheWholeOutputLeavesNothingOfThePooledTexture) {
  const uint8_t white[4] = {255, 255, 255, 255}, faint[4] = {10, 20, 30, 128};
  // The last round with blending left on by another drawer, keeping what is drawn onto: the output is
  // cleared first, as any other draw's is, and nothing of the texture's last holder shows.
  for (int round = 0; round < 3; ++round) {
    const bool blending = round == 2;
    if (blending)
      ZelGlContext_perform([](ZelGlContextRef) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_ONE);
      });
    {
      ZelImageResize other = ZelImageResize_make();
      ZelRetain(other);
      Held<ZelImage> before(solidImage(64, 36, white));
      Held<ZelImage> left(ZelImageResize_resize(before, other, ZelSizingMode_Stretch, 32, 18));
      ASSERT_NE(left.get(), nullptr);
      ZelRelease(other);
    }
    Held<ZelImage> image(round != 1 ? solidImage(64, 36, faint) : solidOpaqueImage(64, 36, 200, 100, 50));
    Held<ZelImage> out(ZelImageResize_resize(image, resizer, ZelSizingMode_Fit, 32, 18));
    if (blending)  // back to the context's own blend
      ZelGlContext_perform([](ZelGlContextRef) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); });
    ASSERT_NE(out.get(), nullptr);
    std::vector<uint8_t> px = bgraOf(out);
    ASSERT_EQ(px.size(), 32u * 18 * 4);
    const uint8_t opaque[4] = {50, 100, 200, 255}, cleared[4] = {0, 0, 0, 0};
    const uint8_t *want = round == 0 ? faint : round == 1 ? opaque : cleared;
    for (size_t i = 0; i < px.size(); i += 4)
      ASSERT_TRUE(std::equal(want, want + 4, &px[i])) << "round " << round << ", pixel " << i / 4 << ": "
                                                       << int(px[i]) << "," << int(px[i + 1]) << ","
                                                       << int(px[i + 2]) << "," << int(px[i + 3]);
  }
}

namespace {

// Gradients across and up with an 8-pixel checkerboard in red: a sample taken a fraction of a texel off
// shows. Opaque as GL_RGB, or premultiplied with alpha falling across.
ZelImage pattern(unsigned long w, unsigned long h, bool opaque) {
  const int channels = opaque ? 3 : 4;
  std::vector<uint8_t> bytes(w * h * size_t(channels));
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      uint8_t *p = &bytes[(y * w + x) * size_t(channels)];
      const int a = opaque ? 255 : int(255 - x * 127 / w);
      p[0] = uint8_t(int(x * 255 / w) * a / 255);
      p[1] = uint8_t(int(y * 255 / h) * a / 255);
      p[2] = uint8_t(((x / 8 + y / 8) & 1) * a);
      if (!opaque) p[3] = uint8_t(a);
    }
  return imageFromBytes(bytes.data(), bytes.size(), opaque ? GL_BGR : GL_BGRA, w, h);
}

}  // namespace

// The plain draw beside the general shader, on every sizing mode, bars and no bars, opaque and not, with
// the context's own blend left on: the same format, the bars exact, alpha exact where the image is
// opaque, and no channel off by more than GL's own sampling gives.
TEST_F(ZelImageResizeGl, ThePlainDrawGivesTheShadersPixels) {
  struct Case {
    unsigned long w, h;
    bool opaque;
    ZelSizingMode mode;
    ZelInteger width, height;
  } cases[] = {
      {1920, 1080, true, ZelSizingMode_Fit, 3840, 2160},   // covering, enlarged
      {1920, 1080, true, ZelSizingMode_Fit, 4096, 2160},   // bars left and right
      {1920, 1080, true, ZelSizingMode_Fit, 1000, 1000},   // bars of a fraction of a pixel more than 218
      {1440, 900, false, ZelSizingMode_Fit, 1920, 1080},   // bars, an image with alpha
      {1920, 1080, true, ZelSizingMode_Fit, 1280, 721},    // edges on pixel centres: the general shader
      {1920, 1080, true, ZelSizingMode_Fill, 1000, 1000},  // cropped
      {640, 480, false, ZelSizingMode_Fill, 333, 500},
      {1920, 1080, false, ZelSizingMode_Stretch, 1280, 720},
      {1920, 1080, true, ZelSizingMode_Proportional, 1000, 1000},
      {101, 37, true, ZelSizingMode_Fit, 64, 64},
  };
  ZelGlContext_perform([](ZelGlContextRef) {  // the context's own, as between frames
    ASSERT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    ASSERT_EQ(source, GL_ONE);
  });
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.opaque ? " opaque" : " alpha") + " mode " +
                 std::to_string(c.mode) + " into " + std::to_string(c.width) + "x" + std::to_string(c.height));
    Held<ZelImage> image(pattern(c.w, c.h, c.opaque));
    std::vector<uint8_t> want, got;
    uint32_t wantFormat = 0, gotFormat = 0;
    unsigned long w = 0, h = 0;
    for (bool plain : {false, true}) {
      ZelImageResize_setPlainDraws(plain);
      Held<ZelImageResize> own(ZelImageResize_make());
      Held<ZelImage> out(ZelImageResize_resize(image, own, c.mode, c.width, c.height));
      ASSERT_NE(out.get(), nullptr);
      (plain ? got : want) = bgraOf(out);
      (plain ? gotFormat : wantFormat) = out->glInternalFormat;
      w = out->pixelsWide, h = out->pixelsHigh;
    }
    ZelImageResize_setPlainDraws(true);
    EXPECT_EQ(gotFormat, wantFormat);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), size_t(w * h * 4));
    // Where the general shader drew a bar, the plain draw has one too: transparent black, exactly.
    int worst = 0;
    long barsOff = 0, alphaOff = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      const bool bar = want[i + 3] == 0;  // the pattern's alpha is never below one half
      if (bar) {
        barsOff += !(got[i] == 0 && got[i + 1] == 0 && got[i + 2] == 0 && got[i + 3] == 0);
        continue;
      }
      if (c.opaque) alphaOff += got[i + 3] != 255 || want[i + 3] != 255;
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(got[i + size_t(k)]) - int(want[i + size_t(k)])));
    }
    EXPECT_EQ(barsOff, 0);
    EXPECT_EQ(alphaOff, 0);
    EXPECT_LE(worst, 3);
  }
}

// A size no image can have is asked for on every frame while a port holds it: it is logged once, until
// another size has worked.
TEST_F(ZelImageResizeGl, LogsASizeItCannotMakeOnceNotOnEveryFrame) {
  Held<ZelImage> frame(solidOpaqueImage(64, 40, 200, 100, 50));
  ZelLogCapture log;
  for (ZelInteger width : {65535ll, 999999999999ll}) {
    for (int frameCount = 0; frameCount < 3; ++frameCount)
      EXPECT_EQ(ZelImageResize_resize(frame, resizer, ZelSizingMode_Fit, width, 1080), nullptr);
    std::string lines = log.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n') + !lines.empty(), 1) << lines;
    EXPECT_NE(lines.find("Can't resize an image to " + std::to_string(width) + "x1080"), std::string::npos) << lines;
  }
  Held<ZelImage> out(ZelImageResize_resize(frame, resizer, ZelSizingMode_Fit, 32, 20));
  EXPECT_NE(out.get(), nullptr);
  EXPECT_EQ(ZelImageResize_resize(frame, resizer, ZelSizingMode_Fit, 65535, 1080), nullptr);
  EXPECT_NE(log.take().find("65535x1080"), std::string::npos);
}
