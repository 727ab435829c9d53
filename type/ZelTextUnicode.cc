#include "type/ZelTextUnicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace zel::text {

namespace {
// Automaton states beyond accept and reject: the continuation bytes still due, and the four lead
// bytes whose second byte has a narrower range (Unicode's table of well-formed byte sequences).
constexpr uint8_t Tail1 = 2, Tail2 = 3, Tail3 = 4, AfterE0 = 5, AfterED = 6, AfterF0 = 7, AfterF4 = 8;

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }
}  // namespace

uint8_t utf8Step(uint8_t state, unsigned char b) {
  switch (state) {
    case Utf8Accept:
      if (b < 0x80) return Utf8Accept;
      if (inRange(b, 0xC2, 0xDF)) return Tail1;
      if (b == 0xE0) return AfterE0;
      if (b == 0xED) return AfterED;
      if (inRange(b, 0xE1, 0xEF)) return Tail2;
      if (b == 0xF0) return AfterF0;
      if (inRange(b, 0xF1, 0xF3)) return Tail3;
      if (b == 0xF4) return AfterF4;
      return Utf8Reject;
    case Tail1: return inRange(b, 0x80, 0xBF) ? Utf8Accept : Utf8Reject;
    case Tail2: return inRange(b, 0x80, 0xBF) ? Tail1 : Utf8Reject;
    case Tail3: return inRange(b, 0x80, 0xBF) ? Tail2 : Utf8Reject;
    case AfterE0: return inRange(b, 0xA0, 0xBF) ? Tail1 : Utf8Reject;
    case AfterED: return inRange(b, 0x80, 0x9F) ? Tail1 : Utf8Reject;
    case AfterF0: return inRange(b, 0x90, 0xBF) ? Tail2 : Utf8Reject;
    case AfterF4: return inRange(b, 0x80, 0x8F) ? Tail2 : Utf8Reject;
    default: return Utf8Reject;
  }
}

bool isAscii(const char *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

namespace {
// Walks well-formed UTF-8, calling `emit` with each code point; false when ill-formed.
template <class Emit>
bool decode(const char *bytes, size_t count, Emit emit) {
  uint8_t state = Utf8Accept;
  uint32_t cp = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (state == Utf8Accept)
      cp = b < 0x80 ? b : b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
    else
      cp = (cp << 6) | (b & 0x3F);
    state = utf8Step(state, b);
    if (state == Utf8Reject) return false;
    if (state == Utf8Accept) emit(cp);
  }
  return state == Utf8Accept;
}
}  // namespace

bool utf8ToUtf16(const char *bytes, size_t count, std::u16string &out) {
  out.clear();
  out.reserve(count);
  return decode(bytes, count, [&](uint32_t cp) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  });
}

long long utf16Length(const char *bytes, size_t count) {
  long long n = 0;
  if (!decode(bytes, count, [&](uint32_t cp) { n += cp < 0x10000 ? 1 : 2; })) return -1;
  return n;
}

void appendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool utf16ToUtf8(const char16_t *units, size_t count, std::string &out) {
  out.clear();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (U16_IS_LEAD(u)) {
      if (i + 1 >= count || !U16_IS_TRAIL(units[i + 1])) return false;
      u = U16_GET_SUPPLEMENTARY(u, units[i + 1]);
      ++i;
    } else if (U16_IS_TRAIL(u)) {
      return false;
    }
    appendUtf8(out, u);
  }
  return true;
}

std::u16string comparisonKey(const char16_t *units, size_t count, bool caseInsensitive) {
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(error);
  const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(error);
  if (U_FAILURE(error)) return std::u16string(units, count);

  icu::UnicodeString s;
  for (size_t i = 0; i < count;) {
    UChar32 c;
    U16_NEXT(units, i, count, c);
    int kind = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString plain;
    if ((kind == U_DT_WIDE || kind == U_DT_NARROW) && nfkd->getDecomposition(c, plain))
      s.append(plain);
    else
      s.append(c);
  }
  s = nfd->normalize(s, error);
  if (caseInsensitive) {
    s.foldCase(U_FOLD_CASE_DEFAULT);
    s = nfd->normalize(s, error);
  }
  if (U_FAILURE(error)) return std::u16string(units, count);
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

const uint16_t macRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

}  // namespace zel::text
