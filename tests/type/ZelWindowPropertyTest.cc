#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelWindowProperty.h"
#include "type/list/ZelList_ZelWindowProperty.h"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Holds a property's texts for the scope.
struct Held {
  ZelWindowProperty p;
  explicit Held(ZelWindowProperty property) : p(property) { ZelWindowProperty_retain(p); }
  ~Held() { ZelWindowProperty_release(p); }
};

class ZelWindowPropertyTest : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelWindowPropertyTest, JsonAndSummaryForms) {
  struct Case {
    const char *in;
    ZelWindowPropertyType type;
    const char *out;
    const char *summary;
  } cases[] = {
      {nullptr, ZelWindowProperty_Unknown, "{}", "Unknown window property"},
      {"{}", ZelWindowProperty_Unknown, "{}", "Unknown window property"},
      {"[1]", ZelWindowProperty_Unknown, "{}", "Unknown window property"},
      {"{\"colour\":1}", ZelWindowProperty_Unknown, "{}", "Unknown window property"},
      // The first key in the fixed order wins, whatever the order in the text.
      {"{\"width\":5,\"title\":\"A\"}", ZelWindowProperty_Title, "{\"title\":\"A\"}", "Change Window Title: \"A\""},
      {"{\"fullScreen\":true}", ZelWindowProperty_FullScreen, "{\"fullScreen\":true,\"screen\":{}}",
       "<div>Change to Fullscreen</div><div>Unknown</div>"},
      {"{\"fullScreen\":false,\"screen\":{\"type\":\"primary\"}}", ZelWindowProperty_FullScreen,
       "{\"fullScreen\":false,\"screen\":{\"type\":\"primary\"}}",
       "<div>Change to Windowed</div><div>The primary screen (with the menu bar).</div>"},
      {"{\"left\":10,\"top\":20}", ZelWindowProperty_Position, "{\"left\":10,\"top\":20,\"unit\":\"points\"}",
       "Change Window Position: (10, 20) Points"},
      {"{\"left\":-3,\"unit\":\"pixels\"}", ZelWindowProperty_Position, "{\"left\":-3,\"top\":0,\"unit\":\"pixels\"}",
       "Change Window Position: (-3, 0) Pixels"},
      {"{\"width\":640}", ZelWindowProperty_Size, "{\"width\":640,\"height\":0,\"unit\":\"points\"}",
       "Change Window Size: 640x0 Points"},
      {"{\"width\":640,\"height\":480,\"unit\":\"pixels\"}", ZelWindowProperty_Size,
       "{\"width\":640,\"height\":480,\"unit\":\"pixels\"}", "Change Window Size: 640x480 Pixels"},
      {"{\"aspectRatio\":1.5}", ZelWindowProperty_AspectRatio, "{\"aspectRatio\":1.5}",
       "Change Window Aspect Ratio: 1.5"},
      {"{\"aspectRatioReset\":false}", ZelWindowProperty_AspectRatioReset, "{\"aspectRatioReset\":true}",
       "Reset Window Aspect Ratio"},
      {"{\"resizable\":true}", ZelWindowProperty_Resizable, "{\"resizable\":true}", "Enable Window Resizing"},
      {"{\"resizable\":false}", ZelWindowProperty_Resizable, "{\"resizable\":false}", "Disable Window Resizing"},
      {"{\"cursor\":\"crosshair\",\"unit\":\"pixels\"}", ZelWindowProperty_Cursor, "{\"cursor\":\"crosshair\"}",
       "Change mouse cursor to Crosshair"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in ? c.in : "(none)");
    Held h(ZelWindowProperty_makeFromString(c.in));
    EXPECT_EQ(h.p.type, c.type);
    EXPECT_EQ(take(ZelWindowProperty_getString(h.p)), c.out);
    EXPECT_EQ(take(ZelWindowProperty_getSummary(h.p)), c.summary);
    if (c.type != ZelWindowProperty_Cursor) {
      EXPECT_EQ(h.p.cursor, -1);
    }
  }
}

TEST_F(ZelWindowPropertyTest, MembersOutsideTheTypeKeepTheirDefaults) {
  Held size(ZelWindowProperty_makeFromString("{\"width\":640}"));
  EXPECT_EQ(size.p.width, 640);
  EXPECT_EQ(size.p.height, 0);
  EXPECT_EQ(size.p.unit, -1);  // no unit given: points everywhere, but not stored as points
  EXPECT_EQ(size.p.title, nullptr);
  EXPECT_EQ(size.p.interaction.type, -1);

  Held full(ZelWindowProperty_makeFromString("{\"fullScreen\":true}"));
  EXPECT_TRUE(full.p.fullScreen);
  EXPECT_EQ(full.p.screen.type, -1);
  EXPECT_EQ(full.p.screen.id, -1);
  EXPECT_EQ(full.p.screen.glDisplayMask, -1);
  EXPECT_EQ(full.p.screen.name, nullptr);
  EXPECT_FALSE(full.p.screen.isRealized);

  Held interaction(ZelWindowProperty_makeFromString("{\"interaction\":{\"isPressed\":true}}"));
  EXPECT_EQ(interaction.p.type, ZelWindowProperty_Interaction);
  EXPECT_TRUE(interaction.p.interaction.isPressed);
}

TEST_F(ZelWindowPropertyTest, TitleOfNoneSummarisesAsEmpty) {
  ZelWindowProperty p = ZelWindowProperty_makeFromString("{}");
  p.type = ZelWindowProperty_Title;
  EXPECT_EQ(take(ZelWindowProperty_getSummary(p)), "Change Window Title: \"\"");
}

TEST_F(ZelWindowPropertyTest, ListHoldsBothTextsAndFiltersByType) {
  ZelText title = ZelText_make("Title");
  ZelText screenName = ZelText_make("DELL");
  ZelRetain(title);
  ZelRetain(screenName);
  ZelWindowProperty titled = ZelWindowProperty_makeFromString("{}");
  titled.type = ZelWindowProperty_Title;
  titled.title = title;
  ZelWindowProperty onScreen = ZelWindowProperty_makeFromString("{\"fullScreen\":true}");
  onScreen.screen = ZelScreen_makeFromName(screenName);

  {
    ZelList_ZelWindowProperty list = ZelListCreate_ZelWindowProperty();
    ZelList_ZelWindowProperty_retain(list);
    ZelListAppendValue_ZelWindowProperty(list, titled);
    ZelListAppendValue_ZelWindowProperty(list, onScreen);
    ZelListAppendValue_ZelWindowProperty(list, titled);
    EXPECT_EQ(ZelHeap_getReferenceCount(title), 3);
    EXPECT_EQ(ZelHeap_getReferenceCount(screenName), 2);

    ZelList_ZelWindowProperty copy = ZelListCopy_ZelWindowProperty(list);
    ZelList_ZelWindowProperty_retain(copy);
    ZelList_ZelWindowProperty subset = ZelListSubset_ZelWindowProperty(list, 2, 2);
    ZelList_ZelWindowProperty_retain(subset);
    ZelList_ZelWindowProperty titles = ZelWindowProperty_getPropertiesWithType(list, ZelWindowProperty_Title);
    ZelList_ZelWindowProperty_retain(titles);
    EXPECT_EQ(ZelListGetCount_ZelWindowProperty(titles), 2u);
    EXPECT_EQ(ZelListGetValue_ZelWindowProperty(titles, 2).title, title);
    EXPECT_EQ(ZelHeap_getReferenceCount(title), 3 + 2 + 1 + 2);
    EXPECT_EQ(ZelHeap_getReferenceCount(screenName), 2 + 1 + 1);

    EXPECT_EQ(take(ZelList_ZelWindowProperty_getString(subset)),
              "[{\"fullScreen\":true,\"screen\":{\"type\":\"match-name\",\"name\":\"DELL\"}},{\"title\":\"Title\"}]");

    ZelListRemoveLastValue_ZelWindowProperty(list);
    EXPECT_EQ(ZelHeap_getReferenceCount(title), 3 + 2 + 1 + 2 - 1);

    for (auto l : {list, copy, subset, titles}) ZelList_ZelWindowProperty_release(l);
  }
  EXPECT_EQ(ZelHeap_getReferenceCount(title), 1);
  EXPECT_EQ(ZelHeap_getReferenceCount(screenName), 1);
  ZelRelease(title);
  ZelRelease(screenName);
}

TEST_F(ZelWindowPropertyTest, FilteringNoListOrNoMatchGivesAnEmptyList) {
  for (bool withList : {false, true}) {
    ZelList_ZelWindowProperty list = nullptr;
    if (withList) {
      list = ZelListCreate_ZelWindowProperty();
      ZelList_ZelWindowProperty_retain(list);
      ZelListAppendValue_ZelWindowProperty(list, ZelWindowProperty_makeFromString("{\"resizable\":true}"));
    }
    ZelList_ZelWindowProperty found = ZelWindowProperty_getPropertiesWithType(list, ZelWindowProperty_Cursor);
    ASSERT_NE(found, nullptr);
    ZelList_ZelWindowProperty_retain(found);
    EXPECT_EQ(ZelListGetCount_ZelWindowProperty(found), 0u);
    // Reading an empty list gives the unknown property.
    EXPECT_EQ(ZelListGetValue_ZelWindowProperty(found, 1).type, ZelWindowProperty_Unknown);
    ZelList_ZelWindowProperty_release(found);
    ZelList_ZelWindowProperty_release(list);
  }
}
