#pragma once
// The text renderer as the text-image cache calls it on a miss.

#include "platform/text/ZelTextLayout.h"
#include "type/ZelFont.h"
#include "type/ZelPoint2d.h"
#include "type/ZelText.h"

// Lays the text out and draws it into a new bitmap of the layout's image size (NULL when there is no
// font or the size cannot be had); the layout's four transformed corners go to `outCorners` (not NULL).
ZelTextBitmap zelImageText_renderBitmap(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
                                        float rotation, float wrapWidth, ZelPoint2d outCorners[4]);
