#pragma once
// How a foreground image is combined with a background.

#include <stdint.h>

struct json_object;

enum ZelBlendMode : int32_t {
  ZelBlendMode_Normal = 0,
  ZelBlendMode_Multiply = 1,
  ZelBlendMode_DarkerComponents = 2,
  ZelBlendMode_DarkerColor = 3,
  ZelBlendMode_LinearBurn = 4,
  ZelBlendMode_ColorBurn = 5,
  ZelBlendMode_Screen = 6,
  ZelBlendMode_LighterComponents = 7,
  ZelBlendMode_LighterColor = 8,
  ZelBlendMode_LinearDodge = 9,
  ZelBlendMode_ColorDodge = 10,
  ZelBlendMode_Overlay = 11,
  ZelBlendMode_SoftLight = 12,
  ZelBlendMode_HardLight = 13,
  ZelBlendMode_VividLight = 14,
  ZelBlendMode_LinearLight = 15,
  ZelBlendMode_PinLight = 16,
  ZelBlendMode_HardMix = 17,
  ZelBlendMode_Difference = 18,
  ZelBlendMode_Exclusion = 19,
  ZelBlendMode_Subtract = 20,
  ZelBlendMode_Divide = 21,
  ZelBlendMode_Hue = 22,
  ZelBlendMode_Saturation = 23,
  ZelBlendMode_Color = 24,
  ZelBlendMode_Luminosity = 25,
  ZelBlendMode_Power = 26,
};
typedef const struct ZelList_ZelBlendMode_struct *ZelList_ZelBlendMode;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelBlendMode__moduleDetails;

ZelBlendMode ZelBlendMode_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelBlendMode_getJsonProblem(struct json_object *js);
struct json_object *ZelBlendMode_getJson(ZelBlendMode value);
ZelBlendMode ZelBlendMode_makeFromString(const char *text);
char *ZelBlendMode_getString(ZelBlendMode value);
char *ZelBlendMode_getSummary(ZelBlendMode value);
void ZelBlendMode_retain(ZelBlendMode value);
void ZelBlendMode_release(ZelBlendMode value);
// A new list of every value, in table order.
ZelList_ZelBlendMode ZelBlendMode_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
