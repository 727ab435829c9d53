#include "type/ZelMouseButton.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelMouseButton.h"

const char *ZelMouseButton__moduleDetails =
    "{\n"
    "  \"title\" : \"Mouse Button\",\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelMouseButton\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelMouseButton_Left, "left", "Left"},
    {ZelMouseButton_Middle, "middle", "Middle"},
    {ZelMouseButton_Right, "right", "Right"},
    {ZelMouseButton_Any, "any", "Any"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelMouseButton_Left, "", ""};
}  // namespace

extern "C" ZelMouseButton ZelMouseButton_makeFromJson(json_object *js) {
  return static_cast<ZelMouseButton>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelMouseButton_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelMouseButton_getJson(ZelMouseButton value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelMouseButton ZelMouseButton_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelMouseButton_makeFromJson);
}
extern "C" char *ZelMouseButton_getString(ZelMouseButton value) { return zelGetString(value, ZelMouseButton_getJson); }
extern "C" char *ZelMouseButton_getSummary(ZelMouseButton value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelMouseButton_retain(ZelMouseButton) {}
extern "C" void ZelMouseButton_release(ZelMouseButton) {}

extern "C" ZelList_ZelMouseButton ZelMouseButton_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelMouseButton, ZelListAppendValue_ZelMouseButton);
}
