#pragma once
// Horizontal alignment.

#include <stdint.h>

struct json_object;

enum ZelHorizontalAlignment : int32_t {
  ZelHorizontalAlignment_Left = 0,
  ZelHorizontalAlignment_Center = 1,
  ZelHorizontalAlignment_Right = 2,
};
typedef const struct ZelList_ZelHorizontalAlignment_struct *ZelList_ZelHorizontalAlignment;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelHorizontalAlignment__moduleDetails;

ZelHorizontalAlignment ZelHorizontalAlignment_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelHorizontalAlignment_getJsonProblem(struct json_object *js);
struct json_object *ZelHorizontalAlignment_getJson(ZelHorizontalAlignment value);
ZelHorizontalAlignment ZelHorizontalAlignment_makeFromString(const char *text);
char *ZelHorizontalAlignment_getString(ZelHorizontalAlignment value);
char *ZelHorizontalAlignment_getSummary(ZelHorizontalAlignment value);
void ZelHorizontalAlignment_retain(ZelHorizontalAlignment value);
void ZelHorizontalAlignment_release(ZelHorizontalAlignment value);
bool ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment a, ZelHorizontalAlignment b);
bool ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment a, ZelHorizontalAlignment b);
// A new list of every value, in table order.
ZelList_ZelHorizontalAlignment ZelHorizontalAlignment_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
