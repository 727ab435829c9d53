#include <json-c/json.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTextTesting.h"
#include "type/ZelText.h"
#include "type/ZelTextCase.h"

namespace {

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

class ZelTextEditTest : public ZelHeapCheckedTest {};

TEST_F(ZelTextEditTest, Substrings) {
  std::string pairs = "a" + emoji + "b";  // units: a, lead, trail, b
  struct Case {
    const char *text;
    int32_t start, length;
    std::string expected;
  } cases[] = {
      {"abcde", 0, 3, "ab"},
      {"abcde", 4, 10, "de"},
      {"abcde", 6, 1, ""},
      {"abcde", 5, 1, "e"},
      {"abcde", 2, 0, ""},
      {"abcde", 2, -1, ""},
      {"abcde", -1, 3, "a"},
      {"abcde", 1, INT32_MAX, "abcde"},
      {"abcde", INT32_MIN, INT32_MAX, ""},
      {"abcde", INT32_MAX, INT32_MAX, ""},
      {"abcde", 3, INT32_MAX, "cde"},
      {emoji.c_str(), 1, 1, ""},  // half a pair is no text
      {emoji.c_str(), 1, 2, emoji},
      {pairs.c_str(), 2, 3, emoji + "b"},
      {"caf\xC3\xA9!", 4, 1, "\xC3\xA9"},
      {nullptr, 1, 3, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "NULL") + " " + std::to_string(c.start) + "," +
                 std::to_string(c.length));
    EXPECT_EQ(took(ZelText_substring(c.text, c.start, c.length)), c.expected);
  }
}

TEST_F(ZelTextEditTest, Appends) {
  HeldText a("Full HD"), b("  "), c("1920");
  ZelText parts[] = {a, nullptr, b, "\xFF", c};
  EXPECT_EQ(took(ZelText_append(parts, 5)), "Full HD  1920");
  EXPECT_EQ(took(ZelText_append(parts, 0)), "");
  EXPECT_EQ(took(ZelText_append(nullptr, 0)), "");
}

TEST_F(ZelTextEditTest, Replaces) {
  HeldText text("a-b-c"), dash("-"), plus("+"), empty("");
  EXPECT_EQ(took(ZelText_replace(text, dash, plus)), "a+b+c");
  EXPECT_EQ(took(ZelText_replace(text, dash, nullptr)), "abc");
  EXPECT_EQ(took(ZelText_replace(text, "x", plus)), "a-b-c");
  EXPECT_EQ(ZelText_replace(nullptr, dash, plus), nullptr);
  // The text itself, not a copy, when there is nothing to find or the arguments are not UTF-8.
  EXPECT_EQ(ZelText_replace(text, nullptr, plus), static_cast<ZelText>(text));
  EXPECT_EQ(ZelText_replace(text, empty, plus), static_cast<ZelText>(text));
  EXPECT_EQ(ZelText_replace(text, "\xFF", plus), static_cast<ZelText>(text));
  EXPECT_EQ(ZelText_replace(text, dash, "\xFF"), static_cast<ZelText>(text));

  struct Case {
    const char *text, *find, *with, *expected;
  } cases[] = {
      {"caf\xC3\xA9 cafe\xCC\x81", "\xC3\xA9", "E", "cafE cafE"},     // composed and decomposed alike
      {"caf\xC3\xA9", "e", "E", "caf\xC3\xA9"},                       // "e" is not a part of "é"
      {"cafe\xCC\x81", "e", "E", "cafe\xCC\x81"},
      {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "-", "-x-"},
      {"aaa", "aa", "b", "ba"},
      {"\xC3\xA9\xC3\xA9", "\xC3\xA9", "", ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(took(ZelText_replace(HeldText(c.text), c.find, c.with)), c.expected);
  }
}

TEST_F(ZelTextEditTest, Inserts) {
  HeldText abc("abc"), x("x");
  struct Case {
    int32_t position;
    const char *expected;
  } cases[] = {{10, "abcx"}, {4, "abcx"}, {3, "abxc"}, {2, "axbc"}, {1, "xabc"}, {0, "xabc"}, {INT32_MIN, "xabc"}};
  for (auto &c : cases) EXPECT_EQ(took(ZelText_insert(abc, c.position, x)), c.expected) << c.position;
  EXPECT_EQ(ZelText_insert(abc, 2, nullptr), static_cast<ZelText>(abc));
  EXPECT_EQ(ZelText_insert(nullptr, 2, x), static_cast<ZelText>(x));
  // Position 3 lies inside the pair: the new text goes before the whole character.
  HeldText pair(("a" + emoji).c_str());
  EXPECT_EQ(took(ZelText_insert(pair, 3, x)), "ax" + emoji);
}

TEST_F(ZelTextEditTest, RemovesRanges) {
  std::string pairs = "a" + emoji + "b";  // units: a, lead, trail, b
  struct Case {
    const char *text;
    int32_t start, length;
    std::string expected;
  } cases[] = {
      {"abcde", 2, 2, "ade"},
      {"abcde", 4, 10, "abc"},
      {"abcde", 0, 2, "bcde"},  // the unit before position 1 counts against the length
      {"abcde", -1, 3, "bcde"},
      {"abcde", 6, 1, "abcde"},
      {"abcde", 2, 0, "abcde"},
      {"abcde", 2, -3, "abcde"},
      {"abcde", 1, INT32_MAX, ""},
      {"abcde", INT32_MIN, INT32_MAX, "abcde"},
      {"abcde", INT32_MAX, INT32_MAX, "abcde"},
      {pairs.c_str(), 2, 1, "ab"},  // half a pair takes the whole character
      {pairs.c_str(), 3, 2, "a"},
      {nullptr, 1, 1, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "NULL") + " " + std::to_string(c.start) + "," +
                 std::to_string(c.length));
    HeldText t(c.text);
    ZelText r = ZelText_removeAt(t, c.start, c.length);
    EXPECT_NE(r, static_cast<ZelText>(t));  // always a new text
    EXPECT_EQ(took(r), c.expected);
  }
}

TEST_F(ZelTextEditTest, Trims) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"  ", ""}, {" \t\r\n\v\fa b\n", "a b"}, {"ab", "ab"}, {"\xC2\xA0" "a", "\xC2\xA0" "a"}, {nullptr, "(null)"},
  };
  for (auto &c : cases) EXPECT_EQ(took(ZelText_trim(c.text)), c.expected);
}

std::vector<std::string> splitInto(const char *text, const char *separator, bool includeEmpty) {
  size_t count = 12345;
  ZelText *parts = ZelText_split(text, separator, includeEmpty, &count);
  if (!parts) {
    EXPECT_EQ(count, 12345u) << "the count is left alone";
    return {"(null)"};
  }
  std::vector<std::string> r;
  for (size_t i = 0; i < count; ++i) r.push_back(took(parts[i]));
  free(parts);
  return r;
}

TEST_F(ZelTextEditTest, Splits) {
  using V = std::vector<std::string>;
  std::string pairs = "a" + emoji + "b";
  struct Case {
    const char *text, *separator;
    bool includeEmpty;
    V expected;
  } cases[] = {
      {"a,,b,", ",", true, {"a", "", "b", ""}},
      {"a,,b,", ",", false, {"a", "b"}},
      {",a", ",", true, {"", "a"}},
      {",", ",", true, {"", ""}},
      {",", ",", false, {}},
      {"a--b", "--", true, {"a", "b"}},
      {"abc", ",", true, {"abc"}},
      {"", ",", true, {}},
      {pairs.c_str(), "", false, {"a", emoji, "b"}},  // one part per character, pairs whole
      {pairs.c_str(), emoji.c_str(), true, {"a", "b"}},
      {nullptr, ",", true, {"(null)"}},
      {"a,b", nullptr, true, {"(null)"}},
      {"a\xFF,b", ",", true, {"(null)"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "NULL") + " by " + (c.separator ? c.separator : "NULL") +
                 (c.includeEmpty ? " with empty parts" : ""));
    EXPECT_EQ(splitInto(c.text, c.separator, c.includeEmpty), c.expected);
  }
}

// Sets LC_ALL for the scope, so that case changes see a chosen locale.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char *name) {
    const char *old = getenv("LC_ALL");
    if (old) old_ = old, hadOld_ = true;
    setenv("LC_ALL", name, 1);
  }
  ~ScopedLocale() {
    if (hadOld_)
      setenv("LC_ALL", old_.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(ZelTextEditTest, ChangesCase) {
  ScopedLocale locale("en_US.UTF-8");
  struct Case {
    const char *text;
    ZelTextCase textCase;
    const char *expected;
  } cases[] = {
      {"HeLLo", ZelTextCase_LowercaseAll, "hello"},
      {"", ZelTextCase_LowercaseAll, ""},
      {"\xC3\x84\xC3\x96\xC3\x9C", ZelTextCase_LowercaseAll, "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"stra\xC3\x9F" "e", ZelTextCase_UppercaseAll, "STRASSE"},
      {"hELLO wORLD", ZelTextCase_UppercaseFirstLetterWord, "Hello World"},
      {"stra\xC3\x9F" "e", ZelTextCase_UppercaseFirstLetterWord, "Stra\xC3\x9F" "e"},
      {"hello. world", ZelTextCase_UppercaseFirstLetterSentence, "Hello. World"},
      {"HELLO WORLD! HOW ARE YOU? fine.", ZelTextCase_UppercaseFirstLetterSentence,
       "Hello world! How are you? Fine."},
      // Upper-casing ß gives two letters: the second sentence must still start at "z".
      {"stra\xC3\x9F" "e. zwei", ZelTextCase_UppercaseFirstLetterSentence, "Stra\xC3\x9F" "e. Zwei"},
      // And a capital that is longer than its letter moves nothing after it.
      {"\xC3\x9F" "a. b", ZelTextCase_UppercaseFirstLetterSentence, "Ssa. B"},
      {"one.\n  two", ZelTextCase_UppercaseFirstLetterSentence, "One.\n  Two"},
      {"abc", static_cast<ZelTextCase>(7), "abc"},
      {"\xFF" "A", ZelTextCase_LowercaseAll, "\xFF" "A"},  // not UTF-8: kept as it is
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " case " + std::to_string(c.textCase));
    EXPECT_EQ(took(ZelText_changeCase(HeldText(c.text), c.textCase)), c.expected);
  }
  EXPECT_EQ(ZelText_changeCase(nullptr, ZelTextCase_UppercaseAll), nullptr);
}

TEST_F(ZelTextEditTest, ChangesCaseInTheUsersLocale) {
  ScopedLocale locale("tr_TR.UTF-8");
  EXPECT_EQ(took(ZelText_changeCase(HeldText("\xC4\xB0STANBUL"), ZelTextCase_LowercaseAll)), "istanbul");
  EXPECT_EQ(took(ZelText_changeCase(HeldText("istanbul"), ZelTextCase_UppercaseAll)), "\xC4\xB0STANBUL");
}

TEST(ZelTextCase, JsonNamesAndSummaries) {
  struct Case {
    const char *json;
    int32_t value;
  } cases[] = {{"\"lower\"", 0}, {"\"upper\"", 1}, {"\"word\"", 2}, {"\"sentence\"", 3},
               {"\"Lower\"", 3}, {"0", 3},         {"null", 3},     {"nonsense", 3}};
  for (auto &c : cases) EXPECT_EQ(ZelTextCase_makeFromString(c.json), c.value) << c.json;
  EXPECT_EQ(ZelTextCase_makeFromJson(nullptr), 3);
  EXPECT_EQ(freed(ZelTextCase_getString(ZelTextCase_UppercaseAll)), "\"upper\"");
  EXPECT_EQ(freed(ZelTextCase_getString(static_cast<ZelTextCase>(9))), "\"sentence\"");
  EXPECT_EQ(freed(ZelTextCase_getSummary(ZelTextCase_UppercaseFirstLetterWord)), "Uppercase first letter of each word");
  EXPECT_EQ(freed(ZelTextCase_getSummary(static_cast<ZelTextCase>(-1))), "Uppercase first letter of each sentence");
  json_object *details = json_tokener_parse(ZelTextCase__moduleDetails);
  EXPECT_NE(details, nullptr);
  json_object_put(details);
}

}  // namespace
