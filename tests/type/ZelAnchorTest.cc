#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelAnchor.h"
#include "type/list/ZelList_ZelAnchor.h"

TEST(ZelAnchor, ReadsNamesAndObjects) {
  struct Case {
    const char *text;
    ZelAnchor expected;
  } cases[] = {
      {"\"right-bottom\"", 10},
      {"\"left-center\"", 4},
      {"\"center-top\"", 1},
      {"\"bottom-right\"", 0},  // neither name belongs where it stands
      {"\"left\"", 4},
      {"\"right-\"", 6},
      {"\"Left-Top\"", 5},
      {"\"\"", 5},
      {"\"-top\"", 5},
      {"\"centerx-top\"", 5},  // the first part stops after six letters; without a hyphen next, no second part
      {"{\"horizontalAlignment\": \"right\"}", 6},
      {"{\"verticalAlignment\": \"bottom\"}", 9},
      {"{\"horizontalAlignment\": \"center\", \"verticalAlignment\": \"center\"}", 5},  // the composition's
      {"{\"horizontalAlignment\": \"middle\", \"verticalAlignment\": 2}", 0},
      {"{}", 5},
      {"null", 5},
      {"3", 5},
      {"not json", 5},
  };
  for (const auto &c : cases) EXPECT_EQ(ZelAnchor_makeFromString(c.text), c.expected) << c.text;
  EXPECT_EQ(ZelAnchor_makeFromJson(nullptr), ZelAnchor_makeCentered());
}

TEST(ZelAnchor, NineAnchorsRoundTripWithTheirSummariesAndOffsets) {
  struct Case {
    ZelAnchor anchor;
    const char *json, *summary;
    float dx, dy;
  } cases[] = {
      {0, "\"left-top\"", "Top Left", 0.5, -0.5},
      {1, "\"center-top\"", "Top Center", 0, -0.5},
      {2, "\"right-top\"", "Top Right", -0.5, -0.5},
      {4, "\"left-center\"", "Center Left", 0.5, 0},
      {5, "\"center-center\"", "Center", 0, 0},
      {6, "\"right-center\"", "Center Right", -0.5, 0},
      {8, "\"left-bottom\"", "Bottom Left", 0.5, 0.5},
      {9, "\"center-bottom\"", "Bottom Center", 0, 0.5},
      {10, "\"right-bottom\"", "Bottom Right", -0.5, 0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    std::string json = zelTake(ZelAnchor_getString(c.anchor));
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(ZelAnchor_makeFromString(json.c_str()), c.anchor);
    EXPECT_EQ(zelTake(ZelAnchor_getSummary(c.anchor)), c.summary);
    ZelPoint2d offset = ZelAnchor_getOffset(c.anchor);
    EXPECT_EQ(offset.x, c.dx);
    EXPECT_EQ(offset.y, c.dy);
    EXPECT_EQ(ZelAnchor_make(ZelAnchor_getHorizontal(c.anchor), ZelAnchor_getVertical(c.anchor)), c.anchor);
  }
  // Bits above the two parts are ignored; the unused part value 3 writes as left or top.
  EXPECT_EQ(zelTake(ZelAnchor_getString(5 + 16)), "\"center-center\"");
  EXPECT_EQ(zelTake(ZelAnchor_getString(3 + 12)), "\"left-top\"");
  EXPECT_TRUE(ZelAnchor_areEqual(5, 5 + 64));
  EXPECT_FALSE(ZelAnchor_areEqual(5, 6));
}

TEST(ZelAnchor, OrderNeedsBothPartsLess) {
  struct Case {
    ZelAnchor a, b;
    bool less;
  } cases[] = {
      {0, 10, true}, {1, 10, true}, {0, 5, true}, {2, 4, false}, {4, 2, false},
      {8, 2, false}, {2, 8, false}, {5, 5, false}, {10, 0, false}, {0, 1, false},
  };
  for (const auto &c : cases) EXPECT_EQ(ZelAnchor_isLessThan(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ZelAnchor, AllowedValuesAreTheNineInRowOrder) {
  ZelList_ZelAnchor list = ZelAnchor_getAllowedValues();
  ZelList_ZelAnchor_retain(list);
  EXPECT_EQ(zelTake(ZelList_ZelAnchor_getString(list)),
            "[\"left-top\",\"center-top\",\"right-top\",\"left-center\",\"center-center\",\"right-center\","
            "\"left-bottom\",\"center-bottom\",\"right-bottom\"]");
  ZelList_ZelAnchor_release(list);
}
