#pragma once
// Render Layers to Image: a list of layers rendered into a new image of a pixel size, colour depth and
// multisampling. The instance holds its scene renderer.

#include "type/ZelImage.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelInteger.h"
#include "type/ZelLayer.h"
#include "type/ZelMultisample.h"
#include "type/list/ZelList_ZelLayer.h"

extern "C" {
extern const char *zel_layer_render_image2__moduleDetails;
void *zel_layer_render_image2__nodeInstanceInit(void);
void zel_layer_render_image2__nodeInstanceEvent(void **instance, ZelList_ZelLayer layers, ZelInteger width,
                                                ZelInteger height, ZelImageColorDepth colorDepth,
                                                ZelMultisample multisampling, ZelImage *image);
void zel_layer_render_image2__nodeInstanceFini(void **instance);
}
