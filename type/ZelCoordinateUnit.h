#pragma once
// The unit a coordinate uses.

#include <stdint.h>

struct json_object;

enum ZelCoordinateUnit : int32_t {
  ZelCoordinateUnit_Points = 0,
  ZelCoordinateUnit_Pixels = 1,
};
typedef const struct ZelList_ZelCoordinateUnit_struct *ZelList_ZelCoordinateUnit;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelCoordinateUnit__moduleDetails;

ZelCoordinateUnit ZelCoordinateUnit_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelCoordinateUnit_getJsonProblem(struct json_object *js);
struct json_object *ZelCoordinateUnit_getJson(ZelCoordinateUnit value);
ZelCoordinateUnit ZelCoordinateUnit_makeFromString(const char *text);
char *ZelCoordinateUnit_getString(ZelCoordinateUnit value);
char *ZelCoordinateUnit_getSummary(ZelCoordinateUnit value);
void ZelCoordinateUnit_retain(ZelCoordinateUnit value);
void ZelCoordinateUnit_release(ZelCoordinateUnit value);
bool ZelCoordinateUnit_areEqual(ZelCoordinateUnit a, ZelCoordinateUnit b);
bool ZelCoordinateUnit_isLessThan(ZelCoordinateUnit a, ZelCoordinateUnit b);
// A new list of every value, in table order.
ZelList_ZelCoordinateUnit ZelCoordinateUnit_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
