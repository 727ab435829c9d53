#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "node/zel.data/zel.data.share.h"
#include "node/zel.list/zel.list.make.h"
#include "node/zel.select/zel.select.latest.2.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
class ZelDataNodeTest : public ZelHeapCheckedTest {};

TEST_F(ZelDataNodeTest, SharePassesTheValueOn) {
  for (ZelInteger v : {ZelInteger{0}, ZelInteger{1920}, ZelInteger{-5}, INT64_MIN, INT64_MAX}) {
    ZelInteger same = 42;
    zel_data_share_ZelInteger__nodeEvent(v, &same);
    EXPECT_EQ(same, v);
  }
}

TEST_F(ZelDataNodeTest, SelectLatestTakesOptionTwoOnlyWhenItAloneHasAnEvent) {
  struct {
    bool event1, event2;
    ZelInteger latest;
  } cases[] = {{false, false, 1}, {true, false, 1}, {false, true, 2}, {true, true, 1}};
  for (const auto &c : cases) {
    ZelInteger latest = 0;
    zel_select_latest_2_ZelInteger__nodeEvent(1, c.event1, 2, c.event2, &latest);
    EXPECT_EQ(latest, c.latest) << c.event1 << c.event2;
  }
}

std::vector<ZelInteger> itemsOf(ZelList_ZelInteger list) {
  std::vector<ZelInteger> r;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelInteger(list); ++i) r.push_back(ZelListGetValue_ZelInteger(list, i));
  return r;
}

TEST_F(ZelDataNodeTest, MakeListOfFourIntegersMakesANewListEachRun) {
  ZelList_ZelInteger first = nullptr, second = nullptr;
  bool listEvent = false;
  zel_list_make_4_ZelInteger__nodeEvent(1920, true, 3840, false, 4096, true, 1280, false, &first, &listEvent);
  ZelList_ZelInteger_retain(first);
  zel_list_make_4_ZelInteger__nodeEvent(1920, true, 3840, false, 4096, true, 1280, false, &second, &listEvent);
  ZelList_ZelInteger_retain(second);

  EXPECT_EQ(itemsOf(first), (std::vector<ZelInteger>{1920, 3840, 4096, 1280}));
  EXPECT_EQ(itemsOf(second), itemsOf(first));
  EXPECT_NE(first, second);
  EXPECT_FALSE(listEvent) << "the caller decides the list's event";
  ZelList_ZelInteger_release(first);
  ZelList_ZelInteger_release(second);
}
}  // namespace
