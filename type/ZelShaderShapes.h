#pragma once
// Shapes and gradients that layers draw on a plain quad with texture coordinates 0 to 1. The oval,
// rounded-rectangle and track shapes fill the middle half of their quad (0.25 to 0.75), so their shaders
// have objectScale 0.5. Gradients read their colours from a one-row strip image made from a colour list.

#include <stdbool.h>

#include "type/ZelColor.h"
#include "type/ZelPoint2d.h"
#include "type/ZelReal.h"

struct ZelShader_struct;
typedef struct ZelShader_struct *ZelShader;
typedef const struct ZelList_ZelColor_struct *ZelList_ZelColor;

extern "C" {

// New shaders (count zero). Sharpness and roundness are clamped to 0..1.
ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness);
ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor outlineColor, float outlineThickness);
ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
                                                    ZelReal aspect);
ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
                                                         ZelReal sharpness, ZelReal roundness, ZelReal aspect,
                                                         bool isHorizontal, ZelReal progress);
// The gradient shaders set nothing; their values operations do.
ZelShader ZelShader_makeLinearGradientShader(void);
ZelShader ZelShader_makeRadialGradientShader(void);

// Points in -1..1 across the quad. An empty colour list draws nothing (transparent).
void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
                                             ZelPoint2d end, ZelReal aspect, ZelReal noiseAmount);
void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
                                             ZelReal radius, ZelReal width, ZelReal height, ZelReal noiseAmount);
// The strip of n colours (16 n - 15 pixels, premultiplied; BGR when all are opaque, else BGRA) and its
// counts; an empty list sets no strip and a count of 0.
void ZelShader_setGradientStrip(ZelShader shader, ZelList_ZelColor colors);
}
