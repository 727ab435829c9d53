#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "node/zel.list/zel.list.cycle2.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
// One step: which of goForward (F), goBackward (B) and goToFirst (1) get an event; "" is an event at
// the list only.
struct CycleCase {
  const char *name;
  std::vector<ZelInteger> items;
  ZelWrapMode wrapMode;
  std::vector<std::string> steps;
  std::vector<std::pair<ZelInteger, ZelInteger>> expected;  // (item, position) after each step
};

const ZelWrapMode wrap = ZelWrapMode_Wrap, saturate = ZelWrapMode_Saturate;
const std::vector<ZelInteger> four = {10, 20, 30, 40};

const CycleCase cases[] = {
    {"list event only on a fresh instance", four, wrap, {""}, {{10, 1}}},
    {"forward wraps after the last item", four, wrap, {"F", "F", "F", "F", "F"},
     {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {10, 1}}},
    {"backward wraps before the first item", four, wrap, {"F", "B", "B"}, {{10, 1}, {40, 4}, {30, 3}}},
    {"backward on a fresh instance wraps to the last", four, wrap, {"B"}, {{40, 4}}},
    {"saturate stops at the last item", four, saturate, {"F", "F", "F", "F", "F"},
     {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {40, 4}}},
    {"saturate stops at the first item", four, saturate, {"F", "B", "B"}, {{10, 1}, {10, 1}, {10, 1}}},
    {"backward on a fresh instance saturates at the first", four, saturate, {"B"}, {{10, 1}}},
    {"go to first stands before the first item", four, wrap, {"F", "F", "1", "F"},
     {{10, 1}, {20, 2}, {10, 1}, {10, 1}}},
    {"an unknown wrap mode wraps", four, static_cast<ZelWrapMode>(7), {"F", "F", "F", "F", "F"},
     {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {10, 1}}},
    {"empty list with wrap", {}, wrap, {"F", "B"}, {{0, 1}, {0, 1}}},
    {"empty list with saturate", {}, saturate, {"F", "F"}, {{0, 1}, {0, 1}}},
    {"forward and backward together in the middle", four, wrap, {"F", "F", "FB"}, {{10, 1}, {20, 2}, {20, 2}}},
    {"forward and backward together at the last item with saturate", four, saturate, {"F", "F", "F", "F", "FB"},
     {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {30, 3}}},
    {"forward and backward together on a fresh instance with wrap", four, wrap, {"FB"}, {{40, 4}}},
    {"all three together end before the first item", four, wrap, {"F", "F", "FB1"}, {{10, 1}, {20, 2}, {10, 1}}},
};

class ZelCycleNodeTest : public ZelHeapCheckedTest, public testing::WithParamInterface<CycleCase> {};

TEST_P(ZelCycleNodeTest, StepsThroughIntegers) {
  const CycleCase &c = GetParam();
  ZelList_ZelInteger list = ZelListCreate_ZelInteger();
  ZelList_ZelInteger_retain(list);
  for (ZelInteger v : c.items) ZelListAppendValue_ZelInteger(list, v);
  ZelNodeInstance node(zel_list_cycle2_ZelInteger__nodeInstanceInit());

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const std::string &s = c.steps[i];
    ZelInteger item = -1, position = -1;
    zel_list_cycle2_ZelInteger__nodeInstanceEvent(node.slot(), s.find('F') != std::string::npos,
                                                  s.find('B') != std::string::npos, s.find('1') != std::string::npos,
                                                  list, s.empty(), c.wrapMode, false, &item, &position);
    EXPECT_EQ(item, c.expected[i].first) << "step " << i;
    EXPECT_EQ(position, c.expected[i].second) << "step " << i;
  }
  ZelList_ZelInteger_release(list);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZelCycleNodeTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<CycleCase> &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p) n += isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST(ZelCycleNodeListTest, ANullListGivesTheDefaultAtPositionOne) {
  ZelNodeInstance node(zel_list_cycle2_ZelInteger__nodeInstanceInit());
  ZelInteger item = -1, position = -1;
  zel_list_cycle2_ZelInteger__nodeInstanceEvent(node.slot(), true, false, false, nullptr, false, wrap, false, &item,
                                                &position);
  EXPECT_EQ(item, 0);
  EXPECT_EQ(position, 1);
}
}  // namespace
