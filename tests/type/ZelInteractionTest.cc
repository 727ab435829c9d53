#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelInteraction.h"
#include "type/list/ZelList_ZelInteraction.h"

namespace {
double fakeNow = 0;
double fakeClock() { return fakeNow; }

class ZelInteractionUpdate : public testing::Test {
 protected:
  void SetUp() override { ZelInteraction_setClock(fakeClock); }
  void TearDown() override { ZelInteraction_setClock(nullptr); }
};

struct Step {
  double time;
  bool pressed;
  float x, y;
  bool changed;
  ZelInteractionType type;
  ZelInteger clickCount;
};
}  // namespace

TEST_F(ZelInteractionUpdate, Sequences) {
  using T = ZelInteractionType;
  struct Sequence {
    const char *name;
    std::vector<Step> steps;
  } const sequences[] = {
      {"click, double click, then a slow press",
       {{10.0, true, 0, 0, true, T::ZelInteractionType_Press, 1},
        {10.1, false, 0, 0, true, T::ZelInteractionType_Click, 1},
        {10.3, true, 0, 0, true, T::ZelInteractionType_Press, 2},
        {10.35, false, 0, 0, true, T::ZelInteractionType_Click, 2},
        {11.0, true, 0, 0, true, T::ZelInteractionType_Press, 1},
        {11.5, false, 0, 0, true, T::ZelInteractionType_Release, 1}}},
      {"drag: start, held still, finish",
       {{0.0, true, 0, 0, true, T::ZelInteractionType_Press, 1},
        {0.05, true, 0.1f, 0, true, T::ZelInteractionType_DragStart, 0},
        {0.06, true, 0.1f, 0, true, T::ZelInteractionType_Drag, 0},
        {0.07, false, 0.1f, 0, true, T::ZelInteractionType_DragFinish, 0}}},
      {"a small drift is a move at first and a drag after 0.2 s",
       {{0.0, true, 0, 0, true, T::ZelInteractionType_Press, 1},
        {0.1, true, 0.005f, 0, true, T::ZelInteractionType_Move, 0},
        {0.15, true, 0.005f, 0, false, T::ZelInteractionType_None, 0},
        {0.3, true, 0.005f, 0, true, T::ZelInteractionType_DragStart, 0}}},
      {"no change, then moves without the button",
       {{0.0, false, 0, 0, false, T::ZelInteractionType_None, 0},
        {0.1, false, 1, 2, true, T::ZelInteractionType_Move, 0},
        {0.2, false, 1, 2, false, T::ZelInteractionType_None, 0}}},
      {"a press at a new place moves there first",
       {{0.0, true, 3, 4, true, T::ZelInteractionType_Press, 1},
        {0.1, false, 3, 4, true, T::ZelInteractionType_Click, 1}}},
  };
  for (const Sequence &s : sequences) {
    ZelInteraction i = ZelInteraction_makeFromJson(nullptr);
    for (size_t n = 0; n < s.steps.size(); ++n) {
      const Step &step = s.steps[n];
      fakeNow = step.time;
      EXPECT_EQ(ZelInteraction_update(step.pressed, &i, ZelPoint2d{step.x, step.y}), step.changed) << s.name << " #" << n;
      EXPECT_EQ(i.type, step.type) << s.name << " #" << n;
      EXPECT_EQ(i.clickCount, step.clickCount) << s.name << " #" << n;
      EXPECT_EQ(i.isPressed, step.pressed) << s.name << " #" << n;
      EXPECT_FLOAT_EQ(i.position.x, step.x) << s.name << " #" << n;
    }
  }
  EXPECT_EQ(ZelMouseUtility_getDoubleClickInterval(), 0.5);
}

TEST(ZelInteraction, JsonAndSummary) {
  ZelInteraction fresh = ZelInteraction_makeFromJson(nullptr), other = ZelInteraction_makeFromString("{}");
  EXPECT_NE(memcmp(fresh.uuid.bytes, other.uuid.bytes, 16), 0);  // each default draws a new UUID
  EXPECT_EQ(fresh.timestamp, -1);
  EXPECT_EQ(fresh.type, ZelInteractionType_None);

  ZelInteraction i = ZelInteraction_makeFromString(
      "{\"position\":{\"x\":1.5,\"y\":-2},\"isPressed\":true,\"type\":\"drag\",\"origin\":[1,2],"
      "\"timestamp\":12.25,\"clickCount\":3}");
  EXPECT_TRUE(i.isPressed);
  EXPECT_EQ(i.type, ZelInteractionType_Drag);
  EXPECT_FLOAT_EQ(i.origin.y, 2);
  EXPECT_EQ(i.clickCount, 3);
  EXPECT_EQ(zelTake(ZelInteraction_getSummary(i)),
            "<div>Type: Drag</div><div>Position: 1.50, -2.00</div><div>Is Pressed: Yes</div><div>Click Count: 3</div>");

  char *s = ZelInteraction_getString(i);
  std::string text = s;
  ZelInteraction back = ZelInteraction_makeFromString(s);
  free(s);
  EXPECT_EQ(text.find("{\"uuid\":["), 0u) << text;
  EXPECT_NE(text.find("\"isPressed\":true,\"type\":\"drag\""), std::string::npos) << text;
  EXPECT_TRUE(ZelInteraction_areEqual(i, back));
  EXPECT_EQ(memcmp(i.uuid.bytes, back.uuid.bytes, 16), 0);
  EXPECT_EQ(back.clickCount, 3);

  back.clickCount = 9;  // neither the click count nor the UUID takes part in equality
  back.uuid = ZelUuid_make();
  EXPECT_TRUE(ZelInteraction_areEqual(i, back));
  back.timestamp = 12.5;
  EXPECT_FALSE(ZelInteraction_areEqual(i, back));
}

TEST(ZelInteraction, SortsAndRemovesDuplicatesWithNaN) {
  ZelInteraction a = ZelInteraction_makeFromString("{\"uuid\":[1],\"timestamp\":1}");
  ZelInteraction b = ZelInteraction_makeFromString("{\"uuid\":[1],\"timestamp\":2}");
  ZelInteraction n = ZelInteraction_makeFromString("{\"uuid\":[1]}");
  n.timestamp = NAN;
  EXPECT_FALSE(ZelInteraction_isLessThan(n, n));
  EXPECT_TRUE(ZelInteraction_isLessThan(b, n));
  EXPECT_FALSE(ZelInteraction_isLessThan(n, b));

  ZelList_ZelInteraction list = ZelListCreate_ZelInteraction();
  ZelList_ZelInteraction_retain(list);
  for (const ZelInteraction &x : {n, b, a, n, b}) ZelListAppendValue_ZelInteraction(list, x);
  ZelListSort_ZelInteraction(list);
  EXPECT_EQ(ZelListGetValue_ZelInteraction(list, 1).timestamp, 1);
  EXPECT_EQ(ZelListGetValue_ZelInteraction(list, 3).timestamp, 2);
  EXPECT_TRUE(std::isnan(ZelListGetValue_ZelInteraction(list, 5).timestamp));
  ZelList_ZelInteraction_release(list);
}
