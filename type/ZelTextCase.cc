#include "type/ZelTextCase.h"

#include <cstring>

#include "type/ZelTypeModule.h"

const char *ZelTextCase__moduleDetails =
    "{\n"
    "  \"title\" : \"Text Case\",\n"
    "  \"description\" : \"Describes text casing styles.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelTextCase\" ]\n"
    "}";

namespace {
struct Entry {
  const char *name, *summary;
};
const Entry entries[] = {
    {"lower", "Lowercase all"},
    {"upper", "Uppercase all"},
    {"word", "Uppercase first letter of each word"},
    {"sentence", "Uppercase first letter of each sentence"},
};
const ZelTextCase defaultCase = ZelTextCase_UppercaseFirstLetterSentence;

const Entry &entryFor(ZelTextCase value) {
  return value >= 0 && value < 4 ? entries[value] : entries[defaultCase];
}
}  // namespace

extern "C" ZelTextCase ZelTextCase_makeFromJson(json_object *js) {
  if (js && json_object_is_type(js, json_type_string)) {
    const char *s = json_object_get_string(js);
    for (ZelTextCase v = 0; v < 4; ++v)
      if (strcmp(s, entries[v].name) == 0) return v;
  }
  return defaultCase;
}

extern "C" json_object *ZelTextCase_getJson(ZelTextCase value) {
  return json_object_new_string(entryFor(value).name);
}

extern "C" ZelTextCase ZelTextCase_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelTextCase_makeFromJson);
}

extern "C" char *ZelTextCase_getString(ZelTextCase value) { return zelGetString(value, ZelTextCase_getJson); }

extern "C" char *ZelTextCase_getSummary(ZelTextCase value) { return strdup(entryFor(value).summary); }

extern "C" void ZelTextCase_retain(ZelTextCase) {}
extern "C" void ZelTextCase_release(ZelTextCase) {}
