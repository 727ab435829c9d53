#include "type/ZelTransform2d.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>

#include "type/ZelText.h"
#include "type/ZelTransform.h"
#include "type/ZelTypeModule.h"

// The dependency list ends with a comma, as this text has always been published.
const char *ZelTransform2d__moduleDetails =
    "{\n"
    "  \"title\" : \"2D Transform\",\n"
    "  \"description\" : \"A 2D transformation (scale, rotation, translation).\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelPoint2d\", \"ZelReal\", \"ZelText\", \"ZelTransform\", ]\n"
    "}";

namespace {

bool nearZero(double v) { return fabs(v) < 0.00001; }

bool isIdentity(const ZelTransform2d &t) {
  return nearZero(t.translation.x) && nearZero(t.translation.y) && nearZero(t.scale.x - 1) &&
         nearZero(t.scale.y - 1) && nearZero(t.rotation);
}

json_object *jsonPoint2(ZelPoint2d p) {
  json_object *a = json_object_new_array();
  json_object_array_add(a, json_object_new_double(p.x));
  json_object_array_add(a, json_object_new_double(p.y));
  return a;
}

// Reads elements 0 and 1 of the array under `key` into `p`; a missing key (or one that holds no array)
// leaves `p` as it is, a missing element reads as 0.
void readPoint2(json_object *js, const char *key, ZelPoint2d &p) {
  json_object *v = nullptr;
  if (!json_object_object_get_ex(js, key, &v) || !json_object_is_type(v, json_type_array)) return;
  p.x = static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 0)));
  p.y = static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 1)));
}

}  // namespace

extern "C" ZelTransform2d ZelTransform2d_makeIdentity(void) {
  return ZelTransform2d{ZelPoint2d{0, 0}, 0, ZelPoint2d{1, 1}};
}

extern "C" ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, double rotation, ZelPoint2d scale) {
  return ZelTransform2d{translation, rotation, scale};
}

extern "C" ZelPoint2d ZelTransform2d_transform_ZelPoint2d(ZelTransform2d t, ZelPoint2d p) {
  return ZelTransform_transform_ZelPoint2d(ZelTransform_makeFrom2d(t), p);
}

extern "C" ZelPoint3d ZelTransform2d_transform_ZelPoint3d(ZelTransform2d t, ZelPoint3d p) {
  return ZelTransform_transform_ZelPoint3d(ZelTransform_makeFrom2d(t), p);
}

extern "C" ZelTransform2d ZelTransform2d_makeFromJson(json_object *js) {
  ZelTransform2d t = ZelTransform2d_makeIdentity();
  if (!json_object_is_type(js, json_type_object)) return t;
  json_object *rotation = nullptr;
  if (json_object_object_get_ex(js, "rotation", &rotation)) t.rotation = json_object_get_double(rotation);
  readPoint2(js, "translation", t.translation);
  readPoint2(js, "scale", t.scale);
  return t;
}

extern "C" json_object *ZelTransform2d_getJson(ZelTransform2d t) {
  if (isIdentity(t)) return json_object_new_string("identity");
  json_object *js = json_object_new_object();
  json_object_object_add(js, "translation", jsonPoint2(t.translation));
  json_object_object_add(js, "rotation", json_object_new_double(t.rotation));
  json_object_object_add(js, "scale", jsonPoint2(t.scale));
  return js;
}

extern "C" ZelTransform2d ZelTransform2d_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelTransform2d_makeFromJson);
}
extern "C" char *ZelTransform2d_getString(ZelTransform2d value) { return zelGetString(value, ZelTransform2d_getJson); }

extern "C" char *ZelTransform2d_getSummary(ZelTransform2d t) {
  if (isIdentity(t)) return strdup("identity transform (no change)");
  return ZelText_format("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
                        t.translation.x, t.translation.y, t.rotation * 180 / M_PI, t.scale.x, t.scale.y);
}

extern "C" void ZelTransform2d_retain(ZelTransform2d) {}
extern "C" void ZelTransform2d_release(ZelTransform2d) {}
