#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>

#include "platform/heap/ZelHeapTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelSyphonServerDescription.h"
#include "type/list/ZelList_ZelSyphonServerDescription.h"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

struct Held {
  ZelSyphonServerDescription d;
  explicit Held(ZelSyphonServerDescription description) : d(description) { ZelSyphonServerDescription_retain(d); }
  ~Held() { ZelSyphonServerDescription_release(d); }
};

class ZelSyphonServerDescriptionTest : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelSyphonServerDescriptionTest, JsonReadsMissingKeysAsNullAndWritesOnlyPresentTexts) {
  Held a(ZelSyphonServerDescription_makeFromString("{\"serverName\":\"A\"}"));
  EXPECT_EQ(a.d.serverUUID, nullptr);
  EXPECT_STREQ(a.d.serverName, "A");
  EXPECT_EQ(a.d.applicationName, nullptr);
  EXPECT_FALSE(a.d.useWildcard);
  EXPECT_EQ(take(ZelSyphonServerDescription_getString(a.d)), "{\"serverName\":\"A\",\"useWildcard\":false}");

  Held full(ZelSyphonServerDescription_makeFromString(
      "{\"serverUUID\":\"u\",\"serverName\":\"n\",\"applicationName\":\"app\",\"useWildcard\":true}"));
  Held back(ZelSyphonServerDescription_makeFromString(take(ZelSyphonServerDescription_getString(full.d)).c_str()));
  EXPECT_TRUE(ZelSyphonServerDescription_areEqual(full.d, back.d));
  EXPECT_TRUE(back.d.useWildcard);

  for (const char *notAnObject : {"[1]", "\"text\"", "nonsense", (const char *)nullptr}) {
    ZelSyphonServerDescription d = ZelSyphonServerDescription_makeFromString(notAnObject);
    EXPECT_EQ(d.serverUUID, nullptr);
    EXPECT_EQ(d.serverName, nullptr);
    EXPECT_EQ(d.applicationName, nullptr);
    EXPECT_FALSE(d.useWildcard);
  }
}

TEST_F(ZelSyphonServerDescriptionTest, SummaryNamesUnknownFields) {
  Held d(ZelSyphonServerDescription_make(ZelText_make("1234"), ZelText_make(""), nullptr, true));
  EXPECT_EQ(take(ZelSyphonServerDescription_getSummary(d.d)),
            "Syphon server \"(unknown)\" in application \"(unknown)\"<br>UUID: 1234");
  Held named(ZelSyphonServerDescription_make(nullptr, ZelText_make("Cam"), ZelText_make("App"), false));
  EXPECT_EQ(take(ZelSyphonServerDescription_getSummary(named.d)),
            "Syphon server \"Cam\" in application \"App\"<br>UUID: (unknown)");
}

TEST_F(ZelSyphonServerDescriptionTest, OrderIsByIdentifierNameApplicationThenWildcard) {
  auto make = [](const char *u, const char *n, const char *a, bool w) {
    return ZelSyphonServerDescription_make(ZelText_make(u), ZelText_make(n), ZelText_make(a), w);
  };
  Held plain(make("u", "n", "a", false)), wild(make("u", "n", "a", true));
  EXPECT_FALSE(ZelSyphonServerDescription_areEqual(plain.d, wild.d));
  EXPECT_TRUE(ZelSyphonServerDescription_isLessThan(plain.d, wild.d));
  EXPECT_FALSE(ZelSyphonServerDescription_isLessThan(wild.d, plain.d));
  Held byUuid(make("a", "z", "z", true)), byName(make("u", "a", "z", true)), byApp(make("u", "n", "0", true));
  EXPECT_TRUE(ZelSyphonServerDescription_isLessThan(byUuid.d, plain.d));
  EXPECT_TRUE(ZelSyphonServerDescription_isLessThan(byName.d, plain.d));
  EXPECT_TRUE(ZelSyphonServerDescription_isLessThan(byApp.d, plain.d));
  EXPECT_FALSE(ZelSyphonServerDescription_isLessThan(plain.d, plain.d));
}

TEST_F(ZelSyphonServerDescriptionTest, ListHoldsTextsAndReleasesThemOnEveryRemoval) {
  ZelText names[4];
  ZelList_ZelSyphonServerDescription list = ZelListCreate_ZelSyphonServerDescription();
  ZelList_ZelSyphonServerDescription_retain(list);
  for (int i = 0; i < 4; ++i) {
    names[i] = ZelText_make(("server " + std::to_string(i)).c_str());
    ZelText_retain(names[i]);
    ZelListAppendValue_ZelSyphonServerDescription(list, ZelSyphonServerDescription_make(nullptr, names[i], nullptr, 0));
    EXPECT_EQ(ZelHeap_getReferenceCount(names[i]), 2);
  }
  ZelListRemoveValue_ZelSyphonServerDescription(list, 2);
  EXPECT_EQ(ZelHeap_getReferenceCount(names[1]), 1);
  ZelListRemoveFirstValue_ZelSyphonServerDescription(list);
  EXPECT_EQ(ZelHeap_getReferenceCount(names[0]), 1);
  ZelListRemoveLastValue_ZelSyphonServerDescription(list);
  EXPECT_EQ(ZelHeap_getReferenceCount(names[3]), 1);
  EXPECT_EQ(ZelListGetCount_ZelSyphonServerDescription(list), 1u);
  EXPECT_EQ(take(ZelList_ZelSyphonServerDescription_getString(list)),
            "[{\"serverName\":\"server 2\",\"useWildcard\":false}]");
  ZelList_ZelSyphonServerDescription_release(list);
  EXPECT_EQ(ZelHeap_getReferenceCount(names[2]), 1);
  for (ZelText t : names) ZelText_release(t);
  // The default element: every text NULL, no wildcard.
  ZelSyphonServerDescription none = ZelListGetValue_ZelSyphonServerDescription(nullptr, 1);
  EXPECT_EQ(none.serverName, nullptr);
  EXPECT_FALSE(none.useWildcard);
}
