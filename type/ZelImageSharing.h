#pragma once
// Images on one texture: telling that two show the same texels, and making another image on them.

#include "type/ZelImage.h"

extern "C" {

// Whether two images show the same texels without reading them: the same texture, target, format, size and
// scale. An image's texture is never drawn into once made, so while one of them is held, this also means the
// same pixels.
bool ZelImage_sharesTexels(ZelImage a, ZelImage b);
// A new image (count zero) on the same texture as `image`, with its target, format, size and scale; NULL for
// NULL.
ZelImage ZelImage_makeSharingTexels(ZelImage image);
}
