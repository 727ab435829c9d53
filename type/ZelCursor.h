#pragma once
// The mouse cursor's shape.

#include <stdint.h>

struct json_object;

enum ZelCursor : int32_t {
  ZelCursor_None = 0,
  ZelCursor_Pointer = 1,
  ZelCursor_Crosshair = 2,
  ZelCursor_HandOpen = 3,
  ZelCursor_HandClosed = 4,
  ZelCursor_IBeam = 5,
  ZelCursor_Circle = 6,
};
typedef const struct ZelList_ZelCursor_struct *ZelList_ZelCursor;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelCursor__moduleDetails;

ZelCursor ZelCursor_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelCursor_getJsonProblem(struct json_object *js);
struct json_object *ZelCursor_getJson(ZelCursor value);
ZelCursor ZelCursor_makeFromString(const char *text);
char *ZelCursor_getString(ZelCursor value);
char *ZelCursor_getSummary(ZelCursor value);
void ZelCursor_retain(ZelCursor value);
void ZelCursor_release(ZelCursor value);
// A new list of every value, in table order.
ZelList_ZelCursor ZelCursor_getAllowedValues(void);
bool ZelCursor_isPopulated(ZelCursor value);

#ifdef __cplusplus
}
#endif
