#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "library/ZelSceneText.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelWindowObject.h"
#include "type/ZelImage.h"
#include "type/ZelLayer.h"
#include "type/ZelRenderedLayers.h"
#include "type/list/ZelList_ZelInteraction.h"
#include "type/list/ZelList_ZelSceneObject.h"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

class Held {
 public:
  explicit Held(const void *p) : p_(p) { ZelRetain(p_); }
  ~Held() { ZelRelease(p_); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

 private:
  const void *p_;
};

// 400 × 300 points at scale 2.
class FakeWindow final : public ZelWindowObject {
 public:
  FakeWindow() { ZelWindowObject_register(this); }
  ~FakeWindow() { ZelWindowObject_unregister(this); }
  ZelWindowRect contentRectCached() const override { return {0, 0, 400, 300}; }
  float backingScaleFactorCached() const override { return 2; }
  ZelWindowRect convertRectToBacking(ZelWindowRect r) const override {
    return {r.x * 2, r.y * 2, r.width * 2, r.height * 2};
  }
  bool isFullScreen() override { return false; }
  void addDragCallbacks(ZelDragTrigger, ZelDragTrigger, ZelDragTrigger, ZelDragTrigger) override {}
  void removeDragCallbacks(ZelDragTrigger, ZelDragTrigger, ZelDragTrigger, ZelDragTrigger) override {}
};

ZelLayer colorLayer(const char *name, float x, float y, float w, float h, uint64_t id = 0) {
  ZelLayer l = ZelLayer_makeColor(ZelText_make(name), ZelColor_makeWithRGBA(1, 0, 0, 1), ZelPoint2d{x, y}, 0, w, h);
  if (id) ZelSceneObject_setId(l, id);
  return l;
}

ZelSceneObject group(std::initializer_list<ZelSceneObject> children) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject c : children) ZelListAppendValue_ZelSceneObject(list, c);
  return ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity());
}

void expectRect(ZelRectangle r, float cx, float cy, float w, float h) {
  EXPECT_NEAR(r.center.x, cx, 1e-5);
  EXPECT_NEAR(r.center.y, cy, 1e-5);
  EXPECT_NEAR(r.size.x, w, 1e-5);
  EXPECT_NEAR(r.size.y, h, 1e-5);
}

TEST(ZelRenderedLayersTest, EmptyJsonAndSummaryForms) {
  ZelRenderedLayers empty = ZelRenderedLayers_makeEmpty();
  Held holdEmpty(empty);
  EXPECT_FLOAT_EQ(empty->backingScaleFactor, 1.0f);
  unsigned long w = 7, h = 7;
  EXPECT_FALSE(ZelRenderedLayers_getRenderingDimensions(empty, &w, &h, nullptr));
  EXPECT_EQ(w, 7u);
  EXPECT_FALSE(ZelRenderedLayers_getWindow(empty, nullptr));

  ZelRenderedLayers fromEmpty = ZelRenderedLayers_makeFromString("{}");
  Held holdFromEmpty(fromEmpty);
  float scale = 0;
  ASSERT_TRUE(ZelRenderedLayers_getRenderingDimensions(fromEmpty, &w, &h, &scale));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
  EXPECT_FLOAT_EQ(scale, 1.0f);
  EXPECT_FALSE(ZelRenderedLayers_getWindow(fromEmpty, nullptr));

  ZelRenderedLayers made = ZelRenderedLayers_make(colorLayer("a", 0, 0, 1, 1), 640, 480, 2, nullptr);
  Held holdMade(made);
  ZelRenderedLayers back = ZelRenderedLayers_makeFromString(take(ZelRenderedLayers_getString(made)).c_str());
  Held holdBack(back);
  ASSERT_TRUE(ZelRenderedLayers_getRenderingDimensions(back, &w, &h, &scale));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_FLOAT_EQ(scale, 2.0f);
  ASSERT_NE(back->rootSceneObject, nullptr);
  EXPECT_TRUE(ZelText_areEqual(ZelSceneObject_getName(back->rootSceneObject), ZelText_make("a")));
  EXPECT_EQ(take(ZelRenderedLayers_getSummary(made)).rfind("640x480<br>No window<br>", 0), 0u);
}

TEST(ZelRenderedLayersTest, NullRecordsAndLayersAreSafe) {
  ZelPoint2d p{0, 0}, out{5, 5}, corners[4];
  ZelRectangle r;
  ZelWindowReference window = nullptr;
  bool changed = true, a = true, b = true, c = true, d = true;
  EXPECT_FALSE(ZelRenderedLayers_getWindow(nullptr, &window));
  EXPECT_FALSE(ZelRenderedLayers_getRenderingDimensions(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(ZelRenderedLayers_windowChanged(nullptr, nullptr));
  ZelRenderedLayers_update(nullptr, nullptr, &changed);
  EXPECT_FALSE(changed);
  ZelRenderedLayers_setWindow(nullptr, nullptr);
  ZelRenderedLayers_setInteractions(nullptr, nullptr);
  ZelRenderedLayers_setRootSceneObject(nullptr, nullptr);
  EXPECT_EQ(ZelRenderedLayers_getRootSceneObject(nullptr), nullptr);
  EXPECT_EQ(ZelRenderedLayers_getInteractions(nullptr), nullptr);
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(nullptr, ZelText_make("a"), p));
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayerId(nullptr, 1, p));
  EXPECT_FALSE(ZelRenderedLayers_getInverseTransformedPointLayer(nullptr, 1, p, &out));
  EXPECT_FALSE(ZelRenderedLayers_getRect(nullptr, nullptr, &r));
  EXPECT_FALSE(ZelRenderedLayers_getTransformedLayer(nullptr, nullptr, nullptr, &out, corners, false));
  EXPECT_FALSE(ZelRenderedLayers_getTransformedPoint(nullptr, nullptr, nullptr, p, &out));
  ZelRenderedLayers_getEventsInLayer(nullptr, 1, &a, &b, &c, &d);
  EXPECT_FALSE(a || b || c || d);
  EXPECT_EQ(take(ZelRenderedLayers_getString(nullptr)), "null");
  ZelRenderedLayers_retain(nullptr);
  ZelRenderedLayers_release(nullptr);
  // A record whose layer has no window keeps answering.
  ZelRenderedLayers rl = ZelRenderedLayers_make(nullptr, 100, 100, 1, nullptr);
  Held hold(rl);
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("a"), p));
}

TEST(ZelRenderedLayersTest, UpdateAndWindowChanged) {
  FakeWindow window, other;
  ZelRenderedLayers rl = ZelRenderedLayers_makeEmpty();
  Held hold(rl);
  ZelRenderedLayers from = ZelRenderedLayers_makeEmpty();
  Held holdFrom(from);
  ZelRenderedLayers_setWindow(from, static_cast<ZelWindowObject *>(&window));

  EXPECT_TRUE(ZelRenderedLayers_windowChanged(rl, from));
  EXPECT_FALSE(ZelRenderedLayers_windowChanged(from, rl)) << "the new record has no window";
  bool changed = false;
  ZelRenderedLayers_update(rl, from, &changed);
  EXPECT_TRUE(changed);
  unsigned long w = 0, h = 0;
  float scale = 0;
  ASSERT_TRUE(ZelRenderedLayers_getRenderingDimensions(rl, &w, &h, &scale));
  EXPECT_EQ(w, 800u);
  EXPECT_EQ(h, 600u);
  EXPECT_FLOAT_EQ(scale, 2);
  ZelRenderedLayers_update(rl, from, &changed);
  EXPECT_FALSE(changed) << "unchanged size";
  EXPECT_FALSE(ZelRenderedLayers_windowChanged(rl, from)) << "same window";

  ZelRenderedLayers third = ZelRenderedLayers_makeEmpty();
  Held holdThird(third);
  ZelRenderedLayers_setWindow(third, static_cast<ZelWindowObject *>(&other));
  EXPECT_TRUE(ZelRenderedLayers_windowChanged(rl, third));
}

struct PointCase {
  float x, y;
  bool inside;
};

TEST(ZelRenderedLayersTest, PointInLayerBoundsAndEdges) {
  // A 1000 × 500 render spans y from -0.5 to 0.5; the big layer covers all of it.
  ZelSceneObject tree = group({colorLayer("big", 0, 0, 4, 4), colorLayer("small", 0, 0, 1, 0.5f)});
  ZelRenderedLayers rl = ZelRenderedLayers_make(tree, 1000, 500, 1, nullptr);
  Held hold(rl);
  const PointCase big[] = {{1, 0, true}, {1.0001f, 0, false}, {-1, 0, true}, {0, 0.5f, true},
                           {0, 0.51f, false}, {0, -0.51f, false}};
  for (const auto &c : big)
    EXPECT_EQ(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("big"), ZelPoint2d{c.x, c.y}), c.inside)
        << c.x << ", " << c.y;
  const PointCase small[] = {{0.5f, 0, true}, {0.5f, 0.25f, true}, {0.501f, 0, false}, {0, 0.26f, false}};
  for (const auto &c : small)
    EXPECT_EQ(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("small"), ZelPoint2d{c.x, c.y}), c.inside)
        << c.x << ", " << c.y;
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("missing"), ZelPoint2d{0, 0}));

  ZelRenderedLayers noWidth = ZelRenderedLayers_make(tree, 0, 500, 1, nullptr);
  Held holdNoWidth(noWidth);
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(noWidth, ZelText_make("big"), ZelPoint2d{0, 0}));
}

TEST(ZelRenderedLayersTest, QuadAndBoundingBoxTables) {
  const float nan = NAN;
  const ZelPoint2d square[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const PointCase cases[] = {{0, 0, true}, {1, 0, true}, {1, 1, true}, {1.01f, 0, false}, {0, -1.01f, false}};
  for (const auto &c : cases) EXPECT_EQ(ZelRenderedLayers_isPointInQuad(square, ZelPoint2d{c.x, c.y}), c.inside);
  expectRect(ZelRenderedLayers_getBoundingBox(square), 0, 0, 2, 2);

  const ZelPoint2d withNan[4] = {{-1, -1}, {1, nan}, {-1, 1}, {1, 1}};
  ZelRectangle r = ZelRenderedLayers_getBoundingBox(withNan);
  EXPECT_TRUE(std::isnan(r.center.x) && std::isnan(r.center.y) && std::isnan(r.size.x) && std::isnan(r.size.y));
  EXPECT_FALSE(ZelRenderedLayers_isPointInQuad(withNan, ZelPoint2d{0.9f, 0.9f}));
  EXPECT_FALSE(ZelRenderedLayers_isPointInQuad(withNan, ZelPoint2d{-0.9f, -0.9f}));
}

TEST(ZelRenderedLayersTest, RectsOfLayersAndGroups) {
  ZelSceneObject a = colorLayer("a", -0.5f, 0, 0.2f, 0.2f), b = colorLayer("b", 0.5f, 0.1f, 0.2f, 0.2f);
  ZelSceneObject g = group({a, b});
  ZelSceneObject_setTranslation(g, ZelPoint3d{0.1f, 0, 0});
  ZelSceneObject tree = group({g});
  ZelRenderedLayers rl = ZelRenderedLayers_make(tree, 1000, 500, 1, nullptr);
  Held hold(rl);
  ZelRectangle r;
  ASSERT_TRUE(ZelRenderedLayers_getRect(rl, g, &r));
  expectRect(r, 0.1f, 0.05f, 1.2f, 0.3f);
  ASSERT_TRUE(ZelRenderedLayers_getRect(rl, a, &r));
  expectRect(r, -0.5f, 0, 0.2f, 0.2f);  // getRect starts from the layer's own transform, not its parents'

  // A transformed layer with its children is the rectangle placed by its ancestors.
  ZelList_ZelSceneObject ancestors = ZelListCreate_ZelSceneObject();
  Held holdAncestors(ancestors);
  ZelSceneObject found = nullptr;
  ASSERT_TRUE(ZelRenderedLayers_findLayer(rl, ZelText_make("b"), ancestors, &found));
  ZelPoint2d center, corners[4];
  ASSERT_TRUE(ZelRenderedLayers_getTransformedLayer(rl, ancestors, found, &center, corners, false));
  EXPECT_NEAR(center.x, 0.6f, 1e-5);
  EXPECT_NEAR(center.y, 0.1f, 1e-5);
  expectRect(ZelRenderedLayers_getBoundingBox(corners), 0.6f, 0.1f, 0.2f, 0.2f);
  ASSERT_TRUE(ZelRenderedLayers_getTransformedLayer(rl, ancestors, found, &center, corners, true));
  expectRect(ZelRenderedLayers_getBoundingBox(corners), 0.6f, 0.1f, 0.2f, 0.2f);

  // The inverse carries a render point back into the layer's parent.
  ZelSceneObject_setId(b, 42);
  ZelPoint2d back;
  ASSERT_TRUE(ZelRenderedLayers_getInverseTransformedPointLayer(rl, 42, ZelPoint2d{0.6f, 0.1f}, &back));
  EXPECT_NEAR(back.x, 0.5f, 1e-5);
  EXPECT_NEAR(back.y, 0.1f, 1e-5);
  EXPECT_FALSE(ZelRenderedLayers_getInverseTransformedPointLayer(rl, 43, ZelPoint2d{0, 0}, &back));
}

TEST(ZelRenderedLayersTest, EventsInLayer) {
  ZelRenderedLayers rl = ZelRenderedLayers_make(colorLayer("a", 0, 0, 0.5f, 0.5f, 7), 1000, 500, 1, nullptr);
  Held hold(rl);
  auto interaction = [](float x, float y, bool pressed, ZelInteractionType type) {
    ZelInteraction i = ZelInteraction_makeFromJson(nullptr);
    i.position = ZelPoint2d{x, y};
    i.isPressed = pressed;
    i.type = type;
    return i;
  };
  struct Case {
    ZelInteraction interaction;
    bool hovered, pressed, released, clicked;
  } cases[] = {
      {interaction(0, 0, false, ZelInteractionType_Click), true, false, false, true},
      {interaction(0, 0, true, ZelInteractionType_Press), true, true, false, false},
      {interaction(0.1f, 0, false, ZelInteractionType_Release), true, false, true, false},
      {interaction(0.9f, 0, true, ZelInteractionType_Click), false, false, false, false},
  };
  for (const auto &c : cases) {
    ZelList_ZelInteraction list = ZelListCreate_ZelInteraction();
    ZelListAppendValue_ZelInteraction(list, c.interaction);
    ZelRenderedLayers_setInteractions(rl, list);
    bool h, p, r, k;
    ZelRenderedLayers_getEventsInLayer(rl, 7, &h, &p, &r, &k);
    EXPECT_EQ(h, c.hovered);
    EXPECT_EQ(p, c.pressed);
    EXPECT_EQ(r, c.released);
    EXPECT_EQ(k, c.clicked);
  }
}

TEST(ZelRenderedLayersTest, RealSizeLayerQuadAndZeroWidthImage) {
  ZelImage image = ZelImage_makeColorImage(ZelColor_makeWithRGBA(0, 1, 0, 1), 200, 100);
  ASSERT_NE(image, nullptr);
  Held holdImage(image);
  ZelLayer layer = ZelLayer_makeRealSize(ZelText_make("r"), image, ZelPoint2d{0.2f, 0.1f}, 1, false);
  ZelRenderedLayers rl = ZelRenderedLayers_make(layer, 1000, 500, 1, nullptr);
  Held hold(rl);
  ZelRectangle r;
  ASSERT_TRUE(ZelRenderedLayers_getRect(rl, layer, &r));
  expectRect(r, 0.2f, 0.1f, 0.4f, 0.2f);  // 200 × 100 pixels of a 1000-pixel-wide render
  EXPECT_TRUE(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("r"), ZelPoint2d{0.39f, 0.19f}));
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("r"), ZelPoint2d{0.41f, 0.1f}));

  const unsigned long wide = image->pixelsWide;
  image->pixelsWide = 0;
  EXPECT_FALSE(ZelRenderedLayers_isPointInLayer(rl, ZelText_make("r"), ZelPoint2d{0.2f, 0.1f}));
  EXPECT_FALSE(ZelRenderedLayers_getRect(rl, layer, &r));
  image->pixelsWide = wide;
}

TEST(ZelRenderedLayersTest, TextLayerQuadFollowsItsSizeAndScale) {
  ZelFont font = ZelFont_makeDefault();
  font.pointSize = 48;
  auto quadOf = [&](float scale, ZelRectangle *rect, ZelPoint2d *size) {
    ZelSceneObject text = ZelSceneText_make(ZelText_make("Hello"), font, true, 0, ZelAnchor_makeCentered());
    ZelSceneObject_setTransform(text, ZelTransform_makeEuler(ZelPoint3d{0.3f, -0.1f, 0}, ZelPoint3d{0, 0, 0},
                                                             ZelPoint3d{scale, scale, 1}));
    ZelRenderedLayers rl = ZelRenderedLayers_make(text, 1024, 768, 1, nullptr);
    Held hold(rl);
    *size = ZelRenderedLayers_getTextSize(rl, ZelText_make("Hello"), font, true, false, 1, 0, 0);
    return ZelRenderedLayers_getRect(rl, text, rect);
  };
  ZelRectangle one, two;
  ZelPoint2d size;
  ASSERT_TRUE(quadOf(1, &one, &size));
  ASSERT_GT(size.x, 0);
  ASSERT_GT(size.y, 0);
  expectRect(one, 0.3f, -0.1f, size.x, size.y);  // not the raw unit quad
  ASSERT_TRUE(quadOf(2, &two, &size));
  expectRect(two, 0.3f, -0.1f, 2 * one.size.x, 2 * one.size.y);
}

}  // namespace
