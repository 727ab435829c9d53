#pragma once
// The snapshot of what a graphics window shows: its layer tree, its render size and backing scale factor,
// the window and the pointer interactions over it. Its queries place layers on screen: quads, bounding
// rectangles, hit tests, point transforms and interactions per layer.
//
// Render coordinates: x spans -1 to 1, y spans -pixelsHigh / pixelsWide to pixelsHigh / pixelsWide, y up.
// Every function accepts NULL records and layers: queries answer false, getters NULL.

#include <stdbool.h>
#include <stdint.h>

#include "type/ZelFont.h"
#include "type/ZelInteraction.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelRectangle.h"
#include "type/ZelSceneObject.h"
#include "type/ZelText.h"
#include "type/ZelWindowReference.h"

struct json_object;

struct ZelRenderedLayers_struct {
  ZelList_ZelInteraction interactions;
  ZelSceneObject rootSceneObject;
  uint64_t pixelsWide;
  uint64_t pixelsHigh;
  float backingScaleFactor;
  bool hasRenderingDimensions;
  ZelWindowReference window;
  bool hasWindow;
};
typedef struct ZelRenderedLayers_struct *ZelRenderedLayers;

extern "C" {

extern const char *ZelRenderedLayers__moduleDetails;

ZelRenderedLayers ZelRenderedLayers_makeEmpty(void);
ZelRenderedLayers ZelRenderedLayers_make(ZelSceneObject rootSceneObject, unsigned long pixelsWide,
                                         unsigned long pixelsHigh, float backingScaleFactor,
                                         ZelList_ZelInteraction interactions);
ZelRenderedLayers ZelRenderedLayers_makeWithWindow(ZelSceneObject rootSceneObject, unsigned long pixelsWide,
                                                   unsigned long pixelsHigh, float backingScaleFactor,
                                                   ZelWindowReference window, ZelList_ZelInteraction interactions);
void ZelRenderedLayers_free(void *renderedLayers);

void ZelRenderedLayers_setWindow(ZelRenderedLayers renderedLayers, ZelWindowReference window);
bool ZelRenderedLayers_getWindow(ZelRenderedLayers renderedLayers, ZelWindowReference *window);
void ZelRenderedLayers_setInteractions(ZelRenderedLayers renderedLayers, ZelList_ZelInteraction interactions);
ZelList_ZelInteraction ZelRenderedLayers_getInteractions(ZelRenderedLayers renderedLayers);
void ZelRenderedLayers_setRootSceneObject(ZelRenderedLayers renderedLayers, ZelSceneObject rootSceneObject);
ZelSceneObject ZelRenderedLayers_getRootSceneObject(ZelRenderedLayers renderedLayers);
void ZelRenderedLayers_setRenderingDimensions(ZelRenderedLayers renderedLayers, unsigned long pixelsWide,
                                              unsigned long pixelsHigh, float backingScaleFactor);
bool ZelRenderedLayers_getRenderingDimensions(ZelRenderedLayers renderedLayers, unsigned long *pixelsWide,
                                              unsigned long *pixelsHigh, float *backingScaleFactor);
// True when `newer` has a window and `older` has none or another one.
bool ZelRenderedLayers_windowChanged(ZelRenderedLayers older, ZelRenderedLayers newer);
// Takes `from`'s interactions, tree and window, then asks the window for its size (waits for the main thread).
void ZelRenderedLayers_update(ZelRenderedLayers renderedLayers, ZelRenderedLayers from,
                              bool *renderingDimensionsChanged);

bool ZelRenderedLayers_findLayer(ZelRenderedLayers renderedLayers, ZelText name, ZelList_ZelSceneObject ancestors,
                                 ZelSceneObject *layer);
bool ZelRenderedLayers_findLayerId(ZelRenderedLayers renderedLayers, uint64_t id, ZelList_ZelSceneObject ancestors,
                                   ZelSceneObject *layer);
bool ZelRenderedLayers_getLayerCorners(ZelSceneObject layer, ZelPoint3d corners[4]);
ZelPoint3d ZelRenderedLayers_getQuadCenter(const ZelPoint3d corners[4]);
void ZelRenderedLayers_applyTransforms(ZelRenderedLayers renderedLayers, ZelList_ZelSceneObject ancestors,
                                       ZelSceneObject layer, ZelPoint3d *center, ZelPoint3d *corners,
                                       bool includeSelf);
bool ZelRenderedLayers_getTransformedLayer(ZelRenderedLayers renderedLayers, ZelList_ZelSceneObject ancestors,
                                           ZelSceneObject layer, ZelPoint2d *center, ZelPoint2d corners[4],
                                           bool includeChildren);
bool ZelRenderedLayers_getTransformedPoint(ZelRenderedLayers renderedLayers, ZelList_ZelSceneObject ancestors,
                                           ZelSceneObject layer, ZelPoint2d point, ZelPoint2d *transformedPoint);
bool ZelRenderedLayers_getInverseTransformedPoint(ZelRenderedLayers renderedLayers,
                                                  ZelList_ZelSceneObject ancestors, ZelSceneObject layer,
                                                  ZelPoint2d point, ZelPoint2d *transformedPoint);
bool ZelRenderedLayers_getInverseTransformedPointLayer(ZelRenderedLayers renderedLayers, uint64_t layerId,
                                                       ZelPoint2d point, ZelPoint2d *transformedPoint);
bool ZelRenderedLayers_getRect(ZelRenderedLayers renderedLayers, ZelSceneObject layer, ZelRectangle *rect);
ZelPoint2d ZelRenderedLayers_getTextSize(ZelRenderedLayers renderedLayers, ZelText text, ZelFont font,
                                         bool scaleWithScene, bool unused, float verticalScale, float rotation,
                                         float wrapWidth);
bool ZelRenderedLayers_isPointInQuad(const ZelPoint2d corners[4], ZelPoint2d point);
bool ZelRenderedLayers_isPointInLayer(ZelRenderedLayers renderedLayers, ZelText layerName, ZelPoint2d point);
bool ZelRenderedLayers_isPointInLayerId(ZelRenderedLayers renderedLayers, uint64_t layerId, ZelPoint2d point);
void ZelRenderedLayers_getEventsInLayer(ZelRenderedLayers renderedLayers, uint64_t layerId, bool *hovered,
                                        bool *pressed, bool *released, bool *clicked);

// `matrix` is the layer's world matrix.
bool ZelRenderedLayers_getTransformedLayer2(ZelRenderedLayers renderedLayers, const float *matrix,
                                            ZelSceneObject layer, ZelPoint2d *center, ZelPoint2d corners[4]);
bool ZelRenderedLayers_getRectRecursive(ZelRenderedLayers renderedLayers, const float *matrix, ZelSceneObject layer,
                                        ZelRectangle *rect, bool haveRect);
bool ZelRenderedLayers_isPointInLayerRecursive(ZelRenderedLayers renderedLayers, const float *matrix,
                                               ZelSceneObject layer, ZelPoint2d point);
ZelRectangle ZelRenderedLayers_getBoundingBox(const ZelPoint2d points[4]);

ZelRenderedLayers ZelRenderedLayers_makeFromJson(struct json_object *js);
// Why the JSON does not read as rendered layers (malloc'd), or NULL: null, or an object whose members,
// each optional, read as their types (a window pointer must name a live window).
char *ZelRenderedLayers_getJsonProblem(struct json_object *js);
struct json_object *ZelRenderedLayers_getJson(ZelRenderedLayers renderedLayers);
ZelRenderedLayers ZelRenderedLayers_makeFromString(const char *text);
char *ZelRenderedLayers_getString(ZelRenderedLayers renderedLayers);
char *ZelRenderedLayers_getSummary(ZelRenderedLayers renderedLayers);
void ZelRenderedLayers_retain(ZelRenderedLayers renderedLayers);
void ZelRenderedLayers_release(ZelRenderedLayers renderedLayers);
}
