#include "node/zel.image/zel.image.blend.h"

#include "library/ZelImageBlend.h"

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

std::string zelImageBlendFragmentSource(int blendMode) { return ZelImageBlend_getFragmentSource(blendMode); }

// The instance is the blender itself.
extern "C" void *zel_image_blend__nodeInstanceInit(void) { return ZelImageBlend_make(); }

extern "C" void zel_image_blend__nodeInstanceEvent(void **instanceSlot, ZelImage background, ZelImage foreground,
                                                   ZelBlendMode blendMode, ZelReal foregroundOpacity,
                                                   ZelBoolean replaceOpacity, ZelImage *blended) {
  *blended = ZelImageBlend_blend(static_cast<ZelImageBlend>(*instanceSlot), background, foreground, blendMode,
                                 foregroundOpacity, replaceOpacity);
}

extern "C" void zel_image_blend__nodeInstanceFini(void **instanceSlot) {
  ZelImageBlend_forget(static_cast<ZelImageBlend>(*instanceSlot));
}
