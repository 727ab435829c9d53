#pragma once
// Date-times: seconds since 2001-01-01 00:00:00 UTC as a double (NaN stands for an invalid time).
// Calendar work follows the process's time zone (TZ); every function may be called from any thread.

#include <locale.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/ZelInteger.h"
#include "type/ZelReal.h"
#include "type/ZelText.h"
#include "type/ZelTimeUnit.h"

struct json_object;

typedef double ZelTime;
typedef const struct ZelList_ZelTime_struct *ZelList_ZelTime;

// The seconds from the Unix epoch to the reference date.
#define ZelTime_unixEpochOffset 978307200.0

// Roundings of ZelTime_round.
enum { ZelTime_roundNearest = 0, ZelTime_roundDown = 1, ZelTime_roundUp = 2 };

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelTime__moduleDetails;

ZelTime ZelTime_makeFromJson(struct json_object *js);
struct json_object *ZelTime_getJson(ZelTime value);
ZelTime ZelTime_makeFromString(const char *text);
char *ZelTime_getString(ZelTime value);
// The local date and time, "2001-01-01 00:00:00.50"; "Unknown" for a time that has no local form.
char *ZelTime_getSummary(ZelTime value);
void ZelTime_retain(ZelTime value);
void ZelTime_release(ZelTime value);
bool ZelTime_areEqual(ZelTime a, ZelTime b);
bool ZelTime_isLessThan(ZelTime a, ZelTime b);

ZelTime ZelTime_getCurrent(void);
// A local calendar time; months, days, hours and minutes past their range carry over.
ZelTime ZelTime_make(ZelInteger year, ZelInteger month, ZelInteger day, ZelInteger hour, ZelInteger minute,
                     ZelReal second);
// The local calendar components of a time; false when it has none (NaN, or out of the calendar's range).
// Each out pointer may be NULL. Week is the ISO 8601 week number, day of week 0 (Sunday) to 6.
bool ZelTime_getComponents(ZelTime time, ZelInteger *year, ZelInteger *dayOfYear, ZelInteger *month,
                           ZelInteger *dayOfMonth, ZelInteger *week, ZelInteger *dayOfWeek, ZelInteger *hour,
                           ZelInteger *minute, ZelReal *second);
bool ZelTime_isLeapYear(ZelInteger year);
// Seconds since the last midnight of the reference clock (UTC days); negative before the reference date.
ZelTime ZelTime_removeDate(ZelTime time);

// Parsing: each gives NaN when no format matches. A format matches when only white space follows what it
// parsed. Texts that carry their zone ("Z", "+00:00", a numeric offset, or a zone name such as "GMT" for
// "%Z") are read in that zone, every other text as local time.
ZelTime ZelTime_makeFromFormats(const char *text, const char *const *formats, unsigned long formatCount);
ZelTime ZelTime_makeFromRFC822(const char *text);
ZelTime ZelTime_makeFromISO8601(const char *text);
// Tries every format of the user's current locale (format 0 first, two-digit years before four).
ZelTime ZelTime_makeFromUnknownFormat(const char *text);

// Formats, numbered 0 to 11, from the locale's date and time patterns:
//   0 "%Y-%m-%d %H:%M:%SZ" (always UTC)   1 date, 12-hour time   2 date, 24-hour time
//   3 "%b %e, %Y" 12-hour time   4 "%b %e, %Y" 24-hour time
//   5 "%A, %B %e, %Y" 12-hour time   6 "%A, %B %e, %Y" 24-hour time
//   7 date   8 "%b %e, %Y"   9 "%A, %B %e, %Y"   10 12-hour time   11 24-hour time
// The pattern of a format in a locale, allocated for the caller; NULL for other numbers.
char *ZelTime_stringForFormat(int format, locale_t locale);
// Turns four-digit years into two-digit years in a pattern: every "Y" becomes "y".
void ZelTime_changeTo2DigitYear(char *format);
// The time in a format of the user's current locale; NULL for a format without a pattern or a time
// without a calendar form. Format 0 is written in UTC, every other in local time.
ZelText ZelTime_format(ZelTime time, int format);
// The same in the locale of an identifier ("en_US"); an identifier that is not installed falls back to
// the C locale.
ZelText ZelTime_formatWithLocale(ZelTime time, int format, const char *localeIdentifier);

// Whether every time lies within tolerance x the unit's length of the earliest; false when one is NaN,
// true for an empty list.
bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, ZelReal tolerance);
// The same on the times of day (UTC days), with times just before and just after midnight close.
bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, ZelReal tolerance);
// The day is taken to begin at the time of day of `startOfDay`.
bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay);

// Rounds to the unit's boundaries in local time (ZelTime_roundNearest, ZelTime_roundDown, ZelTime_roundUp).
// NaN when the time has no local components; a unit or rounding outside the tables leaves it unchanged.
ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, int rounding);

#ifdef __cplusplus
}
#endif
