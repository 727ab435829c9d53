#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelPoint4d.h"
#include "type/ZelRectangle.h"

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(ZelPoint, ReadsEveryJsonForm) {
  struct Case {
    const char *text;
    float x, y, z, w;
  } cases[] = {
      {"[5]", 5, 0, 0, 0},
      {"[1, 2, 3, 4, 5]", 1, 2, 3, 4},
      {"[]", 0, 0, 0, 0},
      {"[\"7\", true]", 7, 1, 0, 0},
      {"\"1.5, 2\"", 1.5, 2, 0, 0},
      {"\"3\"", 3, 0, 0, 0},
      {"\"1,2,3,4\"", 1, 2, 3, 4},
      {"\"x\"", 0, 0, 0, 0},
      {"{\"X\": 1}", 1, 0, 0, 0},
      {"{\"x\": 1, \"X\": 9, \"Y\": 2, \"z\": 3, \"W\": 4}", 1, 2, 3, 4},
      {"{\"y\": \"2.5\"}", 0, 2.5, 0, 0},
      {"null", 0, 0, 0, 0},
      {"17", 0, 0, 0, 0},
      {"not json", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ZelPoint2d p2 = ZelPoint2d_makeFromString(c.text);
    ZelPoint3d p3 = ZelPoint3d_makeFromString(c.text);
    ZelPoint4d p4 = ZelPoint4d_makeFromString(c.text);
    EXPECT_EQ(p2.x, c.x);
    EXPECT_EQ(p2.y, c.y);
    EXPECT_EQ(p3.x, c.x);
    EXPECT_EQ(p3.y, c.y);
    EXPECT_EQ(p4.x, c.x);
    EXPECT_EQ(p4.y, c.y);
    EXPECT_EQ(p4.w, c.w);
    EXPECT_EQ(p3.z, c.z);
    EXPECT_EQ(p4.z, c.z);
  }
}

TEST(ZelPoint, WritesObjectsAndSummaries) {
  EXPECT_EQ(zelTake(ZelPoint2d_getString(ZelPoint2d{1.5, -2})), "{\"x\":1.5,\"y\":-2.0}");
  EXPECT_EQ(zelTake(ZelPoint3d_getString(ZelPoint3d{1, 2, 3})), "{\"x\":1.0,\"y\":2.0,\"z\":3.0}");
  EXPECT_EQ(zelTake(ZelPoint4d_getString(ZelPoint4d{1, 2, 3, 0.5})), "{\"x\":1.0,\"y\":2.0,\"z\":3.0,\"w\":0.5}");
  // 2D and 4D write NaN and the infinities through ZelReal (as strings); 3D writes json-c's number tokens.
  EXPECT_EQ(zelTake(ZelPoint2d_getString(ZelPoint2d{kNaN, -kInf})), "{\"x\":\"nan\",\"y\":\"-inf\"}");
  EXPECT_EQ(zelTake(ZelPoint4d_getString(ZelPoint4d{0, 0, 0, kInf})), "{\"x\":0.0,\"y\":0.0,\"z\":0.0,\"w\":\"inf\"}");
  EXPECT_EQ(zelTake(ZelPoint3d_getString(ZelPoint3d{kNaN, 0, 0})), "{\"x\":NaN,\"y\":0.0,\"z\":0.0}");
  ZelPoint2d back = ZelPoint2d_makeFromString("{\"x\":\"nan\",\"y\":\"-inf\"}");
  EXPECT_TRUE(std::isnan(back.x));
  EXPECT_EQ(back.y, -kInf);

  EXPECT_EQ(zelTake(ZelPoint2d_getSummary(ZelPoint2d{0.5, 1920})), "0.5, 1920");
  EXPECT_EQ(zelTake(ZelPoint3d_getSummary(ZelPoint3d{1, 2, -3})), "1, 2, -3");
  EXPECT_EQ(zelTake(ZelPoint4d_getSummary(ZelPoint4d{1, 2, 3, 4})), "1, 2, 3, 4");
}

TEST(ZelPoint, EqualityDiffersBetween2dAnd3d) {
  // 2D: strictly below the tolerance in single precision; 3D and 4D: ZelReal's (at most the tolerance).
  EXPECT_FALSE(ZelPoint2d_areEqual(ZelPoint2d{0, 0}, ZelPoint2d{0.00001f, 0}));
  EXPECT_TRUE(ZelPoint2d_areEqual(ZelPoint2d{0, 0}, ZelPoint2d{0.000009f, 0}));
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d{0, 0, 0}, ZelPoint3d{0.00001f, 0, 0}));
  EXPECT_TRUE(ZelPoint4d_areEqual(ZelPoint4d{0, 0, 0, 0}, ZelPoint4d{0, 0, 0, 0.00001f}));
  EXPECT_FALSE(ZelPoint3d_areEqual(ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0.0001f}));
  // Infinity: 2D subtracts (inf - inf is NaN), 3D compares exactly.
  EXPECT_FALSE(ZelPoint2d_areEqual(ZelPoint2d{kInf, 0}, ZelPoint2d{kInf, 0}));
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d{kInf, 0, 0}, ZelPoint3d{kInf, 0, 0}));
  EXPECT_FALSE(ZelPoint4d_areEqual(ZelPoint4d{kNaN, 0, 0, 0}, ZelPoint4d{kNaN, 0, 0, 0}));
}

TEST(ZelPoint, OrderIsLexicographic) {
  EXPECT_TRUE(ZelPoint2d_isLessThan(ZelPoint2d{1, 9}, ZelPoint2d{2, 0}));
  EXPECT_FALSE(ZelPoint2d_isLessThan(ZelPoint2d{2, 0}, ZelPoint2d{1, 9}));
  EXPECT_TRUE(ZelPoint2d_isLessThan(ZelPoint2d{1, 0}, ZelPoint2d{1, 1}));
  EXPECT_FALSE(ZelPoint2d_isLessThan(ZelPoint2d{1, 1}, ZelPoint2d{1, 1}));
  EXPECT_TRUE(ZelPoint3d_isLessThan(ZelPoint3d{1, 1, 0}, ZelPoint3d{1, 1, 1}));
  EXPECT_FALSE(ZelPoint3d_isLessThan(ZelPoint3d{1, 2, 0}, ZelPoint3d{1, 1, 1}));
  EXPECT_TRUE(ZelPoint4d_isLessThan(ZelPoint4d{1, 1, 1, 0}, ZelPoint4d{1, 1, 1, 1}));
  // NaN decides nothing: the next component does.
  EXPECT_TRUE(ZelPoint2d_isLessThan(ZelPoint2d{kNaN, 0}, ZelPoint2d{0, 1}));
}

TEST(ZelPoint, RandomStaysInItsBoundsAndRepeatsWithItsState) {
  unsigned short a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
  for (int i = 0; i < 50; ++i) {
    ZelPoint3d p = ZelPoint3d_randomWithState(a, ZelPoint3d{0, -1, 5}, ZelPoint3d{1, 0, 5});
    ZelPoint3d q = ZelPoint3d_randomWithState(b, ZelPoint3d{0, -1, 5}, ZelPoint3d{1, 0, 5});
    ASSERT_EQ(p.x, q.x);
    ASSERT_EQ(p.y, q.y);
    ASSERT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= -1 && p.y <= 0 && p.z == 5);
    ZelPoint4d r = ZelPoint4d_random(ZelPoint4d{0, 0, 0, 2}, ZelPoint4d{1, 1, 1, 3});
    ASSERT_TRUE(r.w >= 2 && r.w <= 3);
    ZelPoint2d s = ZelPoint2d_random(ZelPoint2d{-2, 4}, ZelPoint2d{-1, 4});
    ASSERT_TRUE(s.x >= -2 && s.x <= -1 && s.y == 4);
  }
}

TEST(ZelRectangle, JsonAndSummary) {
  ZelRectangle r = ZelRectangle_makeFromString("{\"center\": [1, 2], \"size\": {\"X\": 3, \"y\": 4}}");
  EXPECT_EQ(r.center.x, 1);
  EXPECT_EQ(r.center.y, 2);
  EXPECT_EQ(r.size.x, 3);
  EXPECT_EQ(r.size.y, 4);
  std::string json = zelTake(ZelRectangle_getString(r));
  EXPECT_EQ(json, "{\"center\":{\"x\":1.0,\"y\":2.0},\"size\":{\"x\":3.0,\"y\":4.0}}");
  EXPECT_TRUE(ZelRectangle_areEqual(ZelRectangle_makeFromString(json.c_str()), r));
  EXPECT_EQ(zelTake(ZelRectangle_getSummary(r)), "3×4 @ 1,2");
  ZelRectangle none = ZelRectangle_makeFromString("{\"size\": \"5, 6\"}");
  EXPECT_EQ(none.center.x, 0);
  EXPECT_EQ(none.size.y, 6);
  EXPECT_TRUE(ZelRectangle_areEqual(ZelRectangle_makeFromJson(nullptr), ZelRectangle{{0, 0}, {0, 0}}));
}

TEST(ZelRectangle, OrderIsByCentreThenSize) {
  ZelRectangle a = {{0, 0}, {5, 5}}, b = {{1, 0}, {1, 1}}, c = {{0, 0}, {6, 1}};
  EXPECT_TRUE(ZelRectangle_isLessThan(a, b));
  EXPECT_FALSE(ZelRectangle_isLessThan(b, a));
  EXPECT_TRUE(ZelRectangle_isLessThan(a, c));
  EXPECT_FALSE(ZelRectangle_isLessThan(a, a));
}

TEST(ZelRectangle, IntersectionAndUnion) {
  struct Case {
    ZelRectangle a, b, intersection, unionBox;
  } cases[] = {
      // Touching unit squares: no intersection.
      {{{0, 0}, {1, 1}}, {{1, 0}, {1, 1}}, {{0, 0}, {0, 0}}, {{0.5, 0}, {2, 1}}},
      // Overlapping by half.
      {{{0, 0}, {1, 1}}, {{0.5, 0}, {1, 1}}, {{0.25, 0}, {0.5, 1}}, {{0.25, 0}, {1.5, 1}}},
      // Overlap within the tolerance counts as none, on either axis.
      {{{0, 0}, {1, 1}}, {{0, 0.999995f}, {1, 1}}, {{0, 0}, {0, 0}}, {{0, 0.4999975f}, {1, 1.999995f}}},
      // One inside the other.
      {{{0, 0}, {4, 4}}, {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, {{0, 0}, {4, 4}}},
      // A zero-sized rectangle extends the union by its centre.
      {{{0, 0}, {1, 1}}, {{2, 0}, {0, 0}}, {{0, 0}, {0, 0}}, {{0.75, 0}, {2.5, 1}}},
  };
  for (const Case &c : cases) {
    for (bool swapped : {false, true}) {
      ZelRectangle a = swapped ? c.b : c.a, b = swapped ? c.a : c.b;
      SCOPED_TRACE(zelTake(ZelRectangle_getSummary(a)) + " with " + zelTake(ZelRectangle_getSummary(b)));
      ZelRectangle i = ZelRectangle_intersection(a, b), u = ZelRectangle_union(a, b);
      EXPECT_TRUE(ZelRectangle_areEqual(i, c.intersection)) << zelTake(ZelRectangle_getSummary(i));
      EXPECT_TRUE(ZelRectangle_areEqual(u, c.unionBox)) << zelTake(ZelRectangle_getSummary(u));
    }
  }
}

TEST(ZelRectangle, PointInsideCountsTheEdges) {
  ZelRectangle r = {{1, 1}, {2, 4}};
  struct Case {
    ZelPoint2d p;
    bool inside;
  } cases[] = {
      {{1, 1}, true},      {{0, 1}, true},  {{2, 3}, true},     {{0, -1}, true},
      {{-0.01f, 1}, false}, {{1, 3.01f}, false}, {{kNaN, 1}, false}, {{1, kNaN}, false},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelRectangle_isPointInside(r, c.p), c.inside) << c.p.x << ", " << c.p.y;
}
