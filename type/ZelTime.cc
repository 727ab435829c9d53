#include "type/ZelTime.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <langinfo.h>

#include "platform/heap/ZelHeap.h"
#include "platform/locale/ZelLocale.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelTime.h"

const char *ZelTime__moduleDetails =
    "{\n"
    "  \"title\" : \"Date-Time\",\n"
    "  \"description\" : \"A date and time.\",\n"
    "  \"keywords\" : [ \"date\", \"time\", \"calendar\", \"clock\", \"day\", \"hour\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelInteger\", \"ZelReal\", \"ZelText\", \"ZelTimeUnit\", \"ZelList_ZelTime\" ]\n"
    "}";

namespace {
constexpr double secondsPerDay = 86400;

// time_t seconds of a time, rounded down so that the calendar fields and the fraction agree also before
// 1970; false for NaN, infinities and times no calendar can hold.
bool toUnixSeconds(ZelTime time, time_t *out) {
  if (!std::isfinite(time)) return false;
  double s = std::floor(time) + ZelTime_unixEpochOffset;
  if (!(s > -9.0e18 && s < 9.0e18)) return false;
  *out = static_cast<time_t>(s);
  return true;
}

bool localComponents(ZelTime time, struct tm *tm) {
  time_t t;
  return toUnixSeconds(time, &t) && localtime_r(&t, tm);
}

// Days from 1970-01-01 to the proleptic Gregorian date (month 1-12).
__int128 daysFromCivil(__int128 y, int m, __int128 d) {
  y -= m <= 2;
  __int128 era = (y >= 0 ? y : y - 399) / 400;
  __int128 yoe = y - era * 400;
  __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long currentLocalOffset() {
  time_t now = ::time(nullptr);
  struct tm tm;
  return localtime_r(&now, &tm) ? tm.tm_gmtoff : 0;
}

bool fitsInt(ZelInteger v) { return v >= INT_MIN && v <= INT_MAX; }

// mktime with a check that it succeeded: -1 is also the valid second before 1970.
bool makeLocal(struct tm *tm, time_t *out) {
  tm->tm_wday = -1;
  time_t t = mktime(tm);
  if (tm->tm_wday == -1) return false;
  *out = t;
  return true;
}

bool makeUtc(struct tm *tm, time_t *out) {
  tm->tm_wday = -1;
  time_t t = timegm(tm);
  if (tm->tm_wday == -1) return false;
  *out = t;
  return true;
}

enum class Zone { local, utc, offset, named };

// How a format places its text in time: a literal "Z" at its end or a literal "+00:00" means UTC, "%z" a
// numeric offset (which strptime leaves in tm_gmtoff), "%Z" at its end a zone name; otherwise local time.
// Also tells whether the format sets the year.
Zone zoneOfFormat(const char *format, bool *setsYear) {
  std::string literals;
  bool offset = false, named = false, namedLast = false;
  *setsYear = false;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      literals += *p;
      if (!isspace(static_cast<unsigned char>(*p))) namedLast = false;
      continue;
    }
    ++p;
    while (*p == 'E' || *p == 'O' || *p == '#' || *p == '-' || *p == '_' || *p == '0' || *p == '^') ++p;
    if (!*p) break;
    namedLast = false;
    switch (*p) {
      case '%': literals += '%'; break;
      case 'z': offset = true; break;
      case 'Z': named = namedLast = true; break;
      case 'Y': case 'y': case 'C': case 'G': case 'g': case 'D': case 'F': case 'c': case 'x':
        *setsYear = true;
        break;
    }
    literals += '\x01';  // a conversion separates literals
  }
  if (offset) return Zone::offset;
  if (named && namedLast) return Zone::named;
  size_t end = literals.find_last_not_of(" \t\n\v\f\r");
  if (end != std::string::npos && literals[end] == 'Z') return Zone::utc;
  if (literals.find("+00:00") != std::string::npos) return Zone::utc;
  return Zone::local;
}

// The offset from UTC of a zone name of RFC 822 dates; false for a name it does not know.
bool offsetOfZoneName(std::string_view name, long *offset) {
  struct Zone {
    const char *name;
    int hours;
  } static const zones[] = {
      {"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
      {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
  };
  for (const Zone &z : zones)
    if (name == z.name) {
      *offset = z.hours * 3600L;
      return true;
    }
  return false;
}

// The time of day in [0, 86400): times before the reference date have negative remainders.
double dayTime(ZelTime t) {
  double d = std::fmod(t, secondsPerDay);
  return d < 0 ? d + secondsPerDay : d;
}

bool onlySpaceFollows(const char *p) {
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  return !*p;
}
}  // namespace

extern "C" ZelTime ZelTime_makeFromJson(json_object *js) { return js ? json_object_get_double(js) : 0; }
extern "C" json_object *ZelTime_getJson(ZelTime value) { return json_object_new_double(value); }
extern "C" ZelTime ZelTime_makeFromString(const char *text) { return zelMakeFromString(text, ZelTime_makeFromJson); }
extern "C" char *ZelTime_getString(ZelTime value) { return zelGetString(value, ZelTime_getJson); }

extern "C" char *ZelTime_getSummary(ZelTime value) {
  ZelInteger year, month, day, hour, minute;
  ZelReal second;
  if (!ZelTime_getComponents(value, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second))
    return strdup("Unknown");
  // Cut to hundredths: rounding would show 59.996 seconds as "60.00".
  second = std::floor(second * 100) / 100;
  char *s = nullptr;
  if (asprintf(&s, "%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", static_cast<long long>(year),
               static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
               static_cast<long long>(minute), second) < 0)
    return nullptr;
  return s;
}

extern "C" void ZelTime_retain(ZelTime) {}
extern "C" void ZelTime_release(ZelTime) {}
extern "C" bool ZelTime_areEqual(ZelTime a, ZelTime b) { return a == b; }
extern "C" bool ZelTime_isLessThan(ZelTime a, ZelTime b) { return a < b; }

extern "C" ZelTime ZelTime_getCurrent(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) - ZelTime_unixEpochOffset + ts.tv_nsec / 1e9;
}

extern "C" ZelTime ZelTime_make(ZelInteger year, ZelInteger month, ZelInteger day, ZelInteger hour,
                                ZelInteger minute, ZelReal second) {
  if (year >= INT_MIN + 1900LL && year <= INT_MAX + 1900LL && month > INT_MIN && fitsInt(month) && fitsInt(day) &&
      fitsInt(hour) && fitsInt(minute)) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_isdst = -1;
    time_t t;
    if (makeLocal(&tm, &t)) return static_cast<double>(t) - ZelTime_unixEpochOffset + second;
  }

  // Beyond what the C library can hold: count the days of the proleptic calendar and take the current
  // offset from UTC.
  __int128 m0 = static_cast<__int128>(month) - 1;
  __int128 y = static_cast<__int128>(year) + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int m = static_cast<int>(((m0 % 12) + 12) % 12) + 1;
  __int128 days = daysFromCivil(y, m, 1) + (static_cast<__int128>(day) - 1);
  __int128 s = days * 86400 + static_cast<__int128>(hour) * 3600 + static_cast<__int128>(minute) * 60 -
               currentLocalOffset();
  return static_cast<double>(s) - ZelTime_unixEpochOffset + second;
}

extern "C" bool ZelTime_getComponents(ZelTime time, ZelInteger *year, ZelInteger *dayOfYear, ZelInteger *month,
                                      ZelInteger *dayOfMonth, ZelInteger *week, ZelInteger *dayOfWeek,
                                      ZelInteger *hour, ZelInteger *minute, ZelReal *second) {
  struct tm tm;
  if (!localComponents(time, &tm)) return false;
  if (year) *year = static_cast<ZelInteger>(tm.tm_year) + 1900;
  if (dayOfYear) *dayOfYear = tm.tm_yday + 1;
  if (month) *month = tm.tm_mon + 1;
  if (dayOfMonth) *dayOfMonth = tm.tm_mday;
  if (week) {
    char w[8];
    *week = strftime(w, sizeof w, "%V", &tm) ? atoi(w) : 0;
  }
  if (dayOfWeek) *dayOfWeek = tm.tm_wday;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (second) *second = tm.tm_sec + (time - std::floor(time));
  return true;
}

extern "C" bool ZelTime_isLeapYear(ZelInteger year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

extern "C" ZelTime ZelTime_removeDate(ZelTime time) { return std::fmod(time, secondsPerDay); }

extern "C" ZelTime ZelTime_makeFromFormats(const char *text, const char *const *formats,
                                           unsigned long formatCount) {
  if (!text || !*text || !formats) return NAN;
  for (unsigned long i = 0; i < formatCount; ++i) {
    if (!formats[i]) continue;
    struct tm tm = {};
    const char *end = strptime(text, formats[i], &tm);
    if (!end || !onlySpaceFollows(end)) continue;

    bool setsYear;
    Zone zone = zoneOfFormat(formats[i], &setsYear);
    if (!setsYear) tm.tm_year = 100;

    long offset = 0;
    if (zone == Zone::offset) offset = tm.tm_gmtoff;
    if (zone == Zone::named) {
      // strptime reads the name (the last word before the trailing blanks) but does not interpret it.
      const char *nameEnd = end, *nameStart = end;
      while (nameStart > text && !isspace(static_cast<unsigned char>(nameStart[-1]))) --nameStart;
      if (!offsetOfZoneName(std::string_view(nameStart, nameEnd - nameStart), &offset)) zone = Zone::local;
    }

    time_t t;
    if (zone == Zone::local) {
      tm.tm_isdst = -1;  // the library knows whether daylight-saving time applies on that day
      if (!makeLocal(&tm, &t)) return NAN;
    } else {
      if (!makeUtc(&tm, &t)) return NAN;
      t -= offset;
    }
    return static_cast<double>(t) - ZelTime_unixEpochOffset;
  }
  return NAN;
}

extern "C" ZelTime ZelTime_makeFromRFC822(const char *text) {
  static const char *const formats[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R %Z"};
  return ZelTime_makeFromFormats(text, formats, 2);
}

extern "C" ZelTime ZelTime_makeFromISO8601(const char *text) {
  static const char *const formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%dT%H:%M:%S+00:00",
                                        "%Y-%m-%d %H:%M:%S+00:00"};
  return ZelTime_makeFromFormats(text, formats, 4);
}

extern "C" char *ZelTime_stringForFormat(int format, locale_t locale) {
  if (format < 0 || format > 11) return nullptr;
  if (!locale) locale = ZelLocale_getCLocale("C");
  std::string date = nl_langinfo_l(D_FMT, locale);
  std::string time12 = nl_langinfo_l(T_FMT_AMPM, locale);
  std::string time24 = nl_langinfo_l(T_FMT, locale);
  const std::string medium = "%b %e, %Y", full = "%A, %B %e, %Y";
  std::string patterns[] = {
      "%Y-%m-%d %H:%M:%SZ", date + " " + time12,   date + " " + time24, medium + " " + time12,
      medium + " " + time24, full + " " + time12, full + " " + time24, date,
      medium,                full,                 time12,              time24,
  };
  return strdup(patterns[format].c_str());
}

extern "C" void ZelTime_changeTo2DigitYear(char *format) {
  for (char *p = format; p && *p; ++p)
    if (*p == 'Y') *p = 'y';
}

extern "C" ZelTime ZelTime_makeFromUnknownFormat(const char *text) {
  if (!text || !*text) return NAN;
  char *identifier = ZelLocale_copyCurrentIdentifier(LC_TIME);
  locale_t locale = ZelLocale_getCLocale(identifier);
  free(identifier);

  struct Try {
    int format;
    bool twoDigitYears;
  } const order[] = {{0, false}, {1, true}, {1, false}, {2, true}, {2, false}, {3, false}, {4, false}, {5, false},
                     {6, false}, {7, true}, {7, false}, {8, false}, {9, false}, {10, false}, {11, false}};
  std::vector<char *> patterns;
  for (const Try &t : order) {
    char *p = ZelTime_stringForFormat(t.format, locale);
    if (t.twoDigitYears) ZelTime_changeTo2DigitYear(p);
    patterns.push_back(p);
  }
  // strptime reads month and day names in the calling thread's locale.
  locale_t previous = uselocale(locale);
  ZelTime time = ZelTime_makeFromFormats(text, patterns.data(), patterns.size());
  uselocale(previous);
  for (char *p : patterns) free(p);
  return time;
}

extern "C" ZelText ZelTime_formatWithLocale(ZelTime time, int format, const char *localeIdentifier) {
  locale_t locale = ZelLocale_getCLocale(localeIdentifier);
  static std::once_flag logged;
  std::call_once(logged, [&] {
    ZEL_LOG("macOS Locale: %s", localeIdentifier ? localeIdentifier : "");
    ZEL_LOG("    C Locale: %s", ZelLocale_getName(locale));
  });

  char *pattern = ZelTime_stringForFormat(format, locale);
  if (!pattern) return nullptr;
  time_t t;
  struct tm tm;
  bool ok = toUnixSeconds(time, &t) && (format == 0 ? gmtime_r(&t, &tm) : localtime_r(&t, &tm));
  char buffer[1024];
  size_t n = ok ? strftime_l(buffer, sizeof buffer, pattern, &tm, locale) : 0;
  free(pattern);
  if (!ok) return nullptr;
  buffer[n] = 0;
  return ZelText_make(buffer);
}

extern "C" ZelText ZelTime_format(ZelTime time, int format) {
  char *identifier = ZelLocale_copyCurrentIdentifier(LC_TIME);
  ZelText text = ZelTime_formatWithLocale(time, format, identifier);
  free(identifier);
  return text;
}

extern "C" bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit, ZelReal tolerance) {
  unsigned long n = ZelListGetCount_ZelTime(times);
  const ZelTime *t = ZelListGetData_ZelTime(times);
  double earliest = INFINITY;
  for (unsigned long i = 0; i < n; ++i) {
    if (std::isnan(t[i])) return false;
    earliest = std::min(earliest, t[i]);
  }
  double limit = tolerance * ZelTimeUnit_getSeconds(unit);
  for (unsigned long i = 0; i < n; ++i)
    if (!(t[i] - earliest <= limit)) return false;
  return true;
}

extern "C" bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, ZelTimeUnit unit,
                                                          ZelReal tolerance) {
  unsigned long n = ZelListGetCount_ZelTime(times);
  const ZelTime *t = ZelListGetData_ZelTime(times);
  double earliest = INFINITY;
  for (unsigned long i = 0; i < n; ++i) {
    if (std::isnan(t[i])) return false;
    earliest = std::min(earliest, dayTime(t[i]));
  }
  double limit = tolerance * ZelTimeUnit_getSeconds(unit);
  for (unsigned long i = 0; i < n; ++i) {
    double d = dayTime(t[i]);
    if (!(std::fabs(d - earliest) <= limit || std::fabs(d - secondsPerDay - earliest) <= limit)) return false;
  }
  return true;
}

extern "C" bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay) {
  double s = dayTime(startOfDay);
  return std::fmod(secondsPerDay + dayTime(a) - s, secondsPerDay) <
         std::fmod(secondsPerDay + dayTime(b) - s, secondsPerDay);
}

extern "C" ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, int rounding) {
  ZelInteger Y, M, D, W, h, m;
  ZelReal s;
  if (!ZelTime_getComponents(time, &Y, nullptr, &M, &D, nullptr, &W, &h, &m, &s)) return NAN;
  if (rounding < ZelTime_roundNearest || rounding > ZelTime_roundUp) return time;
  const bool nearest = rounding == ZelTime_roundNearest, down = rounding == ZelTime_roundDown;
  const bool midnight = h == 0 && m == 0 && s == 0;

  auto years = [&](ZelInteger n, ZelInteger upFrom) {
    ZelInteger start = Y / n * n;
    ZelInteger y;
    if (nearest) y = Y % n >= upFrom ? start + n : start;
    else if (down) y = start;
    else y = (Y % n == 0 && M == 1 && D == 1 && midnight) ? Y : start + n;
    return ZelTime_make(y, 1, 1, 0, 0, 0);
  };
  auto minutes = [&](ZelInteger n, ZelInteger upFrom) {
    ZelInteger start = m / n * n;
    ZelInteger mm;
    if (nearest) mm = m % n >= upFrom ? start + n : start;
    else if (down) mm = start;
    else mm = (m % n + s > 0) ? start + n : m;
    return ZelTime_make(Y, M, D, h, mm, 0);
  };

  switch (unit) {
    case ZelTimeUnit_Millennium: return years(1000, 501);
    case ZelTimeUnit_Century: return years(100, 51);
    case ZelTimeUnit_Decade: return years(10, 6);
    case ZelTimeUnit_Year: {
      ZelInteger y = nearest ? (M > 6 ? Y + 1 : Y) : down ? Y : (M == 1 && D == 1 && midnight ? Y : Y + 1);
      return ZelTime_make(y, 1, 1, 0, 0, 0);
    }
    case ZelTimeUnit_Quarter: {
      ZelInteger first = (M - 1) / 3 * 3 + 1;
      ZelInteger mo = nearest ? (M == first + 2 ? first + 3 : first)
                      : down  ? first
                              : (M == first && D == 1 && midnight ? first : first + 3);
      return ZelTime_make(Y, mo, 1, 0, 0, 0);
    }
    case ZelTimeUnit_Month: {
      ZelInteger mo = nearest ? (D > 15 ? M + 1 : M) : down ? M : (D == 1 && midnight ? M : M + 1);
      return ZelTime_make(Y, mo, 1, 0, 0, 0);
    }
    case ZelTimeUnit_WeekSunday: {
      ZelInteger d = nearest ? (W < 4 ? D - W : D + 7 - W) : down ? D - W : (W == 0 && midnight ? D : D + 7 - W);
      return ZelTime_make(Y, M, d, 0, 0, 0);
    }
    case ZelTimeUnit_WeekMonday: {
      ZelInteger w = W == 0 ? 7 : W;
      ZelInteger d = nearest ? (w < 5 ? D + 1 - w : D + 8 - w) : down ? D + 1 - w
                                                                      : (w == 1 && midnight ? D : D + 8 - w);
      return ZelTime_make(Y, M, d, 0, 0, 0);
    }
    case ZelTimeUnit_Day: {
      ZelInteger d = nearest ? (h > 12 ? D + 1 : D) : down ? D : (h + m + s > 0 ? D + 1 : D);
      return ZelTime_make(Y, M, d, 0, 0, 0);
    }
    case ZelTimeUnit_Hour: {
      ZelInteger hh = nearest ? (m > 30 ? h + 1 : h) : down ? h : (m + s > 0 ? h + 1 : h);
      return ZelTime_make(Y, M, D, hh, 0, 0);
    }
    case ZelTimeUnit_HalfHour: return minutes(30, 16);
    case ZelTimeUnit_QuarterHour: return minutes(15, 8);
    case ZelTimeUnit_Minute: {
      ZelInteger mm = nearest ? (s > 30 ? m + 1 : m) : down ? m : (s > 0 ? m + 1 : m);
      return ZelTime_make(Y, M, D, h, mm, 0);
    }
    case ZelTimeUnit_Second: return nearest ? std::round(time) : down ? std::floor(time) : std::ceil(time);
  }
  return time;
}
