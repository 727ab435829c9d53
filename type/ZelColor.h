#pragma once
// Colours: red, green, blue and alpha as unclamped single-precision floats.

#include <stdint.h>

#include "type/ZelReal.h"
#include "type/ZelText.h"

struct json_object;

typedef struct ZelColor {
  float r, g, b, a;
} ZelColor;
typedef const struct ZelList_ZelColor_struct *ZelList_ZelColor;

#ifdef __cplusplus
static_assert(sizeof(ZelColor) == 16, "colour arrays go to the GPU as they are");
extern "C" {
#endif

extern const char *ZelColor__moduleDetails;

ZelColor ZelColor_makeWithRGBA(ZelReal r, ZelReal g, ZelReal b, ZelReal a);
ZelColor ZelColor_makeFromJson(struct json_object *js);
// Why the JSON does not read as a colour (malloc'd), or NULL: an object of numbers r, g, b, a, an array of
// numbers, or a text "#rgb[a]", "#rrggbb[aa]" or "r, g, b[, a]".
char *ZelColor_getJsonProblem(struct json_object *js);
struct json_object *ZelColor_getJson(ZelColor value);
ZelColor ZelColor_makeFromString(const char *text);
char *ZelColor_getString(ZelColor value);
char *ZelColor_getShortSummary(ZelColor value);
char *ZelColor_getSummary(ZelColor value);
// "#rrggbb" or "#rrggbbaa" of the 8-bit components, as a new text.
ZelText ZelColor_getHex(ZelColor color, bool includeAlpha);
void ZelColor_retain(ZelColor value);
void ZelColor_release(ZelColor value);
bool ZelColor_areEqual(ZelColor a, ZelColor b);
bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance);
bool ZelColor_isLessThan(ZelColor a, ZelColor b);

ZelColor ZelColor_makeWithHSLA(ZelReal hue, ZelReal saturation, ZelReal lightness, ZelReal alpha);
void ZelColor_getHSLA(ZelColor color, ZelReal *hue, ZelReal *saturation, ZelReal *lightness, ZelReal *alpha);
ZelReal ZelColor_getLightness(ZelColor color);
ZelColor ZelColor_makeWithCMYKA(ZelReal cyan, ZelReal magenta, ZelReal yellow, ZelReal black, ZelReal alpha);
void ZelColor_getCMYKA(ZelColor color, ZelReal *cyan, ZelReal *magenta, ZelReal *yellow, ZelReal *black,
                       ZelReal *alpha);
ZelReal ZelColor_brightness(ZelColor color, uint32_t measure);
// The alpha-weighted average of the colours; transparent black when their alphas sum to (nearly) nothing.
ZelColor ZelColor_average(ZelList_ZelColor colors);
// False for an empty list.
bool ZelColor_areAllOpaque(ZelList_ZelColor colors);

#ifdef __cplusplus
}
#endif
