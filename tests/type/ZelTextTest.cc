#include <json-c/json.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTextTesting.h"
#include "platform/heap/ZelHeapTesting.h"
#include "type/ZelText.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelText.h"
#include "type/list/ZelList_ZelTextCase.h"

namespace {

const char *emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

class ZelTextTest : public ZelHeapCheckedTest {};

TEST_F(ZelTextTest, MeasuresInUtf16Units) {
  struct Case {
    const char *text;
    size_t length, bytes;
  } cases[] = {
      {nullptr, 0, 0},      {"", 0, 0},          {"abc", 3, 3},
      {"caf\xC3\xA9", 4, 5}, {emoji, 2, 4},       {"a\xF0\x9F\x98\x80" "b", 4, 6},
      {"\xFF", 0, 1},       {"ab\xC3", 0, 3},    // not UTF-8: measures 0
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "NULL");
    EXPECT_EQ(ZelText_length(c.text), c.length);
    EXPECT_EQ(ZelText_byteCount(c.text), c.bytes);
    EXPECT_EQ(ZelText_isEmpty(c.text), c.bytes == 0);
    EXPECT_EQ(ZelText_isPopulated(c.text), c.bytes != 0);
  }
}

TEST_F(ZelTextTest, MakesFromDataOnlyWhenWellFormed) {
  struct Case {
    std::string bytes;
    const char *expected;  // nullptr: rejected
  } cases[] = {
      {"abc", "abc"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {std::string("ab\0\xFF", 4), "ab"},        // the walk stops at the NUL
      {"\xC0\xAF", nullptr},                     // overlong
      {"\xED\xA0\x80", nullptr},                 // surrogate
      {"\xF4\x90\x80\x80", nullptr},             // above U+10FFFF
      {"\x80", nullptr},                         // stray continuation
      {"ab\xE2\x82", nullptr},                   // cut off by the count
      {std::string("\xE2\x82\0z", 4), nullptr},  // cut off by a NUL
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(took(ZelText_makeFromData(c.bytes.data(), c.bytes.size())), c.expected ? c.expected : "(null)");
  }
  EXPECT_EQ(ZelText_makeFromData(nullptr, 3), nullptr);
  EXPECT_EQ(ZelText_makeFromData("abc", 0), nullptr);
}

TEST_F(ZelTextTest, MakesFromOtherForms) {
  EXPECT_EQ(took(ZelText_make(nullptr)), "");
  EXPECT_EQ(took(ZelText_makeWithMaxLength("abcdef", 3)), "abc");
  EXPECT_EQ(took(ZelText_makeWithMaxLength("ab\0cd", 5)), "ab");
  EXPECT_EQ(took(ZelText_makeWithMaxLength("abc", 4)), "abc");  // last allowed byte is the NUL
  EXPECT_EQ(took(ZelText_makeWithMaxLength("abc", 0)), "");
  EXPECT_EQ(took(ZelText_makeWithMaxLength(nullptr, 5)), "");

  const uint16_t pair[] = {'a', 0xD83D, 0xDE00};
  EXPECT_EQ(took(ZelText_makeFromUtf16(pair, 3)), std::string("a") + emoji);
  EXPECT_EQ(ZelText_makeFromUtf16(pair, 2), nullptr);  // a lone lead surrogate
  EXPECT_EQ(ZelText_makeFromUtf16(nullptr, 0), nullptr);
  EXPECT_EQ(took(ZelText_makeFromUtf16(pair, 0)), "");

  const uint32_t points[] = {'h', 0xE9, 0x1F600, 0xD800, 0x110000};
  EXPECT_EQ(took(ZelText_makeFromUtf32(points, 5)), std::string("h\xC3\xA9") + emoji + "??");
  EXPECT_EQ(took(ZelText_makeFromUtf32(points, 0)), "");

  EXPECT_EQ(took(ZelText_makeFromMacRoman("a\x80\xDB\xF0\xFF")),
            "a\xC3\x84\xE2\x82\xAC\xEF\xA3\xBF\xCB\x87");  // Ä € (Apple logo) ˇ
  EXPECT_EQ(ZelText_makeFromMacRoman(nullptr), nullptr);

  EXPECT_EQ(freed(ZelText_format("%d×%s", 1920, "1080")), "1920×1080");
}

TEST_F(ZelTextTest, GivesCodePoints) {
  HeldText t((std::string("a") + emoji).c_str());
  size_t count = 99;
  uint32_t *values = ZelText_getUtf32Values(t, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0], 0x61u);
  EXPECT_EQ(values[1], 0x1F600u);
  free(values);
  for (const char *empty : {static_cast<const char *>(nullptr), "", "\xFF"}) {
    count = 99;
    EXPECT_EQ(ZelText_getUtf32Values(empty, &count), nullptr);
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(ZelTextTest, JsonTellsNullFromEmpty) {
  EXPECT_EQ(freed(ZelText_getString(nullptr)), "null");
  EXPECT_EQ(freed(ZelText_getString("")), "\"\"");
  EXPECT_EQ(freed(ZelText_getString("a\"b/c")), "\"a\\\"b\\/c\"");
  EXPECT_EQ(took(ZelText_makeFromString("\"x\\u00e9\"")), "x\xC3\xA9");
  EXPECT_EQ(ZelText_makeFromString("12"), nullptr);
  // A text cannot hold a NUL: such a string is refused (no text), neither cut at the NUL nor given a
  // stand-in the sender never sent; and it is a value to refuse from outside.
  EXPECT_EQ(ZelText_makeFromString("\"abc\\u0000def\\u0000\""), nullptr);
  EXPECT_EQ(ZelText_makeFromString("\"\\u0000\""), nullptr);
  json_object *withNul = json_object_new_string_len("a\0b", 3);
  char *problem = ZelText_getJsonProblem(withNul);
  EXPECT_NE(problem, nullptr);
  free(problem);
  json_object_put(withNul);
  EXPECT_EQ(ZelText_makeFromString("not json"), nullptr);
  EXPECT_EQ(ZelText_makeFromJson(nullptr), nullptr);

  json_object *details = json_tokener_parse(ZelText__moduleDetails);
  ASSERT_NE(details, nullptr);
  json_object *title = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "Text");
  json_object_put(details);
}

TEST_F(ZelTextTest, SummaryCutsThenEscapes) {
  EXPECT_EQ(freed(ZelText_getSummary(nullptr)), "<code>&#0;</code>");
  EXPECT_EQ(freed(ZelText_getSummary("")), "<code>&#0;</code>");
  EXPECT_EQ(freed(ZelText_getSummary("a<b>&c")), "<code>a&lt;b>&amp;c</code>");

  // 2000 characters with "&" and "<" just before and just after the cut at 1024.
  std::string long_(2000, 'x');
  long_[1022] = '&';
  long_[1023] = '<';
  long_[1024] = '&';
  long_[1025] = '<';
  std::string expected = "<code>" + std::string(1022, 'x') + "&amp;&lt;\u2026</code>";
  EXPECT_EQ(freed(ZelText_getSummary(HeldText(long_.c_str()))), expected);

  // 2000 characters of two units each: the cut falls between the halves of a pair and keeps it whole.
  std::string emojis;
  for (int i = 0; i < 2000; ++i) emojis += emoji;
  std::string kept;
  for (int i = 0; i < 512; ++i) kept += emoji;
  EXPECT_EQ(freed(ZelText_getSummary(HeldText(emojis.c_str()))), "<code>" + kept + "\u2026</code>");
  std::string odd = "a" + emojis;  // now unit 1024 is a lead surrogate
  std::string keptOdd = "a" + kept.substr(0, 511 * 4);
  EXPECT_EQ(freed(ZelText_getSummary(HeldText(odd.c_str()))), "<code>" + keptOdd + "\u2026</code>");
}

TEST_F(ZelTextTest, TruncatesWithoutSplittingPairs) {
  HeldText abc("abcdef");
  EXPECT_EQ(ZelText_truncateWithEllipsis(abc, 6, ZelTextEllipsis_AtEnd), static_cast<ZelText>(abc));
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(abc, 4, ZelTextEllipsis_AtEnd)), "abcd\u2026");
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(abc, 4, ZelTextEllipsis_AtStart)), "\u2026cdef");
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(abc, 0, ZelTextEllipsis_AtEnd)), "\u2026");
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(nullptr, 4, ZelTextEllipsis_AtEnd)), "");

  std::string s = std::string("a") + emoji + "b" + emoji;  // a, pair, b, pair: 6 units
  HeldText t(s.c_str());
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(t, 2, ZelTextEllipsis_AtEnd)), "a\u2026");
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(t, 3, ZelTextEllipsis_AtEnd)), std::string("a") + emoji + "\u2026");
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(t, 1, ZelTextEllipsis_AtStart)), "\u2026");
  EXPECT_EQ(took(ZelText_truncateWithEllipsis(t, 3, ZelTextEllipsis_AtStart)), std::string("\u2026b") + emoji);
}

TEST_F(ZelTextTest, EqualityAndOrderIgnoreCompositionAndWidth) {
  const char *precomposed = "caf\xC3\xA9", *decomposed = "cafe\xCC\x81";
  const char *fullWidthA = "\xEF\xBC\xA1", *halfWidthKa = "\xEF\xBD\xB6", *ka = "\xE3\x82\xAB";
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {precomposed, decomposed, true}, {fullWidthA, "A", true}, {halfWidthKa, ka, true},
      {"a", "A", false},               {"abc", "abc", true},    {"abc", "abcd", false},
      {nullptr, nullptr, true},        {nullptr, "", false},    {"\xFF", "\xFF", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " / " + (c.b ? c.b : "NULL"));
    // Distinct copies, so that pointer identity does not decide.
    HeldText a(c.a), b(c.b);
    EXPECT_EQ(ZelText_areEqual(a, b), c.equal);
    EXPECT_EQ(ZelText_areEqual(b, a), c.equal);
  }
  HeldText invalid("\xFF");
  EXPECT_TRUE(ZelText_areEqual(invalid, invalid));

  struct Order {
    const char *a, *b;
    bool less, lessCaseInsensitive;
  } orders[] = {
      {"a", "b", true, true},     {"b", "a", false, false},     {"B", "a", true, false},
      {"a", "B", false, true},    {"a", "a", false, false},     {"A", "a", true, false},
      {nullptr, "a", false, false}, {"a", nullptr, true, true}, {nullptr, nullptr, false, false},
      {"", nullptr, true, true},  {"\xFF", "a", false, false},  {"a", "\xFF", false, false},
      {precomposed, decomposed, false, false}, {"caf", decomposed, true, true},
  };
  for (auto &o : orders) {
    SCOPED_TRACE(std::string(o.a ? o.a : "NULL") + " < " + (o.b ? o.b : "NULL"));
    EXPECT_EQ(ZelText_isLessThan(o.a, o.b), o.less);
    EXPECT_EQ(ZelText_isLessThanCaseInsensitive(o.a, o.b), o.lessCaseInsensitive);
  }
  EXPECT_TRUE(ZelText_isLessThanNumeric("9", "10"));
  EXPECT_FALSE(ZelText_isLessThan("9", "10"));
  EXPECT_TRUE(ZelText_isLessThanNumeric(nullptr, "1"));
  EXPECT_TRUE(ZelText_isLessThanNumeric("-1", nullptr));
}

TEST_F(ZelTextTest, Compares) {
  enum { Eq = ZelTextComparison_Equals, Contains = ZelTextComparison_Contains,
         Begins = ZelTextComparison_BeginsWith, Ends = ZelTextComparison_EndsWith,
         Wild = ZelTextComparison_MatchesWildcard, RegEx = ZelTextComparison_MatchesRegEx };
  struct Case {
    const char *text, *pattern;
    int type;
    bool caseSensitive, expected;
  } cases[] = {
      {"ABC", "b", Contains, false, true},
      {"ABC", "b", Contains, true, false},
      {"ABC", "", Contains, true, true},
      {"abc", "ABC", Eq, false, true},
      {"abc", "ABC", Eq, true, false},
      {"caf\xC3\xA9", "CAFE\xCC\x81", Eq, false, true},
      {"STRASSE", "stra\xC3\x9F" "e", Eq, false, false},  // lower-casing does not fold ß
      {"abcdef", "abc", Begins, true, true},
      {"abcdef", "bcd", Begins, true, false},
      {"abcdef", "DEF", Ends, false, true},
      {"ef", "def", Ends, true, false},
      {"abc", "", Ends, true, true},
      {"a.txt", "*.txt", Wild, true, true},
      {"a.txt.bak", "*.txt", Wild, true, false},
      {"A.TXT", "*.txt", Wild, false, true},
      {"A.TXT", "*.txt", Wild, true, false},
      {"", "", Wild, true, true},
      {"a", "", Wild, true, false},
      {"abc", "^a.c$", RegEx, true, true},
      {"xabcx", "b", RegEx, true, true},
      {"abc", "B", RegEx, false, true},
      {"abc", "B", RegEx, true, false},
      {"abc", "[[:upper:]]", RegEx, false, true},  // ignoring case keeps the class's meaning
      {"abc", "^\\W+$", RegEx, false, false},       // and \W stays \W
      {"caf\xC3\xA9", "\xC3\x89$", RegEx, false, true},
      {"caf\xC3\xA9", "^.{4}$", RegEx, true, true},  // characters, not bytes
      {nullptr, "", RegEx, true, true},
      {"abc", "x", 9, true, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "NULL") + " ~ " + c.pattern + " type " + std::to_string(c.type) +
                 (c.caseSensitive ? " cs" : " ci"));
    EXPECT_EQ(ZelText_compare(c.text, c.pattern, {c.type, c.caseSensitive}), c.expected);
  }

  // A NULL text matches no non-empty pattern, whatever the comparison.
  for (int type = Eq; type <= RegEx; ++type)
    for (bool cs : {true, false}) EXPECT_FALSE(ZelText_compare(nullptr, "x*", {type, cs})) << type;
  EXPECT_TRUE(ZelText_compare(nullptr, nullptr, {Eq, true}));
}

TEST_F(ZelTextTest, BadRegularExpressionsAreLoggedAndFail) {
  ZelLogCapture log;
  EXPECT_FALSE(ZelText_compare("abc", "a(", {ZelTextComparison_MatchesRegEx, true}));
  std::string lines = log.take();
  EXPECT_NE(lines.find("Error compiling regular expression: "), std::string::npos) << lines;
}

TEST_F(ZelTextTest, FindsOccurrences) {
  std::string withPairs = std::string(emoji) + "a" + emoji + "a";  // "a" at units 3 and 6
  struct Case {
    const char *text, *pattern;
    size_t start, first, last;
  } cases[] = {
      {"abcabc", "bc", 1, 2, 5},
      {"abcabc", "bc", 3, 5, 5},
      {"abcabc", "bc", 0, 2, 5},
      {"abcabc", "x", 1, 0, 0},
      {"ab", "abc", 1, 0, 0},
      {"abc", "", 1, 1, 4},
      {"abc", nullptr, 2, 1, 4},
      {nullptr, "a", 1, 0, 0},
      {nullptr, "", 1, 1, 1},
      {withPairs.c_str(), "a", 1, 3, 6},
      {"xcafe\xCC\x81", "CAFE\xCC\x81", 1, 0, 0},
      {"x\xEF\xBD\xB6", "\xE3\x82\xAB", 1, 2, 2},  // half-width katakana ka
      {"\xEF\xBC\xA1" "B", "AB", 1, 1, 1},       // full-width A
      {"\xFF" "abc", "abc", 1, 0, 0},           // text that is not UTF-8 acts as empty
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "NULL") + " / " + (c.pattern ? c.pattern : "NULL"));
    EXPECT_EQ(ZelText_findFirstOccurrence(c.text, c.pattern, c.start), c.first);
    EXPECT_EQ(ZelText_findLastOccurrence(c.text, c.pattern), c.last);
  }
}

}  // namespace

namespace {

std::vector<ZelInteger> positionsOf(ZelList_ZelInteger l) {
  std::vector<ZelInteger> r;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelInteger(l); ++i) r.push_back(ZelListGetValue_ZelInteger(l, i));
  return r;
}

TEST_F(ZelTextTest, ListsOccurrences) {
  struct Case {
    const char *text, *pattern;
    bool isList;
    std::vector<ZelInteger> positions;
  } cases[] = {
      {"aaaa", "aa", true, {1, 2, 3}},  // overlapping
      {"abcab", "ab", true, {1, 4}},
      {"abc", "x", true, {}},
      {"a", "ab", false, {}},
      {"", "a", false, {}},
      {"abc", "", false, {}},
      {nullptr, "a", false, {}},
      {"abc", nullptr, false, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "NULL") + " / " + (c.pattern ? c.pattern : "NULL"));
    ZelList_ZelInteger l = ZelText_findOccurrences(c.text, c.pattern);
    EXPECT_EQ(l != nullptr, c.isList);
    ZelList_ZelInteger_retain(l);
    EXPECT_EQ(positionsOf(l), c.positions);
    ZelList_ZelInteger_release(l);
  }
}

TEST_F(ZelTextTest, TextLists) {
  ZelList_ZelText l = ZelList_ZelText_makeFromString("[\"b\", null, \"a<\", \"cafe\\u0301\", \"caf\\u00e9\"]");
  ZelList_ZelText_retain(l);
  ASSERT_EQ(ZelListGetCount_ZelText(l), 5u);
  EXPECT_EQ(ZelListGetValue_ZelText(l, 2), nullptr);
  ZelText a = ZelListGetValue_ZelText(l, 3);
  EXPECT_EQ(ZelHeap_getReferenceCount(a), 1);  // owned by the list alone

  ZelList_ZelText unique = ZelListRemoveDuplicates_ZelText(l);  // é twice, composed and decomposed
  EXPECT_EQ(ZelListGetCount_ZelText(unique), 4u);
  ZelList_ZelText_retain(unique);
  ZelList_ZelText_release(unique);

  EXPECT_EQ(freed(ZelList_ZelText_getSummary(l)),
            "List containing 5 items: <ul><li><code>b</code></li><li><code>&#0;</code></li>"
            "<li><code>a&lt;</code></li><li><code>cafe\xCC\x81</code></li><li><code>caf\xC3\xA9</code></li></ul>");
  ZelListSort_ZelText(l);  // NULL orders last
  EXPECT_EQ(freed(ZelList_ZelText_getString(l)).substr(0, 10), "[\"a<\",\"b\",");
  EXPECT_EQ(ZelListGetValue_ZelText(l, 5), nullptr);
  ZelList_ZelText_release(l);

  json_object *details = json_tokener_parse(ZelList_ZelText__moduleDetails);
  json_object *title = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "List of ZelText elements");
  json_object_put(details);
}

TEST(ZelTextCaseList, AllowedValues) {
  ZelList_ZelTextCase l = ZelTextCase_getAllowedValues();
  ZelList_ZelTextCase_retain(l);
  EXPECT_EQ(freed(ZelList_ZelTextCase_getString(l)), "[\"lower\",\"upper\",\"word\",\"sentence\"]");
  ZelList_ZelTextCase_release(l);
}

}  // namespace
