// The make-text-layer node and the layer list it feeds.

#include <gtest/gtest.h>

#include <cmath>

#include "library/ZelSceneText.h"
#include "node/zel.layer/zel.layer.make.text2.h"
#include "node/zel.list/zel.list.make.ZelLayer.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelLayer.h"
#include "type/list/ZelList_ZelLayer.h"

namespace {
class ZelMakeTextLayer : public ZelHeapCheckedTest {};

ZelFont whiteFont() {
  return ZelFont_make(ZelText_make("Avenir-Medium"), 72, false, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1,
                      1);
}

ZelLayer make(void **slot, const char *text, double rotation, double opacity,
              ZelAnchor anchor = ZelAnchor_makeCentered()) {
  ZelLayer layer = nullptr;
  zel_layer_make_text2__nodeInstanceEvent(slot, ZelText_make(text), whiteFont(), anchor, ZelPoint2d{0.25f, -0.5f},
                                          rotation, INFINITY, opacity, &layer);
  ZelRetain(layer);
  return layer;
}

TEST_F(ZelMakeTextLayer, FadesTheFontPlacesTheTextAndKeepsTheInstanceId) {
  void *a = reinterpret_cast<void *>(static_cast<uintptr_t>(zel_layer_make_text2__nodeInstanceInit()));
  void *b = reinterpret_cast<void *>(static_cast<uintptr_t>(zel_layer_make_text2__nodeInstanceInit()));
  ASSERT_NE(a, b);

  ZelLayer first = make(&a, "Full HD  1920x1080", 90, 0.5,
                        ZelAnchor_make(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Top));
  ZelLayer second = make(&a, "Other", 0, 0);
  ZelLayer third = make(&b, "", 0, 1);

  EXPECT_EQ(ZelSceneObject_getType(first), ZelSceneObjectSubType_Text);
  EXPECT_STREQ(ZelSceneObject_getText(first), "Full HD  1920x1080");
  ZelFont f = ZelSceneObject_getTextFont(first);
  EXPECT_FLOAT_EQ(f.color.a, 0.5f);
  EXPECT_FLOAT_EQ(f.color.r, 1);
  EXPECT_TRUE(ZelSceneObject_shouldTextScaleWithScene(first));
  EXPECT_TRUE(std::isinf(ZelSceneObject_getTextWrapWidth(first)));
  ZelAnchor stored = ZelSceneText_getAnchor(first);
  EXPECT_EQ(ZelAnchor_getHorizontal(stored), ZelHorizontalAlignment_Right);
  EXPECT_EQ(ZelAnchor_getVertical(stored), ZelVerticalAlignment_Top);
  ZelTransform t = ZelSceneObject_getTransform(first);
  EXPECT_FLOAT_EQ(t.eulerRotation.z, static_cast<float>(M_PI / 2));
  EXPECT_FLOAT_EQ(t.translation.x, 0.25f);
  EXPECT_FLOAT_EQ(t.translation.y, -0.5f);

  EXPECT_FLOAT_EQ(ZelSceneObject_getTextFont(second).color.a, 0);
  EXPECT_EQ(ZelLayer_getId(first), ZelLayer_getId(second));
  EXPECT_NE(ZelLayer_getId(first), ZelLayer_getId(third));
  EXPECT_EQ(ZelSceneObject_getType(third), ZelSceneObjectSubType_Text);  // an empty text is still a layer

  ZelRelease(first);
  ZelRelease(second);
  ZelRelease(third);
}

TEST_F(ZelMakeTextLayer, MakeListKeepsAMissingLayersPlace) {
  void *slot = reinterpret_cast<void *>(static_cast<uintptr_t>(zel_layer_make_text2__nodeInstanceInit()));
  ZelLayer layer = make(&slot, "Caption", 0, 1);
  ZelList_ZelLayer list = nullptr;
  bool listEvent = false;
  zel_list_make_2_ZelLayer__nodeEvent(layer, true, nullptr, false, &list, &listEvent);
  ZelRetain(list);
  ASSERT_EQ(ZelListGetCount_ZelLayer(list), 2u);
  EXPECT_EQ(ZelListGetValue_ZelLayer(list, 1), layer);
  EXPECT_EQ(ZelListGetValue_ZelLayer(list, 2), nullptr);
  ZelRelease(list);
  ZelRelease(layer);
}
}  // namespace
