#pragma once
// Make Text Layer: a text, a font and a placement as a text layer. The instance data is the scene-object
// id every layer of the instance carries.

#include <stdint.h>

#include "type/ZelAnchor.h"
#include "type/ZelFont.h"
#include "type/ZelLayer.h"
#include "type/ZelPoint2d.h"
#include "type/ZelReal.h"
#include "type/ZelText.h"

extern "C" {
extern const char *zel_layer_make_text2__moduleDetails;
uint64_t zel_layer_make_text2__nodeInstanceInit(void);
// Rotation in degrees, wrap width in scene units. The new layer is not retained.
void zel_layer_make_text2__nodeInstanceEvent(void **instance, ZelText text, ZelFont font, ZelAnchor anchor,
                                             ZelPoint2d center, ZelReal rotation, ZelReal wrapWidth,
                                             ZelReal opacity, ZelLayer *layer);
}
