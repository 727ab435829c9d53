#include "type/ZelVerticalAlignment.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelVerticalAlignment.h"

const char *ZelVerticalAlignment__moduleDetails =
    "{\n"
    "  \"title\" : \"Vertical Alignment\",\n"
    "  \"description\" : \"Vertical alignment.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelVerticalAlignment\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelVerticalAlignment_Top, "top", "Top"},
    {ZelVerticalAlignment_Center, "center", "Center"},
    {ZelVerticalAlignment_Bottom, "bottom", "Bottom"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelVerticalAlignment_Top, "top", "Top"};
}  // namespace

extern "C" ZelVerticalAlignment ZelVerticalAlignment_makeFromJson(json_object *js) {
  return static_cast<ZelVerticalAlignment>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelVerticalAlignment_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelVerticalAlignment_getJson(ZelVerticalAlignment value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelVerticalAlignment ZelVerticalAlignment_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelVerticalAlignment_makeFromJson);
}
extern "C" char *ZelVerticalAlignment_getString(ZelVerticalAlignment value) { return zelGetString(value, ZelVerticalAlignment_getJson); }
extern "C" char *ZelVerticalAlignment_getSummary(ZelVerticalAlignment value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelVerticalAlignment_retain(ZelVerticalAlignment) {}
extern "C" void ZelVerticalAlignment_release(ZelVerticalAlignment) {}
extern "C" bool ZelVerticalAlignment_areEqual(ZelVerticalAlignment a, ZelVerticalAlignment b) { return a == b; }
extern "C" bool ZelVerticalAlignment_isLessThan(ZelVerticalAlignment a, ZelVerticalAlignment b) {
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

extern "C" ZelList_ZelVerticalAlignment ZelVerticalAlignment_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelVerticalAlignment, ZelListAppendValue_ZelVerticalAlignment);
}
