#pragma once
// The shape of a motion from a start to an end value, and the motion itself.

#include <stdint.h>

#include "type/ZelCurveEasing.h"
#include "type/ZelLoopType.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelReal.h"

struct json_object;

enum ZelCurve : int32_t {
  ZelCurve_Linear = 0,
  ZelCurve_Quadratic = 1,
  ZelCurve_Cubic = 2,
  ZelCurve_Circular = 3,
  ZelCurve_Exponential = 4,
};
typedef const struct ZelList_ZelCurve_struct *ZelList_ZelCurve;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelCurve__moduleDetails;

ZelCurve ZelCurve_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelCurve_getJsonProblem(struct json_object *js);
struct json_object *ZelCurve_getJson(ZelCurve value);
ZelCurve ZelCurve_makeFromString(const char *text);
char *ZelCurve_getString(ZelCurve value);
char *ZelCurve_getSummary(ZelCurve value);
void ZelCurve_retain(ZelCurve value);
void ZelCurve_release(ZelCurve value);
// A new list of every value, in table order.
ZelList_ZelCurve ZelCurve_getAllowedValues(void);

// The value at `time` of a motion from `start` to `end` lasting `duration`.
ZelReal ZelReal_curve(ZelReal time, ZelReal start, ZelReal end, ZelReal duration, ZelCurve curve,
                      ZelCurveEasing easing, ZelLoopType loop);
ZelPoint2d ZelPoint2d_curve(ZelReal time, ZelPoint2d start, ZelPoint2d end, ZelReal duration, ZelCurve curve,
                            ZelCurveEasing easing, ZelLoopType loop);
ZelPoint3d ZelPoint3d_curve(ZelReal time, ZelPoint3d start, ZelPoint3d end, ZelReal duration, ZelCurve curve,
                            ZelCurveEasing easing, ZelLoopType loop);

#ifdef __cplusplus
}
#endif
