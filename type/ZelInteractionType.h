#pragma once
// What a pointing device did.

#include <stdint.h>

struct json_object;

enum ZelInteractionType : int32_t {
  ZelInteractionType_None = 0,
  ZelInteractionType_Move = 1,
  ZelInteractionType_Press = 2,
  ZelInteractionType_Release = 3,
  ZelInteractionType_Click = 4,
  ZelInteractionType_DragStart = 5,
  ZelInteractionType_Drag = 6,
  ZelInteractionType_DragFinish = 7,
  ZelInteractionType_Canceled = 8,
};
typedef const struct ZelList_ZelInteractionType_struct *ZelList_ZelInteractionType;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelInteractionType__moduleDetails;

ZelInteractionType ZelInteractionType_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelInteractionType_getJsonProblem(struct json_object *js);
struct json_object *ZelInteractionType_getJson(ZelInteractionType value);
ZelInteractionType ZelInteractionType_makeFromString(const char *text);
char *ZelInteractionType_getString(ZelInteractionType value);
char *ZelInteractionType_getSummary(ZelInteractionType value);
void ZelInteractionType_retain(ZelInteractionType value);
void ZelInteractionType_release(ZelInteractionType value);
bool ZelInteractionType_areEqual(ZelInteractionType a, ZelInteractionType b);
// A new list of every value, in table order.
ZelList_ZelInteractionType ZelInteractionType_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
