#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/type/ZelScopedEnvironment.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "tests/type/ZelTextTesting.h"
#include "type/ZelTime.h"
#include "type/list/ZelList_ZelTime.h"
#include "type/list/ZelList_ZelTimeUnit.h"

namespace {

// The three zones every date-time table runs under; offsets below are given in this order.
const char *const zones[] = {"UTC", "America/New_York", "Europe/Berlin"};

struct LocalTime {
  int year, month, day, hour, minute;
  double second;
};

// The reference time of a UTC calendar time, computed without the code under test.
double utc(const LocalTime &t) {
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  return static_cast<double>(timegm(&tm)) - 978307200.0 + t.second;
}

ZelTime make(const LocalTime &t) { return ZelTime_make(t.year, t.month, t.day, t.hour, t.minute, t.second); }

std::string describe(const LocalTime &t) {
  char s[64];
  snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%06.3f", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return s;
}

class ZelTimeInZone : public testing::TestWithParam<int> {
 protected:
  ZelTimeInZone() : zone_(zones[GetParam()]) {}
  int zoneIndex() const { return GetParam(); }

 private:
  ZelScopedTimeZone zone_;
};

// Local times with their offsets from UTC in hours, per zone: daylight-saving days on both sides of the
// Atlantic, before 1970, and a leap day.
struct Instant {
  LocalTime local;
  int offset[3];
} const instants[] = {
    {{2001, 1, 1, 0, 0, 0}, {0, -5, 1}},
    {{2021, 7, 1, 12, 0, 0}, {0, -4, 2}},
    {{2021, 3, 14, 12, 0, 0}, {0, -4, 1}},   // New York has just switched, Berlin not yet
    {{2021, 3, 28, 12, 0, 0}, {0, -4, 2}},
    {{2021, 11, 7, 12, 0, 0}, {0, -5, 1}},
    {{1969, 12, 31, 23, 59, 59.5}, {0, -5, 1}},
    {{1960, 6, 15, 12, 0, 0}, {0, -4, 1}},   // New York kept summer time in 1960; Germany did not
    {{1900, 3, 1, 0, 0, 0}, {0, -5, 1}},
    {{2024, 2, 29, 6, 30, 15.25}, {0, -5, 1}},
};

double expectedInstant(const Instant &i, int zone) { return utc(i.local) - i.offset[zone] * 3600.0; }
}  // namespace

INSTANTIATE_TEST_SUITE_P(Zones, ZelTimeInZone, testing::Range(0, 3),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(info.param == 0 ? "Utc" : info.param == 1 ? "NewYork" : "Berlin");
                         });

TEST_P(ZelTimeInZone, MakesLocalTimesAndTakesThemApart) {
  for (const Instant &i : instants) {
    double expected = expectedInstant(i, zoneIndex());
    EXPECT_DOUBLE_EQ(make(i.local), expected) << describe(i.local);

    ZelInteger y, yd, mo, d, w, wd, h, mi;
    ZelReal s;
    ASSERT_TRUE(ZelTime_getComponents(expected, &y, &yd, &mo, &d, &w, &wd, &h, &mi, &s)) << describe(i.local);
    LocalTime back = {int(y), int(mo), int(d), int(h), int(mi), s};
    EXPECT_EQ(describe(back), describe(i.local));
  }
}

TEST_P(ZelTimeInZone, ReadsTextsInTheirOwnZone) {
  // Texts that name UTC or an offset are the same instant whatever the machine's zone.
  struct Case {
    const char *text;
    ZelTime (*parse)(const char *);
    double expected;
  } const fixed[] = {
      {"2001-01-01T00:00:00Z", ZelTime_makeFromISO8601, 0},
      {"2001-01-01 00:00:00Z", ZelTime_makeFromISO8601, 0},
      {"2001-01-01T00:00:00+00:00", ZelTime_makeFromISO8601, 0},
      {"2021-07-01 12:00:00+00:00  \n", ZelTime_makeFromISO8601, utc({2021, 7, 1, 12, 0, 0})},
      {"1969-12-31T23:59:59Z", ZelTime_makeFromISO8601, -978307201},
      {"1900-01-01T00:00:00Z", ZelTime_makeFromISO8601, utc({1900, 1, 1, 0, 0, 0})},
      {"2001-01-01T00:00:00Zulu", ZelTime_makeFromISO8601, NAN},
      {"2001-01-01T00:00:00", ZelTime_makeFromISO8601, NAN},
      {"", ZelTime_makeFromISO8601, NAN},
      {"Mon, 01 Jan 2001 02:00:00 +0200", ZelTime_makeFromRFC822, 0},
      {"Sun, 31 Dec 2000 19:00:00 -0500", ZelTime_makeFromRFC822, 0},
      {"Wed, 01 Jul 2021 12:00:00 +0000", ZelTime_makeFromRFC822, utc({2021, 7, 1, 12, 0, 0})},
      {"Mon, 01 Jan 2001 00:00 GMT", ZelTime_makeFromRFC822, 0},
      {"Sun, 31 Dec 2000 19:00 EST", ZelTime_makeFromRFC822, 0},
      {"Thu, 01 Jul 2021 08:00 EDT", ZelTime_makeFromRFC822, utc({2021, 7, 1, 12, 0, 0})},
      {"Mon, 01 Jan 2001", ZelTime_makeFromRFC822, NAN},
  };
  for (const Case &c : fixed) {
    double t = c.parse(c.text);
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(t)) << c.text << " gave " << t;
    else EXPECT_DOUBLE_EQ(t, c.expected) << c.text;
  }
  EXPECT_TRUE(std::isnan(ZelTime_makeFromISO8601(nullptr)));

  // A zone name the reader does not know leaves the text in local time.
  EXPECT_DOUBLE_EQ(ZelTime_makeFromRFC822("Mon, 01 Jan 2001 00:00 XYZ"), ZelTime_make(2001, 1, 1, 0, 0, 0));

  // Texts without a zone are local time, summer or winter, before 1970 or after (whole seconds).
  const char *const local[] = {"%Y-%m-%d %H:%M:%S"};
  for (const Instant &i : instants) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", i.local.year, i.local.month, i.local.day,
             i.local.hour, i.local.minute, int(i.local.second));
    EXPECT_DOUBLE_EQ(ZelTime_makeFromFormats(text, local, 1), std::floor(expectedInstant(i, zoneIndex())))
        << text;
  }

  // The first matching format wins; a format that sets no year reads the year 2000.
  const char *const formats[] = {"%d.%m.%Y", "%m-%d %H:%M"};
  EXPECT_DOUBLE_EQ(ZelTime_makeFromFormats("07-01 08:00", formats, 2), ZelTime_make(2000, 7, 1, 8, 0, 0));
  EXPECT_DOUBLE_EQ(ZelTime_makeFromFormats("01.07.1900", formats, 2), ZelTime_make(1900, 7, 1, 0, 0, 0));
  EXPECT_TRUE(std::isnan(ZelTime_makeFromFormats("07-01 08:00", formats, 1)));
}

TEST_P(ZelTimeInZone, Rounds) {
  struct Case {
    LocalTime in;
    ZelTimeUnit unit;
    int rounding;
    LocalTime out;
  } const cases[] = {
      {{2021, 7, 1, 0, 0, 0}, ZelTimeUnit_Month, ZelTime_roundUp, {2021, 7, 1, 0, 0, 0}},
      {{2021, 7, 1, 0, 0, 1}, ZelTimeUnit_Month, ZelTime_roundUp, {2021, 8, 1, 0, 0, 0}},
      {{2021, 12, 16, 0, 0, 0}, ZelTimeUnit_Month, ZelTime_roundNearest, {2022, 1, 1, 0, 0, 0}},
      {{2021, 12, 15, 23, 0, 0}, ZelTimeUnit_Month, ZelTime_roundNearest, {2021, 12, 1, 0, 0, 0}},
      {{2021, 7, 1, 12, 59, 0}, ZelTimeUnit_Day, ZelTime_roundNearest, {2021, 7, 1, 0, 0, 0}},
      {{2021, 7, 1, 13, 0, 0}, ZelTimeUnit_Day, ZelTime_roundNearest, {2021, 7, 2, 0, 0, 0}},
      {{2021, 7, 1, 0, 0, 0.5}, ZelTimeUnit_Day, ZelTime_roundUp, {2021, 7, 2, 0, 0, 0}},
      {{2021, 3, 14, 15, 0, 0}, ZelTimeUnit_Day, ZelTime_roundDown, {2021, 3, 14, 0, 0, 0}},  // a DST day
      {{2021, 7, 4, 10, 0, 0}, ZelTimeUnit_WeekMonday, ZelTime_roundDown, {2021, 6, 28, 0, 0, 0}},  // Sunday
      {{2021, 7, 5, 0, 0, 0}, ZelTimeUnit_WeekMonday, ZelTime_roundUp, {2021, 7, 5, 0, 0, 0}},
      {{2021, 7, 8, 0, 0, 0}, ZelTimeUnit_WeekMonday, ZelTime_roundNearest, {2021, 7, 5, 0, 0, 0}},   // Thursday
      {{2021, 7, 9, 0, 0, 0}, ZelTimeUnit_WeekMonday, ZelTime_roundNearest, {2021, 7, 12, 0, 0, 0}},  // Friday
      {{2021, 7, 7, 9, 0, 0}, ZelTimeUnit_WeekSunday, ZelTime_roundNearest, {2021, 7, 4, 0, 0, 0}},   // Wednesday
      {{2021, 7, 8, 9, 0, 0}, ZelTimeUnit_WeekSunday, ZelTime_roundNearest, {2021, 7, 11, 0, 0, 0}},  // Thursday
      {{2021, 7, 4, 0, 0, 0}, ZelTimeUnit_WeekSunday, ZelTime_roundUp, {2021, 7, 4, 0, 0, 0}},
      {{2021, 4, 1, 0, 0, 0}, ZelTimeUnit_Quarter, ZelTime_roundUp, {2021, 4, 1, 0, 0, 0}},
      {{2021, 11, 2, 0, 0, 0}, ZelTimeUnit_Quarter, ZelTime_roundUp, {2022, 1, 1, 0, 0, 0}},
      {{2021, 12, 2, 0, 0, 0}, ZelTimeUnit_Quarter, ZelTime_roundNearest, {2022, 1, 1, 0, 0, 0}},
      {{2021, 11, 30, 0, 0, 0}, ZelTimeUnit_Quarter, ZelTime_roundNearest, {2021, 10, 1, 0, 0, 0}},
      {{2021, 7, 1, 0, 0, 0}, ZelTimeUnit_Year, ZelTime_roundNearest, {2022, 1, 1, 0, 0, 0}},
      {{2021, 1, 1, 0, 0, 0}, ZelTimeUnit_Year, ZelTime_roundUp, {2021, 1, 1, 0, 0, 0}},
      {{2025, 3, 1, 0, 0, 0}, ZelTimeUnit_Decade, ZelTime_roundNearest, {2020, 1, 1, 0, 0, 0}},
      {{2026, 3, 1, 0, 0, 0}, ZelTimeUnit_Decade, ZelTime_roundNearest, {2030, 1, 1, 0, 0, 0}},
      {{2000, 1, 1, 0, 0, 0}, ZelTimeUnit_Century, ZelTime_roundUp, {2000, 1, 1, 0, 0, 0}},
      {{2000, 1, 1, 0, 0, 1}, ZelTimeUnit_Century, ZelTime_roundUp, {2100, 1, 1, 0, 0, 0}},
      {{2501, 6, 1, 0, 0, 0}, ZelTimeUnit_Millennium, ZelTime_roundNearest, {3000, 1, 1, 0, 0, 0}},
      {{2500, 6, 1, 0, 0, 0}, ZelTimeUnit_Millennium, ZelTime_roundNearest, {2000, 1, 1, 0, 0, 0}},
      {{1969, 12, 31, 23, 59, 59.5}, ZelTimeUnit_Hour, ZelTime_roundDown, {1969, 12, 31, 23, 0, 0}},
      {{1969, 12, 31, 23, 31, 0}, ZelTimeUnit_Hour, ZelTime_roundNearest, {1970, 1, 1, 0, 0, 0}},
      {{2021, 7, 1, 10, 15, 0}, ZelTimeUnit_HalfHour, ZelTime_roundNearest, {2021, 7, 1, 10, 0, 0}},
      {{2021, 7, 1, 10, 16, 0}, ZelTimeUnit_HalfHour, ZelTime_roundNearest, {2021, 7, 1, 10, 30, 0}},
      {{2021, 7, 1, 10, 30, 0}, ZelTimeUnit_HalfHour, ZelTime_roundUp, {2021, 7, 1, 10, 30, 0}},
      {{2021, 7, 1, 10, 53, 0}, ZelTimeUnit_QuarterHour, ZelTime_roundNearest, {2021, 7, 1, 11, 0, 0}},
      {{2021, 7, 1, 10, 50, 0.25}, ZelTimeUnit_QuarterHour, ZelTime_roundDown, {2021, 7, 1, 10, 45, 0}},
      {{2021, 7, 1, 10, 50, 30.5}, ZelTimeUnit_Minute, ZelTime_roundNearest, {2021, 7, 1, 10, 51, 0}},
      {{2021, 7, 1, 10, 50, 0.5}, ZelTimeUnit_Second, ZelTime_roundNearest, {2021, 7, 1, 10, 50, 1}},
      {{2021, 7, 1, 10, 50, 0.5}, ZelTimeUnit_Second, ZelTime_roundDown, {2021, 7, 1, 10, 50, 0}},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(ZelTime_round(make(c.in), c.unit, c.rounding), make(c.out))
        << describe(c.in) << " unit " << c.unit << " rounding " << c.rounding;

  // An hour that the clocks skip: rounding up still lands on the next real hour, half an hour on.
  ZelTime beforeSkip = ZelTime_make(2021, 3, 14, 1, 30, 0);
  EXPECT_DOUBLE_EQ(ZelTime_round(beforeSkip, ZelTimeUnit_Hour, ZelTime_roundUp) - beforeSkip, 1800);

  EXPECT_TRUE(std::isnan(ZelTime_round(NAN, ZelTimeUnit_Day, ZelTime_roundDown)));
  EXPECT_TRUE(std::isnan(ZelTime_round(INFINITY, ZelTimeUnit_Day, ZelTime_roundDown)));
  EXPECT_DOUBLE_EQ(ZelTime_round(1234.5, static_cast<ZelTimeUnit>(14), ZelTime_roundDown), 1234.5);
  EXPECT_DOUBLE_EQ(ZelTime_round(1234.5, ZelTimeUnit_Day, 3), 1234.5);
}

TEST_P(ZelTimeInZone, FormatsInTheLocaleAndReadsItBack) {
  ZelTime summer = ZelTime_make(2021, 7, 1, 15, 4, 5);
  EXPECT_EQ(took(ZelTime_formatWithLocale(0, 0, "en_US")), "2001-01-01 00:00:00Z");  // format 0 is UTC
  EXPECT_EQ(took(ZelTime_formatWithLocale(summer, 1, "en_US")), "07/01/2021 03:04:05 PM");
  EXPECT_EQ(took(ZelTime_formatWithLocale(summer, 6, "en_US")), "Thursday, July  1, 2021 03:04:05 PM");
  EXPECT_EQ(took(ZelTime_formatWithLocale(summer, 11, "C")), "15:04:05");
  EXPECT_EQ(took(ZelTime_formatWithLocale(summer, 2, "zz_ZZ")), "07/01/21 15:04:05");  // not installed: C
  EXPECT_EQ(took(ZelTime_formatWithLocale(summer, 2, nullptr)), "07/01/21 15:04:05");
  EXPECT_EQ(ZelTime_formatWithLocale(summer, 12, "en_US"), nullptr);
  EXPECT_EQ(ZelTime_formatWithLocale(summer, -1, "en_US"), nullptr);
  EXPECT_EQ(ZelTime_formatWithLocale(NAN, 1, "en_US"), nullptr);
  EXPECT_EQ(ZelTime_formatWithLocale(1e300, 0, "en_US"), nullptr);

  // Every format with a date and a time reads back as the same second, in its locale and through the
  // search over the user's formats.
  ZelScopedEnv language("LC_ALL", "en_US.UTF-8");
  for (const Instant &i : instants) {
    ZelTime t = std::floor(expectedInstant(i, zoneIndex()));
    for (int format = 0; format <= 6; ++format) {
      std::string text = took(ZelTime_format(t, format));
      EXPECT_DOUBLE_EQ(ZelTime_makeFromUnknownFormat(text.c_str()), t) << text;
    }
  }
  EXPECT_DOUBLE_EQ(ZelTime_makeFromUnknownFormat("12/31/69"), ZelTime_make(1969, 12, 31, 0, 0, 0));
  EXPECT_DOUBLE_EQ(ZelTime_makeFromUnknownFormat("3:04:05 PM"), ZelTime_make(2000, 1, 0, 15, 4, 5));
  EXPECT_TRUE(std::isnan(ZelTime_makeFromUnknownFormat("tomorrow")));

  ZelScopedEnv plain("LC_ALL", "C");
  EXPECT_DOUBLE_EQ(ZelTime_makeFromUnknownFormat("07/01/21 15:04:05"), summer);
}

TEST(ZelTime, SummariesAndInvalidTimes) {
  ZelScopedTimeZone zone("UTC");
  EXPECT_DOUBLE_EQ(ZelTime_make(2001, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(zelTake(ZelTime_getSummary(0.5)), "2001-01-01 00:00:00.50");
  EXPECT_EQ(zelTake(ZelTime_getSummary(59.996)), "2001-01-01 00:00:59.99");
  EXPECT_EQ(zelTake(ZelTime_getSummary(-978307200.5)), "1969-12-31 23:59:59.50");
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
    EXPECT_EQ(zelTake(ZelTime_getSummary(bad)), "Unknown") << bad;
    EXPECT_FALSE(ZelTime_getComponents(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr));
  }
  {
    ZelScopedTimeZone newYork("America/New_York");
    EXPECT_EQ(zelTake(ZelTime_getSummary(0)), "2000-12-31 19:00:00.00");
  }

  ZelInteger week, dayOfYear, dayOfWeek;
  ASSERT_TRUE(ZelTime_getComponents(ZelTime_make(2021, 1, 3, 12, 0, 0), nullptr, &dayOfYear, nullptr, nullptr,
                                    &week, &dayOfWeek, nullptr, nullptr, nullptr));
  EXPECT_EQ(week, 53);  // 3 January 2021 belongs to the last ISO week of 2020
  EXPECT_EQ(dayOfYear, 3);
  EXPECT_EQ(dayOfWeek, 0);

  EXPECT_EQ(zelTake(ZelTime_getString(1.5)), "1.5");
  EXPECT_DOUBLE_EQ(ZelTime_makeFromString("-12.25"), -12.25);
  EXPECT_DOUBLE_EQ(ZelTime_makeFromString("not json"), 0);
}

TEST(ZelTime, MakesYearsBeyondTheCLibrary) {
  ZelScopedTimeZone zone("UTC");
  // The last year the C library's record holds, and the next: a year of 365 days apart.
  ZelInteger last = 2147483647LL + 1900;
  EXPECT_DOUBLE_EQ(ZelTime_make(last + 1, 1, 1, 0, 0, 0) - ZelTime_make(last, 1, 1, 0, 0, 0), 365 * 86400.0);
  // Leap days count on both sides of 1970.
  EXPECT_DOUBLE_EQ(ZelTime_make(last + 2, 1, 1, 0, 0, 0) - ZelTime_make(last + 1, 1, 1, 0, 0, 0), 366 * 86400.0);
  EXPECT_DOUBLE_EQ(ZelTime_make(last + 1, 13, 1, 0, 0, 0), ZelTime_make(last + 2, 1, 1, 0, 0, 0));
  EXPECT_LT(ZelTime_make(-last - 10, 1, 1, 0, 0, 0), ZelTime_make(-1000, 1, 1, 0, 0, 0));
}

TEST(ZelTime, LeapYearsAndTimesOfDay) {
  struct {
    ZelInteger year;
    bool leap;
  } const years[] = {{2000, true}, {1900, false}, {2024, true}, {2023, false}, {-4, true}, {-100, false}};
  for (auto &y : years) EXPECT_EQ(ZelTime_isLeapYear(y.year), y.leap) << y.year;

  EXPECT_DOUBLE_EQ(ZelTime_removeDate(86400 * 3 + 60), 60);
  EXPECT_DOUBLE_EQ(ZelTime_removeDate(-60), -60);

  const double h = 3600;
  struct {
    double a, b, start;
    bool less;
  } const order[] = {
      {8 * h, 20 * h, 0, true},
      {20 * h, 8 * h, 0, false},
      {20 * h, 8 * h, 12 * h, true},
      {2 * h, 20 * h, 12 * h, false},  // with the day starting at noon, 02:00 comes after 20:00
      {20 * h, 2 * h + 86400 * 5, 12 * h, true},
      {-4 * h, 2 * h, 12 * h, true},   // 20:00 the day before the reference date
      {-4 * h, 2 * h, 0, false},
      {-23 * h, 0.5 * h, 12 * h, false},  // 01:00 the day before comes 13 hours after noon, 00:30 after 12.5
  };
  for (auto &o : order) EXPECT_EQ(ZelTime_isTimeOfDayLessThan(o.a, o.b, o.start), o.less) << o.a << " " << o.b;
}

TEST(ZelTime, FormatPatterns) {
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  struct Case {
    int format;
    const char *pattern;
  } const cases[] = {
      {0, "%Y-%m-%d %H:%M:%SZ"}, {1, "%m/%d/%y %I:%M:%S %p"},          {2, "%m/%d/%y %H:%M:%S"},
      {3, "%b %e, %Y %I:%M:%S %p"}, {6, "%A, %B %e, %Y %H:%M:%S"},   {7, "%m/%d/%y"},
      {9, "%A, %B %e, %Y"},      {10, "%I:%M:%S %p"},                  {11, "%H:%M:%S"},
  };
  for (const Case &k : cases) EXPECT_EQ(zelTake(ZelTime_stringForFormat(k.format, c)), k.pattern) << k.format;
  EXPECT_EQ(ZelTime_stringForFormat(12, c), nullptr);
  freelocale(c);

  char pattern[] = "%d.%m.%Y %Y";
  ZelTime_changeTo2DigitYear(pattern);
  EXPECT_STREQ(pattern, "%d.%m.%y %y");
}

TEST(ZelTime, TolerancesOverLists) {
  const double m = 60, h = 3600, day = 86400;
  struct Case {
    std::vector<double> times;
    bool equal, timesOfDayEqual;
  } const cases[] = {
      {{}, true, true},
      {{5 * m, 0, 2.5 * m}, true, true},
      {{0, 5 * m + 1}, false, false},
      {{23 * h + 59 * m, day + m}, true, true},          // 23:59 and the next day's 00:01
      {{23 * h + 59 * m, m}, false, true},               // 23:59 and the same day's 00:01
      {{-m, 4 * day + m}, false, true},                  // 23:59 before the reference date
      {{23 * h + 58 * m, 23 * h + 59 * m, 10 * day + m}, false, true},
      {{12 * h, day + 12 * h + 10 * m}, false, false},
      {{0, NAN}, false, false},
  };
  for (const Case &c : cases) {
    ZelList_ZelTime list = ZelListCreate_ZelTime();
    ZelList_ZelTime_retain(list);
    for (double t : c.times) ZelListAppendValue_ZelTime(list, t);
    EXPECT_EQ(ZelTime_areEqualWithinTolerance(list, ZelTimeUnit_Minute, 5), c.equal) << testing::PrintToString(c.times);
    EXPECT_EQ(ZelTime_areTimesOfDayEqualWithinTolerance(list, ZelTimeUnit_Minute, 5), c.timesOfDayEqual)
        << testing::PrintToString(c.times);
    ZelList_ZelTime_release(list);
  }
  EXPECT_TRUE(ZelTime_areEqualWithinTolerance(nullptr, ZelTimeUnit_Day, 1));
}

TEST(ZelTimeUnit, FormsLengthsAndOrder) {
  EXPECT_EQ(ZelTimeUnit_makeFromString("\"week-monday\""), ZelTimeUnit_WeekMonday);
  EXPECT_EQ(ZelTimeUnit_makeFromString("\"Week-Monday\""), ZelTimeUnit_Millennium);
  EXPECT_EQ(ZelTimeUnit_makeFromString("8"), ZelTimeUnit_Millennium);
  EXPECT_EQ(zelTake(ZelTimeUnit_getString(ZelTimeUnit_QuarterHour)), "\"quarter-hour\"");
  EXPECT_EQ(zelTake(ZelTimeUnit_getSummary(ZelTimeUnit_WeekSunday)), "Week (Sunday–Saturday)");
  EXPECT_EQ(zelTake(ZelTimeUnit_getString(static_cast<ZelTimeUnit>(14))), "\"millennium\"");
  EXPECT_EQ(zelTake(ZelTimeUnit_getSummary(static_cast<ZelTimeUnit>(-1))), "Millennium");

  EXPECT_EQ(ZelTimeUnit_getSeconds(ZelTimeUnit_Quarter), 10454400);
  EXPECT_EQ(ZelTimeUnit_getSeconds(ZelTimeUnit_Month), 2592000);
  EXPECT_EQ(ZelTimeUnit_getSeconds(ZelTimeUnit_Millennium), 31536000000.0);
  EXPECT_EQ(ZelTimeUnit_getSeconds(static_cast<ZelTimeUnit>(99)), 1);
  EXPECT_EQ(ZelTimeUnit_getSeconds(static_cast<ZelTimeUnit>(-1)), 1);

  ZelList_ZelTimeUnit all = ZelTimeUnit_getAllowedValues();
  ZelList_ZelTimeUnit_retain(all);
  ASSERT_EQ(ZelListGetCount_ZelTimeUnit(all), 14u);
  for (unsigned long i = 1; i <= 14; ++i) EXPECT_EQ(ZelListGetValue_ZelTimeUnit(all, i), int(i - 1));
  ZelList_ZelTimeUnit_release(all);

  // Sorting puts the shortest unit first.
  EXPECT_TRUE(ZelTimeUnit_isLessThan(ZelTimeUnit_Second, ZelTimeUnit_Day));
  EXPECT_FALSE(ZelTimeUnit_isLessThan(ZelTimeUnit_Day, ZelTimeUnit_Second));
  EXPECT_FALSE(ZelTimeUnit_isLessThan(ZelTimeUnit_Day, ZelTimeUnit_Day));
}
