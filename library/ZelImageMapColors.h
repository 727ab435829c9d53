#pragma once
// Colour mapping: each pixel's brightness picks a colour from a gradient of the given colours.

#include "type/ZelImage.h"
#include "type/ZelReal.h"
#include "type/list/ZelList_ZelColor.h"

extern "C" {

extern const char *ZelImageMapColors__moduleDetails;

// A new image (count zero) of the image's size and depth, mixed by amount (0..1) towards the mapped
// colours; the image itself when the image is NULL or there are no colours; NULL when the render fails.
ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, ZelReal amount);
}
