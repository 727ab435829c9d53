#pragma once
// Texts in a scene: a text scene object on a unit quad whose placement stores the text's anchor, so that
// the anchor point of the text image sits at the object's origin.

#include <stdint.h>

#include "type/ZelAnchor.h"
#include "type/ZelFont.h"
#include "type/ZelPoint2d.h"
#include "type/ZelSceneObject.h"
#include "type/ZelText.h"

extern "C" {

extern const char *ZelSceneText__moduleDetails;

// A new text object (count zero) on the anchored quad; the wrap width is in scene units.
ZelSceneObject ZelSceneText_make(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth,
                                 ZelAnchor anchor);
// The anchor the object's quad was shifted by; center-center without a mesh.
ZelAnchor ZelSceneText_getAnchor(ZelSceneObject text);
// What to add to the object's translation (scene units) so that the anchor point stays in place when the
// text is drawn rotated or vertically scaled; (0, 0) for center-center and for a text without a layout.
ZelPoint2d ZelSceneText_getAnchorOffset(ZelSceneObject text, int32_t viewportWidth, int32_t backingScaleFactor,
                                        float verticalScale, float rotation);
}

namespace zel::scenetext {
// The offset of the table for the layout's four transformed corners, already in scene units.
ZelPoint2d offsetForCorners(ZelAnchor anchor, const ZelPoint2d corners[4]);
}  // namespace zel::scenetext
