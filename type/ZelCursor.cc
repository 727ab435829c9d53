#include "type/ZelCursor.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelCursor.h"

const char *ZelCursor__moduleDetails =
    "{\n"
    "  \"title\" : \"Cursor\",\n"
    "  \"description\" : \"A mouse cursor.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelCursor\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelCursor_None, "none", "No cursor"},
    {ZelCursor_Pointer, "pointer", "Pointer"},
    {ZelCursor_Crosshair, "crosshair", "Crosshair"},
    {ZelCursor_HandOpen, "hand-open", "Hand (open)"},
    {ZelCursor_HandClosed, "hand-closed", "Hand (closed)"},
    {ZelCursor_IBeam, "i-beam", "I-beam"},
    {ZelCursor_Circle, "circle", "Circle"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelCursor_None, "none", "No cursor"};
}  // namespace

extern "C" ZelCursor ZelCursor_makeFromJson(json_object *js) {
  return static_cast<ZelCursor>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelCursor_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelCursor_getJson(ZelCursor value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelCursor ZelCursor_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelCursor_makeFromJson);
}
extern "C" char *ZelCursor_getString(ZelCursor value) { return zelGetString(value, ZelCursor_getJson); }
extern "C" char *ZelCursor_getSummary(ZelCursor value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelCursor_retain(ZelCursor) {}
extern "C" void ZelCursor_release(ZelCursor) {}

extern "C" ZelList_ZelCursor ZelCursor_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelCursor, ZelListAppendValue_ZelCursor);
}

extern "C" bool ZelCursor_isPopulated(ZelCursor value) { return value != ZelCursor_None; }
