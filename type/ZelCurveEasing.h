#pragma once
// Which part of a curve is eased.

#include <stdint.h>

struct json_object;

enum ZelCurveEasing : int32_t {
  ZelCurveEasing_In = 0,
  ZelCurveEasing_Out = 1,
  ZelCurveEasing_InOut = 2,
  ZelCurveEasing_Middle = 3,
};
typedef const struct ZelList_ZelCurveEasing_struct *ZelList_ZelCurveEasing;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelCurveEasing__moduleDetails;

ZelCurveEasing ZelCurveEasing_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelCurveEasing_getJsonProblem(struct json_object *js);
struct json_object *ZelCurveEasing_getJson(ZelCurveEasing value);
ZelCurveEasing ZelCurveEasing_makeFromString(const char *text);
char *ZelCurveEasing_getString(ZelCurveEasing value);
char *ZelCurveEasing_getSummary(ZelCurveEasing value);
void ZelCurveEasing_retain(ZelCurveEasing value);
void ZelCurveEasing_release(ZelCurveEasing value);
// A new list of every value, in table order.
ZelList_ZelCurveEasing ZelCurveEasing_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
