#pragma once
// Layers: the 2D view of scene objects (the same handle). A layer is an image on a quad, a shape or
// gradient drawn by a shader on a quad, a text, or a group of layers. Scene units: the viewport spans -1
// to 1 horizontally; layer rotations are in degrees.

#include <stdint.h>

#include "type/ZelAnchor.h"
#include "type/ZelColor.h"
#include "type/ZelImage.h"
#include "type/ZelPoint2d.h"
#include "type/ZelRectangle.h"
#include "type/ZelSceneObject.h"
#include "type/ZelText.h"
#include "type/ZelTransform2d.h"
#include "type/list/ZelList_ZelColor.h"

typedef ZelSceneObject ZelLayer;
typedef const struct ZelList_ZelLayer_struct *ZelList_ZelLayer;

extern "C" {

extern const char *ZelLayer__moduleDetails;

// Makers: new layers (count zero). Image makers give NULL for a NULL image.
ZelLayer ZelLayer_makeEmpty(void);
ZelLayer ZelLayer_make(ZelText name, ZelImage image, ZelPoint2d center, double rotation, double width, double alpha);
// The 2D transform's rotation is in radians.
ZelLayer ZelLayer_makeWithTransform(ZelText name, ZelImage image, double alpha, ZelTransform2d transform);
ZelLayer ZelLayer_makeRealSize(ZelText name, ZelImage image, ZelPoint2d center, double alpha,
                               bool preservePhysicalSize);
ZelLayer ZelLayer_makeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, double rotation, double width,
                                 double alpha, ZelColor shadowColor, double shadowBlur, double shadowAngle,
                                 double shadowDistance);
ZelLayer ZelLayer_makeRealSizeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, double alpha,
                                         bool preservePhysicalSize, ZelColor shadowColor, double shadowBlur,
                                         double shadowAngle, double shadowDistance);
ZelLayer ZelLayer_makeWithShadowInternal(ZelText name, ZelImage image, ZelPoint2d center, double rotation,
                                         double width, double alpha, bool isRealSize, bool preservePhysicalSize,
                                         ZelColor shadowColor, double shadowBlur, double shadowAngle,
                                         double shadowDistance);
ZelLayer ZelLayer_makeColor(ZelText name, ZelColor color, ZelPoint2d center, double rotation, double width,
                            double height);
ZelLayer ZelLayer_makeOval(ZelText name, ZelColor color, ZelPoint2d center, double rotation, double width,
                           double height, double sharpness);
ZelLayer ZelLayer_makeCheckmark(ZelText name, ZelColor fillColor, ZelColor outlineColor, float outlineThickness,
                                ZelPoint2d center, double rotation, double width, double height);
ZelLayer ZelLayer_makeRoundedRectangle(ZelText name, ZelColor color, ZelPoint2d center, double rotation,
                                       double width, double height, double sharpness, double roundness);
ZelLayer ZelLayer_makeLinearGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d start, ZelPoint2d end,
                                     ZelPoint2d center, double rotation, double width, double height,
                                     double noiseAmount);
ZelLayer ZelLayer_makeRadialGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d gradientCenter,
                                     double radius, ZelPoint2d center, double rotation, double width, double height,
                                     double noiseAmount);
// A group whose children are the list's layers (NULL members included), in order.
ZelLayer ZelLayer_makeGroup(ZelList_ZelLayer layers, ZelTransform2d transform);
ZelLayer ZelLayer_makeGroup2(ZelLayer a, ZelLayer b, ZelTransform2d transform);
ZelLayer ZelLayer_makeGroup3(ZelLayer a, ZelLayer b, ZelLayer c, ZelTransform2d transform);

uint64_t ZelLayer_getId(ZelLayer layer);
void ZelLayer_setId(ZelLayer layer, uint64_t id);
// A new list (count zero) of the layer's children, or NULL when it has none.
ZelList_ZelLayer ZelLayer_getChildLayers(ZelLayer layer);
bool ZelLayer_isPopulated(ZelLayer layer);
// The layer itself for center-center; else a new group that places the layer's anchor point where its
// centre was.
ZelLayer ZelLayer_setAnchor(ZelLayer layer, ZelAnchor anchor, int64_t viewportWidth, int64_t viewportHeight,
                            float backingScaleFactor);
// In scene units; a NaN centre and size 0 when nothing in the tree has an extent.
ZelRectangle ZelLayer_getBoundingRectangle(ZelLayer layer, int64_t viewportWidth, int64_t viewportHeight,
                                           float backingScaleFactor);
ZelRectangle ZelLayer_getBoundingRectangleWithSceneObject(ZelSceneObject object, int64_t viewportWidth,
                                                          int64_t viewportHeight, float backingScaleFactor);

ZelLayer ZelLayer_makeFromJson(struct json_object *js);
// Why the JSON does not read as a layer (malloc'd), or NULL: null, or a scene object's JSON.
char *ZelLayer_getJsonProblem(struct json_object *js);
struct json_object *ZelLayer_getJson(ZelLayer layer);
ZelLayer ZelLayer_makeFromString(const char *text);
char *ZelLayer_getString(ZelLayer layer);
char *ZelLayer_getSummary(ZelLayer layer);
void ZelLayer_retain(ZelLayer layer);
void ZelLayer_release(ZelLayer layer);
}
