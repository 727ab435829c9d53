// A mostly transparent foreground (a caption) is blended only where it can show; the output must be the
// very pixels the whole-frame draw gives, whatever the background, the foreground's placement and scale,
// the mode and the opacity.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/ZelImageRenderer.h"
#include "library/ZelImageResize.h"
#include "node/zel.image/zel.image.blend.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelImageWrapMode.h"
#include "type/ZelShader.h"

using namespace zeltest;

namespace {
class ZelImageBlendCaption : public ZelHeapCheckedTest {};

// A pattern in both directions, as BGR or (with alpha 1) BGRA bytes.
std::vector<uint8_t> patternBytes(unsigned long w, unsigned long h, unsigned long channels) {
  std::vector<uint8_t> bytes(w * h * channels, 0xff);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      uint8_t *p = &bytes[(y * w + x) * channels];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x * 7) ^ (y * 13));
    }
  return bytes;
}

// An opaque GL_RGB frame (as a capture gives) with the pattern.
ZelImage opaqueFrame(unsigned long w, unsigned long h) {
  std::vector<uint8_t> bgr = patternBytes(w, h, 3);
  return imageFromBytes(bgr.data(), bgr.size(), GL_BGR, w, h);
}

// The same pattern as a capture stores it: an opaque GL_RGB image whose texture holds BGRA with alpha 1.
ZelImage capturedFrame(unsigned long w, unsigned long h) {
  std::vector<uint8_t> bgra = patternBytes(w, h, 4);
  Held<ZelImage> stored(imageFromBytes(bgra.data(), bgra.size(), GL_BGRA, w, h));
  return ZelImage_make(stored->glTextureName, GL_RGB, w, h);
}

// A BGRA frame with alpha varying (0 included, with colour left in some transparent pixels).
ZelImage translucentFrame(unsigned long w, unsigned long h) {
  std::vector<uint8_t> bgra(w * h * 4);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      uint8_t *p = &bgra[(y * w + x) * 4];
      uint8_t a = static_cast<uint8_t>((x * 37 + y * 11) % 256);
      p[0] = static_cast<uint8_t>(a * x / w);
      p[1] = static_cast<uint8_t>(a * y / h);
      p[2] = static_cast<uint8_t>((x + y) % 3 == 0 ? 40 : a / 2);
      p[3] = a;
    }
  return imageFromBytes(bgra.data(), bgra.size(), GL_BGRA, w, h);
}

// A frame fitted into w x h as the preset resize does it, with bars at the top and bottom: transparent
// black bars around an opaque frame (a background the blend copies as it is), or around a translucent one.
ZelImage fitted(ZelImage frame, unsigned long w, unsigned long h) {
  Held<ZelImage> held(frame);
  Held<ZelImageResize> resizer(ZelImageResize_make());
  return ZelImageResize_resize(frame, resizer, ZelSizingMode_Fit, static_cast<ZelInteger>(w),
                               static_cast<ZelInteger>(h));
}
ZelImage fittedCapturedFrame(unsigned long w, unsigned long h) { return fitted(capturedFrame(w, h / 2), w, h); }
ZelImage fittedTranslucentFrame(unsigned long w, unsigned long h) {
  return fitted(translucentFrame(w, h / 2), w, h);
}

// A luminance-alpha frame (drawn, not copied, by the partial blend).
ZelImage luminanceFrame(unsigned long w, unsigned long h) {
  std::vector<uint8_t> la(w * h * 2);
  for (unsigned long i = 0; i < w * h; ++i) {
    la[i * 2 + 1] = static_cast<uint8_t>(i * 29 % 256);
    la[i * 2] = static_cast<uint8_t>(la[i * 2 + 1] * (i % 5) / 4);
  }
  return imageFromBytes(la.data(), la.size(), GL_LUMINANCE_ALPHA, w, h);
}

// A transparent w x h foreground whose texels in [x0, x1) x [y0, y1) are a premultiplied gradient.
ZelImage caption(unsigned long w, unsigned long h, unsigned long x0, unsigned long y0, unsigned long x1,
                 unsigned long y1) {
  std::vector<uint8_t> bgra(w * h * 4, 0);
  for (unsigned long y = y0; y < y1; ++y)
    for (unsigned long x = x0; x < x1; ++x) {
      uint8_t *p = &bgra[(y * w + x) * 4];
      uint8_t a = static_cast<uint8_t>(60 + (x * 17 + y * 5) % 196);
      p[0] = a;
      p[1] = static_cast<uint8_t>(a / 2);
      p[2] = static_cast<uint8_t>(a * (x % 4) / 3);
      p[3] = a;
    }
  return imageFromBytes(bgra.data(), bgra.size(), GL_BGRA, w, h);
}

// The whole-frame draw of the blend shader, as the node did it before drawing only part of the frame.
ZelImage wholeFrameBlend(ZelImage bg, ZelImage fg, ZelBlendMode mode, double opacity, bool replace) {
  Held<ZelShader> shader(ZelShader_make("reference"));
  ZelShader_addSource(shader, 0, nullptr, nullptr, zelImageBlendFragmentSource(mode).c_str());
  ZelShader_setUniform_ZelImage(shader, "background", bg);
  ZelShader_setUniform_ZelImage(shader, "foreground", fg);
  ZelShader_setUniform_ZelReal(shader, "foregroundOpacity", opacity);
  ZelShader_setUniform_ZelBoolean(shader, "replaceOpacity", replace);
  return ZelImageRenderer_render(shader, bg->pixelsWide, bg->pixelsHigh, ZelImageColorDepth_8);
}

ZelImage nodeBlend(void **slot, ZelImage bg, ZelImage fg, ZelBlendMode mode, double opacity, bool replace) {
  ZelImage out = nullptr;
  zel_image_blend__nodeInstanceEvent(slot, bg, fg, mode, opacity, replace, &out);
  return out;
}

// Both outputs alike in format, size and every byte; the first differing pixel is reported.
void expectSameImage(ZelImage got, ZelImage want, const std::string &what) {
  ASSERT_NE(got, nullptr) << what;
  ASSERT_NE(want, nullptr) << what;
  EXPECT_EQ(got->glInternalFormat, want->glInternalFormat) << what;
  ASSERT_EQ(got->pixelsWide, want->pixelsWide) << what;
  ASSERT_EQ(got->pixelsHigh, want->pixelsHigh) << what;
  std::vector<uint8_t> a = bgraOf(got), b = bgraOf(want);
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); i += 4)
    if (memcmp(&a[i], &b[i], 4) != 0) {
      unsigned long p = i / 4;
      ADD_FAILURE() << what << ": pixel (" << p % got->pixelsWide << ", " << p / got->pixelsWide << ") is "
                    << int(a[i]) << "," << int(a[i + 1]) << "," << int(a[i + 2]) << "," << int(a[i + 3])
                    << ", the whole-frame draw gives " << int(b[i]) << "," << int(b[i + 1]) << ","
                    << int(b[i + 2]) << "," << int(b[i + 3]);
      return;
    }
}
}  // namespace

TEST_F(ZelImageBlendCaption, ThePartlyDrawnBlendEqualsTheWholeFrameDraw) {
  struct Background {
    const char *name;
    ZelImage (*make)(unsigned long, unsigned long);
  };
  struct Caption {
    const char *name;
    unsigned long w, h, x0, y0, x1, y1;
  };
  const Background backgrounds[] = {
      {"opaque", opaqueFrame},
      {"captured", capturedFrame},
      {"translucent", translucentFrame},
      {"luminance", luminanceFrame},
      {"fitted captured", fittedCapturedFrame},
      {"fitted translucent", fittedTranslucentFrame}};
  const Caption captions[] = {
      {"band, enlarged", 40, 30, 5, 10, 35, 20},   // drawn 64 x 48: each texel covers 1.6 pixels
      {"corner, enlarged", 40, 30, 0, 0, 6, 4},    // touching two edges
      {"one texel, shrunk", 150, 110, 77, 51, 78, 52},  // each pixel covers 2.3 texels
      {"one texel, enlarged", 13, 9, 6, 4, 7, 5},
      {"nothing visible", 40, 30, 0, 0, 0, 0},
  };
  struct Blend {
    ZelBlendMode mode;
    double opacity;
    bool replace;
  };
  const Blend blends[] = {{ZelBlendMode_Normal, 0.5, true},
                          {ZelBlendMode_Normal, 1, false},
                          {ZelBlendMode_Multiply, 0.8, false},
                          {ZelBlendMode_Hue, 0.7, true},
                          {ZelBlendMode_Normal, 0, true}};

  for (const Background &b : backgrounds) {
    Held<ZelImage> bg(b.make(64, 48));
    for (const Caption &c : captions) {
      Held<ZelImage> fg(caption(c.w, c.h, c.x0, c.y0, c.x1, c.y1));
      ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
      for (const Blend &blend : blends) {
        std::string what = std::string(b.name) + " background, " + c.name + ", mode " +
                           std::to_string(blend.mode) + ", opacity " + std::to_string(blend.opacity) +
                           (blend.replace ? ", replacing" : "");
        Held<ZelImage> got(nodeBlend(node.slot(), bg, fg, blend.mode, blend.opacity, blend.replace));
        Held<ZelImage> want(wholeFrameBlend(bg, fg, blend.mode, blend.opacity, blend.replace));
        expectSameImage(got, want, what);
      }
      zel_image_blend__nodeInstanceFini(node.slot());
    }
  }
}

TEST_F(ZelImageBlendCaption, ANewForegroundIsMeasuredAgain) {
  Held<ZelImage> bg(opaqueFrame(48, 32));
  Held<ZelImage> left(caption(48, 32, 2, 10, 12, 20)), right(caption(48, 32, 34, 4, 46, 12));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  for (ZelImage fg : {left.get(), right.get(), left.get()}) {
    Held<ZelImage> got(nodeBlend(node.slot(), bg, fg, ZelBlendMode_Normal, 0.5, true));
    Held<ZelImage> want(wholeFrameBlend(bg, fg, ZelBlendMode_Normal, 0.5, true));
    expectSameImage(got, want, fg == left.get() ? "left caption" : "right caption");
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageBlendCaption, AWrappingForegroundReachesTheFarEdge) {
  // Repeat wrapping brings the texels at the left edge into the pixels at the right edge.
  Held<ZelImage> bg(opaqueFrame(40, 20));
  Held<ZelImage> fg(caption(20, 10, 0, 2, 3, 8));
  ZelImage_setWrapMode(fg, ZelImageWrapMode_Repeat);
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  Held<ZelImage> got(nodeBlend(node.slot(), bg, fg, ZelBlendMode_Normal, 1, true));
  Held<ZelImage> want(wholeFrameBlend(bg, fg, ZelBlendMode_Normal, 1, true));
  std::vector<uint8_t> plain = bgraOf(bg), wrapped = bgraOf(want);
  EXPECT_NE(0, memcmp(pixelAt(plain, 40, 39, 10), pixelAt(wrapped, 40, 39, 10), 3)) << "the fixture must wrap";
  expectSameImage(got, want, "repeating caption");
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageBlendCaption, AForegroundWhoseTextureIsNotItsRecordedSizeIsDrawnWhole) {
  // A record claiming more texels than its texture has: the visible texels cannot be found from it.
  Held<ZelImage> bg(opaqueFrame(48, 32));
  Held<ZelImage> small(caption(12, 8, 8, 5, 11, 7));
  Held<ZelImage> claimed(ZelImage_make(small->glTextureName, small->glInternalFormat, 24, 16));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  Held<ZelImage> got(nodeBlend(node.slot(), bg, claimed, ZelBlendMode_Normal, 1, true));
  Held<ZelImage> want(wholeFrameBlend(bg, claimed, ZelBlendMode_Normal, 1, true));
  expectSameImage(got, want, "misrecorded caption");
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageBlendCaption, WhereNothingShowsOverACapturedFrameTheFramesTexelsAreShared) {
  Held<ZelImage> bg(capturedFrame(48, 32));
  Held<ZelImage> fg(caption(48, 32, 2, 10, 12, 20));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  Held<ZelImage> faded(nodeBlend(node.slot(), bg, fg, ZelBlendMode_Normal, 0, true));
  Held<ZelImage> shown(nodeBlend(node.slot(), bg, fg, ZelBlendMode_Normal, 0.5, true));
  ASSERT_NE(faded.get(), nullptr);
  ASSERT_NE(shown.get(), nullptr);
  EXPECT_EQ(faded->glTextureName, bg->glTextureName);
  EXPECT_NE(shown->glTextureName, bg->glTextureName);  // drawn into a texture of its own
  Held<ZelImage> want(wholeFrameBlend(bg, fg, ZelBlendMode_Normal, 0, true));
  expectSameImage(faded, want, "faded caption");
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageBlendCaption, TheSameInputsBlendedAgainShareTheLastOutputAndAnyChangeDrawsAnew) {
  Held<ZelImage> bg(opaqueFrame(48, 32));
  Held<ZelImage> fg(caption(48, 32, 2, 10, 12, 20)), otherFg(caption(48, 32, 30, 4, 40, 12));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  Held<ZelImage> first(nodeBlend(node.slot(), bg, fg, ZelBlendMode_Normal, 0.5, true));
  ASSERT_NE(first.get(), nullptr);
  // An unchanged frame arrives as another image on the same texture.
  Held<ZelImage> sameBg(ZelImage_make(bg->glTextureName, bg->glInternalFormat, 48, 32));
  Held<ZelImage> again(nodeBlend(node.slot(), sameBg, fg, ZelBlendMode_Normal, 0.5, true));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(again->glTextureName, first->glTextureName);
  Held<ZelImage> want(wholeFrameBlend(bg, fg, ZelBlendMode_Normal, 0.5, true));
  expectSameImage(again, want, "repeated blend");

  struct Change {
    const char *what;
    ZelImage fg;
    ZelBlendMode mode;
    double opacity;
    bool replace;
  };
  const Change changes[] = {{"opacity", fg, ZelBlendMode_Normal, 0.6, true},
                            {"mode", fg, ZelBlendMode_Multiply, 0.6, true},
                            {"replacing", fg, ZelBlendMode_Multiply, 0.6, false},
                            {"foreground", otherFg, ZelBlendMode_Multiply, 0.6, false}};
  for (const Change &c : changes) {
    Held<ZelImage> got(nodeBlend(node.slot(), bg, c.fg, c.mode, c.opacity, c.replace));
    ASSERT_NE(got.get(), nullptr) << c.what;
    EXPECT_NE(got->glTextureName, first->glTextureName) << c.what;
    Held<ZelImage> whole(wholeFrameBlend(bg, c.fg, c.mode, c.opacity, c.replace));
    expectSameImage(got, whole, c.what);
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}
