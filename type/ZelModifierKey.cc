#include "type/ZelModifierKey.h"

#include "type/ZelEnumeration.h"
#include "type/list/ZelList_ZelModifierKey.h"
#include "type/ZelTypeModule.h"

const char *ZelModifierKey__moduleDetails =
    "{\n"
    "  \"title\" : \"Modifier Key\",\n"
    "  \"keywords\" : [ \"shift\", \"control\", \"option\", \"command\", \"alt\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelModifierKey\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelModifierKey_Any, "any", "Any"},
    {ZelModifierKey_Command, "command", "Command"},
    {ZelModifierKey_Option, "option", "Option"},
    {ZelModifierKey_Control, "control", "Control"},
    {ZelModifierKey_Shift, "shift", "Shift"},
    {ZelModifierKey_None, "none", "None"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelModifierKey_Any, "", ""};

constexpr uint64_t kAllFlags = ZelModifierKey_flagShift | ZelModifierKey_flagControl | ZelModifierKey_flagOption |
                               ZelModifierKey_flagCommand;
}  // namespace

extern "C" ZelModifierKey ZelModifierKey_makeFromJson(json_object *js) {
  return static_cast<ZelModifierKey>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelModifierKey_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelModifierKey_getJson(ZelModifierKey value) {
  return zelEnumerationGetJson(kEnumeration, value);
}
extern "C" ZelModifierKey ZelModifierKey_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelModifierKey_makeFromJson);
}
extern "C" char *ZelModifierKey_getString(ZelModifierKey value) { return zelGetString(value, ZelModifierKey_getJson); }
extern "C" char *ZelModifierKey_getSummary(ZelModifierKey value) {
  return zelEnumerationGetSummary(kEnumeration, value);
}
extern "C" void ZelModifierKey_retain(ZelModifierKey) {}
extern "C" void ZelModifierKey_release(ZelModifierKey) {}

extern "C" ZelList_ZelModifierKey ZelModifierKey_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelModifierKey, ZelListAppendValue_ZelModifierKey);
}

extern "C" bool ZelModifierKey_doMacEventFlagsMatch(uint64_t eventFlags, ZelModifierKey modifierKey) {
  switch (modifierKey) {
    case ZelModifierKey_Any: return true;
    case ZelModifierKey_Shift: return eventFlags & ZelModifierKey_flagShift;
    case ZelModifierKey_Control: return eventFlags & ZelModifierKey_flagControl;
    case ZelModifierKey_Option: return eventFlags & ZelModifierKey_flagOption;
    case ZelModifierKey_Command: return eventFlags & ZelModifierKey_flagCommand;
    case ZelModifierKey_None: return !(eventFlags & kAllFlags);
  }
  return false;
}
