#include "type/ZelWrapMode.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelWrapMode.h"

const char *ZelWrapMode__moduleDetails =
    "{\n"
    "  \"title\" : \"Wrap Mode\",\n"
    "  \"description\" : \"Controls what happens when a value exceeds a given range.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelWrapMode\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelWrapMode_Wrap, "wrap", "Wrap"},
    {ZelWrapMode_Saturate, "saturate", "Saturate"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelWrapMode_Wrap, "", ""};
}  // namespace

extern "C" ZelWrapMode ZelWrapMode_makeFromJson(json_object *js) {
  return static_cast<ZelWrapMode>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelWrapMode_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelWrapMode_getJson(ZelWrapMode value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelWrapMode ZelWrapMode_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelWrapMode_makeFromJson);
}
extern "C" char *ZelWrapMode_getString(ZelWrapMode value) { return zelGetString(value, ZelWrapMode_getJson); }
extern "C" char *ZelWrapMode_getSummary(ZelWrapMode value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelWrapMode_retain(ZelWrapMode) {}
extern "C" void ZelWrapMode_release(ZelWrapMode) {}

extern "C" ZelList_ZelWrapMode ZelWrapMode_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelWrapMode, ZelListAppendValue_ZelWrapMode);
}
