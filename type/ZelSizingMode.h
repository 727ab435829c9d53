#pragma once
// How an image is fitted into a new size.

#include <stdint.h>

struct json_object;

enum ZelSizingMode : int32_t {
  ZelSizingMode_Stretch = 0,
  ZelSizingMode_Fit = 1,
  ZelSizingMode_Fill = 2,
  ZelSizingMode_Proportional = 3,
};
typedef const struct ZelList_ZelSizingMode_struct *ZelList_ZelSizingMode;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelSizingMode__moduleDetails;

ZelSizingMode ZelSizingMode_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelSizingMode_getJsonProblem(struct json_object *js);
struct json_object *ZelSizingMode_getJson(ZelSizingMode value);
ZelSizingMode ZelSizingMode_makeFromString(const char *text);
char *ZelSizingMode_getString(ZelSizingMode value);
char *ZelSizingMode_getSummary(ZelSizingMode value);
void ZelSizingMode_retain(ZelSizingMode value);
void ZelSizingMode_release(ZelSizingMode value);
// A new list of every value, in table order.
ZelList_ZelSizingMode ZelSizingMode_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
