#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/ZelWindowTextInternal.h"

namespace {

using K = ZelWindowTextTyped;
using F = ZelWindowTextFired;

struct TypingCase {
  const char *what;
  std::u32string text;  // before the change
  size_t textStart;     // where `text` starts in the whole text
  size_t markedLength;
  bool hasMarkedText;
  size_t rangeStart, rangeLength;
  std::u32string replacement;
  bool triggersEnabled;
  bool accept;
  std::vector<F> fired;
};

std::string utf8(const std::u32string &s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

std::string describe(const std::vector<F> &fired) {
  std::string out;
  for (const F &f : fired) {
    out += f.kind == K::Character ? "char" : f.kind == K::Word ? "word" : "line";
    out += "[" + utf8(f.text) + "] ";
  }
  return out;
}

// Each case is one change the text view asks for, as typing, deleting or an input method makes it.
const TypingCase kCases[] = {
    {"a letter at the end", U"", 0, 0, false, 0, 0, U"a", true, true, {{K::Character, U"a"}}},
    {"a blank ends the word", U"ab", 0, 0, false, 2, 0, U" ", true, true,
     {{K::Character, U" "}, {K::Word, U"ab"}}},
    {"Return ends the word and the line", U"ab c", 0, 0, false, 4, 0, U"\n", true, true,
     {{K::Character, U"\n"}, {K::Word, U"c"}, {K::Line, U"ab c"}}},
    {"a second blank: no word", U"ab ", 0, 0, false, 3, 0, U" ", true, true, {{K::Character, U" "}}},
    {"Return on an empty line: no word, no line", U"ab c\n", 0, 0, false, 5, 0, U"\n", true, true,
     {{K::Character, U"\n"}}},
    {"Backspace is refused", U"abc", 0, 0, false, 2, 1, U"", true, false, {}},
    {"typing inside the text is refused", U"abc", 0, 0, false, 1, 0, U"x", true, false, {}},
    {"replacing a selection at the end is refused", U"abc", 0, 0, false, 1, 2, U"x", true, false, {}},
    {"several characters at once: words and lines from the text before", U"ab", 0, 0, false, 2, 0, U" c\n", true,
     true,
     {{K::Character, U" "},
      {K::Word, U"ab"},
      {K::Character, U"c"},
      {K::Character, U"\n"},
      {K::Word, U"ab"},
      {K::Line, U"ab"}}},
    {"a character beyond 16 bits is one character", U"x", 0, 0, false, 1, 0, U"\U0001F600", true, true,
     {{K::Character, U"\U0001F600"}}},
    {"a tab and a no-break space are blanks", U"ab\u00A0cd", 0, 0, false, 5, 0, U"\t", true, true,
     {{K::Character, U"\t"}, {K::Word, U"cd"}}},
    {"a line separator ends the line", U"ab", 0, 0, false, 2, 0, U"\u2028", true, true,
     {{K::Character, U"\u2028"}, {K::Word, U"ab"}, {K::Line, U"ab"}}},
    {"the word after an appended line", U"hello\nab", 0, 0, false, 8, 0, U" ", true, true,
     {{K::Character, U" "}, {K::Word, U"ab"}}},
    {"the last line only, later in the text", U"ab c", 10, 0, false, 14, 0, U"\n", true, true,
     {{K::Character, U"\n"}, {K::Word, U"c"}, {K::Line, U"ab c"}}},
    {"the last line only: inside it is still inside", U"ab c", 10, 0, false, 4, 0, U"x", true, false, {}},
    {"triggers disabled: accepted, nothing fires", U"ab", 0, 0, false, 2, 0, U" ", false, true, {}},
    {"an empty change at the end: nothing fires", U"ab", 0, 0, false, 2, 0, U"", true, true, {}},
    {"an input method commits over its marked text", U"abc", 0, 1, true, 2, 1, U"\u00E7", true, true,
     {{K::Character, U"\u00E7"}}},
    {"an edit before the marked text is refused", U"abc", 0, 1, true, 1, 0, U"x", true, false, {}},
    {"marked text reported with an empty marked range: nothing fires", U"ab", 0, 0, true, 2, 0, U"x", true, true,
     {}},
};

}  // namespace

TEST(ZelWindowTextTyping, RulesTable) {
  for (const TypingCase &c : kCases) {
    ZelWindowTextEdit edit;
    edit.text = c.text;
    edit.textStart = c.textStart;
    edit.markedLength = c.markedLength;
    edit.hasMarkedText = c.hasMarkedText;
    edit.rangeStart = c.rangeStart;
    edit.rangeLength = c.rangeLength;
    edit.replacement = c.replacement;
    edit.triggersEnabled = c.triggersEnabled;
    ZelWindowTextDecision d = ZelWindowTextInternal_decide(edit);
    EXPECT_EQ(d.accept, c.accept) << c.what;
    EXPECT_EQ(describe(d.fired), describe(c.fired)) << c.what;
  }
}
