#pragma once
// Resize Image: brings an image to a pixel size by a sizing mode.

#include "type/ZelImage.h"
#include "type/ZelInteger.h"
#include "type/ZelSizingMode.h"

extern "C" {
extern const char *zel_image_resize__moduleDetails;
void *zel_image_resize__nodeInstanceInit(void);
void zel_image_resize__nodeInstanceEvent(void **instance, ZelImage image, ZelSizingMode sizingMode, ZelInteger width,
                                         ZelInteger height, ZelImage *resizedImage);
void zel_image_resize__nodeInstanceFini(void **instance);
}
