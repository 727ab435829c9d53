// A text another program gave, as it goes into a line: nothing in it can break the line, pass for another
// field or drive the terminal, and valid UTF-8 text stays as it is.

#include <gtest/gtest.h>

#include <string>

#include "platform/video/ZelVideo.h"

TEST(ZelVideoPrintable, EscapesControlsQuotesAndWhatIsNotUtf8) {
  const struct {
    std::string given, shown;
  } cases[] = {
      {"Camera \xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xa5", "Camera \xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xa5"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"line\nforged\ttab\rback\x1b[31m\a\x7f", "line\\nforged\\ttab\\x0dback\\x1b[31m\\x07\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      // C1 controls (a CSI, U+009B, starts a terminal sequence as ESC [ does).
      {"\xc2\x9b" "31m\xc2\x80\xc2\x9f\xc2\xa0", "\\u009b31m\\u0080\\u009f\xc2\xa0"},
      // Not UTF-8: stray and truncated bytes, an overlong form, a surrogate, past U+10FFFF.
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"end\xe2\x82", "end\\xe2\\x82"},
      {"\xe2(x", "\\xe2(x"},
  };
  for (const auto &c : cases) EXPECT_EQ(ZelVideo_printable(c.given), c.shown) << c.shown;
}
