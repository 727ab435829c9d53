#pragma once
// Signed 64-bit integers.

#include <stdint.h>

struct json_object;

typedef int64_t ZelInteger;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelInteger__moduleDetails;
extern const signed char ZelInteger_hexToDec[256];

ZelInteger ZelInteger_makeFromJson(struct json_object *js);
// Why the JSON does not read as an integer (malloc'd), or NULL: a number or a number's text within
// the 64-bit range ("800", "1e3" and 2.5 read, truncated); not null, a boolean, an object or a list.
char *ZelInteger_getJsonProblem(struct json_object *js);
struct json_object *ZelInteger_getJson(ZelInteger value);
ZelInteger ZelInteger_makeFromString(const char *text);
char *ZelInteger_getString(ZelInteger value);
char *ZelInteger_getSummary(ZelInteger value);
void ZelInteger_retain(ZelInteger value);
void ZelInteger_release(ZelInteger value);
bool ZelInteger_areEqual(ZelInteger a, ZelInteger b);
bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b);

ZelInteger ZelInteger_min(const ZelInteger *values, unsigned long count, unsigned long *outIndex);
ZelInteger ZelInteger_max(const ZelInteger *values, unsigned long count, unsigned long *outIndex);
ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger minimum, ZelInteger maximum);
ZelInteger ZelInteger_random(ZelInteger minimum, ZelInteger maximum);
void ZelInteger_setRandomState(unsigned short state[3], ZelInteger seed);
ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger minimum, ZelInteger maximum);
ZelInteger ZelInteger_makeFromHexByte(unsigned char byte);

#ifdef __cplusplus
}
#endif
