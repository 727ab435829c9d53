#include "type/ZelColor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "type/ZelInteger.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelColor.h"

const char *ZelColor__moduleDetails =
    "{\n"
    "  \"title\" : \"Color\",\n"
    "  \"description\" : \"A color, with component values specifying red, green, blue, and alpha (opacity).\",\n"
    "  \"keywords\" : [ \"rgba\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelColor\", \"ZelReal\", \"ZelText\" ]\n"
    "}";

namespace {
constexpr ZelColor kOpaqueBlack = {0, 0, 0, 1};

// 0..255 for display; out-of-range components and NaN are clamped only here.
int eightBit(float c) {
  if (c >= 1) return 255;
  if (c > 0) return static_cast<int>(255.0 * c);
  return 0;
}

float hexDigit(const char *s, int i) { return static_cast<float>(ZelInteger_makeFromHexByte(s[i])); }
float hexPair(const char *s, int i) { return hexDigit(s, i) * 16 + hexDigit(s, i + 1); }

ZelColor fromHex(const char *s) {
  switch (strlen(s)) {
    case 4: return {hexDigit(s, 1) / 15.f, hexDigit(s, 2) / 15.f, hexDigit(s, 3) / 15.f, 1};
    case 5: return {hexDigit(s, 1) / 15.f, hexDigit(s, 2) / 15.f, hexDigit(s, 3) / 15.f, hexDigit(s, 4) / 15.f};
    case 7: return {hexPair(s, 1) / 255.f, hexPair(s, 3) / 255.f, hexPair(s, 5) / 255.f, 1};
    case 9: return {hexPair(s, 1) / 255.f, hexPair(s, 3) / 255.f, hexPair(s, 5) / 255.f, hexPair(s, 7) / 255.f};
    default: return kOpaqueBlack;
  }
}

void hexText(ZelColor c, bool includeAlpha, char out[10]) {
  if (includeAlpha)
    snprintf(out, 10, "#%02x%02x%02x%02x", eightBit(c.r), eightBit(c.g), eightBit(c.b), eightBit(c.a));
  else
    snprintf(out, 10, "#%02x%02x%02x", eightBit(c.r), eightBit(c.g), eightBit(c.b));
}

float hueToComponent(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.f / 6) return static_cast<float>(p + (q - p) * 6 * t);
  if (t < 0.5) return static_cast<float>(q);
  if (t < 2.f / 3) return static_cast<float>(p + (q - p) * (2.f / 3 - t) * 6);
  return static_cast<float>(p);
}

double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0
}  // namespace

extern "C" ZelColor ZelColor_makeWithRGBA(ZelReal r, ZelReal g, ZelReal b, ZelReal a) {
  return ZelColor{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
}

extern "C" ZelColor ZelColor_makeFromJson(json_object *js) {
  ZelColor c = kOpaqueBlack;
  if (json_object_is_type(js, json_type_array)) {
    float *components[] = {&c.r, &c.g, &c.b, &c.a};
    size_t count = std::min<size_t>(json_object_array_length(js), 4);
    for (size_t i = 0; i < count; ++i)
      *components[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(js, i)));
    return c;
  }
  if (json_object_is_type(js, json_type_string)) {
    const char *s = json_object_get_string(js);
    if (s[0] == '#') return fromHex(s);
    sscanf(s, "%20g, %20g, %20g, %20g", &c.r, &c.g, &c.b, &c.a);
    return c;
  }
  json_object *v = nullptr;
  if (json_object_object_get_ex(js, "r", &v)) c.r = static_cast<float>(ZelReal_makeFromJson(v));
  if (json_object_object_get_ex(js, "g", &v)) c.g = static_cast<float>(ZelReal_makeFromJson(v));
  if (json_object_object_get_ex(js, "b", &v)) c.b = static_cast<float>(ZelReal_makeFromJson(v));
  if (json_object_object_get_ex(js, "a", &v)) c.a = static_cast<float>(ZelReal_makeFromJson(v));
  return c;
}

extern "C" char *ZelColor_getJsonProblem(json_object *js) {
  std::string why;
  if (json_object_is_type(js, json_type_array)) {
    why = zelJsonListProblem(js, ZelReal_getJsonProblem);
  } else if (zelJsonHasNul(js)) {
    why = zelJsonNulProblem(js);
  } else if (json_object_is_type(js, json_type_string)) {
    const char *s = json_object_get_string(js);
    size_t n = strlen(s);
    float c[4];
    bool hex = s[0] == '#' && (n == 4 || n == 5 || n == 7 || n == 9) && strspn(s + 1, "0123456789abcdefABCDEF") == n - 1;
    if (!hex && sscanf(s, "%20g, %20g, %20g, %20g", &c[0], &c[1], &c[2], &c[3]) < 3)
      why = zelJsonQuote(js) + " is neither \"#rrggbb\" nor \"r, g, b\"";
  } else if (json_object_is_type(js, json_type_object)) {
    for (const char *member : {"r", "g", "b", "a"})
      if (why.empty()) why = zelJsonMemberProblem(js, member, ZelReal_getJsonProblem);
  } else {
    why = std::string("a colour is an object, a list or a text, not ") + zelJsonKindName(js);
  }
  return zelJsonProblemTake(why);
}

extern "C" json_object *ZelColor_getJson(ZelColor c) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "r", ZelReal_getJson(c.r));
  json_object_object_add(js, "g", ZelReal_getJson(c.g));
  json_object_object_add(js, "b", ZelReal_getJson(c.b));
  json_object_object_add(js, "a", ZelReal_getJson(c.a));
  return js;
}

extern "C" ZelColor ZelColor_makeFromString(const char *text) { return zelMakeFromString(text, ZelColor_makeFromJson); }
extern "C" char *ZelColor_getString(ZelColor value) { return zelGetString(value, ZelColor_getJson); }

extern "C" char *ZelColor_getShortSummary(ZelColor c) {
  char *s = nullptr;
  if (asprintf(&s,
               "<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> "
               "%4.02f, %4.02f, %4.02f, %4.02f",
               eightBit(c.r), eightBit(c.g), eightBit(c.b), c.r, c.g, c.b, c.a) < 0)
    return nullptr;
  return s;
}

extern "C" char *ZelColor_getSummary(ZelColor c) {
  char hex[10];
  hexText(c, false, hex);
  char *s = nullptr;
  if (asprintf(&s,
               "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } "
               "</style> <table cellspacing=6> <tr> <td class='left'><span style='background-color:%s;'>"
               "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> <th>Blue</th> "
               "<th>Alpha</th> </tr> <tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> "
               "<td>%4.03f</td> </tr> <tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> <td>%d</td> "
               "</tr> <tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
               hex, c.r, c.g, c.b, c.a, eightBit(c.r), eightBit(c.g), eightBit(c.b), eightBit(c.a), hex) < 0)
    return nullptr;
  return s;
}

extern "C" ZelText ZelColor_getHex(ZelColor c, bool includeAlpha) {
  char hex[10];
  hexText(c, includeAlpha, hex);
  return ZelText_make(hex);
}

extern "C" void ZelColor_retain(ZelColor) {}
extern "C" void ZelColor_release(ZelColor) {}

extern "C" bool ZelColor_areEqual(ZelColor a, ZelColor b) {
  return ZelReal_areEqual(a.r, b.r) && ZelReal_areEqual(a.g, b.g) && ZelReal_areEqual(a.b, b.b) &&
         ZelReal_areEqual(a.a, b.a);
}

extern "C" bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance) {
  return std::fabs(a.r - b.r) <= tolerance && std::fabs(a.g - b.g) <= tolerance &&
         std::fabs(a.b - b.b) <= tolerance && std::fabs(a.a - b.a) <= tolerance;
}

extern "C" bool ZelColor_isLessThan(ZelColor a, ZelColor b) {
  const float ca[] = {a.r, a.g, a.b, a.a}, cb[] = {b.r, b.g, b.b, b.a};
  for (int i = 0; i < 4; ++i) {
    if (ca[i] < cb[i]) return true;
    if (cb[i] < ca[i]) return false;
  }
  return false;
}

extern "C" ZelColor ZelColor_makeWithHSLA(ZelReal hue, ZelReal saturation, ZelReal lightness, ZelReal alpha) {
  float a = static_cast<float>(alpha);
  if (saturation < 0.00001) {
    float l = static_cast<float>(lightness);
    return ZelColor{l, l, l, a};
  }
  // Into [0, 1): a negative remainder would push the blue phase below -1, past what one turn mends.
  hue = std::fmod(hue, 1);
  if (hue < 0) hue += 1;
  double L = clamp01(lightness), S = clamp01(saturation);
  double q = lightness < 0.5 ? L * (1 + S) : L + S - L * S;
  double p = 2 * L - q;
  const double third = 1.f / 3;
  return ZelColor{hueToComponent(p, q, hue + third), hueToComponent(p, q, hue), hueToComponent(p, q, hue - third),
                  a};
}

extern "C" void ZelColor_getHSLA(ZelColor c, ZelReal *hue, ZelReal *saturation, ZelReal *lightness,
                                 ZelReal *alpha) {
  double r = c.r, g = c.g, b = c.b;
  double max = std::max({r, g, b}), min = std::min({r, g, b});
  double h = 0, s = 0, l = (max + min) / 2;
  if (max != min) {
    double d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (max == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
  }
  if (hue) *hue = h;
  if (saturation) *saturation = s;
  if (lightness) *lightness = l;
  if (alpha) *alpha = c.a;
}

extern "C" ZelReal ZelColor_getLightness(ZelColor c) {
  double max = std::max({c.r, c.g, c.b}), min = std::min({c.r, c.g, c.b});
  return (max + min) / 2;
}

extern "C" ZelColor ZelColor_makeWithCMYKA(ZelReal cyan, ZelReal magenta, ZelReal yellow, ZelReal black,
                                           ZelReal alpha) {
  return ZelColor_makeWithRGBA((1 - cyan) * (1 - black), (1 - magenta) * (1 - black), (1 - yellow) * (1 - black),
                               alpha);
}

extern "C" void ZelColor_getCMYKA(ZelColor col, ZelReal *cyan, ZelReal *magenta, ZelReal *yellow, ZelReal *black,
                                  ZelReal *alpha) {
  double r = col.r, g = col.g, b = col.b;
  double k = 1 - std::max({r, g, b});
  double c = 0, m = 0, y = 0;
  if (!ZelReal_areEqual(k, 1)) {
    c = (1 - r - k) / (1 - k);
    m = (1 - g - k) / (1 - k);
    y = (1 - b - k) / (1 - k);
  }
  if (cyan) *cyan = c;
  if (magenta) *magenta = m;
  if (yellow) *yellow = y;
  if (black) *black = k;
  if (alpha) *alpha = col.a;
}

extern "C" ZelReal ZelColor_brightness(ZelColor c, uint32_t measure) {
  if (measure > 8) return c.a;
  double r = c.r * c.a, g = c.g * c.a, b = c.b * c.a;
  switch (measure) {
    case 0: return 0.299 * r + 0.587 * g + 0.114 * b;
    case 1:
      return std::pow(0.2126 * std::pow(r, 2.2) + 0.7152 * std::pow(g, 2.2) + 0.0722 * std::pow(b, 2.2), 1 / 2.2);
    case 2: return (std::max({r, g, b}) + std::min({r, g, b})) * 0.5;
    case 3: return (r + g + b) / 3;
    case 4: return std::max({r, g, b});
    case 5: return std::min({r, g, b});
    case 6: return r;
    case 7: return g;
    default: return b;
  }
}

extern "C" ZelColor ZelColor_average(ZelList_ZelColor colors) {
  unsigned long count = ZelListGetCount_ZelColor(colors);
  float r = 0, g = 0, b = 0, a = 0;
  for (unsigned long i = 1; i <= count; ++i) {
    ZelColor c = ZelListGetValue_ZelColor(colors, i);
    r += c.r * c.a;
    g += c.g * c.a;
    b += c.b * c.a;
    a += c.a;
  }
  if (a < 0.00001f) return ZelColor{0, 0, 0, 0};
  return ZelColor{r / a, g / a, b / a, a / count};
}

extern "C" bool ZelColor_areAllOpaque(ZelList_ZelColor colors) {
  unsigned long count = ZelListGetCount_ZelColor(colors);
  if (count == 0) return false;
  const ZelColor *c = ZelListGetData_ZelColor(colors);
  for (unsigned long i = 0; i < count; ++i)
    if (!(c[i].a >= 1)) return false;
  return true;
}
