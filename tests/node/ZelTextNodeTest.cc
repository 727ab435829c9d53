#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "node/zel.data/zel.data.summarize.h"
#include "node/zel.list/zel.list.cycle2.h"
#include "node/zel.list/zel.list.make.h"
#include "node/zel.select/zel.select.latest.2.h"
#include "node/zel.text/zel.text.append.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
class ZelTextNodeTest : public ZelHeapCheckedTest {};

// Holds a text the way a port does.
class Held {
 public:
  explicit Held(ZelText text) : text_(text) { ZelText_retain(text_); }
  ~Held() { ZelText_release(text_); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  operator ZelText() const { return text_; }

 private:
  ZelText text_;
};

std::string str(ZelText t) { return t ? t : "(null)"; }

TEST_F(ZelTextNodeTest, SummarizeGivesTheDecimalText) {
  struct {
    ZelInteger value;
    const char *text;
  } cases[] = {{1920, "1920"}, {1080, "1080"}, {-5, "-5"}, {0, "0"}, {INT64_MIN, "-9223372036854775808"}};
  for (const auto &c : cases) {
    ZelText summary = nullptr;
    zel_data_summarize_ZelInteger__nodeEvent(c.value, &summary);
    Held held(summary);
    EXPECT_EQ(str(summary), c.text);
  }
}

// Lists with NULL entries stand for make-list inputs that hold no text.
ZelList_ZelText textList(std::initializer_list<const char *> texts) {
  ZelList_ZelText list = ZelListCreate_ZelText();
  for (const char *t : texts) ZelListAppendValue_ZelText(list, t ? ZelText_make(t) : nullptr);
  return list;
}

TEST_F(ZelTextNodeTest, AppendJoinsWithTheSeparatorBetweenNeighbours) {
  struct {
    std::initializer_list<const char *> texts;
    const char *separator;
    const char *joined;
  } cases[] = {
      {{}, "x", ""},
      {{"Full HD"}, "x", "Full HD"},
      {{"1920", "1080"}, "x", "1920x1080"},
      {{"Full HD", "1920x1080"}, "  ", "Full HD  1920x1080"},
      {{nullptr, "1080"}, "x", "x1080"},
      {{"a", nullptr, "c"}, "-", "a--c"},
      {{"a", "b"}, nullptr, "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.joined);
    ZelList_ZelText list = textList(c.texts);
    ZelList_ZelText_retain(list);
    Held separator(c.separator ? ZelText_make(c.separator) : nullptr);
    ZelText joined = nullptr;
    zel_text_append__nodeEvent(list, separator, &joined);
    Held held(joined);
    EXPECT_EQ(str(joined), c.joined);
    ZelList_ZelText_release(list);
  }
  ZelText joined = nullptr;
  zel_text_append__nodeEvent(nullptr, nullptr, &joined);
  Held held(joined);
  EXPECT_EQ(str(joined), "") << "no list joins to the empty text";
}

std::vector<std::string> textsOf(ZelList_ZelText list) {
  std::vector<std::string> r;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelText(list); ++i) r.push_back(str(ZelListGetValue_ZelText(list, i)));
  return r;
}

TEST_F(ZelTextNodeTest, MakeListsOfTextsHoldTheirItems) {
  Held width(ZelText_make("1920")), height(ZelText_make("1080"));
  ZelList_ZelText pair = nullptr;
  bool listEvent = false;
  zel_list_make_2_ZelText__nodeEvent(width, true, height, true, &pair, &listEvent);
  ZelList_ZelText_retain(pair);
  EXPECT_EQ(textsOf(pair), (std::vector<std::string>{"1920", "1080"}));
  EXPECT_EQ(ZelHeap_getReferenceCount(width), 2) << "held by the test and by the list";
  EXPECT_FALSE(listEvent);

  ZelList_ZelText missing = nullptr;
  zel_list_make_2_ZelText__nodeEvent(nullptr, false, height, true, &missing, &listEvent);
  ZelList_ZelText_retain(missing);
  EXPECT_EQ(textsOf(missing), (std::vector<std::string>{"(null)", "1080"})) << "a missing text keeps its place";

  Held a(ZelText_make("Full HD")), b(ZelText_make("UHD")), c(ZelText_make("4K")), d(ZelText_make("Standard HD"));
  ZelList_ZelText names = nullptr;
  zel_list_make_4_ZelText__nodeEvent(a, true, b, true, c, true, d, true, &names, &listEvent);
  ZelList_ZelText_retain(names);
  EXPECT_EQ(textsOf(names), (std::vector<std::string>{"Full HD", "UHD", "4K", "Standard HD"}));

  ZelList_ZelText_release(pair);
  EXPECT_EQ(ZelHeap_getReferenceCount(width), 1) << "the list let go of its items";
  ZelList_ZelText_release(missing);
  ZelList_ZelText_release(names);
}

TEST_F(ZelTextNodeTest, SelectLatestPassesTheTextWithTheEvent) {
  Held primary(ZelText_make("Primary")), secondary(ZelText_make("Secondary"));
  struct {
    bool event1, event2;
    const char *latest;
  } cases[] = {{false, false, "Primary"}, {true, false, "Primary"}, {false, true, "Secondary"}, {true, true, "Primary"}};
  for (const auto &c : cases) {
    ZelText latest = nullptr;
    zel_select_latest_2_ZelText__nodeEvent(primary, c.event1, secondary, c.event2, &latest);
    EXPECT_EQ(str(latest), c.latest) << c.event1 << c.event2;
  }
  ZelText latest = primary;
  zel_select_latest_2_ZelText__nodeEvent(nullptr, false, secondary, false, &latest);
  EXPECT_EQ(latest, nullptr) << "an option without a text passes as none";
}

TEST_F(ZelTextNodeTest, CycleThroughNamesWrapsBothWays) {
  ZelList_ZelText names = textList({"Full HD", "UHD", "4K", "Standard HD"});
  ZelList_ZelText_retain(names);
  ZelNodeInstance node(zel_list_cycle2_ZelText__nodeInstanceInit());
  auto step = [&](bool forward, bool backward) {
    ZelText item = nullptr;
    ZelInteger position = 0;
    zel_list_cycle2_ZelText__nodeInstanceEvent(node.slot(), forward, backward, false, names, false,
                                               ZelWrapMode_Wrap, false, &item, &position);
    return str(item) + "@" + std::to_string(position);
  };
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(step(true, false));
  seen.push_back(step(false, true));
  EXPECT_EQ(seen, (std::vector<std::string>{"Full HD@1", "UHD@2", "4K@3", "Standard HD@4", "Full HD@1",
                                            "Standard HD@4"}));

  ZelList_ZelText empty = ZelListCreate_ZelText();
  ZelList_ZelText_retain(empty);
  ZelText item = "unset";
  ZelInteger position = 0;
  zel_list_cycle2_ZelText__nodeInstanceEvent(node.slot(), true, false, false, empty, false, ZelWrapMode_Wrap, false,
                                             &item, &position);
  EXPECT_EQ(item, nullptr) << "an empty list gives no text";
  EXPECT_EQ(position, 1);
  ZelList_ZelText_release(empty);
  ZelList_ZelText_release(names);
}
}  // namespace
