#pragma once
// Vertical alignment.

#include <stdint.h>

struct json_object;

enum ZelVerticalAlignment : int32_t {
  ZelVerticalAlignment_Top = 0,
  ZelVerticalAlignment_Center = 1,
  ZelVerticalAlignment_Bottom = 2,
};
typedef const struct ZelList_ZelVerticalAlignment_struct *ZelList_ZelVerticalAlignment;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelVerticalAlignment__moduleDetails;

ZelVerticalAlignment ZelVerticalAlignment_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelVerticalAlignment_getJsonProblem(struct json_object *js);
struct json_object *ZelVerticalAlignment_getJson(ZelVerticalAlignment value);
ZelVerticalAlignment ZelVerticalAlignment_makeFromString(const char *text);
char *ZelVerticalAlignment_getString(ZelVerticalAlignment value);
char *ZelVerticalAlignment_getSummary(ZelVerticalAlignment value);
void ZelVerticalAlignment_retain(ZelVerticalAlignment value);
void ZelVerticalAlignment_release(ZelVerticalAlignment value);
bool ZelVerticalAlignment_areEqual(ZelVerticalAlignment a, ZelVerticalAlignment b);
bool ZelVerticalAlignment_isLessThan(ZelVerticalAlignment a, ZelVerticalAlignment b);
// A new list of every value, in table order.
ZelList_ZelVerticalAlignment ZelVerticalAlignment_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
