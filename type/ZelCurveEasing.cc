#include "type/ZelCurveEasing.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelCurveEasing.h"

const char *ZelCurveEasing__moduleDetails =
    "{\n"
    "  \"title\" : \"Curve Easing\",\n"
    "  \"description\" : \"Specifies which part of a curve is eased.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelCurveEasing\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelCurveEasing_In, "in", "In"},
    {ZelCurveEasing_Out, "out", "Out"},
    {ZelCurveEasing_InOut, "in+out", "In + Out"},
    {ZelCurveEasing_Middle, "middle", "Middle"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelCurveEasing_In, "in", "In"};
}  // namespace

extern "C" ZelCurveEasing ZelCurveEasing_makeFromJson(json_object *js) {
  return static_cast<ZelCurveEasing>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelCurveEasing_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelCurveEasing_getJson(ZelCurveEasing value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelCurveEasing ZelCurveEasing_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelCurveEasing_makeFromJson);
}
extern "C" char *ZelCurveEasing_getString(ZelCurveEasing value) { return zelGetString(value, ZelCurveEasing_getJson); }
extern "C" char *ZelCurveEasing_getSummary(ZelCurveEasing value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelCurveEasing_retain(ZelCurveEasing) {}
extern "C" void ZelCurveEasing_release(ZelCurveEasing) {}

extern "C" ZelList_ZelCurveEasing ZelCurveEasing_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelCurveEasing, ZelListAppendValue_ZelCurveEasing);
}
