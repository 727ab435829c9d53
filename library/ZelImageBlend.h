#pragma once
// Blending images: lays a foreground over a background with a blend mode and an opacity, drawing only
// where the foreground can change the output (a caption is mostly transparent) and filling the rest with
// the background.

#include <string>

#include "type/ZelBlendMode.h"
#include "type/ZelBoolean.h"
#include "type/ZelImage.h"
#include "type/ZelReal.h"

// A blender: the mode's shader, what it found of the last foreground's visible texels, and the last blend.
struct ZelImageBlendInternal;
typedef struct ZelImageBlendInternal *ZelImageBlend;

extern "C" {

extern const char *ZelImageBlend__moduleDetails;

// A new blender (count zero); its shaders are made when first needed.
ZelImageBlend ZelImageBlend_make(void);
void ZelImageBlend_free(void *blender);
// Lets go of the shaders and of what the last blend kept; the next blend makes them again.
void ZelImageBlend_forget(ZelImageBlend blender);
// A new image (count zero) of the foreground blended over the background, the size of the background (of
// the foreground without one), or NULL when both are NULL or the draw failed. A missing image is one
// transparent pixel stretched over the output; a mode outside the modes blends as normal. The same texels
// blended the same way as the last time give an image on the last one's texture, drawn once.
ZelImage ZelImageBlend_blend(ZelImageBlend blender, ZelImage background, ZelImage foreground, ZelBlendMode blendMode,
                             ZelReal foregroundOpacity, ZelBoolean replaceOpacity);
}

// Test hook: outputs drawn again in part, over an earlier one, since the process started.
uint64_t ZelImageBlend_getRedrawCount();

// The fragment source of a blend mode's shader (a value outside the modes gives the normal mode's).
std::string ZelImageBlend_getFragmentSource(int blendMode);
