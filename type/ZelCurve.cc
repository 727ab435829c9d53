#include "type/ZelCurve.h"

#include <cmath>

#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelCurve.h"

const char *ZelCurve__moduleDetails =
    "{\n"
    "  \"title\" : \"Curve\",\n"
    "  \"description\" : \"Type of curve.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelCurve\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelCurve_Linear, "linear", "Linear"},
    {ZelCurve_Quadratic, "quadratic", "Quadratic"},
    {ZelCurve_Cubic, "cubic", "Cubic"},
    {ZelCurve_Circular, "circular", "Circular"},
    {ZelCurve_Exponential, "exponential", "Exponential"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelCurve_Linear, "linear", "Linear"};
}  // namespace

extern "C" ZelCurve ZelCurve_makeFromJson(json_object *js) {
  return static_cast<ZelCurve>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelCurve_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelCurve_getJson(ZelCurve value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelCurve ZelCurve_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelCurve_makeFromJson);
}
extern "C" char *ZelCurve_getString(ZelCurve value) { return zelGetString(value, ZelCurve_getJson); }
extern "C" char *ZelCurve_getSummary(ZelCurve value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelCurve_retain(ZelCurve) {}
extern "C" void ZelCurve_release(ZelCurve) {}

extern "C" ZelList_ZelCurve ZelCurve_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelCurve, ZelListAppendValue_ZelCurve);
}

extern "C" ZelReal ZelReal_curve(ZelReal time, ZelReal start, ZelReal end, ZelReal duration, ZelCurve curve,
                                 ZelCurveEasing easing, ZelLoopType loop) {
  // A motion without length has happened as soon as its time has come (time / 0 would give NaN).
  if (!(duration > 0)) return time >= 0 ? end : start;

  double x = time / duration;
  double f;
  switch (loop) {
    case ZelLoopType_Loop:
      f = std::fmod(x, 1);
      if (f < 0) f += 1;  // the phase's sign, not the time's: a whole number of periods back is the start
      break;
    case ZelLoopType_Mirror:
      f = std::fmod(x, 2);
      if (f < 0) f += 2;
      if (f > 1) f = 2 - f;
      break;
    default:
      f = x > 0 ? (x < 1 ? x : 1) : 0;  // NaN gives 0
      break;
  }

  double g;
  switch (easing) {
    case ZelCurveEasing_Out: g = f - 1; break;
    case ZelCurveEasing_InOut: g = f < 0.5 ? 2 * f : 2 * (f - 1); break;
    case ZelCurveEasing_Middle: g = 2 * (f - 0.5); break;
    default: g = f; break;
  }

  double c;
  switch (curve) {
    case ZelCurve_Quadratic: c = g * g; break;
    case ZelCurve_Cubic: c = std::pow(std::fabs(g), 3); break;
    case ZelCurve_Circular: c = 1 - std::sqrt(1 - g * g); break;
    case ZelCurve_Exponential: c = std::exp2(10 * (std::fabs(g) - 1)); break;
    default: c = std::fabs(g); break;
  }

  double p;
  switch (easing) {
    case ZelCurveEasing_Out: p = 1 - c; break;
    case ZelCurveEasing_InOut: p = f < 0.5 ? c * 0.5 : 1 - c * 0.5; break;
    case ZelCurveEasing_Middle: p = f < 0.5 ? (1 - c) * 0.5 : (c + 1) * 0.5; break;
    default: p = c; break;
  }
  return (end - start) * p + start;
}

extern "C" ZelPoint2d ZelPoint2d_curve(ZelReal time, ZelPoint2d start, ZelPoint2d end, ZelReal duration,
                                       ZelCurve curve, ZelCurveEasing easing, ZelLoopType loop) {
  auto component = [&](float a, float b) {
    return static_cast<float>(ZelReal_curve(time, a, b, duration, curve, easing, loop));
  };
  return ZelPoint2d{component(start.x, end.x), component(start.y, end.y)};
}

extern "C" ZelPoint3d ZelPoint3d_curve(ZelReal time, ZelPoint3d start, ZelPoint3d end, ZelReal duration,
                                       ZelCurve curve, ZelCurveEasing easing, ZelLoopType loop) {
  auto component = [&](float a, float b) {
    return static_cast<float>(ZelReal_curve(time, a, b, duration, curve, easing, loop));
  };
  return ZelPoint3d{component(start.x, end.x), component(start.y, end.y), component(start.z, end.z)};
}
