#include "type/ZelBlendMode.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelBlendMode.h"

const char *ZelBlendMode__moduleDetails =
    "{\n"
    "  \"title\" : \"Blend Mode\",\n"
    "  \"description\" : \"Blend Mode Enum.\",\n"
    "  \"keywords\" : [ \"blend, mix\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelBlendMode\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelBlendMode_Normal, "normal", "Normal — Alpha"},
    {ZelBlendMode_Multiply, "multiply", "Multiply — b•f"},
    {ZelBlendMode_DarkerComponents, "darker-components", "Darker Components — min(b,f)"},
    {ZelBlendMode_DarkerColor, "darker-color", "Darker Color — min(b,f)"},
    {ZelBlendMode_LinearBurn, "linear-burn", "Linear Burn — b+f-1"},
    {ZelBlendMode_ColorBurn, "color-burn", "Color Burn — 1-(1-b)/f"},
    {ZelBlendMode_Screen, "screen", "Screen — 1-(1-b)•(1-f)"},
    {ZelBlendMode_LighterComponents, "lighter-components", "Lighter Components — max(b,f)"},
    {ZelBlendMode_LighterColor, "lighter-color", "Lighter Color — max(b,f)"},
    {ZelBlendMode_LinearDodge, "linear-dodge", "Linear Dodge (Add) — b+f"},
    {ZelBlendMode_ColorDodge, "color-dodge", "Color Dodge — b/(1-f)"},
    {ZelBlendMode_Overlay, "overlay", "Overlay"},
    {ZelBlendMode_SoftLight, "soft-light", "Soft Light"},
    {ZelBlendMode_HardLight, "hard-light", "Hard Light"},
    {ZelBlendMode_VividLight, "vivid-light", "Vivid Light"},
    {ZelBlendMode_LinearLight, "linear-light", "Linear Light"},
    {ZelBlendMode_PinLight, "pin-light", "Pin Light"},
    {ZelBlendMode_HardMix, "hard-mix", "Hard Mix"},
    {ZelBlendMode_Difference, "difference", "Difference — abs(b-f)"},
    {ZelBlendMode_Exclusion, "exclusion", "Exclusion — b+f-2•b•f"},
    {ZelBlendMode_Subtract, "subtract", "Subtract — b-f"},
    {ZelBlendMode_Divide, "divide", "Divide — b/f"},
    {ZelBlendMode_Hue, "hue", "Hue"},
    {ZelBlendMode_Saturation, "saturation", "Saturation"},
    {ZelBlendMode_Color, "color", "Color"},
    {ZelBlendMode_Luminosity, "luminosity", "Luminosity"},
    {ZelBlendMode_Power, "power", "Power — b^f"},
};
constexpr ZelEnumerationEntry kAliases[] = {
    {ZelBlendMode_DarkerComponents, "darker-component", nullptr},
    {ZelBlendMode_LighterComponents, "lighter-component", nullptr},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelBlendMode_Normal, "", "", kAliases};
}  // namespace

extern "C" ZelBlendMode ZelBlendMode_makeFromJson(json_object *js) {
  return static_cast<ZelBlendMode>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelBlendMode_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelBlendMode_getJson(ZelBlendMode value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelBlendMode ZelBlendMode_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelBlendMode_makeFromJson);
}
extern "C" char *ZelBlendMode_getString(ZelBlendMode value) { return zelGetString(value, ZelBlendMode_getJson); }
extern "C" char *ZelBlendMode_getSummary(ZelBlendMode value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelBlendMode_retain(ZelBlendMode) {}
extern "C" void ZelBlendMode_release(ZelBlendMode) {}

extern "C" ZelList_ZelBlendMode ZelBlendMode_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelBlendMode, ZelListAppendValue_ZelBlendMode);
}
