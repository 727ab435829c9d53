#include <json-c/json.h>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelTransform.h"
#include "type/ZelTransform2d.h"

namespace {

const float kPi = static_cast<float>(M_PI);
const float kHalfPi = static_cast<float>(M_PI / 2);

ZelPoint3d p3(float x, float y, float z) { return ZelPoint3d{x, y, z}; }

void expectPoint(ZelPoint3d actual, ZelPoint3d expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectMatrix(const float *actual, const float *expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Transforms with rotations about several axes, non-uniform scales and translations.
ZelTransform sampleTransforms(int i) {
  switch (i) {
    case 0: return ZelTransform_makeEuler(p3(1, 2, 3), p3(0, 0, kHalfPi), p3(2, 2, 2));
    case 1: return ZelTransform_makeEuler(p3(-4, 0.5f, 7), p3(0.3f, -1.1f, 2.5f), p3(0.5f, 3, 1.5f));
    case 2: return ZelTransform_makeQuaternion(p3(0, -2, 1), ZelPoint4d{1, 2, 3, 4}, p3(1, 1, 4));
    default: return ZelTransform_makeFromTarget(p3(3, 4, 5), p3(-1, 0, 2), p3(0, 1, 0));
  }
}
const int kSampleCount = 4;

}  // namespace

TEST(ZelTransform, MatricesOfEachKind) {
  float m[16];
  ZelTransform_getMatrix(ZelTransform_makeIdentity(), m);
  expectMatrix(m, kIdentity, 0);

  // Scale, then rotate, then translate: columns are the rotation's columns times the axis scale.
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(1, 2, 3), p3(0, 0, kHalfPi), p3(2, 2, 2)), m);
  const float euler[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  expectMatrix(m, euler);
  expectPoint(ZelTransform_transformPoint(m, p3(1, 0, 0)), p3(1, 4, 3));

  // Euler angles turn about x first, then y, then z (fixed axes): x then z takes y to z and x to y.
  ZelTransform xz = ZelTransform_makeEuler(p3(0, 0, 0), p3(kHalfPi, 0, kHalfPi), p3(1, 1, 1));
  expectPoint(ZelTransform_transform_ZelPoint3d(xz, p3(0, 1, 0)), p3(0, 0, 1));
  expectPoint(ZelTransform_transform_ZelPoint3d(xz, p3(1, 0, 0)), p3(0, 1, 0));

  // A quaternion is normalised: (0, 0, 1, 1) is a quarter turn about z.
  ZelTransform q = ZelTransform_makeQuaternion(p3(1, 2, 3), ZelPoint4d{0, 0, 1, 1}, p3(2, 2, 2));
  EXPECT_EQ(q.kind, ZelTransform_Quaternion);
  EXPECT_NEAR(q.quaternionRotation.z, M_SQRT1_2, 1e-6);
  EXPECT_NEAR(q.quaternionRotation.w, M_SQRT1_2, 1e-6);
  ZelTransform_getMatrix(q, m);
  expectMatrix(m, euler);

  // Looking from (5, 0, 0) at the origin: -z points at the target, y stays up.
  ZelTransform look = ZelTransform_makeFromTarget(p3(5, 0, 0), p3(0, 0, 0), p3(0, 1, 0));
  EXPECT_EQ(look.kind, ZelTransform_Targeted);
  expectPoint(ZelTransform_transform_ZelPoint3d(look, p3(0, 0, -1)), p3(4, 0, 0));
  expectPoint(ZelTransform_transform_ZelPoint3d(look, p3(0, 1, 0)), p3(5, 1, 0));
  expectPoint(ZelTransform_transform_ZelPoint3d(look, p3(1, 0, 0)), p3(5, 0, -1));
}

TEST(ZelTransform, MultiplyAppliesTheFirstMatrixFirst) {
  float translate[16], scale[16], translateThenScale[16], scaleThenTranslate[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(1, 0, 0), p3(0, 0, 0), p3(1, 1, 1)), translate);
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(2, 2, 2)), scale);
  ZelTransform_multiplyMatrices4x4(translate, scale, translateThenScale);
  ZelTransform_multiplyMatrices4x4(scale, translate, scaleThenTranslate);
  expectPoint(ZelTransform_transformPoint(translateThenScale, p3(0, 0, 0)), p3(2, 0, 0));
  expectPoint(ZelTransform_transformPoint(scaleThenTranslate, p3(0, 0, 0)), p3(1, 0, 0));
  expectPoint(ZelTransform_transformPoint(scaleThenTranslate, p3(1, 1, 1)), p3(3, 2, 2));

  // The product may be written over one of its operands.
  ZelTransform_multiplyMatrices4x4(translate, scale, translate);
  expectMatrix(translate, translateThenScale, 0);

  // composite(a, b) is a, then b, and is always a quaternion transform.
  const ZelPoint3d points[] = {p3(0, 0, 0), p3(1, -2, 3), p3(0.5f, 0.25f, -4)};
  ZelTransform a = ZelTransform_makeEuler(p3(1, 2, 3), p3(0.2f, 0.4f, -0.7f), p3(2, 2, 2));
  ZelTransform b = ZelTransform_makeEuler(p3(-3, 0, 1), p3(1.3f, -0.1f, 0.9f), p3(0.5f, 0.5f, 0.5f));
  ZelTransform ab = ZelTransform_composite(a, b);
  EXPECT_EQ(ab.kind, ZelTransform_Quaternion);
  for (ZelPoint3d p : points)
    expectPoint(ZelTransform_transform_ZelPoint3d(ab, p),
                ZelTransform_transform_ZelPoint3d(b, ZelTransform_transform_ZelPoint3d(a, p)), 1e-4f);
}

TEST(ZelTransform, InverseUndoesTheMatrix) {
  for (int i = 0; i < kSampleCount; ++i) {
    SCOPED_TRACE(i);
    float m[16], inverse[16], product[16], inPlace[16];
    ZelTransform_getMatrix(sampleTransforms(i), m);
    ZelTransform_invertMatrix4x4(m, inverse);
    ZelTransform_multiplyMatrices4x4(m, inverse, product);
    expectMatrix(product, kIdentity);
    ZelTransform_multiplyMatrices4x4(inverse, m, product);
    expectMatrix(product, kIdentity);
    EXPECT_EQ(inverse[3], 0);
    EXPECT_EQ(inverse[7], 0);
    EXPECT_EQ(inverse[11], 0);
    EXPECT_EQ(inverse[15], 1);

    ZelTransform_copyMatrix4x4(m, inPlace);
    ZelTransform_invertMatrix4x4(inPlace, inPlace);
    expectMatrix(inPlace, inverse, 0);
  }

  // Exact values: diag(1/s) * transpose(R) * T(-t).
  float m[16], inverse[16];
  ZelTransform_getMatrix(sampleTransforms(0), m);
  ZelTransform_invertMatrix4x4(m, inverse);
  const float expected[16] = {0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -1, 0.5f, -1.5f, 1};
  expectMatrix(inverse, expected, 1e-6f);

  // A flattened axis inverts to a zero row, not to infinities.
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(1, 2, 3), p3(0, 0, 0), p3(2, 0, 4)), m);
  ZelTransform_invertMatrix4x4(m, inverse);
  const float flat[16] = {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0, -0.5f, 0, -0.75f, 1};
  expectMatrix(inverse, flat, 0);
}

TEST(ZelTransform, DecompositionRoundTrip) {
  // Each rotation takes a different branch of the quaternion extraction.
  struct Case {
    ZelPoint3d euler;
    ZelPoint4d quaternion;  // up to sign
  } cases[] = {
      {p3(0, 0, 0), ZelPoint4d{0, 0, 0, 1}},           // r8 >= 0 and r0 >= -r4
      {p3(kPi, 0, 0), ZelPoint4d{1, 0, 0, 0}},         // r8 < 0 and r0 > r4
      {p3(0, kPi, 0), ZelPoint4d{0, 1, 0, 0}},         // r8 < 0 otherwise
      {p3(0, 0, kPi), ZelPoint4d{0, 0, 1, 0}},         // r8 >= 0 and r0 < -r4
      {p3(0.3f, -0.5f, 1.2f), ZelPoint4d{0, 0, 0, 0}},  // generic: compared with the Euler form's quaternion
  };
  const ZelPoint3d scales[] = {p3(1, 1, 1), p3(2, 0.5f, 3)};
  for (const Case &c : cases)
    for (ZelPoint3d s : scales) {
      SCOPED_TRACE(testing::Message() << c.euler.x << " " << c.euler.y << " " << c.euler.z << " scale " << s.y);
      ZelTransform t = ZelTransform_makeEuler(p3(4, -5, 6), c.euler, s);
      float m[16], again[16];
      ZelTransform_getMatrix(t, m);
      ZelTransform d = ZelTransform_makeFromMatrix4x4(m);
      EXPECT_EQ(d.kind, ZelTransform_Quaternion);
      expectPoint(d.translation, p3(4, -5, 6), 0);
      expectPoint(d.scale, s);
      ZelTransform_getMatrix(d, again);
      expectMatrix(again, m, 1e-5f);

      ZelPoint4d expected = c.quaternion.w == 0 && c.quaternion.x == 0 && c.quaternion.y == 0 && c.quaternion.z == 0
                                ? ZelTransform_getQuaternion(t)
                                : c.quaternion;
      ZelPoint4d q = d.quaternionRotation;
      float sign = (q.x * expected.x + q.y * expected.y + q.z * expected.z + q.w * expected.w) < 0 ? -1 : 1;
      EXPECT_NEAR(sign * q.x, expected.x, 1e-5);
      EXPECT_NEAR(sign * q.y, expected.y, 1e-5);
      EXPECT_NEAR(sign * q.z, expected.z, 1e-5);
      EXPECT_NEAR(sign * q.w, expected.w, 1e-5);
    }
}

TEST(ZelTransform, RotationQueriesAgreeAcrossKinds) {
  ZelPoint3d angles = p3(0.4f, -0.3f, 1.1f);
  ZelTransform euler = ZelTransform_makeEuler(p3(0, 0, 0), angles, p3(1, 1, 1));
  ZelTransform quaternion = ZelTransform_makeQuaternion(p3(0, 0, 0), ZelTransform_getQuaternion(euler), p3(1, 1, 1));
  expectPoint(ZelTransform_getEuler(euler), angles, 0);
  expectPoint(ZelTransform_getEuler(quaternion), angles, 1e-5f);
  float a[16], b[16];
  ZelTransform_getMatrix(euler, a);
  ZelTransform_getMatrix(quaternion, b);
  expectMatrix(a, b, 1e-6f);

  // The direction is the x axis turned by the rotation alone.
  ZelTransform turned = ZelTransform_makeEuler(p3(9, 9, 9), p3(0, 0, kHalfPi), p3(3, 3, 3));
  expectPoint(ZelTransform_getDirection(turned), p3(0, 1, 0));
  expectPoint(ZelTransform_getDirection(quaternion), p3(a[0], a[1], a[2]));

  // A targeted transform carries neither form; both come from its rotation.
  ZelTransform look = ZelTransform_makeFromTarget(p3(5, 0, 5), p3(0, 0, 0), p3(0, 1, 0));
  expectPoint(ZelTransform_getDirection(look), p3(M_SQRT1_2, 0, -M_SQRT1_2));
  expectPoint(ZelTransform_getEuler(look), p3(0, kPi / 4, 0));

  // 2D and back.
  ZelTransform2d t2 = ZelTransform2d_make(ZelPoint2d{1, -2}, 0.75, ZelPoint2d{3, 4});
  ZelTransform t = ZelTransform_makeFrom2d(t2);
  EXPECT_EQ(t.kind, ZelTransform_Euler);
  expectPoint(t.scale, p3(3, 4, 1), 0);
  ZelTransform2d back = ZelTransform_get2d(t);
  EXPECT_EQ(back.translation.x, 1);
  EXPECT_EQ(back.translation.y, -2);
  EXPECT_NEAR(back.rotation, 0.75, 1e-7);
  EXPECT_EQ(back.scale.y, 4);
}

TEST(ZelTransform, TransformsRectanglesToTheirBounds) {
  float m[16];
  // A quarter turn about z, doubled and moved: a 2 x 1 rectangle at (1, 0) becomes 2 x 4 at (0, 2) + t.
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(10, 20, 5), p3(0, 0, kHalfPi), p3(2, 2, 2)), m);
  ZelRectangle r = ZelTransform_transformRectangle(m, ZelRectangle{ZelPoint2d{1, 0}, ZelPoint2d{2, 1}});
  EXPECT_NEAR(r.center.x, 10, 1e-5);
  EXPECT_NEAR(r.center.y, 22, 1e-5);
  EXPECT_NEAR(r.size.x, 2, 1e-5);
  EXPECT_NEAR(r.size.y, 4, 1e-5);
  // An eighth turn: the bounds of the turned square are wider than the square.
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, kPi / 4), p3(1, 1, 1)), m);
  r = ZelTransform_transformRectangle(m, ZelRectangle{ZelPoint2d{0, 0}, ZelPoint2d{1, 1}});
  EXPECT_NEAR(r.size.x, M_SQRT2, 1e-5);
  EXPECT_NEAR(r.size.y, M_SQRT2, 1e-5);
}

TEST(ZelTransform, BillboardMatrices) {
  struct Case {
    const char *name;
    unsigned long imageWidth, imageHeight;
    double imageScale;
    bool preserve;
    double tx, ty;
    unsigned long viewportWidth, viewportHeight;
    double backingScale;
    float firstX, firstY;
    double e0, e5, e12, e13;
  } cases[] = {
      // An odd width on a centred quad moves half a pixel right.
      {"odd width", 101, 50, 1, false, 0, 0, 1000, 700, 1, -0.5f, -0.5f, 0.202, 0.1, 0 + 1 / 1000.0, 0},
      // An odd height moves half a pixel down.
      {"odd height", 100, 51, 1, false, 0, 0, 1000, 700, 1, -0.5f, -0.5f, 0.2, 0.102, 0, -1 / 1000.0},
      // A quad not centred on its origin is not shifted.
      {"anchored quad", 101, 51, 1, false, 0, 0, 1000, 700, 1, 0, -1, 0.202, 0.102, 0, 0},
      // An odd viewport width shifts element 13 (not 12); an odd height takes it back.
      {"odd viewport width", 100, 100, 1, false, 0, 0, 1001, 700, 1, -0.5f, -0.5f, 200 / 1001.0, 200 / 1001.0,
       1000 / 1001.0 - 1, 1000 / 1001.0 - 1 + 1 / 1001.0},
      {"odd viewport width and height", 100, 100, 1, false, 0, 0, 1001, 701, 1, -0.5f, -0.5f, 200 / 1001.0,
       200 / 1001.0, 1000 / 1001.0 - 1, 1000 / 1001.0 - 1},
      // Translations snap down to the pixel grid of the viewport width, on both axes.
      {"snapped", 100, 100, 1, false, 0.3005, -0.5004, 1000, 700, 1, -0.5f, -0.5f, 0.2, 0.2, 0.3, -0.502},
      // Physical size: a 2x image on a 1x display shows at half its pixel size.
      {"physical size", 100, 60, 2, true, 0, 0, 1000, 700, 1, -0.5f, -0.5f, 0.1, 0.06, 0, 0},
      {"pixel size", 100, 60, 2, false, 0, 0, 1000, 700, 1, -0.5f, -0.5f, 0.2, 0.12, 0, 0},
      // No viewport: no size, the translation passes through.
      {"no viewport", 100, 60, 1, false, 0.25, -0.75, 0, 700, 1, -0.5f, -0.5f, 0, 0, 0.25, -0.75},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    float m[16];
    for (float &e : m) e = 99;
    ZelTransform_getBillboardMatrix(c.imageWidth, c.imageHeight, c.imageScale, c.preserve, c.tx, c.ty,
                                    c.viewportWidth, c.viewportHeight, c.backingScale, c.firstX, c.firstY, m);
    EXPECT_FLOAT_EQ(m[0], static_cast<float>(c.e0));
    EXPECT_FLOAT_EQ(m[5], static_cast<float>(c.e5));
    EXPECT_NEAR(m[12], c.e12, 1e-7);
    EXPECT_NEAR(m[13], c.e13, 1e-7);
    const int identityElements[] = {1, 2, 3, 4, 6, 7, 8, 9, 11, 14};
    for (int i : identityElements) EXPECT_EQ(m[i], 0) << i;
    EXPECT_EQ(m[10], 1);
    EXPECT_EQ(m[15], 1);
  }
}

TEST(ZelTransform, ReadsJson) {
  struct Case {
    const char *json;
    ZelTransform_Kind kind;
    ZelPoint3d translation, scale;
    ZelPoint3d rotationSample;  // the point (1, 0, 0) turned by the rotation
  } cases[] = {
      {"\"identity\"", ZelTransform_Euler, p3(0, 0, 0), p3(1, 1, 1), p3(1, 0, 0)},
      {"null", ZelTransform_Euler, p3(0, 0, 0), p3(1, 1, 1), p3(1, 0, 0)},
      {"{}", ZelTransform_Euler, p3(0, 0, 0), p3(1, 1, 1), p3(1, 0, 0)},
      {"[1, 2, 3]", ZelTransform_Euler, p3(0, 0, 0), p3(1, 1, 1), p3(1, 0, 0)},
      // Without a rotation key the identity's scale stays.
      {"{\"translation\": [1, 2]}", ZelTransform_Euler, p3(1, 2, 0), p3(1, 1, 1), p3(1, 0, 0)},
      // A rotation key without "scale" flattens the object: its scale is (0, 0, 0).
      {"{\"eulerRotation\": [0, 0, 1]}", ZelTransform_Euler, p3(0, 0, 0), p3(0, 0, 0), p3(cosf(1), sinf(1), 0)},
      {"{\"translation\": [1, 2, 3], \"eulerRotation\": [0, 0, 1.5707963], \"scale\": [2, 3, 4]}", ZelTransform_Euler,
       p3(1, 2, 3), p3(2, 3, 4), p3(0, 1, 0)},
      {"{\"quaternionRotation\": [0, 0, 2, 2], \"scale\": [1, 1, 1]}", ZelTransform_Quaternion, p3(0, 0, 0),
       p3(1, 1, 1), p3(0, 1, 0)},
      // The quaternion wins over Euler angles; a value of the wrong kind is ignored.
      {"{\"eulerRotation\": [1, 1, 1], \"quaternionRotation\": [0, 0, 0, 1], \"scale\": 7}", ZelTransform_Quaternion,
       p3(0, 0, 0), p3(0, 0, 0), p3(1, 0, 0)},
      // A target: position (0, 0, 0) and up (0, 1, 0) by default, scale 1 whatever "scale" says.
      {"{\"target\": [0, 0, -1], \"scale\": [5, 5, 5]}", ZelTransform_Targeted, p3(0, 0, 0), p3(1, 1, 1), p3(1, 0, 0)},
      {"{\"target\": [0, 0, 0], \"translation\": [5, 0, 0]}", ZelTransform_Targeted, p3(5, 0, 0), p3(1, 1, 1),
       p3(0, 0, -1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    ZelTransform t = ZelTransform_makeFromString(c.json);
    EXPECT_EQ(t.kind, c.kind);
    expectPoint(t.translation, c.translation, 0);
    expectPoint(t.scale, c.scale, 0);
    // The rotation matrix always holds what the kind's fields describe.
    ZelTransform unit = t;
    unit.translation = p3(0, 0, 0);
    unit.scale = p3(1, 1, 1);
    expectPoint(ZelTransform_transform_ZelPoint3d(unit, p3(1, 0, 0)), c.rotationSample);
  }
  ZelTransform up = ZelTransform_makeFromString("{\"target\": [0, 0, -1]}");
  expectPoint(up.upDirection, p3(0, 1, 0), 0);
  expectPoint(up.target, p3(0, 0, -1), 0);
}

TEST(ZelTransform, WritesJson) {
  struct Case {
    const char *name;
    ZelTransform transform;
    const char *json;
  } cases[] = {
      {"identity", ZelTransform_makeIdentity(), "\"identity\""},
      {"euler", ZelTransform_makeEuler(p3(1, 2, 3), p3(0, 0, 0.5f), p3(2, 2, 2)),
       "{\"translation\":[1.0,2.0,3.0],\"eulerRotation\":[0.0,0.0,0.5],\"scale\":[2.0,2.0,2.0]}"},
      // Components below one float epsilon are written as 0.
      {"tiny", ZelTransform_makeEuler(p3(1e-8f, 0, 5), p3(0, 0, 0), p3(1, 1, 1)),
       "{\"translation\":[0.0,0.0,5.0],\"eulerRotation\":[0.0,0.0,0.0],\"scale\":[1.0,1.0,1.0]}"},
      {"quaternion", ZelTransform_makeQuaternion(p3(0, 0, 1), ZelPoint4d{0, 0, 0, 2}, p3(1, 1, 1)),
       "{\"translation\":[0.0,0.0,1.0],\"quaternionRotation\":[0.0,0.0,0.0,1.0],\"scale\":[1.0,1.0,1.0]}"},
      // Both signs of the identity quaternion are no change.
      {"negative identity quaternion", ZelTransform_makeQuaternion(p3(0, 0, 0), ZelPoint4d{0, 0, 0, -1}, p3(1, 1, 1)),
       "\"identity\""},
      {"target", ZelTransform_makeFromTarget(p3(0, 0, 0), p3(0, 0, -1), p3(0, 1, 0)),
       "{\"translation\":[0.0,0.0,0.0],\"target\":[0.0,0.0,-1.0],\"upDirection\":[0.0,1.0,0.0]}"},
      // A look at (1, 0, 0) from the origin is written as no change, whatever its up direction.
      {"target (1, 0, 0)", ZelTransform_makeFromTarget(p3(0, 0, 0), p3(1, 0, 0), p3(0, 0, 1)), "\"identity\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zelTake(ZelTransform_getString(c.transform)), c.json);
  }

  // Round trips keep the form the rotation was given in.
  const ZelTransform transforms[] = {ZelTransform_makeEuler(p3(1, 2, 3), p3(0.1f, 0.2f, 0.3f), p3(4, 5, 6)),
                                     ZelTransform_makeQuaternion(p3(1, 2, 3), ZelPoint4d{1, 2, 3, 4}, p3(4, 5, 6)),
                                     ZelTransform_makeFromTarget(p3(1, 2, 3), p3(4, 5, 6), p3(0, 0, 1))};
  for (const ZelTransform &t : transforms) {
    ZelTransform back = ZelTransform_makeFromString(zelTake(ZelTransform_getString(t)).c_str());
    EXPECT_EQ(back.kind, t.kind);
    float a[16], b[16];
    ZelTransform_getMatrix(t, a);
    ZelTransform_getMatrix(back, b);
    expectMatrix(b, a, 1e-6f);
  }
  ZelTransform lost = ZelTransform_makeFromString("\"identity\"");
  EXPECT_EQ(lost.kind, ZelTransform_Euler);
}

TEST(ZelTransform, Summaries) {
  EXPECT_EQ(zelTake(ZelTransform_getSummary(ZelTransform_makeIdentity())), "identity transform (no change)");
  EXPECT_EQ(zelTake(ZelTransform_getSummary(ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, kHalfPi), p3(1, 1, 1)))),
            "<div>translation (0, 0, 0)</div><div>rotation (0°, 0°, 90°) euler</div><div>scale (1, 1, 1)</div>");
  EXPECT_EQ(
      zelTake(ZelTransform_getSummary(ZelTransform_makeQuaternion(p3(1, 2, 3), ZelPoint4d{0, 0, 0, 1}, p3(2, 2, 2)))),
      "<div>translation (1, 2, 3)</div><div>rotation (0, 0, 0, 1) quaternion</div><div>scale (2, 2, 2)</div>");
  EXPECT_EQ(zelTake(ZelTransform_getSummary(ZelTransform_makeFromTarget(p3(1, 2, 3), p3(0, 0, 0), p3(0, 1, 0)))),
            "<div>position (1, 2, 3)</div><div>target (0, 0, 0)</div><div>up (0, 1, 0)</div>");
}

TEST(ZelTransform2d, JsonAndPoints) {
  ZelTransform2d t = ZelTransform2d_makeFromString("{\"rotation\": 1.5707963}");
  EXPECT_EQ(t.translation.x, 0);
  EXPECT_EQ(t.translation.y, 0);
  EXPECT_EQ(t.scale.x, 1);
  EXPECT_EQ(t.scale.y, 1);
  ZelPoint2d p = ZelTransform2d_transform_ZelPoint2d(t, ZelPoint2d{1, 0});
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1, 1e-6);

  // Scaled, then rotated, then translated; z comes out unchanged.
  ZelTransform2d m = ZelTransform2d_make(ZelPoint2d{10, 20}, M_PI / 2, ZelPoint2d{2, 3});
  ZelPoint3d q = ZelTransform2d_transform_ZelPoint3d(m, ZelPoint3d{1, 1, 7});
  EXPECT_NEAR(q.x, 7, 1e-5);
  EXPECT_NEAR(q.y, 22, 1e-5);
  EXPECT_EQ(q.z, 7);

  ZelTransform2d s = ZelTransform2d_makeFromString("{\"scale\": [2], \"translation\": {\"x\": 4}}");
  EXPECT_EQ(s.scale.x, 2);
  EXPECT_EQ(s.scale.y, 0);
  EXPECT_EQ(s.translation.x, 0);
  const char *identities[] = {"\"identity\"", "null", "{}", "3"};
  for (const char *text : identities)
    EXPECT_EQ(zelTake(ZelTransform2d_getString(ZelTransform2d_makeFromString(text))), "\"identity\"") << text;

  EXPECT_EQ(zelTake(ZelTransform2d_getString(ZelTransform2d_make(ZelPoint2d{1e-6f, 0}, 0, ZelPoint2d{1, 1}))),
            "\"identity\"");
  // Written as they are (a float widened to double), not rounded like the 3D form.
  ZelJson js(zelTake(ZelTransform2d_getString(ZelTransform2d_make(ZelPoint2d{0.001f, 0}, 0.5, ZelPoint2d{1, 2})))
                 .c_str());
  json_object *translation = json_object_object_get(js.get(), "translation");
  ASSERT_NE(translation, nullptr);
  EXPECT_EQ(json_object_get_double(json_object_array_get_idx(translation, 0)), static_cast<double>(0.001f));
  EXPECT_EQ(json_object_get_double(json_object_object_get(js.get(), "rotation")), 0.5);
  ZelTransform2d back = ZelTransform2d_makeFromJson(js.get());
  EXPECT_EQ(back.translation.x, 0.001f);
  EXPECT_EQ(back.rotation, 0.5);
  EXPECT_EQ(back.scale.y, 2);
}

TEST(ZelTransform2d, Summaries) {
  EXPECT_EQ(zelTake(ZelTransform2d_getSummary(ZelTransform2d_makeIdentity())), "identity transform (no change)");
  EXPECT_EQ(zelTake(ZelTransform2d_getSummary(ZelTransform2d_make(ZelPoint2d{1, 2}, M_PI, ZelPoint2d{1, 1}))),
            "<div>translation (1, 2)</div><div>rotation 180°</div><div>scale (1, 1)</div>");
}

// The details texts are kept as written (the 2D transform's dependencies end with a comma); json-c reads them.
TEST(ZelTransform, ModuleDetailsParse) {
  struct Case {
    const char *details, *title, *dependencies;
  } cases[] = {
      {ZelTransform__moduleDetails, "3D Transform",
       "[\"ZelInteger\",\"ZelPoint3d\",\"ZelPoint4d\",\"ZelText\",\"ZelTransform2d\"]"},
      {ZelTransform2d__moduleDetails, "2D Transform", "[\"ZelPoint2d\",\"ZelReal\",\"ZelText\",\"ZelTransform\"]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ZelJson details(c.details);
    ASSERT_NE(details.get(), nullptr);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(details.get(), "title")), c.title);
    EXPECT_STREQ(json_object_to_json_string_ext(json_object_object_get(details.get(), "dependencies"),
                                                JSON_C_TO_STRING_PLAIN),
                 c.dependencies);
  }
  EXPECT_NE(std::string(ZelTransform2d__moduleDetails).find("\"ZelTransform\", ]"), std::string::npos);
}
