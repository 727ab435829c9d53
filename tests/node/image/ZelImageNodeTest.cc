#include <gtest/gtest.h>

#include <cmath>

#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "library/ZelImageRenderer.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/node/image/ZelBlendReference.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelShader.h"

using namespace zeltest;

namespace {
class ZelImageNodeGl : public ZelHeapCheckedTest {};

// Background and foreground pixels (BGRA, premultiplied): opaque and half-transparent, with channels at
// 0 and 255 where the modes divide.
const uint8_t kBackground[5][4] = {
    {230, 153, 51, 255}, {90, 40, 200, 255}, {120, 240, 10, 255}, {60, 30, 90, 128}, {0, 0, 0, 255}};
const uint8_t kForeground[5][4] = {
    {20, 60, 180, 255}, {150, 220, 30, 255}, {100, 0, 255, 255}, {20, 100, 40, 160}, {255, 255, 255, 255}};

ZelImage row(const uint8_t (&pixels)[5][4]) { return imageFromBytes(pixels, sizeof pixels, GL_BGRA, 5, 1); }

blend::Rgba toRgba(const uint8_t *bgra) { return {bgra[2] / 255., bgra[1] / 255., bgra[0] / 255., bgra[3] / 255.}; }

ZelImage blendOnce(void **slot, ZelImage bg, ZelImage fg, ZelBlendMode mode, double opacity, bool replace) {
  ZelImage out = nullptr;
  zel_image_blend__nodeInstanceEvent(slot, bg, fg, mode, opacity, replace, &out);
  return out;
}
}  // namespace

TEST_F(ZelImageNodeGl, EveryBlendModeMatchesTheReference) {
  Held<ZelImage> bg(row(kBackground)), fg(row(kForeground));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  struct Run {
    double opacity;
    bool replace;
  };
  for (int mode = 0; mode <= ZelBlendMode_Power; ++mode) {
    for (Run run : {Run{0.8, false}, Run{1.0, true}}) {
      Held<ZelImage> out(blendOnce(node.slot(), bg, fg, static_cast<ZelBlendMode>(mode), run.opacity, run.replace));
      ASSERT_NE(out.get(), nullptr) << mode;
      std::vector<uint8_t> px = bgraOf(out);
      ASSERT_EQ(px.size(), 20u);
      for (int x = 0; x < 5; ++x) {
        blend::Rgba want = blend::blendPixel(mode, toRgba(kBackground[x]), toRgba(kForeground[x]), run.opacity,
                                             run.replace);
        const double expected[4] = {want.b, want.g, want.r, want.a};
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(px[x * 4 + k], expected[k] * 255, 2.5)
              << "mode " << mode << " pixel " << x << " channel " << k << " opacity " << run.opacity;
      }
    }
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, ColorDodgeOfAFullForegroundIsWhiteNotADivisionByZero) {
  // A white foreground at full opacity makes the denominator 0 for every channel.
  const uint8_t black[4] = {0, 0, 0, 255}, grey[4] = {100, 100, 100, 255}, white[4] = {255, 255, 255, 255};
  Held<ZelImage> fg(solidImage(2, 2, white));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  for (const uint8_t *b : {black, grey}) {
    Held<ZelImage> bg(solidImage(2, 2, b));
    Held<ZelImage> out(blendOnce(node.slot(), bg, fg, ZelBlendMode_ColorDodge, 1, false));
    std::vector<uint8_t> px = bgraOf(out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(px[k], 255) << "background " << int(b[0]) << " channel " << k;
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, OpacityZeroLeavesTheBackgroundExactly) {
  Held<ZelImage> bg(row(kBackground)), fg(row(kForeground));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  for (ZelBlendMode mode : {ZelBlendMode_Normal, ZelBlendMode_Multiply, ZelBlendMode_Hue, ZelBlendMode_ColorDodge}) {
    for (bool replace : {false, true}) {
      Held<ZelImage> out(blendOnce(node.slot(), bg, fg, mode, 0, replace));
      std::vector<uint8_t> px = bgraOf(out);
      ASSERT_EQ(px.size(), 20u);
      EXPECT_EQ(0, memcmp(px.data(), kBackground, 20)) << "mode " << mode << " replace " << replace;
    }
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, MissingImagesAndTheOpacityRule) {
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  EXPECT_EQ(blendOnce(node.slot(), nullptr, nullptr, ZelBlendMode_Normal, 1, false), nullptr);
  EXPECT_EQ(static_cast<ZelShader *>(*node.slot())[0], nullptr);  // no shader made

  const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255};
  Held<ZelImage> fg(solidImage(3, 2, red));
  {
    // Only a foreground: its size; transparent without replacing, the foreground times opacity with.
    Held<ZelImage> kept(blendOnce(node.slot(), nullptr, fg, ZelBlendMode_Normal, 0.5, false));
    EXPECT_EQ(kept->pixelsWide, 3u);
    EXPECT_EQ(kept->pixelsHigh, 2u);
    EXPECT_TRUE(ZelImage_isEmpty(kept));
    Held<ZelImage> replaced(blendOnce(node.slot(), nullptr, fg, ZelBlendMode_Normal, 0.5, true));
    std::vector<uint8_t> px = bgraOf(replaced);
    EXPECT_NEAR(px[2], 128, 1);
    EXPECT_NEAR(px[3], 128, 1);
    EXPECT_EQ(px[0], 0);
  }
  {
    // Normal at half opacity over an opaque background: half and half, alpha 1; the size is the background's.
    Held<ZelImage> bg(solidImage(4, 4, blue));
    Held<ZelImage> out(blendOnce(node.slot(), bg, fg, ZelBlendMode_Normal, 0.5, false));
    EXPECT_EQ(out->pixelsWide, 4u);
    std::vector<uint8_t> px = bgraOf(out);
    EXPECT_NEAR(px[0], 128, 1);
    EXPECT_NEAR(px[2], 128, 1);
    EXPECT_EQ(px[3], 255);
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, TheShaderIsRebuiltOnlyWhenTheModeChanges) {
  const uint8_t grey[4] = {128, 128, 128, 255};
  Held<ZelImage> bg(solidImage(2, 2, grey));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  auto shader = [&] { return static_cast<ZelShader *>(*node.slot())[0]; };
  ZelRelease(blendOnce(node.slot(), bg, bg, ZelBlendMode_Screen, 1, false));
  ZelShader first = shader();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "Screen — 1-(1-b)•(1-f)");
  ZelRelease(blendOnce(node.slot(), bg, bg, ZelBlendMode_Screen, 1, false));
  EXPECT_EQ(shader(), first);  // still alive: the node holds it
  // The old shader is freed here, so only its successor's name can be compared.
  ZelRelease(blendOnce(node.slot(), bg, bg, ZelBlendMode_Multiply, 1, false));
  EXPECT_STREQ(shader()->name, "Multiply — b•f");
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, ModesOutsideTheRangeBlendAsNormal) {
  Held<ZelImage> bg(row(kBackground)), fg(row(kForeground));
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  Held<ZelImage> normal(blendOnce(node.slot(), bg, fg, ZelBlendMode_Normal, 0.8, false));
  const std::vector<uint8_t> want = bgraOf(normal);
  // Switching between them and real modes must leave no shader behind (the heap check).
  const int modes[] = {-1, ZelBlendMode_Multiply, -7, ZelBlendMode_Power + 1, ZelBlendMode_Screen, 1000, -1};
  for (int mode : modes) {
    Held<ZelImage> out(blendOnce(node.slot(), bg, fg, static_cast<ZelBlendMode>(mode), 0.8, false));
    ASSERT_NE(out.get(), nullptr) << mode;
    if (mode >= 0 && mode <= ZelBlendMode_Power) continue;
    EXPECT_EQ(bgraOf(out), want) << mode;
    EXPECT_STREQ(static_cast<ZelShader *>(*node.slot())[0]->name, "Normal — Alpha") << mode;
  }
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, TheOutputTakesTheDeeperDepth) {
  const uint8_t grey[4] = {128, 128, 128, 255};
  Held<ZelImage> shallow(solidImage(2, 2, grey));
  Held<ZelShader> toHalf(ZelShader_makeUnlitAlphaPassthruImageShader(shallow, false));
  Held<ZelImage> halfFloat(ZelImageRenderer_render(toHalf, 2, 2, ZelImageColorDepth_16));
  ASSERT_EQ(ZelImage_getColorDepth(halfFloat), ZelImageColorDepth_16);
  ZelNodeInstance node(zel_image_blend__nodeInstanceInit());
  Held<ZelImage> a(blendOnce(node.slot(), shallow, halfFloat, ZelBlendMode_Normal, 1, false));
  Held<ZelImage> b(blendOnce(node.slot(), halfFloat, nullptr, ZelBlendMode_Normal, 1, false));
  Held<ZelImage> c(blendOnce(node.slot(), shallow, shallow, ZelBlendMode_Normal, 1, false));
  EXPECT_EQ(ZelImage_getColorDepth(a), ZelImageColorDepth_16);
  EXPECT_EQ(ZelImage_getColorDepth(b), ZelImageColorDepth_16);
  EXPECT_EQ(ZelImage_getColorDepth(c), ZelImageColorDepth_8);
  zel_image_blend__nodeInstanceFini(node.slot());
}

TEST_F(ZelImageNodeGl, ResizePassesNullAndSameSizedImagesThrough) {
  ZelNodeInstance node(zel_image_resize__nodeInstanceInit());
  ZelImage out = reinterpret_cast<ZelImage>(1);
  zel_image_resize__nodeInstanceEvent(node.slot(), nullptr, ZelSizingMode_Fit, 640, 480, &out);
  EXPECT_EQ(out, nullptr);

  Held<ZelImage> frame(solidOpaqueImage(640, 480, 1, 2, 3));
  zel_image_resize__nodeInstanceEvent(node.slot(), frame, ZelSizingMode_Fit, 640, 480, &out);
  EXPECT_EQ(out, frame.get());

  zel_image_resize__nodeInstanceEvent(node.slot(), frame, ZelSizingMode_Fit, 1280, 720, &out);
  ASSERT_NE(out, nullptr);
  Held<ZelImage> resized(out);
  EXPECT_EQ(resized->pixelsWide, 1280u);
  EXPECT_EQ(resized->pixelsHigh, 720u);
  zel_image_resize__nodeInstanceFini(node.slot());
}
