// Scene text (anchored quads, anchor read-back and offsets) and layers (makers, groups, anchoring and the
// bounding rectangle).

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/ZelSceneText.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelLayer.h"
#include "type/list/ZelList_ZelLayer.h"
#include "type/list/ZelList_ZelSceneObject.h"

using namespace zeltest;

namespace {
class ZelSceneTextTest : public ZelHeapCheckedTest {};
class ZelLayerTest : public ZelHeapCheckedTest {};

ZelFont whiteFont(double pointSize = 72) {
  return ZelFont_make(ZelText_make("Avenir-Medium"), pointSize, false, ZelColor{1, 1, 1, 1},
                      ZelHorizontalAlignment_Left, 1, 1);
}

ZelAnchor anchor(ZelHorizontalAlignment h, ZelVerticalAlignment v) { return ZelAnchor_make(h, v); }

std::vector<float> positionsOf(ZelSceneObject so) {
  unsigned int n = 0;
  float *p = nullptr;
  ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(so), &n, &p, nullptr, nullptr, nullptr, nullptr, nullptr);
  return std::vector<float>(p, p + n * 3);
}

TEST_F(ZelSceneTextTest, EveryAnchorShiftsTheQuadAndReadsBack) {
  const ZelHorizontalAlignment hs[] = {ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Center,
                                       ZelHorizontalAlignment_Right};
  const ZelVerticalAlignment vs[] = {ZelVerticalAlignment_Top, ZelVerticalAlignment_Center,
                                     ZelVerticalAlignment_Bottom};
  const float dx[] = {0.5f, 0, -0.5f}, dy[] = {-0.5f, 0, 0.5f};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Held<ZelSceneObject> so(ZelSceneText_make(ZelText_make("x"), whiteFont(), true, INFINITY, anchor(hs[i], vs[j])));
      ASSERT_EQ(ZelSceneObject_getType(so), ZelSceneObjectSubType_Text);
      std::vector<float> p = positionsOf(so);
      ASSERT_EQ(p.size(), 12u);
      const float base[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(p[k * 3], base[k][0] + dx[i]) << i << j << k;
        EXPECT_FLOAT_EQ(p[k * 3 + 1], base[k][1] + dy[j]) << i << j << k;
        EXPECT_FLOAT_EQ(p[k * 3 + 2], 0);
      }
      ZelAnchor back = ZelSceneText_getAnchor(so);
      EXPECT_EQ(ZelAnchor_getHorizontal(back), hs[i]);
      EXPECT_EQ(ZelAnchor_getVertical(back), vs[j]);
      unsigned int n = 0, en = 0;
      unsigned int *elements = nullptr;
      float *uv = nullptr;
      ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(so), &n, nullptr, nullptr, &uv, nullptr, &en, &elements);
      ASSERT_EQ(en, 6u);
      const unsigned int order[6] = {2, 0, 1, 1, 3, 2};
      for (int k = 0; k < 6; ++k) EXPECT_EQ(elements[k], order[k]);
      EXPECT_FLOAT_EQ(uv[6], 1);  // the last vertex samples the image's far corner
      EXPECT_FLOAT_EQ(uv[7], 1);
    }
}

TEST_F(ZelSceneTextTest, WithoutAMeshOrCenteredTheAnchorIsTheCentreAndTheOffsetZero) {
  Held<ZelSceneObject> bare(ZelSceneObject_makeText(ZelText_make("x"), whiteFont(), true, INFINITY));
  ZelAnchor a = ZelSceneText_getAnchor(bare);
  EXPECT_EQ(ZelAnchor_getHorizontal(a), ZelHorizontalAlignment_Center);
  EXPECT_EQ(ZelAnchor_getVertical(a), ZelVerticalAlignment_Center);
  Held<ZelSceneObject> centred(ZelSceneText_make(ZelText_make("Hello"), whiteFont(), true, INFINITY,
                                                 ZelAnchor_makeCentered()));
  ZelPoint2d o = ZelSceneText_getAnchorOffset(centred, 1024, 1, 0.5f, 1.0f);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  // An empty text has no layout: no offset either.
  Held<ZelSceneObject> empty(ZelSceneText_make(ZelText_make(""), whiteFont(), true, INFINITY,
                                               anchor(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top)));
  o = ZelSceneText_getAnchorOffset(empty, 1024, 1, 1, 0.3f);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
}

TEST_F(ZelSceneTextTest, OffsetsOfAQuarterTurnedLayout) {
  // 100 x 20 pixels turned a quarter, in a viewport 200 pixels wide: the corners in scene units.
  const float k = -2.f / 200;
  const ZelPoint2d corners[4] = {{0 * k, 100 * k}, {0 * k, 0 * k}, {20 * k, 0 * k}, {20 * k, 100 * k}};
  ZelPoint2d rb = zel::scenetext::offsetForCorners(anchor(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom),
                                                   corners);
  EXPECT_NEAR(rb.x, 0, 1e-6);
  EXPECT_NEAR(rb.y, -1, 1e-6);
  ZelPoint2d lt = zel::scenetext::offsetForCorners(anchor(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top),
                                                   corners);
  EXPECT_NEAR(lt.x, 0, 1e-6);
  EXPECT_NEAR(lt.y, 1, 1e-6);
}

TEST_F(ZelSceneTextTest, UnrotatedTextNeedsNoOffsetForAnyAnchor) {
  Held<ZelSceneObject> so(ZelSceneText_make(ZelText_make("Full HD"), whiteFont(), true, INFINITY,
                                            anchor(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom)));
  ZelPoint2d o = ZelSceneText_getAnchorOffset(so, 1024, 1, 1, 0);
  EXPECT_NEAR(o.x, 0, 1e-5);
  EXPECT_NEAR(o.y, 0, 1e-5);
}

TEST_F(ZelLayerTest, OvalQuadIsTwiceItsSizeAndItsBoundsAreTheOval) {
  Held<ZelLayer> oval(ZelLayer_makeOval(ZelText_make("o"), ZelColor{1, 0, 0, 1}, ZelPoint2d{0.25f, 0}, 0, 0.5, 0.25,
                                        1));
  ZelPoint3d scale = ZelSceneObject_getTransform(oval).scale;
  EXPECT_FLOAT_EQ(scale.x, 1);
  EXPECT_FLOAT_EQ(scale.y, 0.5f);
  ZelRectangle r = ZelLayer_getBoundingRectangle(oval, 1024, 768, 1);
  EXPECT_NEAR(r.size.x, 0.5, 1e-6);
  EXPECT_NEAR(r.size.y, 0.25, 1e-6);
  EXPECT_NEAR(r.center.x, 0.25, 1e-6);
  EXPECT_STREQ(ZelSceneObject_getName(oval), "o");
}

TEST_F(ZelLayerTest, GroupBoundsAreTheUnionAndAnEmptyGroupHasNone) {
  ZelLayer a = ZelLayer_makeColor(nullptr, ZelColor{1, 0, 0, 1}, ZelPoint2d{-0.5f, 0}, 0, 0.5, 0.5);
  ZelLayer b = ZelLayer_makeColor(nullptr, ZelColor{0, 1, 0, 1}, ZelPoint2d{0.5f, 0.5f}, 0, 0.5, 0.5);
  Held<ZelLayer> group(ZelLayer_makeGroup3(a, nullptr, b, ZelTransform2d_makeIdentity()));
  ZelRectangle r = ZelLayer_getBoundingRectangle(group, 1024, 768, 1);
  EXPECT_NEAR(r.center.x, 0, 1e-6);
  EXPECT_NEAR(r.center.y, 0.25, 1e-6);
  EXPECT_NEAR(r.size.x, 1.5, 1e-6);
  EXPECT_NEAR(r.size.y, 1, 1e-6);

  Held<ZelList_ZelLayer> children(ZelLayer_getChildLayers(group));
  ASSERT_EQ(ZelListGetCount_ZelLayer(children), 3u);  // the NULL member keeps its place
  EXPECT_EQ(ZelListGetValue_ZelLayer(children, 1), a);
  EXPECT_EQ(ZelListGetValue_ZelLayer(children, 2), nullptr);
  EXPECT_EQ(ZelLayer_getChildLayers(a), nullptr);

  Held<ZelList_ZelLayer> none(ZelListCreate_ZelLayer());
  Held<ZelLayer> empty(ZelLayer_makeGroup(none, ZelTransform2d_makeIdentity()));
  ZelRectangle e = ZelLayer_getBoundingRectangle(empty, 1024, 768, 1);
  EXPECT_TRUE(std::isnan(e.center.x));
  EXPECT_EQ(e.size.x, 0);
}

TEST_F(ZelLayerTest, AnchoringWrapsTheLayerInANamedGroup) {
  Held<ZelLayer> layer(ZelLayer_makeColor(ZelText_make("Box"), ZelColor{1, 0, 0, 1}, ZelPoint2d{0.2f, 0.1f}, 0, 0.5,
                                          0.25));
  EXPECT_EQ(ZelLayer_setAnchor(layer, ZelAnchor_makeCentered(), 1024, 768, 1), layer.get());

  Held<ZelLayer> group(ZelLayer_setAnchor(layer, anchor(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top), 1024,
                                          768, 1));
  ASSERT_NE(group.get(), layer.get());
  EXPECT_EQ(ZelSceneObject_getType(group), ZelSceneObjectSubType_Group);
  EXPECT_STREQ(ZelSceneObject_getName(group), "Box");
  EXPECT_STREQ(ZelSceneObject_getName(layer), "Box (Child)");
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(group)), 1u);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), 1), layer.get());
  // The layer's left-top corner lands where its centre was.
  ZelRectangle r = ZelLayer_getBoundingRectangle(group, 1024, 768, 1);
  EXPECT_NEAR(r.center.x - r.size.x / 2, 0.2, 1e-5);
  EXPECT_NEAR(r.center.y + r.size.y / 2, 0.1, 1e-5);

  // The child's name is the group's through the format, an empty name included; only no name reads alone.
  struct {
    const char *name, *child;
  } names[] = {{"", " (Child)"}, {nullptr, "(Child)"}};
  for (const auto &n : names) {
    Held<ZelLayer> plain(ZelLayer_makeColor(n.name ? ZelText_make(n.name) : nullptr, ZelColor{1, 0, 0, 1},
                                            ZelPoint2d{0, 0}, 0, 0.5, 0.25));
    Held<ZelLayer> anchored(ZelLayer_setAnchor(plain, anchor(ZelHorizontalAlignment_Right, ZelVerticalAlignment_Bottom),
                                               1024, 768, 1));
    EXPECT_STREQ(ZelSceneObject_getName(anchored), n.name);
    EXPECT_STREQ(ZelSceneObject_getName(plain), n.child) << (n.name ? "empty name" : "no name");
  }
}

TEST_F(ZelLayerTest, ShadowSitsBelowTheImageAndTurnsWithTheLayer) {
  const uint8_t white[4] = {255, 255, 255, 255};
  Held<ZelImage> image(solidImage(20, 10, white));
  for (double rotation : {0.0, 90.0}) {
    Held<ZelLayer> group(ZelLayer_makeWithShadow(ZelText_make("Pic"), image, ZelPoint2d{0, 0}, rotation, 1, 1,
                                                 ZelColor{0, 0, 0, 1}, 2, 0, 0.1));
    ASSERT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(group)), 2u);
    ZelLayer shadow = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), 1);
    ZelLayer picture = ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), 2);
    EXPECT_STREQ(ZelSceneObject_getName(picture), "Pic");
    EXPECT_EQ(ZelSceneObject_getName(shadow), nullptr);
    EXPECT_EQ(ZelSceneObject_getName(group), nullptr);
    ZelPoint3d s = ZelSceneObject_getTranslation(shadow);
    if (rotation == 0) {
      EXPECT_NEAR(s.x, 0.1, 1e-5);
      EXPECT_NEAR(s.y, 0, 1e-5);
    } else {
      EXPECT_NEAR(s.x, 0, 1e-5);
      EXPECT_NEAR(s.y, 0.1, 1e-5);
    }
    EXPECT_GT(ZelSceneObject_getTransform(shadow).scale.x, ZelSceneObject_getTransform(picture).scale.x);
  }
  EXPECT_EQ(ZelLayer_makeWithShadow(nullptr, nullptr, ZelPoint2d{0, 0}, 0, 1, 1, ZelColor{0, 0, 0, 1}, 2, 0, 0.1),
            nullptr);
}

TEST_F(ZelLayerTest, ImageMakers) {
  const uint8_t red[4] = {0, 0, 255, 255};
  Held<ZelImage> image(solidImage(40, 20, red));
  Held<ZelLayer> turned(ZelLayer_makeWithTransform(
      ZelText_make("t"), image, 1, ZelTransform2d_make(ZelPoint2d{0.5f, 0}, M_PI / 2, ZelPoint2d{0.5f, 0.5f})));
  ZelTransform t = ZelSceneObject_getTransform(turned);
  EXPECT_NEAR(t.eulerRotation.z, M_PI / 2, 1e-5);
  EXPECT_FLOAT_EQ(t.scale.x, 2 * 0.5f);  // 2 units wide before the transform's scale
  EXPECT_FLOAT_EQ(t.scale.y, 1 * 0.5f);
  EXPECT_FLOAT_EQ(t.translation.x, 0.5f);

  Held<ZelLayer> real(ZelLayer_makeRealSize(nullptr, image, ZelPoint2d{0, 0}, 1, true));
  EXPECT_TRUE(ZelSceneObject_isRealSize(real));
  EXPECT_TRUE(ZelSceneObject_shouldPreservePhysicalSize(real));
  EXPECT_EQ(ZelLayer_make(nullptr, nullptr, ZelPoint2d{0, 0}, 0, 1, 1), nullptr);
}

TEST_F(ZelLayerTest, ListAndStringForms) {
  ZelLayer layer = ZelLayer_makeColor(ZelText_make("Box"), ZelColor{1, 0, 0, 1}, ZelPoint2d{0, 0}, 0, 1, 1);
  ZelLayer_setId(layer, 42);
  Held<ZelList_ZelLayer> list(ZelListCreate_ZelLayer());
  ZelListAppendValue_ZelLayer(list, layer);
  ZelListAppendValue_ZelLayer(list, nullptr);
  char *summary = ZelList_ZelLayer_getSummary(list);
  EXPECT_NE(std::string(summary), "");
  free(summary);
  char *text = ZelLayer_getString(layer);
  Held<ZelLayer> back(ZelLayer_makeFromString(text));
  free(text);
  EXPECT_EQ(ZelLayer_getId(back), 42u);
  EXPECT_STREQ(ZelSceneObject_getName(back), "Box");
}
// A text that scales with the scene measures its width from the backing scale factor: a NaN or infinite one
// gives no width rather than an undefined one.
TEST_F(ZelLayerTest, TextBoundsWithANonFiniteScaleFactor) {
  Held<ZelSceneObject> text(ZelSceneText_make(ZelText_make("Hello"), whiteFont(), true, 0.5f,
                                              anchor(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top)));
  for (float b : {NAN, INFINITY, -INFINITY}) {
    ZelRectangle r = ZelLayer_getBoundingRectangle(text, 1024, 768, b);
    EXPECT_FALSE(r.size.x > 0 && std::isinf(r.size.x)) << b;
  }
}

// Layers nest as deep as their maker likes: 200,000 groups of groups are made and freed.
TEST_F(ZelLayerTest, DeepGroupsAreFreedByTheirLastRelease) {
  ZelLayer top = ZelLayer_makeColor(ZelText_make("leaf"), ZelColor{1, 0, 0, 1}, ZelPoint2d{0, 0}, 0, 0.5, 0.25);
  for (int i = 0; i < 200000; ++i) top = ZelLayer_makeGroup2(top, nullptr, ZelTransform2d_makeIdentity());
  Held<ZelLayer> held(top);
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(top)), 2u);
}

}  // namespace
