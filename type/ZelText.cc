#include "type/ZelText.h"

#include <fnmatch.h>
#include <regex.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "platform/heap/ZelHeap.h"
#include "platform/locale/ZelLocale.h"
#include "type/ZelReal.h"
#include "type/ZelTextUnicode.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelInteger.h"

using namespace zel::text;

const char *ZelText__moduleDetails =
    "{\n"
    "  \"title\" : \"Text\",\n"
    "  \"description\" : \"A Unicode (UTF-8) text string.\",\n"
    "  \"keywords\" : [ \"char *\", \"character\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"Carbon.framework\", \"ZelInteger\", \"ZelReal\", \"ZelTextCase\", "
    "\"ZelList_ZelInteger\" ]\n"
    "}";

namespace {

const char16_t ellipsis = u'\u2026';

ZelText newText(const char *bytes, size_t count) {
  char *text = static_cast<char *>(malloc(count + 1));
  if (count) memcpy(text, bytes, count);
  text[count] = 0;
  ZelRegister(text, free);
  return text;
}

ZelText newText(const std::string &s) { return newText(s.data(), s.size()); }

// Units that do not form UTF-8 (half a surrogate pair) give the empty text.
ZelText newText(const char16_t *units, size_t count) {
  std::string s;
  if (!utf16ToUtf8(units, count, s)) s.clear();
  return newText(s);
}

bool isLead(char16_t u) { return U16_IS_LEAD(u); }
bool isTrail(char16_t u) { return U16_IS_TRAIL(u); }
// True when a cut before units[i] would split a surrogate pair.
bool splitsPair(const std::u16string &u, size_t i) { return i > 0 && i < u.size() && isLead(u[i - 1]) && isTrail(u[i]); }

// The text's UTF-16 units; NULL reads as empty, text that is not UTF-8 as nothing.
std::optional<std::u16string> unitsOf(const char *text) {
  std::u16string u;
  if (text && !utf8ToUtf16(text, strlen(text), u)) return std::nullopt;
  return u;
}

// The UTF-16 units of a text, empty when it is not UTF-8 (as texts are measured).
std::u16string measuredUnits(const char *text) { return unitsOf(text).value_or(std::u16string()); }

char asciiFold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int sign(int v) { return (v > 0) - (v < 0); }

// Orders two texts the way equality and order see them (canonical equivalence and full-width forms
// ignored, case too when asked): -1, 0 or 1; nothing when either is not UTF-8.
std::optional<int> compareTexts(const char *a, const char *b, size_t na, size_t nb, bool caseInsensitive) {
  if (isAscii(a, na) && isAscii(b, nb)) {
    size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
      unsigned char ca = caseInsensitive ? asciiFold(a[i]) : a[i];
      unsigned char cb = caseInsensitive ? asciiFold(b[i]) : b[i];
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
  }
  std::u16string ua, ub;
  if (!utf8ToUtf16(a, na, ua) || !utf8ToUtf16(b, nb, ub)) return std::nullopt;
  return sign(comparisonKey(ua.data(), ua.size(), caseInsensitive)
                  .compare(comparisonKey(ub.data(), ub.size(), caseInsensitive)));
}

std::optional<int> compareTexts(const char *a, const char *b, bool caseInsensitive) {
  return compareTexts(a, b, strlen(a), strlen(b), caseInsensitive);
}

bool areEqual(const char *a, const char *b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return compareTexts(a, b, false) == 0;
}

bool isLessThan(const char *a, const char *b, bool caseInsensitive) {
  if (!a || a == b) return false;
  if (!b) return true;
  return compareTexts(a, b, caseInsensitive) == -1;
}

// Tests the windows of a text, each as long as the pattern in UTF-16 units, for equality with the
// pattern as ZelText_areEqual sees it.
class WindowMatcher {
 public:
  WindowMatcher(const char *text, const char *pattern) {
    size_t nt = strlen(text), np = strlen(pattern);
    ascii_ = isAscii(text, nt) && isAscii(pattern, np);
    if (ascii_) {
      text_ = text, pattern_ = pattern, length_ = nt, patternLength_ = np;
      return;
    }
    units_ = measuredUnits(text);
    length_ = units_.size();
    std::u16string p;
    if (!utf8ToUtf16(pattern, np, p)) {
      patternLength_ = length_ + 1;  // a pattern that is not UTF-8 fits nowhere
      return;
    }
    patternLength_ = p.size();
    patternKey_ = comparisonKey(p.data(), p.size(), false);
  }

  size_t length() const { return length_; }
  size_t patternLength() const { return patternLength_; }

  // The window at 0-based unit index i (i + patternLength() <= length()).
  bool matchesAt(size_t i) const {
    if (ascii_) return memcmp(text_ + i, pattern_, patternLength_) == 0;
    return comparisonKey(units_.data() + i, patternLength_, false) == patternKey_;
  }

 private:
  bool ascii_ = false;
  const char *text_ = nullptr, *pattern_ = nullptr;
  std::u16string units_, patternKey_;
  size_t length_ = 0, patternLength_ = 0;
};

size_t findFirst(const char *text, const char *pattern, size_t start) {
  if (!pattern || !*pattern) return 1;
  if (!text) return 0;
  WindowMatcher m(text, pattern);
  if (m.patternLength() > m.length()) return 0;
  for (size_t i = start > 0 ? start - 1 : 0; i + m.patternLength() <= m.length(); ++i)
    if (m.matchesAt(i)) return i + 1;
  return 0;
}

// The units from `start` (1-based) of `length` units, by the substring rules, in 64 bits so that
// no start or length can overflow.
std::u16string substringUnits(const std::u16string &u, int64_t start, int64_t length) {
  int64_t total = static_cast<int64_t>(u.size());
  if (start > total) return {};
  if (start <= 0) {
    length += start - 1;
    start = 1;
  }
  if (length <= 0) return {};
  if (start + length - 1 > total) length = total - start + 1;
  return u.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

std::string substring(const char *text, int64_t start, int64_t length) {
  if (!text) return {};
  size_t n = strlen(text);
  if (isAscii(text, n)) {
    std::string s(text, n);
    int64_t total = static_cast<int64_t>(n);
    if (start > total) return {};
    if (start <= 0) {
      length += start - 1;
      start = 1;
    }
    if (length <= 0) return {};
    if (start + length - 1 > total) length = total - start + 1;
    return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
  }
  std::u16string part = substringUnits(measuredUnits(text), start, length);
  std::string s;
  if (!utf16ToUtf8(part.data(), part.size(), s)) s.clear();
  return s;
}

// The text cut to `maxLength` units with the ellipsis; nothing when it is short enough. A cut never
// splits a surrogate pair: the half pair is left out.
std::optional<std::string> truncated(const char *text, size_t maxLength, int ellipsisPosition) {
  size_t n = strlen(text);
  if (isAscii(text, n)) {
    if (n <= maxLength) return std::nullopt;
    if (ellipsisPosition == ZelTextEllipsis_AtStart) return "\u2026" + std::string(text + n - maxLength);
    return std::string(text, maxLength) + "\u2026";
  }
  std::u16string u = measuredUnits(text);
  if (u.size() <= maxLength) return std::nullopt;
  std::u16string kept;
  if (ellipsisPosition == ZelTextEllipsis_AtStart) {
    size_t from = u.size() - maxLength;
    if (splitsPair(u, from)) ++from;
    kept = ellipsis + u.substr(from);
  } else {
    size_t to = maxLength;
    if (splitsPair(u, to)) --to;
    kept = u.substr(0, to) + ellipsis;
  }
  std::string s;
  utf16ToUtf8(kept.data(), kept.size(), s);
  return s;
}

icu::Locale currentLocale() {
  char *id = ZelLocale_copyCurrentIdentifier(LC_CTYPE);
  icu::Locale locale(id);
  free(id);
  return locale;
}

bool isSentenceLead(UChar32 c) {
  int8_t category = u_charType(c);
  return u_isUWhiteSpace(c) || category == U_START_PUNCTUATION || category == U_INITIAL_PUNCTUATION ||
         c == '"' || c == '\'';
}

// Upper-cases the first letter of every sentence of an already lower-cased string.
void capitalizeSentences(icu::UnicodeString &lower, const icu::Locale &locale) {
  // The sentence rules need upper-case letters to see where a sentence starts. The copy maps each
  // character to one of the same UTF-16 length, so its break positions are positions in `lower`.
  icu::UnicodeString upper;
  for (int32_t i = 0; i < lower.length();) {
    UChar32 c = lower.char32At(i);
    UChar32 u = u_toupper(c);
    upper.append(U16_LENGTH(u) == U16_LENGTH(c) ? u : c);
    i += U16_LENGTH(c);
  }
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> sentences(icu::BreakIterator::createSentenceInstance(locale, error));
  if (U_FAILURE(error)) return;
  sentences->setText(upper);
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (int32_t start = sentences->first(), end = sentences->next(); end != icu::BreakIterator::DONE;
       start = end, end = sentences->next())
    if (end > start) ranges.emplace_back(start, end);

  // From the last sentence back, so that a capital of another length moves nothing still to do.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    int32_t i = it->first;
    while (i < it->second && isSentenceLead(lower.char32At(i))) i += U16_LENGTH(lower.char32At(i));
    if (i >= it->second) continue;
    UChar32 c = lower.char32At(i);
    icu::UnicodeString first(c);
    first.toTitle(nullptr, locale, U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    lower.replace(i, U16_LENGTH(c), first);
  }
}

// The case change of a text; a text that is not UTF-8 is kept as it is.
std::string changeCase(const char *text, ZelTextCase textCase) {
  size_t n = strlen(text);
  if (textCase == ZelTextCase_LowercaseAll && isAscii(text, n)) {
    std::string s(text, n);
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::u16string u;
  if (!utf8ToUtf16(text, n, u)) return std::string(text, n);
  icu::UnicodeString s(u.data(), static_cast<int32_t>(u.size()));
  icu::Locale locale = currentLocale();
  switch (textCase) {
    case ZelTextCase_LowercaseAll: s.toLower(locale); break;
    case ZelTextCase_UppercaseAll: s.toUpper(locale); break;
    case ZelTextCase_UppercaseFirstLetterWord: s.toTitle(nullptr, locale); break;
    case ZelTextCase_UppercaseFirstLetterSentence:
      s.toLower(locale);
      capitalizeSentences(s, locale);
      break;
    default: break;
  }
  std::string out;
  if (!utf16ToUtf8(reinterpret_cast<const char16_t *>(s.getBuffer()), static_cast<size_t>(s.length()), out))
    return std::string(text, n);
  return out;
}

// Runs `f` with the calling thread switched to the UTF-8 locale that pattern matching uses.
template <class F>
auto inMatchingLocale(F f) {
  locale_t previous = uselocale(ZelLocale_getCLocale("en_US.UTF-8"));
  auto result = f();
  uselocale(previous);
  return result;
}

bool matchesWildcard(const char *text, const char *pattern, bool caseSensitive) {
  int flags = caseSensitive ? 0 : FNM_CASEFOLD;
  // Only a match is a match: an error (an ill-formed pattern or text) is not.
  return inMatchingLocale([&] { return fnmatch(pattern, text, flags); }) == 0;
}

bool matchesRegEx(const char *text, const char *pattern, bool caseSensitive) {
  return inMatchingLocale([&] {
    regex_t re;
    int flags = REG_EXTENDED | (caseSensitive ? 0 : REG_ICASE);
    char message[256];
    int status = regcomp(&re, pattern, flags);
    if (status != 0) {
      regerror(status, &re, message, sizeof message);
      ZEL_LOG("Error compiling regular expression: %s", message);
      return false;
    }
    status = regexec(&re, text, 0, nullptr, 0);
    if (status != 0 && status != REG_NOMATCH) {
      regerror(status, &re, message, sizeof message);
      ZEL_LOG("Error executing regular expression: %s", message);
    }
    regfree(&re);
    return status == 0;
  });
}

// Nonliteral search and replace: matches are whole runs of canonical segments (a base character and
// the marks that follow it), found in the decomposed forms, so composed and decomposed text match.
std::u16string replaceNonliteral(const std::u16string &text, const std::u16string &find,
                                 const std::u16string &replacement) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(error);
  if (U_FAILURE(error)) return text;

  std::vector<size_t> segmentStart;  // unit index in `text` of each segment, then text.size()
  std::u16string decomposed;
  std::vector<int> segmentAt;  // for each index of `decomposed`, the segment starting there or -1
  auto closeSegment = [&](size_t from, size_t to) {
    icu::UnicodeString part(false, reinterpret_cast<const UChar *>(text.data() + from), static_cast<int32_t>(to - from));
    icu::UnicodeString d = nfd->normalize(part, error);
    segmentAt.resize(decomposed.size() + 1, -1);
    segmentAt[decomposed.size()] = static_cast<int>(segmentStart.size());
    segmentStart.push_back(from);
    decomposed.append(reinterpret_cast<const char16_t *>(d.getBuffer()), static_cast<size_t>(d.length()));
  };
  size_t from = 0;
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    size_t at = i;
    U16_NEXT(text.data(), i, text.size(), c);
    if (at > from && nfd->hasBoundaryBefore(c)) {
      closeSegment(from, at);
      from = at;
    }
  }
  if (from < text.size()) closeSegment(from, text.size());
  segmentAt.resize(decomposed.size() + 1, -1);
  segmentAt[decomposed.size()] = static_cast<int>(segmentStart.size());
  segmentStart.push_back(text.size());

  icu::UnicodeString f(false, reinterpret_cast<const UChar *>(find.data()), static_cast<int32_t>(find.size()));
  icu::UnicodeString fd = nfd->normalize(f, error);
  if (U_FAILURE(error) || fd.isEmpty()) return text;
  std::u16string pattern(reinterpret_cast<const char16_t *>(fd.getBuffer()), static_cast<size_t>(fd.length()));

  std::u16string out;
  size_t copiedTo = 0, searchFrom = 0;
  for (size_t k; (k = decomposed.find(pattern, searchFrom)) != std::u16string::npos;) {
    int first = segmentAt[k], last = segmentAt[k + pattern.size()];
    if (first < 0 || last < 0) {
      searchFrom = k + 1;
      continue;
    }
    out.append(text, copiedTo, segmentStart[first] - copiedTo);
    out.append(replacement);
    copiedTo = segmentStart[last];
    searchFrom = k + pattern.size();
  }
  out.append(text, copiedTo, std::u16string::npos);
  return out;
}

std::string replaceAscii(const std::string &text, const std::string &find, const std::string &replacement) {
  std::string out;
  size_t copiedTo = 0;
  for (size_t k; (k = text.find(find, copiedTo)) != std::string::npos; copiedTo = k + find.size())
    out.append(text, copiedTo, k - copiedTo).append(replacement);
  return out.append(text, copiedTo, std::string::npos);
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Making.

extern "C" ZelText ZelText_make(const char *text) { return newText(text ? text : "", text ? strlen(text) : 0); }

extern "C" ZelText ZelText_makeWithMaxLength(const void *bytes, size_t maxByteCount) {
  if (!bytes || maxByteCount == 0) return newText("", 0);
  const char *b = static_cast<const char *>(bytes);
  return newText(b, strnlen(b, maxByteCount));
}

extern "C" ZelText ZelText_makeFromData(const void *bytes, size_t byteCount) {
  if (!bytes || byteCount == 0) return nullptr;
  const unsigned char *b = static_cast<const unsigned char *>(bytes);
  uint8_t state = Utf8Accept;
  for (size_t i = 0; i < byteCount && b[i]; ++i)
    if ((state = utf8Step(state, b[i])) == Utf8Reject) return nullptr;
  // A sequence cut off by the count or by a NUL is as ill-formed as any other.
  if (state != Utf8Accept) return nullptr;
  return ZelText_makeWithMaxLength(bytes, byteCount);
}

extern "C" ZelText ZelText_makeFromUtf16(const uint16_t *units, size_t count) {
  if (!units) return nullptr;
  std::string s;
  if (!utf16ToUtf8(reinterpret_cast<const char16_t *>(units), count, s)) return nullptr;
  return newText(s);
}

extern "C" ZelText ZelText_makeFromMacRoman(const char *text) {
  if (!text) return nullptr;
  std::string s;
  for (const unsigned char *b = reinterpret_cast<const unsigned char *>(text); *b; ++b)
    appendUtf8(s, *b < 0x80 ? *b : macRomanHigh[*b - 0x80]);
  return newText(s);
}

extern "C" ZelText ZelText_makeFromUtf32(const uint32_t *codePoints, size_t count) {
  std::string s;
  for (size_t i = 0; codePoints && i < count; ++i) {
    uint32_t c = codePoints[i];
    appendUtf8(s, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? '?' : c);
  }
  return newText(s);
}

extern "C" char *ZelText_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *s = nullptr;
  int n = vasprintf(&s, format, args);
  va_end(args);
  return n < 0 ? nullptr : s;
}

// A string holding a NUL reads as no text, as other JSON that is no text does: kept as a C string it
// would be cut there.
extern "C" ZelText ZelText_makeFromJson(json_object *js) {
  if (!js || !json_object_is_type(js, json_type_string) || zelJsonHasNul(js)) return nullptr;
  return ZelText_make(json_object_get_string(js));
}

extern "C" char *ZelText_getJsonProblem(json_object *js) {
  if (zelJsonHasNul(js)) return zelJsonProblemTake(zelJsonNulProblem(js));
  if (!js || json_object_is_type(js, json_type_string)) return nullptr;
  return zelJsonProblemTake(std::string("a text is a string, not ") + zelJsonKindName(js));
}

extern "C" json_object *ZelText_getJson(ZelText text) { return text ? json_object_new_string(text) : nullptr; }

extern "C" ZelText ZelText_makeFromString(const char *text) { return zelMakeFromString(text, ZelText_makeFromJson); }

extern "C" char *ZelText_getString(ZelText text) { return zelGetString(text, ZelText_getJson); }

extern "C" char *ZelText_getSummary(ZelText text) {
  if (!text || !*text) return strdup("<code>&#0;</code>");
  std::string cut = truncated(text, 1024, ZelTextEllipsis_AtEnd).value_or(text);
  std::string escaped;
  escaped.reserve(cut.size() + 16);
  for (char c : cut) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else
      escaped += c;
  }
  return ZelText_format("<code>%s</code>", escaped.c_str());
}

extern "C" void ZelText_retain(ZelText text) { ZelRetain(text); }
extern "C" void ZelText_release(ZelText text) { ZelRelease(text); }

// Measuring.

extern "C" size_t ZelText_length(ZelText text) {
  if (!text) return 0;
  long long n = utf16Length(text, strlen(text));
  return n < 0 ? 0 : static_cast<size_t>(n);
}

extern "C" size_t ZelText_byteCount(ZelText text) { return text ? strlen(text) : 0; }
extern "C" bool ZelText_isEmpty(ZelText text) { return !text || !*text; }
extern "C" bool ZelText_isPopulated(ZelText text) { return !ZelText_isEmpty(text); }

extern "C" uint32_t *ZelText_getUtf32Values(ZelText text, size_t *outCount) {
  if (outCount) *outCount = 0;
  std::u16string u = measuredUnits(text);
  if (u.empty()) return nullptr;
  std::vector<uint32_t> values;
  for (size_t i = 0; i < u.size();) {
    UChar32 c;
    U16_NEXT(u.data(), i, u.size(), c);
    values.push_back(static_cast<uint32_t>(c));
  }
  uint32_t *out = static_cast<uint32_t *>(malloc(values.size() * sizeof(uint32_t)));
  memcpy(out, values.data(), values.size() * sizeof(uint32_t));
  if (outCount) *outCount = values.size();
  return out;
}

// Comparing.

extern "C" bool ZelText_areEqual(ZelText a, ZelText b) { return areEqual(a, b); }
extern "C" bool ZelText_isLessThan(ZelText a, ZelText b) { return isLessThan(a, b, false); }
extern "C" bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b) { return isLessThan(a, b, true); }

extern "C" bool ZelText_isLessThanNumeric(ZelText a, ZelText b) {
  return ZelReal_makeFromString(a) < ZelReal_makeFromString(b);
}

extern "C" bool ZelText_compare(ZelText text, ZelText pattern, ZelTextComparison comparison) {
  bool caseSensitive = comparison.isCaseSensitive;
  if (comparison.type == ZelTextComparison_MatchesWildcard || comparison.type == ZelTextComparison_MatchesRegEx) {
    if (ZelText_isEmpty(pattern)) return ZelText_isEmpty(text);
    // No text matches a pattern, and there is nothing to hand to the matcher.
    if (!text) return false;
    // The matchers ignore case themselves, so the pattern keeps its meaning (\W stays \W).
    return comparison.type == ZelTextComparison_MatchesWildcard ? matchesWildcard(text, pattern, caseSensitive)
                                                                : matchesRegEx(text, pattern, caseSensitive);
  }

  std::optional<std::string> lowerText, lowerPattern;
  if (!caseSensitive) {
    if (text) text = lowerText.emplace(changeCase(text, ZelTextCase_LowercaseAll)).c_str();
    if (pattern) pattern = lowerPattern.emplace(changeCase(pattern, ZelTextCase_LowercaseAll)).c_str();
  }
  switch (comparison.type) {
    case ZelTextComparison_Equals: return areEqual(text, pattern);
    case ZelTextComparison_Contains: return findFirst(text, pattern, 1) != 0;
    case ZelTextComparison_BeginsWith:
    case ZelTextComparison_EndsWith: {
      if (ZelText_isEmpty(pattern)) return true;
      int64_t patternLength = static_cast<int64_t>(ZelText_length(pattern));
      int64_t start = comparison.type == ZelTextComparison_BeginsWith
                          ? 1
                          : static_cast<int64_t>(ZelText_length(text)) - patternLength + 1;
      std::string window = substring(text, start, patternLength);
      return areEqual(window.c_str(), pattern);
    }
    default: return false;
  }
}

// Searching.

extern "C" size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startPosition) {
  return findFirst(text, pattern, startPosition);
}

extern "C" size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern) {
  if (!pattern || !*pattern) return ZelText_length(text) + 1;
  if (!text) return 0;
  WindowMatcher m(text, pattern);
  if (m.patternLength() > m.length()) return 0;
  for (size_t i = m.length() - m.patternLength() + 1; i-- > 0;)
    if (m.matchesAt(i)) return i + 1;
  return 0;
}

extern "C" ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern) {
  if (ZelText_isEmpty(text) || ZelText_isEmpty(pattern)) return nullptr;
  WindowMatcher m(text, pattern);
  if (m.patternLength() > m.length()) return nullptr;
  ZelList_ZelInteger positions = ZelListCreate_ZelInteger();
  for (size_t i = 0; i + m.patternLength() <= m.length(); ++i)
    if (m.matchesAt(i)) ZelListAppendValue_ZelInteger(positions, static_cast<ZelInteger>(i + 1));
  return positions;
}

// Editing.

extern "C" ZelText ZelText_substring(ZelText text, int32_t startPosition, int32_t length) {
  return newText(substring(text, startPosition, length));
}

extern "C" ZelText ZelText_append(const ZelText *texts, size_t count) {
  std::string s;
  for (size_t i = 0; texts && i < count; ++i) {
    const char *t = texts[i];
    if (!t) continue;
    size_t n = strlen(t);
    if (!isAscii(t, n) && utf16Length(t, n) < 0) continue;
    s.append(t, n);
  }
  return newText(s);
}

extern "C" ZelText ZelText_replace(ZelText text, ZelText textToFind, ZelText replacement) {
  if (!text) return nullptr;
  // Nothing to find (an empty text would be found everywhere) leaves the text as it is.
  if (!textToFind || !*textToFind) return text;
  std::optional<std::u16string> find = unitsOf(textToFind), with = unitsOf(replacement), in = unitsOf(text);
  if (!find || !with || !in) return text;
  const char *r = replacement ? replacement : "";
  if (isAscii(text, strlen(text)) && isAscii(textToFind, strlen(textToFind)))
    return newText(replaceAscii(text, textToFind, r));
  std::u16string out = replaceNonliteral(*in, *find, *with);
  return newText(out.data(), out.size());
}

extern "C" ZelText ZelText_insert(ZelText text, int32_t position, ZelText newTextToInsert) {
  if (!newTextToInsert) return text;
  if (!text) return newTextToInsert;
  std::optional<std::u16string> u = unitsOf(text), add = unitsOf(newTextToInsert);
  if (!add) return text;
  if (!u) return newTextToInsert;
  size_t at = position <= 1 ? 0 : std::min(static_cast<size_t>(position - 1), u->size());
  if (splitsPair(*u, at)) --at;  // before the whole character
  u->insert(at, *add);
  return newText(u->data(), u->size());
}

extern "C" ZelText ZelText_removeAt(ZelText text, int32_t startPosition, int32_t length) {
  if (!text) return newText("", 0);
  std::u16string u = measuredUnits(text);
  int64_t total = static_cast<int64_t>(u.size()), start = startPosition, n = length;
  if (start <= 0) {
    n += start - 1;
    start = 1;
  }
  if (start > total || n <= 0) return ZelText_make(text);
  if (start + n - 1 > total) n = total - start + 1;
  size_t from = static_cast<size_t>(start - 1), to = from + static_cast<size_t>(n);
  // A range ending or starting inside a character takes the whole character.
  if (splitsPair(u, from)) --from;
  if (splitsPair(u, to)) ++to;
  u.erase(from, to - from);
  return newText(u.data(), u.size());
}

extern "C" ZelText ZelText_trim(ZelText text) {
  if (!text) return nullptr;
  const char *begin = text, *end = text + strlen(text);
  while (begin < end && isAsciiSpace(*begin)) ++begin;
  while (end > begin && isAsciiSpace(end[-1])) --end;
  return newText(begin, static_cast<size_t>(end - begin));
}

extern "C" ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *outCount) {
  if (!text || !separator) return nullptr;
  std::optional<std::u16string> ut = unitsOf(text), us = unitsOf(separator);
  if (!ut || !us) return nullptr;
  const std::u16string &u = *ut, &sep = *us;

  std::vector<std::u16string> parts;
  if (sep.empty()) {
    // One part per character: a surrogate pair stays whole.
    for (size_t i = 0; i < u.size();) {
      size_t at = i;
      U16_FWD_1(u.data(), i, u.size());
      parts.push_back(u.substr(at, i - at));
    }
  } else {
    bool lastSeparatorEndsText = false;
    for (size_t pos = 0; pos < u.size();) {
      size_t found = u.find(sep, pos);
      size_t end = found == std::u16string::npos ? u.size() : found;
      if (end > pos || includeEmptyParts) parts.push_back(u.substr(pos, end - pos));
      if (found == std::u16string::npos) {
        lastSeparatorEndsText = false;
        break;
      }
      pos = found + sep.size();
      lastSeparatorEndsText = pos == u.size();
    }
    if (includeEmptyParts && lastSeparatorEndsText) parts.emplace_back();
  }

  ZelText *out = static_cast<ZelText *>(malloc(std::max<size_t>(parts.size(), 1) * sizeof(ZelText)));
  for (size_t i = 0; i < parts.size(); ++i) out[i] = newText(parts[i].data(), parts[i].size());
  if (outCount) *outCount = parts.size();
  return out;
}

extern "C" ZelText ZelText_truncateWithEllipsis(ZelText text, size_t maxLength, int ellipsisPosition) {
  if (!text) return newText("", 0);
  std::optional<std::string> cut = truncated(text, maxLength, ellipsisPosition);
  return cut ? newText(*cut) : text;
}

extern "C" ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase) {
  if (!text) return nullptr;
  return newText(changeCase(text, textCase));
}
