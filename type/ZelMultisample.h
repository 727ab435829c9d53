#pragma once
// Samples per pixel for rendering; the value is the sample count, its JSON name a string.

#include <stdint.h>

struct json_object;

enum ZelMultisample : int32_t {
  ZelMultisample_Off = 0,
  ZelMultisample_2 = 2,
  ZelMultisample_4 = 4,
  ZelMultisample_8 = 8,
};
typedef const struct ZelList_ZelMultisample_struct *ZelList_ZelMultisample;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelMultisample__moduleDetails;

ZelMultisample ZelMultisample_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelMultisample_getJsonProblem(struct json_object *js);
struct json_object *ZelMultisample_getJson(ZelMultisample value);
ZelMultisample ZelMultisample_makeFromString(const char *text);
char *ZelMultisample_getString(ZelMultisample value);
char *ZelMultisample_getSummary(ZelMultisample value);
void ZelMultisample_retain(ZelMultisample value);
void ZelMultisample_release(ZelMultisample value);
bool ZelMultisample_areEqual(ZelMultisample a, ZelMultisample b);
bool ZelMultisample_isLessThan(ZelMultisample a, ZelMultisample b);
// A new list of every value, in table order.
ZelList_ZelMultisample ZelMultisample_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
