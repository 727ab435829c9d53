#include "node/zel.image/zel.image.blend.h"

#include <algorithm>
#include <cstdlib>

#include "library/ZelImageRenderer.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelShader.h"

const char *zel_image_blend__moduleDetails =
    "{\n"
    "  \"title\" : \"Blend Images\",\n"
    "  \"keywords\" : [ \"combine\", \"mix\", \"fade\", \"merge\", \"layer\", \"composite\", \"channel\", \"normal\",\n"
    "                 \"add\", \"additive\", \"alpha\", \"opacity\", \"transparent\", \"transparency\", \"multiply\",\n"
    "                 \"darker\", \"linear burn\", \"color burn\", \"burn\", \"screen\", \"lighter\", \"linear dodge\",\n"
    "                 \"color dodge\", \"dodge\", \"overlay\", \"soft light\", \"hard light\", \"vivid light\",\n"
    "                 \"linear light\", \"pin light\", \"light\", \"hard mix\", \"difference\", \"exclusion\",\n"
    "                 \"subtract\", \"divide\", \"power\", \"hue\", \"saturation\", \"desaturate\", \"grayscale\",\n"
    "                 \"greyscale\", \"color\", \"luminosity\", \"filter\" ],\n"
    "  \"version\" : \"1.2.1\",\n"
    "  \"dependencies\" : [ \"ZelImageRenderer\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"BlendImages.zel\", \"FadeBetweenImages.zel\" ]\n"
    "  }\n"
    "}";

namespace {

// Samples both images un-premultiplied, blends their colours with the mode's blendColors and composites
// the result with the foreground's alpha (times the opacity) over the background.
const char *kCommonBody =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"ZelGlslHsl.glsl\" "
    R"GLSL(uniform sampler2D background;
uniform sampler2D foreground;
uniform float foregroundOpacity;
uniform bool replaceOpacity;
varying vec2 fragmentTextureCoordinate;

float BlendLinearDodgef(float b, float f) { return min(b + f, 1.); }
float BlendLinearBurnf(float b, float f) { return max(b + f - 1., 0.); }
float BlendDividef(float b, float f) { return f == 0. ? 0. : b / f; }
float BlendLightenf(float b, float f) { return max(f, b); }
float BlendDarkenf(float b, float f) { return min(f, b); }
float BlendLinearLightf(float b, float f) { return f < 0.5 ? BlendLinearBurnf(b, 2. * f) : BlendLinearDodgef(b, 2. * (f - 0.5)); }
float BlendScreenf(float b, float f) { return 1. - (1. - b) * (1. - f); }
float BlendOverlayf(float b, float f) { return b < 0.5 ? 2. * b * f : 1. - 2. * (1. - b) * (1. - f); }
float BlendSoftLightf(float b, float f) { return f < 0.5 ? 2. * b * f + b * b * (1. - 2. * f) : sqrt(b) * (2. * f - 1.) + 2. * b * (1. - f); }
float BlendHardLightf(float b, float f) { return BlendOverlayf(f, b); }
float BlendColorDodgef(float b, float f) { return f == 1. ? 1. : min(b / (1. - f), 1.); }
float BlendColorBurnf(float b, float f) { return f == 0. ? 0. : max(1. - (1. - b) / f, 0.); }
float BlendVividLightf(float b, float f) { return f < 0.5 ? BlendColorBurnf(b, 2. * f) : BlendColorDodgef(b, 2. * (f - 0.5)); }
float BlendPinLightf(float b, float f) { return f < 0.5 ? BlendDarkenf(b, 2. * f) : BlendLightenf(b, 2. * (f - 0.5)); }
float BlendHardMixf(float b, float f) { return BlendVividLightf(b, f) < 0.5 ? 0. : 1.; }

vec3 blendColors(vec4 bg, vec4 fg);

void main()
{
	vec2 uv = fragmentTextureCoordinate;
	vec4 bg = ZelGlsl_sample(background, uv);
	if (bg.a > 0.)
		bg.rgb /= bg.a;
	vec4 fg = ZelGlsl_sample(foreground, uv);
	if (fg.a > 0.)
		fg.rgb /= fg.a;
	fg.a *= foregroundOpacity;

	vec3 c = clamp(blendColors(bg, fg), 0., 1.);
	if (replaceOpacity)
	{
		c = mix(fg.rgb, c, bg.a);
		gl_FragColor = vec4(c * fg.a + bg.rgb * bg.a * (1. - fg.a), fg.a + bg.a * (1. - fg.a));
	}
	else
		gl_FragColor = vec4(c * fg.a * bg.a + bg.rgb * bg.a * (1. - fg.a), bg.a);
}

)GLSL";

// blendColors of each mode, in mode order; b and f are the background's and foreground's colours.
const char *const kBlendColors[] = {
    // normal
    "vec3 blendColors(vec4 bg, vec4 fg) { return fg.rgb; }\n",
    // multiply
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb * fg.rgb; }\n",
    // darker-components
    "vec3 blendColors(vec4 bg, vec4 fg) { return min(bg.rgb, fg.rgb); }\n",
    // darker-color
    "vec3 blendColors(vec4 bg, vec4 fg) { return ZelGlsl_rgbToHsl(bg.rgb).z < ZelGlsl_rgbToHsl(fg.rgb).z ? bg.rgb : "
    "fg.rgb; }\n",
    // linear-burn
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb + fg.rgb - 1.; }\n",
    // color-burn
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendColorBurnf(bg.r, fg.r), BlendColorBurnf(bg.g, fg.g), "
    "BlendColorBurnf(bg.b, fg.b)); }\n",
    // screen
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendScreenf(bg.r, fg.r), BlendScreenf(bg.g, fg.g), "
    "BlendScreenf(bg.b, fg.b)); }\n",
    // lighter-components
    "vec3 blendColors(vec4 bg, vec4 fg) { return max(bg.rgb, fg.rgb); }\n",
    // lighter-color
    "vec3 blendColors(vec4 bg, vec4 fg) { return ZelGlsl_rgbToHsl(bg.rgb).z > ZelGlsl_rgbToHsl(fg.rgb).z ? bg.rgb : "
    "fg.rgb; }\n",
    // linear-dodge
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb + fg.rgb; }\n",
    // color-dodge: a foreground that reaches full strength gives white rather than a division by zero.
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 q = 1. - fg.rgb * fg.a; "
    "return vec3(q.r > 0. ? bg.r / q.r : 1., q.g > 0. ? bg.g / q.g : 1., q.b > 0. ? bg.b / q.b : 1.); }\n",
    // overlay
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendOverlayf(bg.r, fg.r), BlendOverlayf(bg.g, fg.g), "
    "BlendOverlayf(bg.b, fg.b)); }\n",
    // soft-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendSoftLightf(bg.r, fg.r), BlendSoftLightf(bg.g, fg.g), "
    "BlendSoftLightf(bg.b, fg.b)); }\n",
    // hard-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendHardLightf(bg.r, fg.r), BlendHardLightf(bg.g, fg.g), "
    "BlendHardLightf(bg.b, fg.b)); }\n",
    // vivid-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendVividLightf(bg.r, fg.r), BlendVividLightf(bg.g, fg.g), "
    "BlendVividLightf(bg.b, fg.b)); }\n",
    // linear-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendLinearLightf(bg.r, fg.r), BlendLinearLightf(bg.g, fg.g), "
    "BlendLinearLightf(bg.b, fg.b)); }\n",
    // pin-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendPinLightf(bg.r, fg.r), BlendPinLightf(bg.g, fg.g), "
    "BlendPinLightf(bg.b, fg.b)); }\n",
    // hard-mix
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendHardMixf(bg.r, fg.r), BlendHardMixf(bg.g, fg.g), "
    "BlendHardMixf(bg.b, fg.b)); }\n",
    // difference
    "vec3 blendColors(vec4 bg, vec4 fg) { return abs(bg.rgb - fg.rgb); }\n",
    // exclusion
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb + fg.rgb - 2. * bg.rgb * fg.rgb; }\n",
    // subtract
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb - fg.rgb; }\n",
    // divide
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendDividef(bg.r, fg.r), BlendDividef(bg.g, fg.g), "
    "BlendDividef(bg.b, fg.b)); }\n",
    // hue
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(f.x, b.y, b.z)); }\n",
    // saturation
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(b.x, f.y, b.z)); }\n",
    // color
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(f.x, f.y, b.z)); }\n",
    // luminosity
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(b.x, b.y, f.z)); }\n",
    // power: 0 to the power 0 is 1 (the GPU's pow leaves it undefined).
    "float BlendPowerf(float b, float f) { return b > 0. ? pow(b, f) : (f > 0. ? 0. : 1.); }\n"
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendPowerf(bg.r, fg.r), BlendPowerf(bg.g, fg.g), "
    "BlendPowerf(bg.b, fg.b)); }\n",
};
static_assert(sizeof(kBlendColors) / sizeof(kBlendColors[0]) == ZelBlendMode_Power + 1);

struct BlendInstance {
  ZelShader shader;
  int64_t blendMode;  // the mode the shader was made for, -1 before the first
};

}  // namespace

std::string zelImageBlendFragmentSource(int blendMode) {
  if (blendMode < 0 || blendMode > ZelBlendMode_Power) blendMode = ZelBlendMode_Normal;
  return std::string(kCommonBody) + kBlendColors[blendMode];
}

extern "C" void *zel_image_blend__nodeInstanceInit(void) {
  auto *instance = static_cast<BlendInstance *>(calloc(1, sizeof(BlendInstance)));
  instance->blendMode = -1;
  ZelRegister(instance, free);
  return instance;
}

extern "C" void zel_image_blend__nodeInstanceEvent(void **instanceSlot, ZelImage background, ZelImage foreground,
                                                   ZelBlendMode blendMode, ZelReal foregroundOpacity,
                                                   ZelBoolean replaceOpacity, ZelImage *blended) {
  if (!background && !foreground) {
    *blended = nullptr;
    return;
  }
  BlendInstance *instance = static_cast<BlendInstance *>(*instanceSlot);

  if (instance->blendMode != blendMode) {
    if (instance->blendMode >= 0) ZelShader_release(instance->shader);
    char *name = ZelBlendMode_getSummary(blendMode);
    instance->shader = ZelShader_make(name);
    free(name);
    ZelShader_addSource(instance->shader, 0, nullptr, nullptr, zelImageBlendFragmentSource(blendMode).c_str());
    ZelShader_retain(instance->shader);
    instance->blendMode = blendMode;
  }

  ZelImage sizeSource = background ? background : foreground;
  unsigned long pixelsWide = sizeSource->pixelsWide;
  unsigned long pixelsHigh = sizeSource->pixelsHigh;
  // Depths are numbered by their bits per channel, so the larger value is the deeper one.
  ZelImageColorDepth depth = std::max(background ? ZelImage_getColorDepth(background) : ZelImageColorDepth_8,
                                      foreground ? ZelImage_getColorDepth(foreground) : ZelImageColorDepth_8);

  // A missing image is one transparent pixel, stretched over the output.
  if (!background) background = ZelImage_makeColorImage(ZelColor{0, 0, 0, 0}, 1, 1);
  if (!foreground) foreground = ZelImage_makeColorImage(ZelColor{0, 0, 0, 0}, 1, 1);
  ZelRetain(background);
  ZelRetain(foreground);

  ZelShader_setUniform_ZelImage(instance->shader, "background", background);
  ZelShader_setUniform_ZelImage(instance->shader, "foreground", foreground);
  ZelShader_setUniform_ZelReal(instance->shader, "foregroundOpacity", foregroundOpacity);
  ZelShader_setUniform_ZelBoolean(instance->shader, "replaceOpacity", replaceOpacity);
  *blended = ZelImageRenderer_render(instance->shader, pixelsWide, pixelsHigh, depth);

  ZelRelease(background);
  ZelRelease(foreground);
}

extern "C" void zel_image_blend__nodeInstanceFini(void **instanceSlot) {
  BlendInstance *instance = static_cast<BlendInstance *>(*instanceSlot);
  if (instance->blendMode >= 0) ZelShader_release(instance->shader);
  instance->shader = nullptr;
  instance->blendMode = -1;
}
