#include "type/ZelAnchor.h"

#include <cstdio>
#include <cstdlib>

#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelAnchor.h"

const char *ZelAnchor__moduleDetails =
    "{\n"
    "  \"title\" : \"Anchor\",\n"
    "  \"description\" : \"Horizontal + Vertical alignment.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelAnchor\", \"ZelHorizontalAlignment\", \"ZelText\", "
    "\"ZelVerticalAlignment\" ]\n"
    "}";

namespace {
// An alignment read from a bare name, as its module reads a JSON string.
template <class T>
T alignmentFromName(const char *name, T (*makeFromJson)(json_object *)) {
  json_object *js = json_object_new_string(name);
  T value = makeFromJson(js);
  json_object_put(js);
  return value;
}

// The JSON name of an alignment, copied out of its module's JSON string.
template <class T>
void alignmentName(T value, json_object *(*getJson)(T), char *out, size_t size) {
  json_object *js = getJson(value);
  snprintf(out, size, "%s", json_object_get_string(js));
  json_object_put(js);
}
}  // namespace

extern "C" ZelAnchor ZelAnchor_make(ZelHorizontalAlignment horizontal, ZelVerticalAlignment vertical) {
  return static_cast<ZelAnchor>(horizontal) + static_cast<ZelAnchor>(vertical) * 4;
}

extern "C" ZelAnchor ZelAnchor_makeCentered(void) {
  return ZelAnchor_make(ZelHorizontalAlignment_Center, ZelVerticalAlignment_Center);
}

extern "C" ZelHorizontalAlignment ZelAnchor_getHorizontal(ZelAnchor anchor) {
  return static_cast<ZelHorizontalAlignment>(anchor & 3);
}

extern "C" ZelVerticalAlignment ZelAnchor_getVertical(ZelAnchor anchor) {
  return static_cast<ZelVerticalAlignment>((anchor >> 2) & 3);
}

// "horizontal-vertical" names, or an object of the two alignments; whatever is missing reads as centre.
extern "C" ZelAnchor ZelAnchor_makeFromJson(json_object *js) {
  ZelHorizontalAlignment horizontal = ZelHorizontalAlignment_Center;
  ZelVerticalAlignment vertical = ZelVerticalAlignment_Center;
  if (json_object_is_type(js, json_type_string)) {
    char h[7] = "", v[7] = "";
    int filled = sscanf(json_object_get_string(js), "%6[a-z]-%6[a-z]", h, v);
    if (filled >= 1) horizontal = alignmentFromName(h, ZelHorizontalAlignment_makeFromJson);
    if (filled >= 2) vertical = alignmentFromName(v, ZelVerticalAlignment_makeFromJson);
  } else {
    json_object *part = nullptr;
    if (json_object_object_get_ex(js, "horizontalAlignment", &part))
      horizontal = ZelHorizontalAlignment_makeFromJson(part);
    if (json_object_object_get_ex(js, "verticalAlignment", &part))
      vertical = ZelVerticalAlignment_makeFromJson(part);
  }
  return ZelAnchor_make(horizontal, vertical);
}

extern "C" char *ZelAnchor_getJsonProblem(json_object *js) {
  std::string why;
  if (json_object_is_type(js, json_type_string)) {
    // What the reader's scan takes: one or two names of at most six letters, joined by a hyphen. The scan
    // would stop at a NUL.
    if (zelJsonHasNul(js)) return zelJsonProblemTake(zelJsonNulProblem(js));
    std::string text = json_object_get_string(js);
    size_t hyphen = text.find('-');
    std::string names[2] = {text.substr(0, hyphen), hyphen == std::string::npos ? "" : text.substr(hyphen + 1)};
    char *(*problems[2])(json_object *) = {ZelHorizontalAlignment_getJsonProblem, ZelVerticalAlignment_getJsonProblem};
    for (int i = 0; i < 2 && why.empty(); ++i) {
      if (i == 1 && hyphen == std::string::npos) break;
      json_object *name = json_object_new_string(names[i].c_str());
      why = zelJsonProblemOf(problems[i], name);
      json_object_put(name);
    }
    if (!why.empty()) why = zelJsonQuote(js) + " is not \"horizontal-vertical\": " + why;
  } else if (json_object_is_type(js, json_type_object)) {
    why = zelJsonMemberProblem(js, "horizontalAlignment", ZelHorizontalAlignment_getJsonProblem);
    if (why.empty()) why = zelJsonMemberProblem(js, "verticalAlignment", ZelVerticalAlignment_getJsonProblem);
  } else {
    why = std::string("an anchor is an object or a text, not ") + zelJsonKindName(js);
  }
  return zelJsonProblemTake(why);
}

extern "C" json_object *ZelAnchor_getJson(ZelAnchor anchor) {
  char h[32], v[32], text[80];
  alignmentName(ZelAnchor_getHorizontal(anchor), ZelHorizontalAlignment_getJson, h, sizeof h);
  alignmentName(ZelAnchor_getVertical(anchor), ZelVerticalAlignment_getJson, v, sizeof v);
  snprintf(text, sizeof text, "%s-%s", h, v);
  return json_object_new_string(text);
}

extern "C" ZelAnchor ZelAnchor_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelAnchor_makeFromJson);
}
extern "C" char *ZelAnchor_getString(ZelAnchor value) { return zelGetString(value, ZelAnchor_getJson); }

extern "C" char *ZelAnchor_getSummary(ZelAnchor anchor) {
  ZelHorizontalAlignment horizontal = ZelAnchor_getHorizontal(anchor);
  ZelVerticalAlignment vertical = ZelAnchor_getVertical(anchor);
  if (horizontal == ZelHorizontalAlignment_Center && vertical == ZelVerticalAlignment_Center)
    return strdup("Center");
  char *v = ZelVerticalAlignment_getSummary(vertical);
  char *h = ZelHorizontalAlignment_getSummary(horizontal);
  char *s = nullptr;
  if (asprintf(&s, "%s %s", v, h) < 0) s = nullptr;
  free(v);
  free(h);
  return s;
}

extern "C" void ZelAnchor_retain(ZelAnchor) {}
extern "C" void ZelAnchor_release(ZelAnchor) {}

extern "C" bool ZelAnchor_areEqual(ZelAnchor a, ZelAnchor b) {
  return ZelAnchor_getHorizontal(a) == ZelAnchor_getHorizontal(b) &&
         ZelAnchor_getVertical(a) == ZelAnchor_getVertical(b);
}

// Less only when both parts are less: a partial order (left-bottom and right-top are unordered).
extern "C" bool ZelAnchor_isLessThan(ZelAnchor a, ZelAnchor b) {
  return ZelHorizontalAlignment_isLessThan(ZelAnchor_getHorizontal(a), ZelAnchor_getHorizontal(b)) &&
         ZelVerticalAlignment_isLessThan(ZelAnchor_getVertical(a), ZelAnchor_getVertical(b));
}

// The move, in units of the object's size, that puts the anchor point of a centred unit object at the
// origin. The unused part value 3 moves like left or top, as it reads back from JSON.
extern "C" ZelPoint2d ZelAnchor_getOffset(ZelAnchor anchor) {
  ZelPoint2d offset;
  switch (ZelAnchor_getHorizontal(anchor)) {
    case ZelHorizontalAlignment_Center: offset.x = 0; break;
    case ZelHorizontalAlignment_Right: offset.x = -0.5f; break;
    default: offset.x = 0.5f; break;
  }
  switch (ZelAnchor_getVertical(anchor)) {
    case ZelVerticalAlignment_Center: offset.y = 0; break;
    case ZelVerticalAlignment_Bottom: offset.y = 0.5f; break;
    default: offset.y = -0.5f; break;
  }
  return offset;
}

extern "C" ZelList_ZelAnchor ZelAnchor_getAllowedValues(void) {
  ZelList_ZelAnchor list = ZelListCreate_ZelAnchor();
  for (ZelVerticalAlignment v : {ZelVerticalAlignment_Top, ZelVerticalAlignment_Center, ZelVerticalAlignment_Bottom})
    for (ZelHorizontalAlignment h :
         {ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Center, ZelHorizontalAlignment_Right})
      ZelListAppendValue_ZelAnchor(list, ZelAnchor_make(h, v));
  return list;
}
