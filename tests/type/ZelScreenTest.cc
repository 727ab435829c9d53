#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "type/ZelScreen.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelScreen.h"
#include "tests/support/ZelFakeDisplayProvider.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Holds a screen's name for the scope, so that a name with a count of zero is freed at the end.
struct Held {
  ZelScreen s;
  explicit Held(ZelScreen screen) : s(screen) { ZelScreen_retain(s); }
  ~Held() { ZelScreen_release(s); }
};

ZelScreen realizedScreen(ZelInteger id, ZelText name, ZelInteger dpiH = 72, ZelInteger dpiV = 72) {
  ZelScreen s = ZelScreen_makeFromName(name);
  s.type = ZelScreenType_MatchId;
  s.id = id;
  s.isRealized = true;
  s.topLeft = {10, 20};
  s.width = 1280;
  s.height = 800;
  s.dpiHorizontal = dpiH;
  s.dpiVertical = dpiV;
  return s;
}

class ZelScreenTest : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelScreenTest, JsonForms) {
  struct Case {
    const char *in;
    ZelScreenType type;
    ZelInteger id;
    const char *name;  // nullptr: no name
    const char *out;
  } cases[] = {
      {"{}", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}"},
      {"{\"type\":\"bogus\"}", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}"},
      {"not json", ZelScreenType_Active, -1, "", "{\"type\":\"active\"}"},
      {"{\"type\":\"primary\"}", ZelScreenType_Primary, -1, "", "{\"type\":\"primary\"}"},
      {"{\"type\":\"secondary\"}", ZelScreenType_Secondary, -1, "", "{\"type\":\"secondary\"}"},
      {"{\"type\":\"match-id\",\"id\":42}", ZelScreenType_MatchId, 42, "", "{\"type\":\"match-id\",\"id\":42}"},
      {"{\"id\":7,\"type\":\"match-id\"}", ZelScreenType_MatchId, 7, "", "{\"type\":\"match-id\",\"id\":7}"},
      {"{\"type\":\"match-name\",\"name\":\"DELL\"}", ZelScreenType_MatchName, -1, "DELL",
       "{\"type\":\"match-name\",\"name\":\"DELL\"}"},
      {"{\"type\":\"match-name\",\"name\":null}", ZelScreenType_MatchName, -1, nullptr,
       "{\"type\":\"match-name\",\"name\":null}"},
      {"{\"type\":\"match-name\",\"name\":5}", ZelScreenType_MatchName, -1, nullptr,
       "{\"type\":\"match-name\",\"name\":null}"},
  };
  for (auto &c : cases) {
    Held h(ZelScreen_makeFromString(c.in));
    EXPECT_EQ(h.s.type, c.type) << c.in;
    EXPECT_EQ(h.s.id, c.id) << c.in;
    if (c.name) {
      ASSERT_NE(h.s.name, nullptr) << c.in;
      EXPECT_STREQ(h.s.name, c.name) << c.in;
    } else {
      EXPECT_EQ(h.s.name, nullptr) << c.in;
    }
    EXPECT_EQ(h.s.glDisplayMask, -1);
    EXPECT_FALSE(h.s.isRealized);
    EXPECT_EQ(h.s.width, 0);
    EXPECT_EQ(h.s.dpiVertical, 0);
    EXPECT_EQ(take(ZelScreen_getString(h.s)), c.out) << c.in;
  }

  Held none(ZelScreen_makeFromJson(nullptr));
  EXPECT_EQ(none.s.type, ZelScreenType_Active);
  EXPECT_STREQ(none.s.name, "");

  // A realized screen writes only its description; an unknown type writes none, which reads as active.
  Held realized(realizedScreen(9, ZelText_make("Left")));
  EXPECT_EQ(take(ZelScreen_getString(realized.s)), "{\"type\":\"match-id\",\"id\":9}");
  ZelScreen odd = ZelScreen_makeFromName(nullptr);
  odd.type = -1;
  std::string oddText = take(ZelScreen_getString(odd));
  EXPECT_EQ(oddText, "{}");
  Held back(ZelScreen_makeFromString(oddText.c_str()));
  EXPECT_EQ(back.s.type, ZelScreenType_Active);
}

TEST_F(ZelScreenTest, Summaries) {
  Held realized(realizedScreen(9, ZelText_make("Left"), 144, 72));
  EXPECT_EQ(take(ZelScreen_getSummary(realized.s)),
            "<div>Screen \"Left\"</div><div>1280 x 800 points</div><div>144 x 72 DPI</div>");
  struct Case {
    const char *json, *summary;
  } cases[] = {
      {"{\"type\":\"active\"}", "The screen with the active window."},
      {"{\"type\":\"primary\"}", "The primary screen (with the menu bar)."},
      {"{\"type\":\"secondary\"}", "A secondary screen."},
      {"{\"type\":\"match-id\",\"id\":12}", "Screen #12"},
      {"{\"type\":\"match-name\",\"name\":\"DEL\"}", "The first screen whose name contains \"DEL\""},
  };
  for (auto &c : cases) {
    Held h(ZelScreen_makeFromString(c.json));
    EXPECT_EQ(take(ZelScreen_getSummary(h.s)), c.summary);
  }
  ZelScreen odd = ZelScreen_makeFromName(nullptr);
  odd.type = 17;
  EXPECT_EQ(take(ZelScreen_getSummary(odd)), "Unknown");
}

TEST_F(ZelScreenTest, EqualityIgnoresTypeAndMaskOnly) {
  ZelText name = ZelText_make("Left");
  ZelText_retain(name);
  ZelScreen a = realizedScreen(9, name, 72, 144);
  ZelScreen b = a;
  b.type = ZelScreenType_Primary;
  b.glDisplayMask = 4;
  EXPECT_TRUE(ZelScreen_areEqual(a, b));

  ZelScreen swapped = realizedScreen(9, name, 144, 72);
  EXPECT_FALSE(ZelScreen_areEqual(a, swapped));
  ZelScreen description = a;
  description.isRealized = false;
  EXPECT_FALSE(ZelScreen_areEqual(a, description));
  ZelScreen moved = a;
  moved.topLeft.x += 0.001f;
  EXPECT_FALSE(ZelScreen_areEqual(a, moved));
  moved.topLeft.x = a.topLeft.x + 1e-6f;
  EXPECT_TRUE(ZelScreen_areEqual(a, moved));

  ZelText other = ZelText_make("Right");
  ZelText_retain(other);
  ZelScreen renamed = a;
  renamed.name = other;
  EXPECT_FALSE(ZelScreen_areEqual(a, renamed));
  EXPECT_TRUE(ZelScreen_isLessThan(realizedScreen(-1, name), realizedScreen(3, name)));
  EXPECT_FALSE(ZelScreen_isLessThan(a, a));
  ZelText_release(other);
  ZelText_release(name);
}

TEST_F(ZelScreenTest, ListSortsByIdAndWritesDescriptions) {
  ZelList_ZelScreen list = ZelListCreate_ZelScreen();
  ZelList_ZelScreen_retain(list);
  ZelListAppendValue_ZelScreen(list, realizedScreen(30, ZelText_make("C")));
  ZelListAppendValue_ZelScreen(list, realizedScreen(10, ZelText_make("A")));
  ZelListAppendValue_ZelScreen(list, realizedScreen(20, ZelText_make("B")));
  ZelListSort_ZelScreen(list);
  EXPECT_STREQ(ZelListGetValue_ZelScreen(list, 1).name, "A");
  EXPECT_STREQ(ZelListGetValue_ZelScreen(list, 3).name, "C");
  EXPECT_EQ(take(ZelList_ZelScreen_getString(list)),
            "[{\"type\":\"match-id\",\"id\":10},{\"type\":\"match-id\",\"id\":20},{\"type\":\"match-id\",\"id\":30}]");
  ZelList_ZelScreen_release(list);

  ZelList_ZelScreen read = ZelList_ZelScreen_makeFromString("{\"type\":\"primary\"}");
  ZelList_ZelScreen_retain(read);
  EXPECT_EQ(ZelListGetCount_ZelScreen(read), 0u);  // not an array
  ZelList_ZelScreen_release(read);
}

namespace {
class ZelScreenRealizeTest : public ZelHeapCheckedTest {
 protected:
  ZelScreenRealizeTest() : scope_(fake_) {
    fake_.displays = {ZelFakeDisplayProvider::makeDisplay(5, 0, 0, 1440, 900, "Alpha Display", true),
                      ZelFakeDisplayProvider::makeDisplay(3, 1440, 0, 1920, 1080, "Beta Display"),
                      ZelFakeDisplayProvider::makeDisplay(8, 3360, 0, 800, 600, "Gamma")};
  }
  ZelFakeDisplayProvider fake_;
  ZelFakeDisplayProviderScope scope_;
};
}  // namespace

TEST_F(ZelScreenRealizeTest, DescriptionsRealizeToDisplays) {
  struct Case {
    const char *json;
    bool found;
    ZelInteger id;
  } cases[] = {
      {"{\"type\":\"active\"}", true, 5},
      {"{\"type\":\"primary\"}", true, 5},
      {"{\"type\":\"secondary\"}", true, 3},
      {"{\"type\":\"match-id\",\"id\":8}", true, 8},
      {"{\"type\":\"match-id\",\"id\":4}", false, 0},
      {"{\"type\":\"match-name\",\"name\":\"Display\"}", true, 5},  // the earlier of two
      {"{\"type\":\"match-name\",\"name\":\"Beta\"}", true, 3},
      {"{\"type\":\"match-name\",\"name\":\"beta\"}", false, 0},  // case-sensitive
      {"{\"type\":\"match-name\",\"name\":\"\"}", true, 5},
      {"{\"type\":\"match-name\",\"name\":null}", true, 5},
  };
  for (auto &c : cases) {
    Held in(ZelScreen_makeFromString(c.json));
    ZelScreen out = ZelScreen_makeFromName(nullptr);
    out.id = 12345;
    EXPECT_EQ(ZelScreen_realize(in.s, &out), c.found) << c.json;
    if (!c.found) {
      EXPECT_EQ(out.id, 12345) << "untouched: " << c.json;
      continue;
    }
    Held o(out);
    EXPECT_EQ(out.id, c.id) << c.json;
    EXPECT_EQ(out.type, ZelScreenType_MatchId);
    EXPECT_TRUE(out.isRealized);
  }

  ZelScreen odd = ZelScreen_makeFromName(nullptr);
  odd.type = 5;
  ZelScreen out;
  EXPECT_FALSE(ZelScreen_realize(odd, &out));
}

// The check of JSON from outside takes every description the reader gives a meaning, members left out
// included: a match-name screen without a name takes the first display, a match-id screen without an id
// reads -1 and matches none. Members of the wrong kind are refused.
TEST_F(ZelScreenRealizeTest, DescriptionsWithMembersLeftOutAreTaken) {
  struct Case {
    const char *json;
    const char *why;  // NULL: taken
    ZelInteger id;    // as read
    bool found;
    ZelInteger display;
  } cases[] = {
      {"{\"type\":\"match-name\"}", nullptr, -1, true, 5},
      {"{\"type\":\"match-name\",\"name\":\"\"}", nullptr, -1, true, 5},
      {"{\"type\":\"match-name\",\"name\":\"Gamma\"}", nullptr, -1, true, 8},
      {"{\"type\":\"match-id\"}", nullptr, -1, false, 0},
      {"{\"type\":\"match-id\",\"id\":3}", nullptr, 3, true, 3},
      {"{\"type\":\"match-id\",\"id\":\"x\"}", "\"id\": \"x\" is not a number", 0, false, 0},
      {"{\"type\":\"match-name\",\"name\":5}", "\"name\": a text is a string, not int", -1, true, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    json_object *js = json_tokener_parse(c.json);
    char *why = ZelScreen_getJsonProblem(js);
    if (c.why) EXPECT_STREQ(why, c.why);
    else EXPECT_EQ(why, nullptr) << why;
    free(why);
    json_object_put(js);
    if (c.why) continue;
    Held in(ZelScreen_makeFromString(c.json));
    EXPECT_EQ(in.s.id, c.id);
    ZelScreen out = ZelScreen_makeFromName(nullptr);
    EXPECT_EQ(ZelScreen_realize(in.s, &out), c.found);
    if (!c.found) continue;
    Held o(out);
    EXPECT_EQ(out.id, c.display);
  }
}

TEST_F(ZelScreenRealizeTest, RealizedCopiesHaveTheirOwnName) {
  Held in(ZelScreen_makeFromString("{\"type\":\"match-name\",\"name\":\"Gamma\"}"));
  ZelScreen first;
  ASSERT_TRUE(ZelScreen_realize(in.s, &first));
  Held a(first);
  EXPECT_STREQ(first.name, "Gamma");
  EXPECT_EQ(first.topLeft.x, 3360);
  EXPECT_EQ(first.width, 800);

  ZelScreen again;
  ASSERT_TRUE(ZelScreen_realize(first, &again));  // a realized value copies itself
  Held b(again);
  EXPECT_NE(again.name, first.name);
  EXPECT_TRUE(ZelScreen_areEqual(first, again));

  // Written as a description and read back, it realizes to the same display.
  Held text(ZelScreen_makeFromString(take(ZelScreen_getString(first)).c_str()));
  ZelScreen third;
  ASSERT_TRUE(ZelScreen_realize(text.s, &third));
  Held c(third);
  EXPECT_TRUE(ZelScreen_areEqual(first, third));
}

TEST_F(ZelScreenRealizeTest, SecondaryOfOneDisplayIsAnEmptyDescription) {
  fake_.displays.resize(1);
  Held in(ZelScreen_makeFromString("{\"type\":\"secondary\"}"));
  ZelScreen out;
  ASSERT_TRUE(ZelScreen_realize(in.s, &out));  // realize answers true all the same
  EXPECT_FALSE(out.isRealized);
  EXPECT_EQ(out.type, ZelScreenType_MatchName);
  EXPECT_EQ(out.name, nullptr);
  ZelScreen again;
  ASSERT_TRUE(ZelScreen_realize(out, &again));  // which takes the first display
  Held h(again);
  EXPECT_EQ(again.id, 5);
}
