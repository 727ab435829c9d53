#pragma once
// A mouse button, or any of them.

#include <stdint.h>

struct json_object;

enum ZelMouseButton : int32_t {
  ZelMouseButton_Left = 0,
  ZelMouseButton_Middle = 1,
  ZelMouseButton_Right = 2,
  ZelMouseButton_Any = 3,
};
typedef const struct ZelList_ZelMouseButton_struct *ZelList_ZelMouseButton;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelMouseButton__moduleDetails;

ZelMouseButton ZelMouseButton_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelMouseButton_getJsonProblem(struct json_object *js);
struct json_object *ZelMouseButton_getJson(ZelMouseButton value);
ZelMouseButton ZelMouseButton_makeFromString(const char *text);
char *ZelMouseButton_getString(ZelMouseButton value);
char *ZelMouseButton_getSummary(ZelMouseButton value);
void ZelMouseButton_retain(ZelMouseButton value);
void ZelMouseButton_release(ZelMouseButton value);
// A new list of every value, in table order.
ZelList_ZelMouseButton ZelMouseButton_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
