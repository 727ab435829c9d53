#include "type/ZelTimeUnit.h"

#include "type/ZelEnumeration.h"
#include "type/list/ZelList_ZelTimeUnit.h"
#include "type/ZelTypeModule.h"

const char *ZelTimeUnit__moduleDetails =
    "{\n"
    "  \"title\" : \"Time Unit\",\n"
    "  \"description\" : \"A delineation of time.\",\n"
    "  \"keywords\" : [ \"year\", \"month\", \"week\", \"day\", \"hour\", \"minute\", \"second\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelTimeUnit\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelTimeUnit_Millennium, "millennium", "Millennium"},
    {ZelTimeUnit_Century, "century", "Century"},
    {ZelTimeUnit_Decade, "decade", "Decade"},
    {ZelTimeUnit_Year, "year", "Year"},
    {ZelTimeUnit_Quarter, "quarter", "Quarter"},
    {ZelTimeUnit_Month, "month", "Month"},
    {ZelTimeUnit_WeekSunday, "week-sunday", "Week (Sunday–Saturday)"},
    {ZelTimeUnit_WeekMonday, "week-monday", "Week (Monday–Sunday)"},
    {ZelTimeUnit_Day, "day", "Day"},
    {ZelTimeUnit_Hour, "hour", "Hour"},
    {ZelTimeUnit_HalfHour, "half-hour", "Half Hour"},
    {ZelTimeUnit_QuarterHour, "quarter-hour", "Quarter Hour"},
    {ZelTimeUnit_Minute, "minute", "Minute"},
    {ZelTimeUnit_Second, "second", "Second"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelTimeUnit_Millennium, "millennium", "Millennium"};

constexpr double day = 86400;
constexpr double seconds[] = {
    1000 * 365 * day, 100 * 365 * day, 10 * 365 * day, 365 * day, 121 * day, 30 * day, 7 * day, 7 * day,
    day,              3600,            1800,           900,       60,        1,
};
}  // namespace

extern "C" ZelTimeUnit ZelTimeUnit_makeFromJson(json_object *js) {
  return static_cast<ZelTimeUnit>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelTimeUnit_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelTimeUnit_getJson(ZelTimeUnit value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelTimeUnit ZelTimeUnit_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelTimeUnit_makeFromJson);
}
extern "C" char *ZelTimeUnit_getString(ZelTimeUnit value) { return zelGetString(value, ZelTimeUnit_getJson); }
extern "C" char *ZelTimeUnit_getSummary(ZelTimeUnit value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelTimeUnit_retain(ZelTimeUnit) {}
extern "C" void ZelTimeUnit_release(ZelTimeUnit) {}

extern "C" ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelTimeUnit, ZelListAppendValue_ZelTimeUnit);
}
extern "C" bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b) { return a == b; }
extern "C" bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b) { return a > b; }

extern "C" double ZelTimeUnit_getSeconds(ZelTimeUnit value) {
  return value >= 0 && value < static_cast<int32_t>(sizeof seconds / sizeof seconds[0]) ? seconds[value] : 1;
}
