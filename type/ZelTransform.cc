#include "type/ZelTransform.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "type/ZelReal.h"
#include "type/ZelText.h"
#include "type/ZelTypeModule.h"

const char *ZelTransform__moduleDetails =
    "{\n"
    "  \"title\" : \"3D Transform\",\n"
    "  \"description\" : \"A 3D transformation (scale, rotation, translation).\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelInteger\", \"ZelPoint3d\", \"ZelPoint4d\", \"ZelText\", \"ZelTransform2d\" ]\n"
    "}";

namespace {

const float kIdentity3x3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

ZelPoint3d point3(float x, float y, float z) { return ZelPoint3d{x, y, z}; }

ZelPoint3d subtract(ZelPoint3d a, ZelPoint3d b) { return point3(a.x - b.x, a.y - b.y, a.z - b.z); }

ZelPoint3d cross(ZelPoint3d a, ZelPoint3d b) {
  return point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float length(ZelPoint3d p) { return sqrtf(p.x * p.x + p.y * p.y + p.z * p.z); }

ZelPoint3d normalise(ZelPoint3d p) {
  float l = length(p);
  return point3(p.x / l, p.y / l, p.z / l);
}

void setIdentity4x4(float *m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1 : 0;
}

// The largest-component method over a rotation stored column after column.
ZelPoint4d quaternionFromRotation(const float *r) {
  float t;
  ZelPoint4d q;
  if (r[8] < 0) {
    if (r[0] > r[4]) {
      t = 1 + r[0] - r[4] - r[8];
      q = ZelPoint4d{t, r[1] + r[3], r[6] + r[2], r[5] - r[7]};
    } else {
      t = 1 - r[0] + r[4] - r[8];
      q = ZelPoint4d{r[1] + r[3], t, r[5] + r[7], r[6] - r[2]};
    }
  } else {
    if (r[0] < -r[4]) {
      t = 1 - r[0] - r[4] + r[8];
      q = ZelPoint4d{r[6] + r[2], r[5] + r[7], t, r[1] - r[3]};
    } else {
      t = 1 + r[0] + r[4] + r[8];
      q = ZelPoint4d{r[5] - r[7], r[6] - r[2], r[1] - r[3], t};
    }
  }
  float f = static_cast<float>(0.5 / sqrt(static_cast<double>(t)));
  return ZelPoint4d{q.x * f, q.y * f, q.z * f, q.w * f};
}

ZelPoint3d eulerFromQuaternion(ZelPoint4d q) {
  double x = atan2(2.0 * (double(q.w * q.x) + double(q.y * q.z)), 1.0 - 2.0 * (double(q.x * q.x) + double(q.y * q.y)));
  double s = 2.0 * (double(q.w * q.y) - double(q.z * q.x));
  double y = asin(s < -1 ? -1 : (s > 1 ? 1 : s));
  double z = atan2(2.0 * (double(q.w * q.z) + double(q.x * q.y)), 1.0 - 2.0 * (double(q.y * q.y) + double(q.z * q.z)));
  return point3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

ZelPoint4d quaternionFromEuler(ZelPoint3d e) {
  double sx = sin(e.x / 2.0), cx = cos(e.x / 2.0);
  double sy = sin(e.y / 2.0), cy = cos(e.y / 2.0);
  double sz = sin(e.z / 2.0), cz = cos(e.z / 2.0);
  float qx = static_cast<float>(sx * cy * cz - cx * sy * sz);
  float qy = static_cast<float>(cx * sy * cz + sx * cy * sz);
  float qz = static_cast<float>(cx * cy * sz - sx * sy * cz);
  float qw = static_cast<float>(cx * cy * cz + sx * sy * sz);
  float l = sqrtf(qx * qx + qy * qy + qz * qz + qw * qw);
  return ZelPoint4d{qx / l, qy / l, qz / l, qw / l};
}

// The quaternion a transform's rotation stands for: its own field for kind quaternion, from the Euler
// angles for kind Euler, and from the rotation matrix for the other kinds (which carry neither).
ZelPoint4d quaternionOf(const ZelTransform &t) {
  switch (t.kind) {
    case ZelTransform_Euler: return quaternionFromEuler(t.eulerRotation);
    case ZelTransform_Quaternion: return t.quaternionRotation;
    default: return quaternionFromRotation(t.rotation);
  }
}

bool nearZero(float v) { return fabsf(v) < 0.00001f; }

bool isIdentity(const ZelTransform &t) {
  if (!nearZero(t.translation.x) || !nearZero(t.translation.y) || !nearZero(t.translation.z)) return false;
  if (!nearZero(t.scale.x - 1) || !nearZero(t.scale.y - 1) || !nearZero(t.scale.z - 1)) return false;
  switch (t.kind) {
    case ZelTransform_Euler:
      return nearZero(t.eulerRotation.x) && nearZero(t.eulerRotation.y) && nearZero(t.eulerRotation.z);
    case ZelTransform_Quaternion: {
      const ZelPoint4d &q = t.quaternionRotation;
      return nearZero(q.x) && nearZero(q.y) && nearZero(q.z) && (nearZero(q.w - 1) || nearZero(q.w + 1));
    }
    case ZelTransform_Targeted:
      // Kept as the stored form expects: a look-at of (1, 0, 0) from the origin counts as no change,
      // whatever its up direction.
      return nearZero(t.target.x - 1) && nearZero(t.target.y) && nearZero(t.target.z);
    default: return false;
  }
}

json_object *jsonArray(const float *c, int n) {
  json_object *a = json_object_new_array();
  for (int i = 0; i < n; ++i) {
    // Rounding noise below one float epsilon is written as 0.
    double v = fabsf(c[i]) < 1.1920929e-07f ? 0.0 : static_cast<double>(c[i]);
    json_object_array_add(a, json_object_new_double(v));
  }
  return a;
}

json_object *jsonPoint3(ZelPoint3d p) {
  float c[] = {p.x, p.y, p.z};
  return jsonArray(c, 3);
}

// The array under `key`, or NULL when the key is missing or holds something else.
json_object *arrayFor(json_object *js, const char *key) {
  json_object *v = nullptr;
  if (!json_object_object_get_ex(js, key, &v) || !json_object_is_type(v, json_type_array)) return nullptr;
  return v;
}

float element(json_object *array, size_t i) {
  return static_cast<float>(json_object_get_double(json_object_array_get_idx(array, i)));
}

ZelPoint3d readPoint3(json_object *array) { return point3(element(array, 0), element(array, 1), element(array, 2)); }

}  // namespace

extern "C" ZelTransform ZelTransform_makeIdentity(void) {
  ZelTransform t = {};
  t.scale = point3(1, 1, 1);
  for (int i = 0; i < 9; ++i) t.rotation[i] = kIdentity3x3[i];
  t.kind = ZelTransform_Euler;
  return t;
}

extern "C" ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d eulerRotation, ZelPoint3d scale) {
  ZelTransform t = {};
  t.translation = translation;
  t.scale = scale;
  t.kind = ZelTransform_Euler;
  t.eulerRotation = eulerRotation;
  ZelTransform_rotationMatrixFromEuler(t.rotation, eulerRotation);
  return t;
}

extern "C" ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d q, ZelPoint3d scale) {
  ZelTransform t = {};
  t.translation = translation;
  t.scale = scale;
  t.kind = ZelTransform_Quaternion;
  float l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A zero quaternion has no direction; it stands for no rotation rather than for NaNs.
  t.quaternionRotation = l > 0 ? ZelPoint4d{q.x / l, q.y / l, q.z / l, q.w / l} : ZelPoint4d{0, 0, 0, 1};
  ZelTransform_rotationMatrixFromQuaternion(t.rotation, t.quaternionRotation);
  return t;
}

extern "C" ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection) {
  ZelTransform t = {};
  t.translation = position;
  t.scale = point3(1, 1, 1);
  t.kind = ZelTransform_Targeted;
  t.target = target;
  t.upDirection = upDirection;
  // The object's z axis points from the target to the position, so its -z axis looks at the target.
  ZelPoint3d n = normalise(subtract(position, target));
  ZelPoint3d r = normalise(cross(upDirection, n));
  ZelPoint3d u = cross(n, r);
  float columns[9] = {r.x, r.y, r.z, u.x, u.y, u.z, n.x, n.y, n.z};
  for (int i = 0; i < 9; ++i) t.rotation[i] = columns[i];
  return t;
}

extern "C" ZelTransform ZelTransform_makeFrom2d(ZelTransform2d t2) {
  return ZelTransform_makeEuler(point3(t2.translation.x, t2.translation.y, 0),
                                point3(0, 0, static_cast<float>(t2.rotation)), point3(t2.scale.x, t2.scale.y, 1));
}

extern "C" ZelTransform ZelTransform_makeFromMatrix4x4(const float *m) {
  ZelTransform t = {};
  t.kind = ZelTransform_Quaternion;
  t.translation = point3(m[12], m[13], m[14]);
  ZelPoint3d columns[3] = {point3(m[0], m[1], m[2]), point3(m[4], m[5], m[6]), point3(m[8], m[9], m[10])};
  float lengths[3] = {length(columns[0]), length(columns[1]), length(columns[2])};
  t.scale = point3(lengths[0], lengths[1], lengths[2]);

  int zeroColumns = 0;
  for (int c = 0; c < 3; ++c) {
    if (lengths[c] > 0)
      columns[c] = point3(columns[c].x / lengths[c], columns[c].y / lengths[c], columns[c].z / lengths[c]);
    else
      ++zeroColumns;
  }
  // A flattened axis has no direction of its own: take it from the other two, or no rotation at all.
  if (zeroColumns == 1) {
    for (int c = 0; c < 3; ++c)
      if (!(lengths[c] > 0)) columns[c] = cross(columns[(c + 1) % 3], columns[(c + 2) % 3]);
  } else if (zeroColumns > 1) {
    columns[0] = point3(1, 0, 0);
    columns[1] = point3(0, 1, 0);
    columns[2] = point3(0, 0, 1);
  }
  for (int c = 0; c < 3; ++c) {
    t.rotation[c * 3] = columns[c].x;
    t.rotation[c * 3 + 1] = columns[c].y;
    t.rotation[c * 3 + 2] = columns[c].z;
  }
  t.quaternionRotation = quaternionFromRotation(t.rotation);
  return t;
}

extern "C" void ZelTransform_getMatrix(ZelTransform t, float *m) {
  const float s[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) m[c * 4 + r] = t.rotation[c * 3 + r] * s[c];
    m[c * 4 + 3] = 0;
  }
  m[12] = t.translation.x;
  m[13] = t.translation.y;
  m[14] = t.translation.z;
  m[15] = 1;
}

extern "C" ZelPoint3d ZelTransform_getEuler(ZelTransform t) {
  if (t.kind == ZelTransform_Euler) return t.eulerRotation;
  return eulerFromQuaternion(quaternionOf(t));
}

extern "C" ZelPoint4d ZelTransform_getQuaternion(ZelTransform t) { return quaternionOf(t); }

extern "C" ZelPoint3d ZelTransform_getDirection(ZelTransform t) {
  float r[9];
  if (t.kind == ZelTransform_Euler)
    ZelTransform_rotationMatrixFromEuler(r, t.eulerRotation);
  else
    ZelTransform_rotationMatrixFromQuaternion(r, quaternionOf(t));
  return point3(r[0], r[1], r[2]);
}

extern "C" ZelTransform2d ZelTransform_get2d(ZelTransform t) {
  ZelTransform2d t2;
  t2.translation = ZelPoint2d{t.translation.x, t.translation.y};
  t2.rotation = static_cast<double>(ZelTransform_getEuler(t).z);
  t2.scale = ZelPoint2d{t.scale.x, t.scale.y};
  return t2;
}

// R = Rz(z) * Ry(y) * Rx(x): about x first, then y, then z (fixed axes).
extern "C" void ZelTransform_rotationMatrixFromEuler(float *out, ZelPoint3d e) {
  double sx = sin(double(e.x)), cx = cos(double(e.x));
  double sy = sin(double(e.y)), cy = cos(double(e.y));
  double sz = sin(double(e.z)), cz = cos(double(e.z));
  const double rows[3][3] = {
      {cy * cz, sx * sy * cz - cx * sz, cx * sy * cz + sx * sz},
      {cy * sz, sx * sy * sz + cx * cz, cx * sy * sz - sx * cz},
      {-sy, sx * cy, cx * cy},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[c * 3 + r] = static_cast<float>(rows[r][c]);
}

extern "C" void ZelTransform_rotationMatrixFromQuaternion(float *out, ZelPoint4d q) {
  float x = q.x, y = q.y, z = q.z, w = q.w;
  const float rows[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
      {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
      {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[c * 3 + r] = rows[r][c];
}

extern "C" ZelPoint4d ZelTransform_quaternionFromBasis(const ZelPoint3d b[3]) {
  float w = static_cast<float>(0.5 * sqrt(1.0 + b[0].x + b[1].y + b[2].z));
  float w4 = 4 * w;
  return ZelPoint4d{(b[2].y - b[1].z) / w4, (b[0].z - b[2].x) / w4, (b[1].x - b[0].y) / w4, w};
}

extern "C" void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *out) {
  float result[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      result[4 * i + j] = sum;
    }
  for (int i = 0; i < 16; ++i) out[i] = result[i];
}

// Exact for translation * rotation * per-axis scale: S * S * transpose(A) * T(-t), where S holds the
// reciprocal column lengths; a flattened axis (zero column) inverts to a zero row instead of infinities.
extern "C" void ZelTransform_invertMatrix4x4(const float *m, float *out) {
  float f[3];
  for (int c = 0; c < 3; ++c) {
    float l = sqrtf(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] + m[c * 4 + 2] * m[c * 4 + 2]);
    f[c] = 1 / l;
    if (!std::isfinite(f[c])) f[c] = 0;
  }
  const float t[3] = {m[12], m[13], m[14]};
  float result[16];
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) result[k * 4 + r] = f[r] * f[r] * m[r * 4 + k];
    result[12 + r] = -(result[r] * t[0] + result[4 + r] * t[1] + result[8 + r] * t[2]);
  }
  result[3] = result[7] = result[11] = 0;
  result[15] = 1;
  for (int i = 0; i < 16; ++i) out[i] = result[i];
}

extern "C" void ZelTransform_copyMatrix4x4(const float *source, float *destination) {
  for (int i = 0; i < 16; ++i) destination[i] = source[i];
}

extern "C" ZelPoint3d ZelTransform_transformPoint(const float *m, ZelPoint3d p) {
  return point3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

extern "C" ZelPoint3d ZelTransform_transform_ZelPoint3d(ZelTransform t, ZelPoint3d p) {
  float m[16];
  ZelTransform_getMatrix(t, m);
  return ZelTransform_transformPoint(m, p);
}

extern "C" ZelPoint2d ZelTransform_transform_ZelPoint2d(ZelTransform t, ZelPoint2d p) {
  ZelPoint3d r = ZelTransform_transform_ZelPoint3d(t, point3(p.x, p.y, 0));
  return ZelPoint2d{r.x, r.y};
}

extern "C" ZelRectangle ZelTransform_transformRectangle(const float *m, ZelRectangle rect) {
  double hw = rect.size.x / 2.0, hh = rect.size.y / 2.0;
  const double corners[4][2] = {{rect.center.x - hw, rect.center.y - hh},
                                {rect.center.x + hw, rect.center.y - hh},
                                {rect.center.x - hw, rect.center.y + hh},
                                {rect.center.x + hw, rect.center.y + hh}};
  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const auto &c : corners) {
    ZelPoint3d p = ZelTransform_transformPoint(m, point3(static_cast<float>(c[0]), static_cast<float>(c[1]), 0));
    minX = fminf(minX, p.x);
    maxX = fmaxf(maxX, p.x);
    minY = fminf(minY, p.y);
    maxY = fmaxf(maxY, p.y);
  }
  ZelRectangle r;
  r.center = ZelPoint2d{static_cast<float>((double(minX) + maxX) / 2), static_cast<float>((double(minY) + maxY) / 2)};
  r.size = ZelPoint2d{maxX - minX, maxY - minY};
  return r;
}

extern "C" ZelTransform ZelTransform_composite(ZelTransform a, ZelTransform b) {
  float ma[16], mb[16], m[16];
  ZelTransform_getMatrix(a, ma);
  ZelTransform_getMatrix(b, mb);
  ZelTransform_multiplyMatrices4x4(ma, mb, m);
  return ZelTransform_makeFromMatrix4x4(m);
}

extern "C" void ZelTransform_getBillboardMatrix(unsigned long imageWidth, unsigned long imageHeight,
                                                double imageScaleFactor, bool preservePhysicalSize,
                                                double translationX, double translationY,
                                                unsigned long viewportWidth, unsigned long viewportHeight,
                                                double backingScaleFactor, float meshFirstVertexX,
                                                float meshFirstVertexY, float *m) {
  double f = preservePhysicalSize ? backingScaleFactor / imageScaleFactor : 1;
  setIdentity4x4(m);
  if (viewportWidth < 1) {
    m[0] = 0;
    m[5] = 0;
    m[12] = static_cast<float>(translationX);
    m[13] = static_cast<float>(translationY);
    return;
  }
  long w = static_cast<long>(imageWidth * f);
  long h = static_cast<long>(imageHeight * f);
  double W = static_cast<double>(viewportWidth);
  m[0] = static_cast<float>(2.0 * w / W);
  // An image narrower than a pixel has no aspect ratio; it is drawn flat.
  m[5] = w ? static_cast<float>(h) * m[0] / static_cast<float>(w) : 0;

  // Snap to the pixel grid of the viewport width (one pixel is 2/W units on both axes).
  double x = floor((translationX + 1) / 2 * W) / W * 2 - 1;
  double y = floor((translationY + 1) / 2 * W) / W * 2 - 1;
  // A quad centred on its origin puts an odd-sized image's edges between pixels: shift it half a pixel.
  if (ZelReal_areEqual(meshFirstVertexX, -0.5) && w % 2) x += 1 / W;
  if (ZelReal_areEqual(meshFirstVertexY, -0.5) && h % 2) y -= 1 / W;
  // Odd viewport sizes: both shifts go to element 13 (an odd width moves y, not x), as drawn images expect.
  if (viewportWidth % 2) y += 1 / W;
  if (viewportHeight % 2) y -= 1 / W;
  m[12] = static_cast<float>(x);
  m[13] = static_cast<float>(y);
}

extern "C" ZelTransform ZelTransform_makeFromJson(json_object *js) {
  ZelTransform t = ZelTransform_makeIdentity();
  if (!json_object_is_type(js, json_type_object)) return t;

  if (json_object *target = arrayFor(js, "target")) {
    json_object *translation = arrayFor(js, "translation");
    json_object *up = arrayFor(js, "upDirection");
    return ZelTransform_makeFromTarget(translation ? readPoint3(translation) : point3(0, 0, 0), readPoint3(target),
                                       up ? readPoint3(up) : point3(0, 1, 0));
  }
  // A rotation key starts from scale (0, 0, 0): without a "scale" key the object is flattened, as the
  // stored forms have always read.
  if (json_object *q = arrayFor(js, "quaternionRotation"))
    t = ZelTransform_makeQuaternion(point3(0, 0, 0), ZelPoint4d{element(q, 0), element(q, 1), element(q, 2), element(q, 3)},
                                    point3(0, 0, 0));
  else if (json_object *e = arrayFor(js, "eulerRotation"))
    t = ZelTransform_makeEuler(point3(0, 0, 0), readPoint3(e), point3(0, 0, 0));
  if (json_object *translation = arrayFor(js, "translation")) t.translation = readPoint3(translation);
  if (json_object *scale = arrayFor(js, "scale")) t.scale = readPoint3(scale);
  return t;
}

extern "C" char *ZelTransform_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (json_object_is_type(js, json_type_string)) {
    if (zelJsonView(js) == "identity") return nullptr;
    return zelJsonProblemTake(zelJsonQuote(js) + " is not \"identity\"");
  }
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("a transform is an object or \"identity\", not ") + zelJsonKindName(js));
  // Each is a list of numbers; elements left out read as 0.
  for (const char *key : {"translation", "quaternionRotation", "eulerRotation", "target", "upDirection", "scale"}) {
    json_object *v = nullptr;
    if (!json_object_object_get_ex(js, key, &v)) continue;
    if (std::string why = zelJsonListProblem(v, zelJsonDoubleProblem); !why.empty())
      return zelJsonProblemTake(std::string("\"") + key + "\": " + why);
  }
  return nullptr;
}

extern "C" json_object *ZelTransform_getJson(ZelTransform t) {
  if (isIdentity(t)) return json_object_new_string("identity");
  json_object *js = json_object_new_object();
  json_object_object_add(js, "translation", jsonPoint3(t.translation));
  switch (t.kind) {
    case ZelTransform_Quaternion: {
      const ZelPoint4d &q = t.quaternionRotation;
      float c[] = {q.x, q.y, q.z, q.w};
      json_object_object_add(js, "quaternionRotation", jsonArray(c, 4));
      break;
    }
    case ZelTransform_Euler: json_object_object_add(js, "eulerRotation", jsonPoint3(t.eulerRotation)); break;
    case ZelTransform_Targeted:
      json_object_object_add(js, "target", jsonPoint3(t.target));
      json_object_object_add(js, "upDirection", jsonPoint3(t.upDirection));
      break;
  }
  if (t.kind != ZelTransform_Targeted) json_object_object_add(js, "scale", jsonPoint3(t.scale));
  return js;
}

extern "C" ZelTransform ZelTransform_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelTransform_makeFromJson);
}
extern "C" char *ZelTransform_getString(ZelTransform value) { return zelGetString(value, ZelTransform_getJson); }

extern "C" char *ZelTransform_getSummary(ZelTransform t) {
  if (isIdentity(t)) return strdup("identity transform (no change)");
  const ZelPoint3d &p = t.translation;
  if (t.kind == ZelTransform_Targeted)
    return ZelText_format("<div>position (%g, %g, %g)</div><div>target (%g, %g, %g)</div><div>up (%g, %g, %g)</div>",
                          p.x, p.y, p.z, t.target.x, t.target.y, t.target.z, t.upDirection.x, t.upDirection.y,
                          t.upDirection.z);
  char *rotation;
  if (t.kind == ZelTransform_Quaternion) {
    const ZelPoint4d &q = t.quaternionRotation;
    rotation = ZelText_format("(%g, %g, %g, %g) quaternion", q.x, q.y, q.z, q.w);
  } else {
    const float degrees = 57.29578f;
    const ZelPoint3d &e = t.eulerRotation;
    rotation = ZelText_format("(%g°, %g°, %g°) euler", e.x * degrees, e.y * degrees, e.z * degrees);
  }
  char *summary = ZelText_format("<div>translation (%g, %g, %g)</div><div>rotation %s</div><div>scale (%g, %g, %g)</div>",
                                 p.x, p.y, p.z, rotation, t.scale.x, t.scale.y, t.scale.z);
  free(rotation);
  return summary;
}

extern "C" void ZelTransform_retain(ZelTransform) {}
extern "C" void ZelTransform_release(ZelTransform) {}
