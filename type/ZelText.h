#pragma once
// Texts: immutable, heap-registered, NUL-terminated UTF-8. NULL is a valid value (no text).
// Lengths and positions count UTF-16 code units; positions start at 1.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "type/ZelTextCase.h"

struct json_object;
typedef const struct ZelList_ZelInteger_struct *ZelList_ZelInteger;

typedef const char *ZelText;

// How ZelText_compare matches a text against a pattern.
enum {
  ZelTextComparison_Equals = 0,
  ZelTextComparison_Contains = 1,
  ZelTextComparison_BeginsWith = 2,
  ZelTextComparison_EndsWith = 3,
  ZelTextComparison_MatchesWildcard = 4,
  ZelTextComparison_MatchesRegEx = 5,
};

typedef struct {
  int32_t type;  // one of the ZelTextComparison_ values
  bool isCaseSensitive;
} ZelTextComparison;

// Where ZelText_truncateWithEllipsis puts the ellipsis.
enum {
  ZelTextEllipsis_AtStart = 0,  // keeps the last characters
  ZelTextEllipsis_AtEnd = 1,    // keeps the first characters (also any other value)
};

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelText__moduleDetails;

// Making. Each returns a new registered text with a count of zero unless it says otherwise.
ZelText ZelText_make(const char *text);
ZelText ZelText_makeWithMaxLength(const void *bytes, size_t maxByteCount);
ZelText ZelText_makeFromData(const void *bytes, size_t byteCount);
// From UTF-16 code units (what the platform's string APIs hand out); NULL for NULL units or
// units that are not well-formed UTF-16 (a lone surrogate).
ZelText ZelText_makeFromUtf16(const uint16_t *units, size_t count);
ZelText ZelText_makeFromMacRoman(const char *text);
ZelText ZelText_makeFromUtf32(const uint32_t *codePoints, size_t count);
// Malloc'd, not registered; the caller frees it.
char *ZelText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

ZelText ZelText_makeFromJson(struct json_object *js);
// Why the JSON does not read as a text (malloc'd), or NULL: a string, or null for no text.
char *ZelText_getJsonProblem(struct json_object *js);
struct json_object *ZelText_getJson(ZelText text);
ZelText ZelText_makeFromString(const char *text);
char *ZelText_getString(ZelText text);
char *ZelText_getSummary(ZelText text);
void ZelText_retain(ZelText text);
void ZelText_release(ZelText text);

// Measuring.
size_t ZelText_length(ZelText text);
size_t ZelText_byteCount(ZelText text);
bool ZelText_isEmpty(ZelText text);
bool ZelText_isPopulated(ZelText text);
// Malloc'd code points (the caller frees them); NULL with a count of 0 for an empty text.
uint32_t *ZelText_getUtf32Values(ZelText text, size_t *outCount);

// Comparing.
bool ZelText_areEqual(ZelText a, ZelText b);
bool ZelText_isLessThan(ZelText a, ZelText b);
bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b);
bool ZelText_isLessThanNumeric(ZelText a, ZelText b);
bool ZelText_compare(ZelText text, ZelText pattern, ZelTextComparison comparison);

// Searching (positions from 1; 0 means not found).
size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startPosition);
size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern);
// A new list of every position where the pattern occurs, overlapping ones included; NULL when either
// text is NULL or empty or the text is shorter than the pattern.
ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern);

// Editing. Where an operation returns one of its arguments, it says so.
ZelText ZelText_substring(ZelText text, int32_t startPosition, int32_t length);
ZelText ZelText_append(const ZelText *texts, size_t count);
ZelText ZelText_replace(ZelText text, ZelText textToFind, ZelText replacement);
ZelText ZelText_insert(ZelText text, int32_t position, ZelText newText);
ZelText ZelText_removeAt(ZelText text, int32_t startPosition, int32_t length);
ZelText ZelText_trim(ZelText text);
// A malloc'd array of registered texts (the caller frees the array); NULL when the text or the
// separator is NULL or not UTF-8, leaving *outCount untouched.
ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *outCount);
ZelText ZelText_truncateWithEllipsis(ZelText text, size_t maxLength, int ellipsisPosition);
ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase);

#ifdef __cplusplus
}
#endif
