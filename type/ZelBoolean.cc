#include "type/ZelBoolean.h"

#include <cstring>

#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelBoolean.h"

const char *ZelBoolean__moduleDetails =
    "{\n"
    "  \"title\" : \"Boolean\",\n"
    "  \"description\" : \"A boolean (true/false) value.\",\n"
    "  \"keywords\" : [ \"true\", \"false\", \"yes\", \"no\", \"on\", \"off\", \"flag\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelBoolean\" ]\n"
    "}";

extern "C" ZelBoolean ZelBoolean_makeFromJson(json_object *js) {
  if (json_object_is_type(js, json_type_string)) {
    const char *s = json_object_get_string(js);
    if (s && strchr("fFnN", s[0]) && s[0]) return 0;
  }
  return json_object_get_boolean(js) ? 1 : 0;
}

extern "C" char *ZelBoolean_getJsonProblem(json_object *js) {
  if (json_object_is_type(js, json_type_boolean) || json_object_is_type(js, json_type_int) ||
      json_object_is_type(js, json_type_string))
    return nullptr;
  return zelJsonProblemTake(std::string("a boolean is needed, not ") + zelJsonKindName(js));
}

extern "C" json_object *ZelBoolean_getJson(ZelBoolean value) { return json_object_new_boolean(value != 0); }
extern "C" ZelBoolean ZelBoolean_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelBoolean_makeFromJson);
}
extern "C" char *ZelBoolean_getString(ZelBoolean value) { return zelGetString(value, ZelBoolean_getJson); }
extern "C" char *ZelBoolean_getSummary(ZelBoolean value) { return strdup(value ? "True" : "False"); }
extern "C" void ZelBoolean_retain(ZelBoolean) {}
extern "C" void ZelBoolean_release(ZelBoolean) {}
extern "C" bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b) { return a == b; }
extern "C" bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b) { return !a && b; }

extern "C" ZelList_ZelBoolean ZelBoolean_getAllowedValues(void) {
  ZelList_ZelBoolean l = ZelListCreate_ZelBoolean();
  ZelListAppendValue_ZelBoolean(l, 0);
  ZelListAppendValue_ZelBoolean(l, 1);
  return l;
}
