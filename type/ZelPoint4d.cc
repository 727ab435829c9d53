#include "type/ZelPoint4d.h"

#include <cstdio>

#include "type/ZelPointCommon.h"
#include "type/ZelReal.h"
#include "type/ZelTypeModule.h"

const char *ZelPoint4d__moduleDetails =
    "{\n"
    "  \"title\" : \"4D Point\",\n"
    "  \"description\" : \"A floating-point 4-dimensional Cartesian spatial location.\",\n"
    "  \"keywords\" : [ \"coordinate\", \"vector\", \"position\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelReal\" ]\n"
    "}";

extern "C" ZelPoint4d ZelPoint4d_makeFromJson(json_object *js) {
  float c[4] = {};
  zelPointReadJson(js, c, 4, "%20g, %20g, %20g, %20g", true);
  return ZelPoint4d{c[0], c[1], c[2], c[3]};
}

extern "C" json_object *ZelPoint4d_getJson(ZelPoint4d p) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "x", ZelReal_getJson(p.x));
  json_object_object_add(js, "y", ZelReal_getJson(p.y));
  json_object_object_add(js, "z", ZelReal_getJson(p.z));
  json_object_object_add(js, "w", ZelReal_getJson(p.w));
  return js;
}

extern "C" ZelPoint4d ZelPoint4d_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelPoint4d_makeFromJson);
}
extern "C" char *ZelPoint4d_getString(ZelPoint4d value) { return zelGetString(value, ZelPoint4d_getJson); }

extern "C" char *ZelPoint4d_getSummary(ZelPoint4d p) {
  char *s = nullptr;
  if (asprintf(&s, "%g, %g, %g, %g", p.x, p.y, p.z, p.w) < 0) return nullptr;
  return s;
}

extern "C" void ZelPoint4d_retain(ZelPoint4d) {}
extern "C" void ZelPoint4d_release(ZelPoint4d) {}

extern "C" bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b) {
  float ca[] = {a.x, a.y, a.z, a.w}, cb[] = {b.x, b.y, b.z, b.w};
  return zelPointAreEqual(ca, cb, 4);
}

extern "C" bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b) {
  float ca[] = {a.x, a.y, a.z, a.w}, cb[] = {b.x, b.y, b.z, b.w};
  return zelPointIsLessThan(ca, cb, 4);
}

extern "C" ZelPoint4d ZelPoint4d_random(ZelPoint4d lo, ZelPoint4d hi) {
  ZelPoint4d p;
  p.x = static_cast<float>(ZelReal_random(lo.x, hi.x));
  p.y = static_cast<float>(ZelReal_random(lo.y, hi.y));
  p.z = static_cast<float>(ZelReal_random(lo.z, hi.z));
  p.w = static_cast<float>(ZelReal_random(lo.w, hi.w));
  return p;
}

extern "C" ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d lo, ZelPoint4d hi) {
  ZelPoint4d p;
  p.x = static_cast<float>(ZelReal_randomWithState(state, lo.x, hi.x));
  p.y = static_cast<float>(ZelReal_randomWithState(state, lo.y, hi.y));
  p.z = static_cast<float>(ZelReal_randomWithState(state, lo.z, hi.z));
  p.w = static_cast<float>(ZelReal_randomWithState(state, lo.w, hi.w));
  return p;
}
