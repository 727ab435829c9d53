#pragma once
// 2D transforms: translation, rotation about z (radians) and per-axis scale. Every computation goes
// through the 3D transform (ZelTransform_makeFrom2d).

#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"

struct json_object;

typedef struct ZelTransform2d {
  ZelPoint2d translation;
  double rotation;  // radians, turning the x axis towards the y axis
  ZelPoint2d scale;
} ZelTransform2d;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelTransform2d__moduleDetails;

ZelTransform2d ZelTransform2d_makeIdentity(void);
ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, double rotation, ZelPoint2d scale);
ZelPoint2d ZelTransform2d_transform_ZelPoint2d(ZelTransform2d transform, ZelPoint2d point);
ZelPoint3d ZelTransform2d_transform_ZelPoint3d(ZelTransform2d transform, ZelPoint3d point);

ZelTransform2d ZelTransform2d_makeFromJson(struct json_object *js);
struct json_object *ZelTransform2d_getJson(ZelTransform2d value);
ZelTransform2d ZelTransform2d_makeFromString(const char *text);
char *ZelTransform2d_getString(ZelTransform2d value);
char *ZelTransform2d_getSummary(ZelTransform2d value);
void ZelTransform2d_retain(ZelTransform2d value);
void ZelTransform2d_release(ZelTransform2d value);

#ifdef __cplusplus
}
#endif
