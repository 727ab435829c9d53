#pragma once
// Calendar and clock units, millennium down to second.

#include <stdint.h>

struct json_object;

enum ZelTimeUnit : int32_t {
  ZelTimeUnit_Millennium = 0,
  ZelTimeUnit_Century = 1,
  ZelTimeUnit_Decade = 2,
  ZelTimeUnit_Year = 3,
  ZelTimeUnit_Quarter = 4,
  ZelTimeUnit_Month = 5,
  ZelTimeUnit_WeekSunday = 6,
  ZelTimeUnit_WeekMonday = 7,
  ZelTimeUnit_Day = 8,
  ZelTimeUnit_Hour = 9,
  ZelTimeUnit_HalfHour = 10,
  ZelTimeUnit_QuarterHour = 11,
  ZelTimeUnit_Minute = 12,
  ZelTimeUnit_Second = 13,
};

typedef const struct ZelList_ZelTimeUnit_struct *ZelList_ZelTimeUnit;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelTimeUnit__moduleDetails;

ZelTimeUnit ZelTimeUnit_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelTimeUnit_getJsonProblem(struct json_object *js);
struct json_object *ZelTimeUnit_getJson(ZelTimeUnit value);
ZelTimeUnit ZelTimeUnit_makeFromString(const char *text);
char *ZelTimeUnit_getString(ZelTimeUnit value);
char *ZelTimeUnit_getSummary(ZelTimeUnit value);
void ZelTimeUnit_retain(ZelTimeUnit value);
void ZelTimeUnit_release(ZelTimeUnit value);
// A new list of every value in table order.
ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void);
bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b);
// Longer units order after shorter ones, so a sorted list starts with the shortest unit.
bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b);
// The unit's nominal length in seconds (a year is 365 days, a month 30); 1 for values outside the table.
double ZelTimeUnit_getSeconds(ZelTimeUnit value);

#ifdef __cplusplus
}
#endif
