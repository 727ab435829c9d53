#include "type/ZelCoordinateUnit.h"

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelCoordinateUnit.h"

const char *ZelCoordinateUnit__moduleDetails =
    "{\n"
    "  \"title\" : \"Coordinate Unit\",\n"
    "  \"description\" : \"The unit a coordinate uses.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelCoordinateUnit\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelCoordinateUnit_Points, "points", "Points"},
    {ZelCoordinateUnit_Pixels, "pixels", "Pixels"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelCoordinateUnit_Points, "points", "Points"};
}  // namespace

extern "C" ZelCoordinateUnit ZelCoordinateUnit_makeFromJson(json_object *js) {
  return static_cast<ZelCoordinateUnit>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelCoordinateUnit_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelCoordinateUnit_getJson(ZelCoordinateUnit value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelCoordinateUnit ZelCoordinateUnit_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelCoordinateUnit_makeFromJson);
}
extern "C" char *ZelCoordinateUnit_getString(ZelCoordinateUnit value) { return zelGetString(value, ZelCoordinateUnit_getJson); }
extern "C" char *ZelCoordinateUnit_getSummary(ZelCoordinateUnit value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelCoordinateUnit_retain(ZelCoordinateUnit) {}
extern "C" void ZelCoordinateUnit_release(ZelCoordinateUnit) {}
extern "C" bool ZelCoordinateUnit_areEqual(ZelCoordinateUnit a, ZelCoordinateUnit b) { return a == b; }
extern "C" bool ZelCoordinateUnit_isLessThan(ZelCoordinateUnit a, ZelCoordinateUnit b) {
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

extern "C" ZelList_ZelCoordinateUnit ZelCoordinateUnit_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelCoordinateUnit, ZelListAppendValue_ZelCoordinateUnit);
}
