#pragma once
// UTF-8 and UTF-16 plumbing of the text module: the validating UTF-8 automaton, strict conversions,
// and the keys that text comparisons compare.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::text {

// One byte of the well-formed UTF-8 automaton (no overlong forms, no surrogates, nothing above
// U+10FFFF). Start in Utf8Accept; once Utf8Reject, always Utf8Reject.
constexpr uint8_t Utf8Accept = 0, Utf8Reject = 1;
uint8_t utf8Step(uint8_t state, unsigned char byte);

bool isAscii(const char *bytes, size_t count);

// Strict conversions: false for ill-formed input (out is then unspecified).
bool utf8ToUtf16(const char *bytes, size_t count, std::u16string &out);
bool utf16ToUtf8(const char16_t *units, size_t count, std::string &out);
void appendUtf8(std::string &out, uint32_t codePoint);

// UTF-16 length of the UTF-8 bytes, or -1 when they are not well-formed.
long long utf16Length(const char *bytes, size_t count);

// The form two texts are compared in: full-width and half-width forms folded to their plain
// characters, canonically decomposed, and case-folded when asked.
std::u16string comparisonKey(const char16_t *units, size_t count, bool caseInsensitive);

// Mac OS Roman bytes 0x80-0xFF as code points.
extern const uint16_t macRomanHigh[128];

}  // namespace zel::text
