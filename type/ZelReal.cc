#include "type/ZelReal.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "type/ZelInteger.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelReal.h"

const char *ZelReal__moduleDetails =
    "{\n"
    "  \"title\" : \"Real\",\n"
    "  \"description\" : \"A floating-point number.\",\n"
    "  \"keywords\" : [ \"number\", \"float\", \"double\", \"decimal\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelInteger\", \"ZelList_ZelReal\" ]\n"
    "}";

extern "C" ZelReal ZelReal_makeFromJson(json_object *js) {
  if (!js) return 0;
  if (json_object_is_type(js, json_type_int)) return static_cast<ZelReal>(json_object_get_int64(js));
  if (json_object_is_type(js, json_type_double)) return json_object_get_double(js);
  return atof(zelJsonText(js));
}

extern "C" char *ZelReal_getJsonProblem(json_object *js) {
  if (json_object_is_type(js, json_type_int) || json_object_is_type(js, json_type_double)) return nullptr;
  if (!json_object_is_type(js, json_type_string))
    return zelJsonProblemTake(std::string("a number is needed, not ") + zelJsonKindName(js));
  // "nan" and "inf" read as what the writer writes for them.
  long double v;
  return zelJsonProblemTake(zelJsonNumberTextProblem(js, &v));
}

extern "C" json_object *ZelReal_getJson(ZelReal x) {
  if (std::isnan(x)) return json_object_new_string("nan");
  if (std::isinf(x)) return json_object_new_string(x > 0 ? "inf" : "-inf");
  return json_object_new_double(x);
}

extern "C" ZelReal ZelReal_makeFromString(const char *text) { return zelMakeFromString(text, ZelReal_makeFromJson); }
extern "C" char *ZelReal_getString(ZelReal value) { return zelGetString(value, ZelReal_getJson); }

extern "C" char *ZelReal_getSummary(ZelReal x) {
  char *s = nullptr;
  if (asprintf(&s, "%.11g", x) < 0) return nullptr;
  return s;
}

extern "C" void ZelReal_retain(ZelReal) {}
extern "C" void ZelReal_release(ZelReal) {}

extern "C" bool ZelReal_areEqual(ZelReal a, ZelReal b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (std::isinf(a) || std::isinf(b)) return a == b;
  // The slack of a few units in the last place keeps 1 and 1.00001 equal despite rounding.
  return std::fabs(a - b) <= 0.00001 + 4 * DBL_EPSILON * std::fmax(std::fabs(a), std::fabs(b));
}

extern "C" bool ZelReal_isLessThan(ZelReal a, ZelReal b) { return a < b; }

namespace {
// The running extreme starts at the first number (not at +-DBL_MAX, which would report a value that is
// not in the array for [+inf]); NaN never takes part. With no number at all, the bound is the result.
template <class Better>
ZelReal extreme(const ZelReal *values, unsigned long count, unsigned long *outIndex, ZelReal bound, Better better) {
  if (count == 0) {
    if (outIndex) *outIndex = 0;
    return 0;
  }
  ZelReal best = bound;
  unsigned long index = 0;
  for (unsigned long i = 0; i < count; ++i) {
    if (std::isnan(values[i])) continue;
    if (index == 0 || better(values[i], best)) best = values[i], index = i + 1;
  }
  if (outIndex) *outIndex = index;
  return best;
}
}  // namespace

extern "C" ZelReal ZelReal_min(const ZelReal *values, unsigned long count, unsigned long *outIndex) {
  return extreme(values, count, outIndex, DBL_MAX, [](ZelReal a, ZelReal b) { return a < b; });
}

extern "C" ZelReal ZelReal_max(const ZelReal *values, unsigned long count, unsigned long *outIndex) {
  return extreme(values, count, outIndex, -DBL_MAX, [](ZelReal a, ZelReal b) { return a > b; });
}

extern "C" ZelReal ZelReal_wrap(ZelReal v, ZelReal a, ZelReal b) {
  if (a == b) return a;  // the remainder by zero would be NaN
  ZelReal range = b - a;
  ZelReal d = std::fmod(v - a, range);
  if (d < 0) d += range;
  ZelReal r = d + a;
  return r == 0 ? +0.0 : r;
}

extern "C" ZelReal ZelReal_random(ZelReal minimum, ZelReal maximum) {
  ZelInteger i = ZelInteger_random(0, 2147483647);
  return i / 2147483647.0 * (maximum - minimum) + minimum;
}

extern "C" ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal minimum, ZelReal maximum) {
  ZelInteger i = ZelInteger_randomWithState(state, 0, 2147483647);
  return i / 2147483647.0 * (maximum - minimum) + minimum;
}

extern "C" ZelReal ZelReal_average(ZelList_ZelReal values) {
  unsigned long count = ZelListGetCount_ZelReal(values);
  if (count == 0) return 0;
  const ZelReal *v = ZelListGetData_ZelReal(values);
  ZelReal sum = 0;
  for (unsigned long i = 0; i < count; ++i) sum += v[i];
  return sum / count;
}
