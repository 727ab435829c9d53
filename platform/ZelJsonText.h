#pragma once
// json-c keeps a member's name as a C string: {"type\u0000junk":"text"} reads as {"type":"text"}. Such a
// name cannot be seen once parsed, so a text from outside is scanned for it first.

#include <cctype>
#include <string_view>

namespace zel::json {

// Whether a member name of `text` holds a NUL, escaped ("\u0000") or as it is. Strings (double- or
// single-quoted) and comments are walked as json-c walks them; a string is a name when a colon follows it.
inline bool hasNameWithNul(std::string_view text) {
  auto skipSpace = [&](size_t i) {
    for (;;) {
      while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i + 1 >= text.size() || text[i] != '/' || (text[i + 1] != '*' && text[i + 1] != '/')) return i;
      size_t end = text[i + 1] == '*' ? text.find("*/", i + 2) : text.find('\n', i + 2);
      if (end == std::string_view::npos) return text.size();
      i = end + (text[i + 1] == '*' ? 2 : 1);
    }
  };
  for (size_t i = 0; i < text.size();) {
    char quote = text[i];
    if (quote == '/' ) {
      size_t next = skipSpace(i);
      i = next == i ? i + 1 : next;
      continue;
    }
    if (quote != '"' && quote != '\'') {
      ++i;
      continue;
    }
    bool nul = false;
    for (++i; i < text.size() && text[i] != quote; ++i) {
      if (text[i] == '\0') nul = true;
      if (text[i] != '\\') continue;
      if (text.substr(i + 1, 5) == "u0000") nul = true;
      ++i;
    }
    i = skipSpace(i + 1);
    if (nul && i < text.size() && text[i] == ':') return true;
  }
  return false;
}

}  // namespace zel::json
