#include "node/zel.layer/zel.layer.make.text2.h"

#include <cmath>

#include "library/ZelSceneText.h"

const char *zel_layer_make_text2__moduleDetails =
    "{\n"
    "  \"title\" : \"Make Text Layer\",\n"
    "  \"keywords\" : [ \"font\", \"glyph\", \"line\", \"string\", \"typeface\", \"instructions\" ],\n"
    "  \"version\" : \"2.0.0\",\n"
    "  \"dependencies\" : [ \"ZelSceneText\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"ShowText.zel\", \"ShowTextWithShadow.zel\" ]\n"
    "  }\n"
    "}";

extern "C" uint64_t zel_layer_make_text2__nodeInstanceInit(void) { return ZelSceneObject_getNextId(); }

extern "C" void zel_layer_make_text2__nodeInstanceEvent(void **instance, ZelText text, ZelFont font,
                                                        ZelAnchor anchor, ZelPoint2d center, ZelReal rotation,
                                                        ZelReal wrapWidth, ZelReal opacity, ZelLayer *layer) {
  ZelFont faded = font;  // the font's name is shared, not copied: nothing here keeps it
  faded.color.a = static_cast<float>(static_cast<double>(font.color.a) * opacity);

  ZelLayer textLayer = ZelSceneText_make(text, faded, true, static_cast<float>(wrapWidth), anchor);
  ZelSceneObject_setTransform(
      textLayer, ZelTransform_makeEuler(ZelPoint3d{center.x, center.y, 0},
                                        ZelPoint3d{0, 0, static_cast<float>(rotation * M_PI / 180.)},
                                        ZelPoint3d{1, 1, 1}));
  ZelLayer_setId(textLayer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*instance)));
  *layer = textLayer;
}
