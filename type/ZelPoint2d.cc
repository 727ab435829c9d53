#include "type/ZelPoint2d.h"

#include <cmath>
#include <cstdio>

#include "type/ZelPointCommon.h"
#include "type/ZelReal.h"
#include "type/ZelTypeModule.h"

const char *ZelPoint2d__moduleDetails =
    "{\n"
    "  \"title\" : \"2D Point\",\n"
    "  \"description\" : \"A floating-point 2-dimensional Cartesian spatial location.\",\n"
    "  \"keywords\" : [ \"coordinate\", \"vector\", \"position\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelReal\" ]\n"
    "}";

extern "C" ZelPoint2d ZelPoint2d_makeFromJson(json_object *js) {
  float c[2] = {0, 0};
  zelPointReadJson(js, c, 2, "%20g, %20g", true);
  return ZelPoint2d{c[0], c[1]};
}

extern "C" char *ZelPoint2d_getJsonProblem(json_object *js) {
  std::string why;
  if (json_object_is_type(js, json_type_array)) {
    why = zelJsonListProblem(js, ZelReal_getJsonProblem);
  } else if (json_object_is_type(js, json_type_string)) {
    float c[2];
    if (zelJsonHasNul(js))
      why = zelJsonNulProblem(js);
    else if (sscanf(json_object_get_string(js), "%20g, %20g", &c[0], &c[1]) != 2)
      why = zelJsonQuote(js) + " is not \"x, y\"";
  } else if (json_object_is_type(js, json_type_object)) {
    for (const char *member : {"x", "X", "y", "Y"})
      if (why.empty()) why = zelJsonMemberProblem(js, member, ZelReal_getJsonProblem);
  } else {
    why = std::string("a point is an object, a list or a text, not ") + zelJsonKindName(js);
  }
  return zelJsonProblemTake(why);
}

extern "C" json_object *ZelPoint2d_getJson(ZelPoint2d p) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "x", ZelReal_getJson(p.x));
  json_object_object_add(js, "y", ZelReal_getJson(p.y));
  return js;
}

extern "C" ZelPoint2d ZelPoint2d_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelPoint2d_makeFromJson);
}
extern "C" char *ZelPoint2d_getString(ZelPoint2d value) { return zelGetString(value, ZelPoint2d_getJson); }

extern "C" char *ZelPoint2d_getSummary(ZelPoint2d p) {
  char *s = nullptr;
  if (asprintf(&s, "%g, %g", p.x, p.y) < 0) return nullptr;
  return s;
}

extern "C" void ZelPoint2d_retain(ZelPoint2d) {}
extern "C" void ZelPoint2d_release(ZelPoint2d) {}

// Strictly below the tolerance, in single precision (unlike the 3D and 4D points, which use ZelReal's).
extern "C" bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b) {
  return std::fabs(a.x - b.x) < 0.00001f && std::fabs(a.y - b.y) < 0.00001f;
}

extern "C" bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b) {
  float ca[] = {a.x, a.y}, cb[] = {b.x, b.y};
  return zelPointIsLessThan(ca, cb, 2);
}

extern "C" ZelPoint2d ZelPoint2d_random(ZelPoint2d lo, ZelPoint2d hi) {
  ZelPoint2d p;
  p.x = static_cast<float>(ZelReal_random(lo.x, hi.x));
  p.y = static_cast<float>(ZelReal_random(lo.y, hi.y));
  return p;
}

extern "C" ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d lo, ZelPoint2d hi) {
  ZelPoint2d p;
  p.x = static_cast<float>(ZelReal_randomWithState(state, lo.x, hi.x));
  p.y = static_cast<float>(ZelReal_randomWithState(state, lo.y, hi.y));
  return p;
}
