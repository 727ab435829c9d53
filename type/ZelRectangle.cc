#include "type/ZelRectangle.h"

#include <algorithm>
#include <cstdio>

#include "type/ZelTypeModule.h"

const char *ZelRectangle__moduleDetails =
    "{\n"
    "  \"title\" : \"Rectangle\",\n"
    "  \"description\" : \"A 2-dimensional axis-aligned box.\",\n"
    "  \"keywords\" : [ \"coordinate\", \"point\", \"size\", \"box\", \"square\", ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelPoint2d\", \"ZelReal\", \"ZelText\" ]\n"
    "}";

namespace {
// Edges computed in double precision from the single-precision fields.
struct Edges {
  double left, right, bottom, top;
};

Edges edgesOf(ZelRectangle r) {
  double halfWidth = static_cast<double>(r.size.x) / 2, halfHeight = static_cast<double>(r.size.y) / 2;
  return Edges{r.center.x - halfWidth, r.center.x + halfWidth, r.center.y - halfHeight, r.center.y + halfHeight};
}
}  // namespace

extern "C" ZelRectangle ZelRectangle_makeFromJson(json_object *js) {
  ZelRectangle r = {{0, 0}, {0, 0}};
  json_object *v = nullptr;
  if (json_object_object_get_ex(js, "center", &v)) r.center = ZelPoint2d_makeFromJson(v);
  if (json_object_object_get_ex(js, "size", &v)) r.size = ZelPoint2d_makeFromJson(v);
  return r;
}

extern "C" json_object *ZelRectangle_getJson(ZelRectangle r) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "center", ZelPoint2d_getJson(r.center));
  json_object_object_add(js, "size", ZelPoint2d_getJson(r.size));
  return js;
}

extern "C" ZelRectangle ZelRectangle_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelRectangle_makeFromJson);
}
extern "C" char *ZelRectangle_getString(ZelRectangle value) { return zelGetString(value, ZelRectangle_getJson); }

extern "C" char *ZelRectangle_getSummary(ZelRectangle r) {
  char *s = nullptr;
  if (asprintf(&s, "%g×%g @ %g,%g", r.size.x, r.size.y, r.center.x, r.center.y) < 0) return nullptr;
  return s;
}

extern "C" void ZelRectangle_retain(ZelRectangle) {}
extern "C" void ZelRectangle_release(ZelRectangle) {}

extern "C" bool ZelRectangle_areEqual(ZelRectangle a, ZelRectangle b) {
  return ZelPoint2d_areEqual(a.center, b.center) && ZelPoint2d_areEqual(a.size, b.size);
}

extern "C" bool ZelRectangle_isLessThan(ZelRectangle a, ZelRectangle b) {
  if (ZelPoint2d_isLessThan(a.center, b.center)) return true;
  if (ZelPoint2d_isLessThan(b.center, a.center)) return false;
  return ZelPoint2d_isLessThan(a.size, b.size);
}

// Edges count as inside; NaN is never inside, since every comparison with it fails.
extern "C" bool ZelRectangle_isPointInside(ZelRectangle r, ZelPoint2d p) {
  float halfWidth = r.size.x / 2, halfHeight = r.size.y / 2;
  return r.center.x - halfWidth <= p.x && p.x <= r.center.x + halfWidth && r.center.y - halfHeight <= p.y &&
         p.y <= r.center.y + halfHeight;
}

// Rectangles that only touch, or overlap by at most the tolerance on an axis, do not intersect.
extern "C" ZelRectangle ZelRectangle_intersection(ZelRectangle ra, ZelRectangle rb) {
  Edges da = edgesOf(ra), db = edgesOf(rb);
  float aLeft = static_cast<float>(da.left), aRight = static_cast<float>(da.right);
  float aBottom = static_cast<float>(da.bottom), aTop = static_cast<float>(da.top);
  float bLeft = static_cast<float>(db.left), bRight = static_cast<float>(db.right);
  float bBottom = static_cast<float>(db.bottom), bTop = static_cast<float>(db.top);
  const float e = 0.00001f;
  if (bLeft + e > aRight || aLeft + e > bRight || bBottom + e > aTop || aBottom + e > bTop)
    return ZelRectangle{{0, 0}, {0, 0}};
  float left = std::max(aLeft, bLeft), right = std::min(aRight, bRight);
  float bottom = std::max(aBottom, bBottom), top = std::min(aTop, bTop);
  return ZelRectangle{{(left + right) * 0.5f, (bottom + top) * 0.5f}, {right - left, top - bottom}};
}

// The bounding box of both; a zero-sized rectangle extends it by its centre.
extern "C" ZelRectangle ZelRectangle_union(ZelRectangle ra, ZelRectangle rb) {
  Edges a = edgesOf(ra), b = edgesOf(rb);
  double left = std::min(a.left, b.left), right = std::max(a.right, b.right);
  double bottom = std::min(a.bottom, b.bottom), top = std::max(a.top, b.top);
  return ZelRectangle{{static_cast<float>((right + left) * 0.5), static_cast<float>((top + bottom) * 0.5)},
                      {static_cast<float>(right - left), static_cast<float>(top - bottom)}};
}
