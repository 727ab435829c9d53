#pragma once
// Booleans: 0 or 1 in an unsigned 64-bit word.

#include <stdint.h>

struct json_object;

typedef uint64_t ZelBoolean;
typedef const struct ZelList_ZelBoolean_struct *ZelList_ZelBoolean;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelBoolean__moduleDetails;

ZelBoolean ZelBoolean_makeFromJson(struct json_object *js);
// Why the JSON does not read as a boolean (malloc'd), or NULL: a boolean, an integer or a text.
char *ZelBoolean_getJsonProblem(struct json_object *js);
struct json_object *ZelBoolean_getJson(ZelBoolean value);
ZelBoolean ZelBoolean_makeFromString(const char *text);
char *ZelBoolean_getString(ZelBoolean value);
char *ZelBoolean_getSummary(ZelBoolean value);
void ZelBoolean_retain(ZelBoolean value);
void ZelBoolean_release(ZelBoolean value);
bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b);
bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b);
// A new list: false, then true.
ZelList_ZelBoolean ZelBoolean_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
