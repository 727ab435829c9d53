#include "type/ZelHorizontalAlignment.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelHorizontalAlignment.h"

const char *ZelHorizontalAlignment__moduleDetails =
    "{\n"
    "  \"title\" : \"Horizontal Alignment\",\n"
    "  \"description\" : \"Horizontal alignment.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelHorizontalAlignment\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelHorizontalAlignment_Left, "left", "Left"},
    {ZelHorizontalAlignment_Center, "center", "Center"},
    {ZelHorizontalAlignment_Right, "right", "Right"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelHorizontalAlignment_Left, "left", "Left"};
}  // namespace

extern "C" ZelHorizontalAlignment ZelHorizontalAlignment_makeFromJson(json_object *js) {
  return static_cast<ZelHorizontalAlignment>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelHorizontalAlignment_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelHorizontalAlignment_getJson(ZelHorizontalAlignment value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelHorizontalAlignment ZelHorizontalAlignment_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelHorizontalAlignment_makeFromJson);
}
extern "C" char *ZelHorizontalAlignment_getString(ZelHorizontalAlignment value) { return zelGetString(value, ZelHorizontalAlignment_getJson); }
extern "C" char *ZelHorizontalAlignment_getSummary(ZelHorizontalAlignment value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelHorizontalAlignment_retain(ZelHorizontalAlignment) {}
extern "C" void ZelHorizontalAlignment_release(ZelHorizontalAlignment) {}
extern "C" bool ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment a, ZelHorizontalAlignment b) { return a == b; }
extern "C" bool ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment a, ZelHorizontalAlignment b) {
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

extern "C" ZelList_ZelHorizontalAlignment ZelHorizontalAlignment_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelHorizontalAlignment, ZelListAppendValue_ZelHorizontalAlignment);
}
