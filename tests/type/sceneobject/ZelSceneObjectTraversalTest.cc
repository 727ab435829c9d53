// Scene-object walks and the searches built on them: order, world matrices, ancestors, cameras and lights.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/sceneobject/ZelSceneObjectTesting.h"

namespace {

class ZelSceneObjectTraversalTest : public ZelHeapCheckedTest {
 protected:
  // G(A(a1, a2), B, C(c1)), with a NULL handle among A's children that every walk passes over.
  static ZelSceneObject makeTree() {
    ZelSceneObject a = zelGroup("A", {zelNamed("a1"), nullptr, zelNamed("a2")});
    return zelGroup("G", {a, zelNamed("B"), zelGroup("C", {zelNamed("c1")})});
  }
  static std::string names(ZelList_ZelSceneObject list) {
    std::string s;
    for (unsigned long i = 1; i <= ZelListGetCount_ZelSceneObject(list); ++i)
      s += std::string(s.empty() ? "" : " ") + ZelSceneObject_getName(ZelListGetValue_ZelSceneObject(list, i));
    return s;
  }
};

TEST_F(ZelSceneObjectTraversalTest, VisitAndApplyOrder) {
  ZelSceneObject tree = makeTree();
  ZelHeld ht(tree);
  struct Row {
    const char *walk;
    const char *stopAt;
    const char *expected;
  };
  const Row rows[] = {
      {"visit", nullptr, "G A B C c1 a1 a2"},
      {"visit", "B", "G A B"},
      {"apply", nullptr, "G A a1 a2 B C c1"},
  };
  for (const Row &row : rows) {
    std::string seen;
    auto record = [&](ZelSceneObject o) { seen += std::string(seen.empty() ? "" : " ") + ZelSceneObject_getName(o); };
    if (std::string(row.walk) == "visit")
      ZelSceneObject_visit(tree, [&](ZelSceneObject o, const float *) {
        record(o);
        return !row.stopAt || std::string(ZelSceneObject_getName(o)) != row.stopAt;
      });
    else
      ZelSceneObject_apply(tree, [&](ZelSceneObject o, const float *) { record(o); });
    EXPECT_EQ(seen, row.expected) << row.walk << " stopping at " << (row.stopAt ? row.stopAt : "nothing");
  }
  int calls = 0;
  ZelSceneObject_visit(nullptr, [&](ZelSceneObject, const float *) { return ++calls, true; });
  ZelSceneObject_apply(nullptr, [&](ZelSceneObject, const float *) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_F(ZelSceneObjectTraversalTest, WorldMatricesApplyTheObjectFirstThenItsParents) {
  ZelSceneObject child = ZelSceneObject_makeEmpty();
  ZelSceneObject_setTransform(child, zelTranslation(1, 0, 0));
  ZelSceneObject scaled = zelGroup("S", {child}, ZelTransform_makeEuler(zelPoint(0, 0, 0), zelPoint(0, 0, 0), zelPoint(2, 2, 2)));
  ZelSceneObject tree = zelGroup("T", {scaled}, zelTranslation(0, 2, 0));
  ZelHeld ht(tree);
  for (int walk = 0; walk < 2; ++walk) {
    float world[16] = {};
    auto take = [&](ZelSceneObject o, const float *m) {
      if (o == child) ZelTransform_copyMatrix4x4(m, world);
    };
    if (walk == 0)
      ZelSceneObject_visit(tree, [&](ZelSceneObject o, const float *m) { return take(o, m), true; });
    else
      ZelSceneObject_apply(tree, take);
    // Scaled by the middle group first (1 -> 2), then moved by the root.
    EXPECT_FLOAT_EQ(world[12], 2) << walk;
    EXPECT_FLOAT_EQ(world[13], 2) << walk;
    EXPECT_FLOAT_EQ(world[14], 0) << walk;
    EXPECT_FLOAT_EQ(world[0], 2) << walk;
  }
}

TEST_F(ZelSceneObjectTraversalTest, FindsLeaveTheAncestorsOfWhatTheyFind) {
  ZelSceneObject tree = makeTree();
  ZelHeld ht(tree);
  ZelSceneObject_setId(zelChild(zelChild(tree, 3), 1), 42);

  ZelList_ZelSceneObject ancestors = ZelListCreate_ZelSceneObject();
  ZelHeld ha(ancestors);
  ZelSceneObject before = zelNamed("before");
  ZelListAppendValue_ZelSceneObject(ancestors, before);

  ZelSceneObject found = nullptr;
  ZelText a1 = ZelText_make("a1");
  ZelHeld hn(a1);
  ASSERT_TRUE(ZelSceneObject_find(tree, a1, ancestors, &found));
  EXPECT_STREQ(ZelSceneObject_getName(found), "a1");
  EXPECT_EQ(names(ancestors), "before G A");

  // A miss leaves the list and the out value as they were.
  ZelListRemoveAll_ZelSceneObject(ancestors);
  ZelListAppendValue_ZelSceneObject(ancestors, zelNamed("before"));
  ZelText missing = ZelText_make("missing");
  ZelHeld hm(missing);
  found = nullptr;
  EXPECT_FALSE(ZelSceneObject_find(tree, missing, ancestors, &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(names(ancestors), "before");

  ZelListRemoveAll_ZelSceneObject(ancestors);
  ASSERT_TRUE(ZelSceneObject_findById(tree, 42, ancestors, &found));
  EXPECT_STREQ(ZelSceneObject_getName(found), "c1");
  EXPECT_EQ(names(ancestors), "G C");

  // A group that matches is returned itself.
  ZelListRemoveAll_ZelSceneObject(ancestors);
  ASSERT_TRUE(ZelSceneObject_findWithType(tree, ZelSceneObjectSubType_Group, ancestors, &found));
  EXPECT_EQ(found, tree);
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(ancestors), 0u);
  EXPECT_FALSE(ZelSceneObject_findWithType(tree, ZelSceneObjectSubType_Text, ancestors, &found));
  EXPECT_FALSE(ZelSceneObject_find(nullptr, a1, ancestors, &found));
}

TEST_F(ZelSceneObjectTraversalTest, FindCameraByPartOfItsName) {
  auto camera = [](const char *name) {
    return ZelSceneObject_makePerspectiveCamera(name ? ZelText_make(name) : nullptr, zelTranslation(0, 0, 1), 60, 1, 2);
  };
  ZelSceneObject nested = zelGroup("moved", {camera("Stereo Left")}, zelTranslation(5, 0, 0));
  ZelSceneObject tree = zelGroup("root", {camera(nullptr), camera("left"), nested, camera("Left eye")});
  ZelHeld ht(tree);
  struct Row {
    const char *search;
    const char *expected;  // the found camera's name, "-" for a camera without one, NULL for none found
  };
  // Visiting order: the root's children (unnamed, "left", then "Left eye"), then the moved group's camera.
  const Row rows[] = {{nullptr, "-"}, {"Left", "Left eye"}, {"Stereo", "Stereo Left"}, {"", "left"}, {"Right", nullptr}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.search ? row.search : "NULL");
    ZelText search = row.search ? ZelText_make(row.search) : nullptr;
    ZelHeld hs(search);
    ZelSceneObject found = nullptr;
    bool ok = ZelSceneObject_findCamera(tree, search, &found);
    EXPECT_EQ(ok, row.expected != nullptr);
    if (!ok) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ZelHeld hf(found);
    const char *name = ZelSceneObject_getName(found);
    EXPECT_STREQ(name ? name : "-", row.expected);
  }

  // The nested camera comes back as a copy placed in world space; the tree keeps its own.
  ZelText stereo = ZelText_make("Stereo");
  ZelHeld hs(stereo);
  ZelSceneObject found = nullptr;
  ASSERT_TRUE(ZelSceneObject_findCamera(tree, stereo, &found));
  ZelHeld hf(found);
  ZelSceneObject inTree = zelChild(nested, 1);
  EXPECT_NE(found, inTree);
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTranslation(found), zelPoint(5, 0, 1)));
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTranslation(inTree), zelPoint(0, 0, 1)));
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(found), 60);
  EXPECT_FALSE(ZelSceneObject_findCamera(nullptr, nullptr, &found));
}

TEST_F(ZelSceneObjectTraversalTest, FindLightsAndTheDefaultRig) {
  struct Lights {
    ZelColor ambient{};
    float brightness = -1;
    ZelList_ZelSceneObject points = nullptr, spots = nullptr;
    explicit Lights(ZelSceneObject tree) {
      ZelSceneObject_findLights(tree, &ambient, &brightness, &points, &spots);
      ZelRetain(points);
      ZelRetain(spots);
    }
    ~Lights() {
      ZelRelease(points);
      ZelRelease(spots);
    }
  };

  ZelSceneObject point = ZelSceneObject_makePointLight(ZelColor{1, 0, 0, 1}, 0.5f, zelPoint(1, 0, 0), 3, 0.5f);
  ZelSceneObject one = zelGroup("G", {zelNamed("mesh"), point}, zelTranslation(0, 1, 0));
  ZelHeld h1(one);
  {
    Lights l(one);
    ASSERT_EQ(ZelListGetCount_ZelSceneObject(l.points), 1u);
    ZelSceneObject copy = ZelListGetValue_ZelSceneObject(l.points, 1);
    EXPECT_NE(copy, point);
    EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTranslation(copy), zelPoint(1, 1, 0)));
    EXPECT_EQ(ZelSceneObject_getLightRange(copy), 3);
    EXPECT_EQ(ZelListGetCount_ZelSceneObject(l.spots), 0u);
    EXPECT_TRUE(ZelColor_areEqual(l.ambient, ZelColor{0, 0, 0, 0}));
    EXPECT_EQ(l.brightness, 0);
  }

  ZelSceneObject two = zelGroup("G", {ZelSceneObject_makeAmbientLight(ZelColor{1, 0, 0, 1}, 0.2f),
                                      ZelSceneObject_makeAmbientLight(ZelColor{0, 0, 1, 1}, 0.3f),
                                      ZelSceneObject_makeSpotlight(ZelColor{1, 1, 1, 1}, 1, ZelTransform_makeIdentity(),
                                                                   0.5f, 2, 1)});
  ZelHeld h2(two);
  {
    Lights l(two);
    EXPECT_FLOAT_EQ(l.brightness, 0.5f);
    EXPECT_TRUE(ZelColor_areEqual(l.ambient, ZelColor{0.5f, 0, 0.5f, 1}));
    EXPECT_EQ(ZelListGetCount_ZelSceneObject(l.points), 0u);
    EXPECT_EQ(ZelListGetCount_ZelSceneObject(l.spots), 1u);
  }

  // No light anywhere, or no tree at all: the default rig.
  ZelSceneObject dark = zelGroup("G", {zelNamed("mesh")});
  ZelHeld h3(dark);
  for (ZelSceneObject tree : {dark, ZelSceneObject(nullptr)}) {
    Lights l(tree);
    EXPECT_TRUE(ZelColor_areEqual(l.ambient, ZelColor{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(l.brightness, 0.05f);
    EXPECT_EQ(ZelListGetCount_ZelSceneObject(l.spots), 0u);
    ASSERT_EQ(ZelListGetCount_ZelSceneObject(l.points), 3u);
    const float brightness[3] = {0.7f, 0.2f, 0.15f};
    const ZelPoint3d positions[3] = {zelPoint(-1, 1, 1), zelPoint(0.5f, 0, 1), zelPoint(1, 0.75f, -0.5f)};
    const float sharpness[3] = {0.5f, 0, 0};
    for (unsigned i = 0; i < 3; ++i) {
      ZelSceneObject p = ZelListGetValue_ZelSceneObject(l.points, i + 1);
      EXPECT_EQ(ZelSceneObject_getLightBrightness(p), brightness[i]) << i;
      EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTranslation(p), positions[i])) << i;
      EXPECT_EQ(ZelSceneObject_getLightRange(p), 5) << i;
      EXPECT_EQ(ZelSceneObject_getLightSharpness(p), sharpness[i]) << i;
    }
  }
}

}  // namespace

namespace {

// A chain of 200,000 nested groups, far deeper than any call stack: walked, then freed by its last release.
TEST_F(ZelSceneObjectTraversalTest, DeepChainsAreWalkedAndFreedWithoutRecursion) {
  constexpr int kDepth = 200000;
  ZelSceneObject leaf = zelNamed("leaf");
  ZelSceneObject top = leaf;
  for (int i = 0; i < kDepth; ++i) top = zelGroup("g", {top});
  ZelSceneObject_retain(top);
  int seen = 0;
  bool reachedLeaf = false;
  ZelSceneObject_visit(top, [&](ZelSceneObject o, const float *) {
    ++seen;
    reachedLeaf = reachedLeaf || o == leaf;
    return true;
  });
  EXPECT_EQ(seen, kDepth + 1);
  EXPECT_TRUE(reachedLeaf);
  ZelSceneObject_release(top);  // the fixture finds nothing left
}

}  // namespace
