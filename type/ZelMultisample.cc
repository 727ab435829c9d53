#include "type/ZelMultisample.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelMultisample.h"

const char *ZelMultisample__moduleDetails =
    "{\n"
    "  \"title\" : \"Multisampling\",\n"
    "  \"description\" : \"Number of samples per pixel.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelMultisample\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelMultisample_Off, "off", "Off"},
    {ZelMultisample_2, "2", "2x"},
    {ZelMultisample_4, "4", "4x"},
    {ZelMultisample_8, "8", "8x"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelMultisample_Off, "off", "Off"};
}  // namespace

extern "C" ZelMultisample ZelMultisample_makeFromJson(json_object *js) {
  return static_cast<ZelMultisample>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelMultisample_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelMultisample_getJson(ZelMultisample value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelMultisample ZelMultisample_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelMultisample_makeFromJson);
}
extern "C" char *ZelMultisample_getString(ZelMultisample value) { return zelGetString(value, ZelMultisample_getJson); }
extern "C" char *ZelMultisample_getSummary(ZelMultisample value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelMultisample_retain(ZelMultisample) {}
extern "C" void ZelMultisample_release(ZelMultisample) {}
extern "C" bool ZelMultisample_areEqual(ZelMultisample a, ZelMultisample b) { return a == b; }
extern "C" bool ZelMultisample_isLessThan(ZelMultisample a, ZelMultisample b) {
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

extern "C" ZelList_ZelMultisample ZelMultisample_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelMultisample, ZelListAppendValue_ZelMultisample);
}
