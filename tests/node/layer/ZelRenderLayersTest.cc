// The caption's road: the text layer the make-text-layer node makes, in the list the make-list node makes,
// rendered by the render-layers node as the composition renders its caption.

#include <gtest/gtest.h>

#include <cmath>

#include "library/ZelImageText.h"
#include "node/zel.layer/zel.layer.make.text2.h"
#include "node/zel.layer/zel.layer.render.image2.h"
#include "node/zel.list/zel.list.make.ZelLayer.h"
#include "platform/app/ZelApp.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/library/textimage/ZelTextImageTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {
class ZelRenderLayers : public TextImageTest {};

// A render-layers instance held as the composition holds it, finalised at the end.
class RenderNode : public ZelNodeInstance {
 public:
  RenderNode() : ZelNodeInstance(zel_layer_render_image2__nodeInstanceInit()) {}
  ~RenderNode() { zel_layer_render_image2__nodeInstanceFini(slot()); }
};

// The composition's caption font.
ZelFont captionFont() {
  return ZelFont_makeFromString(
      "{\"fontName\":\"Avenir-Medium\",\"pointSize\":72,\"underline\":false,\"color\":{\"r\":1,\"g\":1,\"b\":1,"
      "\"a\":1},\"alignment\":\"left\",\"characterSpacing\":1,\"lineSpacing\":1}");
}

const char *kCaption = "Full HD  1920x1080";

// [the caption layer, NULL], as MakeList4 passes it on.
ZelList_ZelLayer captionList() {
  void *id = reinterpret_cast<void *>(static_cast<uintptr_t>(zel_layer_make_text2__nodeInstanceInit()));
  ZelLayer layer = nullptr;
  zel_layer_make_text2__nodeInstanceEvent(&id, ZelText_make(kCaption), captionFont(),
                                          ZelAnchor_makeFromString("{\"horizontalAlignment\":\"center\","
                                                                   "\"verticalAlignment\":\"center\"}"),
                                          ZelPoint2d{0, 0}, 0, INFINITY, 1.0, &layer);
  ZelList_ZelLayer list = nullptr;
  bool event = false;
  zel_list_make_2_ZelLayer__nodeEvent(layer, true, nullptr, false, &list, &event);
  return list;
}

ZelImage renderLayers(ZelNodeInstance &node, ZelList_ZelLayer list, ZelInteger w, ZelInteger h) {
  ZelImage image = nullptr;
  zel_layer_render_image2__nodeInstanceEvent(node.slot(), list, w, h, ZelImageColorDepth_8, ZelMultisample_4, &image);
  return image;
}

// Checks that the render is the text image, centred as a pixel-aligned billboard, on transparent black.
void expectCentredText(ZelImage render, ZelImage text) {
  const unsigned long W = render->pixelsWide, H = render->pixelsHigh, w = text->pixelsWide, h = text->pixelsHigh;
  ASSERT_LT(w, W);
  ASSERT_LT(h, H);
  const unsigned long x0 = W / 2 - w / 2, y0 = H / 2 - (h + 1) / 2;  // bottom row first
  std::vector<uint8_t> out = bgraOf(render), in = bgraOf(text);
  size_t ink = 0;
  for (size_t i = 3; i < in.size(); i += 4) ink += in[i] > 128;
  ASSERT_GT(ink, 200u) << "the text image has ink";
  int worst = 0;
  unsigned long outside = 0;
  for (unsigned long y = 0; y < H; ++y)
    for (unsigned long x = 0; x < W; ++x) {
      const uint8_t *p = pixelAt(out, W, x, y);
      if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) {
        const uint8_t *q = pixelAt(in, w, x - x0, y - y0);
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(q[c])));
      } else
        outside += p[0] | p[1] | p[2] | p[3] ? 1 : 0;
    }
  EXPECT_EQ(outside, 0u) << "pixels set outside the text's block";
  EXPECT_LE(worst, 1) << "largest channel difference inside the block";
}

TEST_F(ZelRenderLayers, TheCaptionIsTheTextImageCentred) {
  ASSERT_EQ(ZelGraphicsWindowDefaultWidth, 1024) << "the caption's point size is the font's at 1024 pixels";
  RenderNode node;
  Held<ZelList_ZelLayer> list(captionList());
  Held<ZelText> caption(ZelText_make(kCaption));
  ZelFont font = captionFont();
  Held<ZelText> fontName(font.fontName);
  Held<ZelImage> text(ZelImage_makeText(caption, font, 1, 1, 0, INFINITY, nullptr));
  ASSERT_NE(text.get(), nullptr);

  Held<ZelImage> image(renderLayers(node, list, 1024, 768));
  ASSERT_NE(image.get(), nullptr);
  EXPECT_EQ(image->pixelsWide, 1024u);
  EXPECT_EQ(image->pixelsHigh, 768u);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGBA));
  expectCentredText(image, text);

  // A second render at another size is recomputed for it: the text shrinks with the viewport and stays centred.
  Held<ZelImage> small(renderLayers(node, list, 640, 480));
  ASSERT_NE(small.get(), nullptr);
  EXPECT_EQ(small->pixelsWide, 640u);
  ZelFont smaller = font;
  smaller.pointSize *= 640.0 / 1024;
  Held<ZelImage> smallText(ZelImage_makeText(caption, smaller, 1, 1, 0, INFINITY, nullptr));
  expectCentredText(small, smallText);
}

TEST_F(ZelRenderLayers, NoLayersGiveATransparentImage) {
  RenderNode node;
  Held<ZelList_ZelLayer> empty(ZelListCreate_ZelLayer());
  ZelList_ZelLayer nulls = nullptr;
  bool event = false;
  zel_list_make_2_ZelLayer__nodeEvent(nullptr, false, nullptr, false, &nulls, &event);
  Held<ZelList_ZelLayer> twoNulls(nulls);
  for (ZelList_ZelLayer list : {empty.get(), twoNulls.get(), static_cast<ZelList_ZelLayer>(nullptr)}) {
    Held<ZelImage> image(renderLayers(node, list, 320, 200));
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(image->pixelsWide, 320u);
    EXPECT_EQ(image->pixelsHigh, 200u);
    for (uint8_t b : bgraOf(image)) ASSERT_EQ(b, 0);
  }
}

TEST_F(ZelRenderLayers, BadSizesGiveNoImage) {
  RenderNode node;
  Held<ZelList_ZelLayer> list(captionList());
  for (ZelInteger w : {0LL, -5LL, -4294966272LL, 100000LL}) {
    ZelLogCapture log;
    EXPECT_EQ(renderLayers(node, list, w, 768), nullptr) << w;
    EXPECT_NE(log.take().find("Error: Can't render a"), std::string::npos) << w;
  }
  Held<ZelImage> fine(renderLayers(node, list, 64, 48));  // and the node still renders
  EXPECT_NE(fine.get(), nullptr);
}
}  // namespace
