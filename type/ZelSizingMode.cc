#include "type/ZelSizingMode.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelSizingMode.h"

const char *ZelSizingMode__moduleDetails =
    "{\n"
    "  \"title\" : \"Sizing Mode\",\n"
    "  \"description\" : \"Controls how an image is resized in the event that the dimensions are not evenly scaled.\",\n"
    "  \"keywords\" : [ \"resize\", \"scale\", \"fit\", \"fill\", \"stretch\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelSizingMode\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelSizingMode_Stretch, "stretch", "Stretch"},
    {ZelSizingMode_Fit, "fit", "Fit"},
    {ZelSizingMode_Fill, "fill", "Fill"},
    {ZelSizingMode_Proportional, "proportional", "Proportional"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelSizingMode_Stretch, "stretch", "Stretch"};
}  // namespace

extern "C" ZelSizingMode ZelSizingMode_makeFromJson(json_object *js) {
  return static_cast<ZelSizingMode>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelSizingMode_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelSizingMode_getJson(ZelSizingMode value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelSizingMode ZelSizingMode_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelSizingMode_makeFromJson);
}
extern "C" char *ZelSizingMode_getString(ZelSizingMode value) { return zelGetString(value, ZelSizingMode_getJson); }
extern "C" char *ZelSizingMode_getSummary(ZelSizingMode value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelSizingMode_retain(ZelSizingMode) {}
extern "C" void ZelSizingMode_release(ZelSizingMode) {}

extern "C" ZelList_ZelSizingMode ZelSizingMode_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelSizingMode, ZelListAppendValue_ZelSizingMode);
}
