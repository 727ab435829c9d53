#include "type/ZelInteractionType.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelInteractionType.h"

const char *ZelInteractionType__moduleDetails =
    "{\n"
    "  \"title\" : \"Interaction Type\",\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelInteractionType\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelInteractionType_None, "none", "None"},
    {ZelInteractionType_Move, "move", "Move"},
    {ZelInteractionType_Press, "press", "Press"},
    {ZelInteractionType_Release, "release", "Release"},
    {ZelInteractionType_Click, "click", "Click"},
    {ZelInteractionType_DragStart, "dragStart", "DragStart"},
    {ZelInteractionType_Drag, "drag", "Drag"},
    {ZelInteractionType_DragFinish, "dragFinish", "DragFinish"},
    {ZelInteractionType_Canceled, "canceled", "Canceled"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelInteractionType_None, "none", ""};
}  // namespace

extern "C" ZelInteractionType ZelInteractionType_makeFromJson(json_object *js) {
  return static_cast<ZelInteractionType>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelInteractionType_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelInteractionType_getJson(ZelInteractionType value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelInteractionType ZelInteractionType_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelInteractionType_makeFromJson);
}
extern "C" char *ZelInteractionType_getString(ZelInteractionType value) { return zelGetString(value, ZelInteractionType_getJson); }
extern "C" char *ZelInteractionType_getSummary(ZelInteractionType value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelInteractionType_retain(ZelInteractionType) {}
extern "C" void ZelInteractionType_release(ZelInteractionType) {}
extern "C" bool ZelInteractionType_areEqual(ZelInteractionType a, ZelInteractionType b) { return a == b; }

extern "C" ZelList_ZelInteractionType ZelInteractionType_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelInteractionType, ZelListAppendValue_ZelInteractionType);
}
