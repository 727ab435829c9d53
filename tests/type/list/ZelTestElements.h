#pragma once
// Element types that exist only in the tests; their lists come from the same generator as the system's.

#include <stdint.h>

struct json_object;

// A record with one heap member, a registered tag text (or NULL). Its list must hold the tag once per
// slot, so the tag's reference count shows every hold and release. JSON: a number is the value, a
// string the tag. The summary is the tag, or NULL without one. The order is by value alone (equal values
// with different tags are unequal but unordered, which shows whether a sort is stable).
typedef struct {
  int64_t value;
  const char *tag;
} ZelCounted;

// A 32-bit value with no order and nothing to hold, like an enumeration.
typedef int32_t ZelTestLevel;

extern "C" {
ZelCounted ZelCounted_makeFromJson(struct json_object *js);
struct json_object *ZelCounted_getJson(ZelCounted value);
char *ZelCounted_getSummary(ZelCounted value);
void ZelCounted_retain(ZelCounted value);
void ZelCounted_release(ZelCounted value);
bool ZelCounted_areEqual(ZelCounted a, ZelCounted b);
bool ZelCounted_isLessThan(ZelCounted a, ZelCounted b);
struct json_object *ZelCounted_getInterprocessJson(ZelCounted value);

ZelTestLevel ZelTestLevel_makeFromJson(struct json_object *js);
struct json_object *ZelTestLevel_getJson(ZelTestLevel value);
char *ZelTestLevel_getSummary(ZelTestLevel value);
}

// A registered copy of the text with a count of zero.
const char *zelCountedTag(const char *text);
// Calls of ZelCounted_isLessThan so far.
extern long zelCountedComparisons;
// While true, ZelCounted_isLessThan answers at random: an order that is no order at all.
extern bool zelCountedChaos;
