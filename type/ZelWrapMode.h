#pragma once
// What happens when a value passes the end of its range.

#include <stdint.h>

struct json_object;

enum ZelWrapMode : int32_t {
  ZelWrapMode_Wrap = 0,
  ZelWrapMode_Saturate = 1,
};
typedef const struct ZelList_ZelWrapMode_struct *ZelList_ZelWrapMode;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelWrapMode__moduleDetails;

ZelWrapMode ZelWrapMode_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelWrapMode_getJsonProblem(struct json_object *js);
struct json_object *ZelWrapMode_getJson(ZelWrapMode value);
ZelWrapMode ZelWrapMode_makeFromString(const char *text);
char *ZelWrapMode_getString(ZelWrapMode value);
char *ZelWrapMode_getSummary(ZelWrapMode value);
void ZelWrapMode_retain(ZelWrapMode value);
void ZelWrapMode_release(ZelWrapMode value);
// A new list of every value, in table order.
ZelList_ZelWrapMode ZelWrapMode_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
