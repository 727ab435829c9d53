#pragma once
// Blend Images: lays a foreground image over a background image with a blend mode and an opacity.

#include <string>

#include "type/ZelBlendMode.h"
#include "type/ZelBoolean.h"
#include "type/ZelImage.h"
#include "type/ZelReal.h"

extern "C" {
extern const char *zel_image_blend__moduleDetails;
void *zel_image_blend__nodeInstanceInit(void);
void zel_image_blend__nodeInstanceEvent(void **instance, ZelImage background, ZelImage foreground,
                                        ZelBlendMode blendMode, ZelReal foregroundOpacity, ZelBoolean replaceOpacity,
                                        ZelImage *blended);
void zel_image_blend__nodeInstanceFini(void **instance);
}

// The fragment source of a blend mode's shader (a value outside the modes gives the normal mode's).
std::string zelImageBlendFragmentSource(int blendMode);
