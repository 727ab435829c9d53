#pragma once
// json-c clamps an integer beyond 64 bits to the nearest end of the range (99999999999999999999999 reads
// as 18446744073709551615, -99999999999999999999999 as -9223372036854775808) and says so only through
// errno, which the numbers after it overwrite. Every text from outside is parsed through `widenIntegers`
// first: such an integer is written as a real ("99999999999999999999999.0"), which keeps its value, so
// that an integer's reader sees a number beyond its range and a real's reader the number itself.

#include <string>
#include <string_view>

namespace zel::json {

namespace detail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// json-c's number alphabet: a token runs while its characters are one of these.
inline bool isNumberChar(char c) { return isDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'; }

inline bool isWordChar(char c) { return isDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `token` is a whole integer (optional minus, digits) outside the signed 64-bit range.
inline bool isWideInteger(std::string_view token) {
  bool negative = !token.empty() && token[0] == '-';
  std::string_view digits = token.substr(negative ? 1 : 0);
  if (digits.empty()) return false;
  for (char c : digits)
    if (!isDigit(c)) return false;
  size_t zeros = digits.find_first_not_of('0');
  if (zeros == std::string_view::npos) return false;
  digits.remove_prefix(zeros);
  if (digits.size() != 19) return digits.size() > 19;
  return digits > (negative ? std::string_view("9223372036854775808") : std::string_view("9223372036854775807"));
}

}  // namespace detail

// `text` itself when it holds no integer beyond 64 bits; otherwise `storage`, a copy with ".0" after each
// one. Strings (double- or single-quoted) and comments are skipped as json-c skips them. Either result is
// followed by a NUL when `text` is.
inline std::string_view widenIntegers(std::string_view text, std::string &storage) {
  using namespace detail;
  size_t copied = 0;  // text before this is in `storage` already (when it is in use)
  bool widened = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
      size_t end = text[i + 1] == '*' ? text.find("*/", i + 2) : text.find('\n', i + 2);
      i = end == std::string_view::npos ? text.size() : end + (text[i + 1] == '*' ? 2 : 1);
    } else if ((isDigit(c) || c == '-') && (i == 0 || !isWordChar(text[i - 1]))) {
      size_t end = i + 1;
      while (end < text.size() && isNumberChar(text[end])) ++end;
      if (isWideInteger(text.substr(i, end - i))) {
        if (!widened) storage.clear();
        widened = true;
        storage.append(text.substr(copied, end - copied)).append(".0");
        copied = end;
      }
      i = end;
    } else {
      ++i;
    }
  }
  if (!widened) return text;
  storage.append(text.substr(copied));
  return storage;
}

// The same for a NUL-terminated text (NULL stays NULL).
inline const char *widenIntegers(const char *text, std::string &storage) {
  return text ? widenIntegers(std::string_view(text), storage).data() : nullptr;
}

}  // namespace zel::json
