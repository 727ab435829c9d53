#include "type/ZelLoopType.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelLoopType.h"

const char *ZelLoopType__moduleDetails =
    "{\n"
    "  \"title\" : \"Loop Type\",\n"
    "  \"description\" : \"Loop Enum.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelLoopType\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelLoopType_Loop, "loop", "Loop"},
    {ZelLoopType_Mirror, "mirror", "Mirror"},
    {ZelLoopType_None, "none", "None"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelLoopType_Loop, "", ""};
}  // namespace

extern "C" ZelLoopType ZelLoopType_makeFromJson(json_object *js) {
  return static_cast<ZelLoopType>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelLoopType_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelLoopType_getJson(ZelLoopType value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelLoopType ZelLoopType_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelLoopType_makeFromJson);
}
extern "C" char *ZelLoopType_getString(ZelLoopType value) { return zelGetString(value, ZelLoopType_getJson); }
extern "C" char *ZelLoopType_getSummary(ZelLoopType value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelLoopType_retain(ZelLoopType) {}
extern "C" void ZelLoopType_release(ZelLoopType) {}

extern "C" ZelList_ZelLoopType ZelLoopType_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelLoopType, ZelListAppendValue_ZelLoopType);
}
