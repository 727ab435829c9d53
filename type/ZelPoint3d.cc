#include "type/ZelPoint3d.h"

#include <cstdio>

#include "type/ZelPointCommon.h"
#include "type/ZelReal.h"
#include "type/ZelTypeModule.h"

const char *ZelPoint3d__moduleDetails =
    "{\n"
    "  \"title\" : \"3D Point\",\n"
    "  \"description\" : \"A floating-point 3-dimensional Cartesian spatial location.\",\n"
    "  \"keywords\" : [ \"coordinate\", \"vector\", \"position\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelReal\" ]\n"
    "}";

extern "C" ZelPoint3d ZelPoint3d_makeFromJson(json_object *js) {
  float c[3] = {};
  zelPointReadJson(js, c, 3, "%20g, %20g, %20g", false);
  return ZelPoint3d{c[0], c[1], c[2]};
}

// Plain JSON doubles, so NaN and the infinities are written as json-c's number tokens.
extern "C" json_object *ZelPoint3d_getJson(ZelPoint3d p) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "x", json_object_new_double(p.x));
  json_object_object_add(js, "y", json_object_new_double(p.y));
  json_object_object_add(js, "z", json_object_new_double(p.z));
  return js;
}

extern "C" ZelPoint3d ZelPoint3d_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelPoint3d_makeFromJson);
}
extern "C" char *ZelPoint3d_getString(ZelPoint3d value) { return zelGetString(value, ZelPoint3d_getJson); }

extern "C" char *ZelPoint3d_getSummary(ZelPoint3d p) {
  char *s = nullptr;
  if (asprintf(&s, "%g, %g, %g", p.x, p.y, p.z) < 0) return nullptr;
  return s;
}

extern "C" void ZelPoint3d_retain(ZelPoint3d) {}
extern "C" void ZelPoint3d_release(ZelPoint3d) {}

extern "C" bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b) {
  float ca[] = {a.x, a.y, a.z}, cb[] = {b.x, b.y, b.z};
  return zelPointAreEqual(ca, cb, 3);
}

extern "C" bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b) {
  float ca[] = {a.x, a.y, a.z}, cb[] = {b.x, b.y, b.z};
  return zelPointIsLessThan(ca, cb, 3);
}

extern "C" ZelPoint3d ZelPoint3d_random(ZelPoint3d lo, ZelPoint3d hi) {
  ZelPoint3d p;
  p.x = static_cast<float>(ZelReal_random(lo.x, hi.x));
  p.y = static_cast<float>(ZelReal_random(lo.y, hi.y));
  p.z = static_cast<float>(ZelReal_random(lo.z, hi.z));
  return p;
}

extern "C" ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d lo, ZelPoint3d hi) {
  ZelPoint3d p;
  p.x = static_cast<float>(ZelReal_randomWithState(state, lo.x, hi.x));
  p.y = static_cast<float>(ZelReal_randomWithState(state, lo.y, hi.y));
  p.z = static_cast<float>(ZelReal_randomWithState(state, lo.z, hi.z));
  return p;
}
