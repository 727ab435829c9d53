#pragma once
// What a curve does once the time passes its duration.

#include <stdint.h>

struct json_object;

enum ZelLoopType : int32_t {
  ZelLoopType_Loop = 0,
  ZelLoopType_Mirror = 1,
  ZelLoopType_None = 2,
};
typedef const struct ZelList_ZelLoopType_struct *ZelList_ZelLoopType;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelLoopType__moduleDetails;

ZelLoopType ZelLoopType_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelLoopType_getJsonProblem(struct json_object *js);
struct json_object *ZelLoopType_getJson(ZelLoopType value);
ZelLoopType ZelLoopType_makeFromString(const char *text);
char *ZelLoopType_getString(ZelLoopType value);
char *ZelLoopType_getSummary(ZelLoopType value);
void ZelLoopType_retain(ZelLoopType value);
void ZelLoopType_release(ZelLoopType value);
// A new list of every value, in table order.
ZelList_ZelLoopType ZelLoopType_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
