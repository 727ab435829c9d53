#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/heap/ZelHeap.h"
#include "type/ZelDragEvent.h"
#include "type/list/ZelList_ZelUrl.h"

TEST(DragEvent, JsonSummaryAndOrder) {
  ZelDragEvent empty = ZelDragEvent_makeFromString("{}");
  EXPECT_EQ(empty.position.x, 0);
  EXPECT_EQ(empty.urls, nullptr);
  char *text = ZelDragEvent_getString(empty);
  EXPECT_EQ(std::string(text).find("urls"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("position"), std::string::npos) << text;
  free(text);

  ZelList_ZelUrl urls = ZelListCreate_ZelUrl();
  ZelListAppendValue_ZelUrl(urls, ZelUrl_makeFromString("\"file:/tmp/a%20b\""));
  ZelDragEvent e = ZelDragEvent_make({0.5f, -0.25f}, urls);
  ZelDragEvent_retain(e);
  for (char c : std::string(e.reserved, sizeof e.reserved)) EXPECT_EQ(c, 0);
  char *summary = ZelDragEvent_getSummary(e);
  EXPECT_EQ(std::string(summary).rfind("0.5,-0.25<br>", 0), 0u) << summary;
  free(summary);

  char *json = ZelDragEvent_getString(e);
  ZelDragEvent back = ZelDragEvent_makeFromString(json);
  ZelDragEvent_retain(back);
  EXPECT_TRUE(ZelDragEvent_areEqual(e, back)) << json;
  free(json);

  // Equal positions order by their lists, a NULL list first.
  ZelDragEvent bare = ZelDragEvent_make({0.5f, -0.25f}, nullptr);
  EXPECT_TRUE(ZelDragEvent_isLessThan(bare, e));
  EXPECT_FALSE(ZelDragEvent_isLessThan(e, bare));
  EXPECT_TRUE(ZelDragEvent_isLessThan(ZelDragEvent_make({0.1f, 9}, urls), bare));
  ZelDragEvent_release(back);
  ZelDragEvent_release(e);
  ZelDragEvent_release(bare);  // a NULL list is accepted
}
