#pragma once
// 3D transforms (translation, rotation, per-axis scale) and the 4x4 matrix helpers.
//
// A 4x4 matrix is 16 floats in column-major order (element = column * 4 + row) acting on column vectors:
// the translation sits in elements 12-14. ZelTransform_multiplyMatrices4x4(a, b) applies a first, then b.

#include <stdint.h>

#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelPoint4d.h"
#include "type/ZelRectangle.h"
#include "type/ZelTransform2d.h"

struct json_object;

// The form the rotation was given in; the JSON and summary repeat it.
typedef enum : uint32_t {
  ZelTransform_Euler = 0,
  ZelTransform_Quaternion = 1,
  ZelTransform_Targeted = 2,
} ZelTransform_Kind;

typedef struct ZelTransform {
  ZelPoint3d translation;
  float rotation[9];  // 3x3, column after column; always the rotation the kind's own fields describe
  ZelPoint3d scale;
  ZelTransform_Kind kind;
  ZelPoint3d eulerRotation;        // radians, about x, then y, then z (kind Euler)
  ZelPoint4d quaternionRotation;   // x, y, z, w, unit length (kind quaternion)
  ZelPoint3d target;               // the point looked at (kind targeted)
  ZelPoint3d upDirection;          // (kind targeted)
} ZelTransform;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelTransform__moduleDetails;

ZelTransform ZelTransform_makeIdentity(void);
ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d eulerRotation, ZelPoint3d scale);
ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d quaternion, ZelPoint3d scale);
ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection);
ZelTransform ZelTransform_makeFrom2d(ZelTransform2d transform2d);
ZelTransform ZelTransform_makeFromMatrix4x4(const float *matrix);

void ZelTransform_getMatrix(ZelTransform transform, float *outMatrix);
ZelPoint3d ZelTransform_getEuler(ZelTransform transform);
ZelPoint4d ZelTransform_getQuaternion(ZelTransform transform);
ZelPoint3d ZelTransform_getDirection(ZelTransform transform);
ZelTransform2d ZelTransform_get2d(ZelTransform transform);

void ZelTransform_rotationMatrixFromEuler(float *outRotation, ZelPoint3d eulerRadians);
void ZelTransform_rotationMatrixFromQuaternion(float *outRotation, ZelPoint4d quaternion);
ZelPoint4d ZelTransform_quaternionFromBasis(const ZelPoint3d basis[3]);

void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *outMatrix);
void ZelTransform_invertMatrix4x4(const float *matrix, float *outMatrix);
void ZelTransform_copyMatrix4x4(const float *source, float *destination);
ZelPoint3d ZelTransform_transformPoint(const float *matrix, ZelPoint3d point);
ZelPoint3d ZelTransform_transform_ZelPoint3d(ZelTransform transform, ZelPoint3d point);
ZelPoint2d ZelTransform_transform_ZelPoint2d(ZelTransform transform, ZelPoint2d point);
ZelRectangle ZelTransform_transformRectangle(const float *matrix, ZelRectangle rectangle);
ZelTransform ZelTransform_composite(ZelTransform a, ZelTransform b);

// A model matrix that shows an image quad at the image's pixel size, snapped to the viewport's pixel grid.
void ZelTransform_getBillboardMatrix(unsigned long imageWidth, unsigned long imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     unsigned long viewportWidth, unsigned long viewportHeight,
                                     double backingScaleFactor, float meshFirstVertexX, float meshFirstVertexY,
                                     float *outMatrix);

ZelTransform ZelTransform_makeFromJson(struct json_object *js);
// Why the JSON does not read as a transform (malloc'd), or NULL: null, "identity", or an object whose
// members, each optional, are lists of numbers.
char *ZelTransform_getJsonProblem(struct json_object *js);
struct json_object *ZelTransform_getJson(ZelTransform value);
ZelTransform ZelTransform_makeFromString(const char *text);
char *ZelTransform_getString(ZelTransform value);
char *ZelTransform_getSummary(ZelTransform value);
void ZelTransform_retain(ZelTransform value);
void ZelTransform_release(ZelTransform value);

#ifdef __cplusplus
}
#endif
