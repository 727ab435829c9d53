#include "type/ZelImageWrapMode.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelImageWrapMode.h"

const char *ZelImageWrapMode__moduleDetails =
    "{\n"
    "  \"title\" : \"Image Wrap Mode\",\n"
    "  \"description\" : \"Controls what an image displays when the pixels requested are out of range.\",\n"
    "  \"keywords\" : [ \"overlap\", \"repeat\", \"clamp\", \"tile\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelImageWrapMode\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelImageWrapMode_None, "none", "None"},
    {ZelImageWrapMode_ClampEdge, "clamp", "Clamp Edge"},
    {ZelImageWrapMode_Repeat, "repeat", "Repeat"},
    {ZelImageWrapMode_MirroredRepeat, "mirror", "Mirror Repeat"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelImageWrapMode_None, "", ""};
}  // namespace

extern "C" ZelImageWrapMode ZelImageWrapMode_makeFromJson(json_object *js) {
  return static_cast<ZelImageWrapMode>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelImageWrapMode_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value) {
  return zelEnumerationGetJson(kEnumeration, static_cast<int32_t>(value));
}
extern "C" ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelImageWrapMode_makeFromJson);
}
extern "C" char *ZelImageWrapMode_getString(ZelImageWrapMode value) {
  return zelGetString(value, ZelImageWrapMode_getJson);
}
extern "C" char *ZelImageWrapMode_getSummary(ZelImageWrapMode value) {
  return zelEnumerationGetSummary(kEnumeration, static_cast<int32_t>(value));
}
extern "C" void ZelImageWrapMode_retain(ZelImageWrapMode) {}
extern "C" void ZelImageWrapMode_release(ZelImageWrapMode) {}
extern "C" ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelImageWrapMode,
                                        ZelListAppendValue_ZelImageWrapMode);
}
