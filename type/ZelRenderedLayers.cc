#include "type/ZelRenderedLayers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "library/ZelImageText.h"
#include "library/ZelSceneText.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelMesh.h"
#include "type/ZelReal.h"
#include "type/ZelRealClamp.h"
#include "type/ZelShader.h"
#include "type/ZelTransform.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelInteraction.h"
#include "type/list/ZelList_ZelSceneObject.h"

const char *ZelRenderedLayers__moduleDetails =
    "{\n"
    "  \"title\" : \"Window State\",\n"
    "  \"description\" : \"A set of layers, transformed to their final positions for rendering\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelInteraction\", \"ZelImageText\", \"ZelRectangle\", \"ZelSceneObject\", "
    "\"ZelSceneText\", \"ZelWindowReference\", \"ZelList_ZelInteraction\", \"ZelList_ZelSceneObject\" ]\n"
    "}";

namespace {

using Matrix = float[16];

ZelPoint3d transformed(const float *m, ZelPoint3d p) {
  return ZelPoint3d{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                    m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

void matrixOf(ZelSceneObject object, float *out) { ZelTransform_getMatrix(ZelSceneObject_getTransform(object), out); }

bool isTextLayer(ZelSceneObject layer) {
  return layer->type == ZelSceneObjectSubType_Text && layer->text;
}

// The render's y extent, or NaN when the render has no width.
float halfHeight(ZelRenderedLayers rl) {
  if (rl->pixelsWide == 0) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(static_cast<double>(rl->pixelsHigh) / static_cast<double>(rl->pixelsWide));
}

double referenceWidth(ZelRenderedLayers rl, bool scaleWithScene) {
  return scaleWithScene ? static_cast<double>(ZelGraphicsWindowDefaultWidth) * rl->backingScaleFactor
                        : static_cast<double>(rl->pixelsWide);
}

// An ancestors list held for the length of one query.
struct Ancestors {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  Ancestors() { ZelRetain(list); }
  ~Ancestors() { ZelRelease(list); }
  Ancestors(const Ancestors &) = delete;
  Ancestors &operator=(const Ancestors &) = delete;
};

// The world matrix of a layer below `ancestors`: its own transform first, then its parent's, up to the root.
void worldMatrix(ZelList_ZelSceneObject ancestors, ZelSceneObject layer, float *out) {
  matrixOf(layer, out);
  for (unsigned long i = ZelListGetCount_ZelSceneObject(ancestors); i > 0; --i) {
    Matrix a, combined;
    matrixOf(ZelListGetValue_ZelSceneObject(ancestors, i), a);
    ZelTransform_multiplyMatrices4x4(out, a, combined);
    ZelTransform_copyMatrix4x4(combined, out);
  }
}

bool isInLayerFound(ZelRenderedLayers rl, ZelList_ZelSceneObject ancestors, ZelSceneObject layer, ZelPoint2d p) {
  Matrix m;
  ZelTransform_getMatrix(ZelTransform_makeIdentity(), m);
  unsigned long count = ZelListGetCount_ZelSceneObject(ancestors);
  for (unsigned long i = 1; i <= count; ++i) {  // lists count from 1
    Matrix a, combined;
    matrixOf(ZelListGetValue_ZelSceneObject(ancestors, i), a);
    ZelTransform_multiplyMatrices4x4(a, m, combined);
    ZelTransform_copyMatrix4x4(combined, m);
  }
  return ZelRenderedLayers_isPointInLayerRecursive(rl, m, layer, p);
}

bool isInRender(ZelRenderedLayers rl, ZelPoint2d p) {
  if (!(p.x >= -1 && p.x <= 1)) return false;
  float a = halfHeight(rl);
  return p.y >= -a && p.y <= a;  // false for NaN, so a render without width contains nothing
}

}  // namespace

extern "C" void ZelRenderedLayers_free(void *renderedLayers) {
  auto *rl = static_cast<ZelRenderedLayers>(renderedLayers);
  ZelRelease(rl->rootSceneObject);
  ZelRelease(rl->interactions);
  if (rl->window) ZelWindowReference_release(rl->window);
  free(rl);
}

extern "C" ZelRenderedLayers ZelRenderedLayers_makeEmpty(void) {
  auto *rl = static_cast<ZelRenderedLayers>(calloc(1, sizeof(ZelRenderedLayers_struct)));
  ZelRegister(rl, ZelRenderedLayers_free);
  rl->backingScaleFactor = 1.0f;
  return rl;
}

extern "C" ZelRenderedLayers ZelRenderedLayers_make(ZelSceneObject rootSceneObject, unsigned long pixelsWide,
                                                    unsigned long pixelsHigh, float backingScaleFactor,
                                                    ZelList_ZelInteraction interactions) {
  ZelRenderedLayers rl = ZelRenderedLayers_makeEmpty();
  rl->rootSceneObject = rootSceneObject;
  ZelRetain(rootSceneObject);
  ZelRenderedLayers_setRenderingDimensions(rl, pixelsWide, pixelsHigh, backingScaleFactor);
  rl->interactions = interactions;
  ZelRetain(interactions);
  return rl;
}

extern "C" ZelRenderedLayers ZelRenderedLayers_makeWithWindow(ZelSceneObject rootSceneObject,
                                                              unsigned long pixelsWide, unsigned long pixelsHigh,
                                                              float backingScaleFactor, ZelWindowReference window,
                                                              ZelList_ZelInteraction interactions) {
  ZelRenderedLayers rl = ZelRenderedLayers_make(rootSceneObject, pixelsWide, pixelsHigh, backingScaleFactor,
                                                interactions);
  ZelRenderedLayers_setWindow(rl, window);
  return rl;
}

extern "C" void ZelRenderedLayers_setWindow(ZelRenderedLayers rl, ZelWindowReference window) {
  if (!rl) return;
  if (window) ZelWindowReference_retain(window);  // before the release: the same window may come again
  if (rl->window) ZelWindowReference_release(rl->window);
  rl->window = window;
  rl->hasWindow = true;
}

extern "C" bool ZelRenderedLayers_getWindow(ZelRenderedLayers rl, ZelWindowReference *window) {
  if (!rl || !rl->hasWindow) return false;
  if (window) *window = rl->window;
  return true;
}

extern "C" void ZelRenderedLayers_setInteractions(ZelRenderedLayers rl, ZelList_ZelInteraction interactions) {
  if (!rl) return;
  ZelRetain(interactions);
  ZelRelease(rl->interactions);
  rl->interactions = interactions;
}

extern "C" ZelList_ZelInteraction ZelRenderedLayers_getInteractions(ZelRenderedLayers rl) {
  return rl ? rl->interactions : nullptr;
}

extern "C" void ZelRenderedLayers_setRootSceneObject(ZelRenderedLayers rl, ZelSceneObject rootSceneObject) {
  if (!rl) return;
  ZelRetain(rootSceneObject);
  ZelRelease(rl->rootSceneObject);
  rl->rootSceneObject = rootSceneObject;
}

extern "C" ZelSceneObject ZelRenderedLayers_getRootSceneObject(ZelRenderedLayers rl) {
  return rl ? rl->rootSceneObject : nullptr;
}

extern "C" void ZelRenderedLayers_setRenderingDimensions(ZelRenderedLayers rl, unsigned long pixelsWide,
                                                         unsigned long pixelsHigh, float backingScaleFactor) {
  if (!rl) return;
  rl->pixelsWide = pixelsWide;
  rl->pixelsHigh = pixelsHigh;
  rl->backingScaleFactor = backingScaleFactor;
  rl->hasRenderingDimensions = true;
}

extern "C" bool ZelRenderedLayers_getRenderingDimensions(ZelRenderedLayers rl, unsigned long *pixelsWide,
                                                         unsigned long *pixelsHigh, float *backingScaleFactor) {
  if (!rl || !rl->hasRenderingDimensions) return false;
  if (pixelsWide) *pixelsWide = rl->pixelsWide;
  if (pixelsHigh) *pixelsHigh = rl->pixelsHigh;
  if (backingScaleFactor) *backingScaleFactor = rl->backingScaleFactor;
  return true;
}

extern "C" bool ZelRenderedLayers_windowChanged(ZelRenderedLayers older, ZelRenderedLayers newer) {
  if (!newer || !newer->hasWindow) return false;
  if (!older || !older->hasWindow) return true;
  return older->window != newer->window;
}

extern "C" void ZelRenderedLayers_update(ZelRenderedLayers rl, ZelRenderedLayers from,
                                         bool *renderingDimensionsChanged) {
  bool changed = false;
  if (rl) {
    ZelRenderedLayers_setInteractions(rl, from ? from->interactions : nullptr);
    if (from && from->rootSceneObject) ZelRenderedLayers_setRootSceneObject(rl, from->rootSceneObject);
    if (from && from->hasWindow) ZelRenderedLayers_setWindow(rl, from->window);
    if (rl->hasWindow) {
      int64_t width = 0, height = 0;
      float scale = 0;
      ZelWindowReference_getContentSize(rl->window, &width, &height, &scale);
      unsigned long w = width > 0 ? static_cast<unsigned long>(width) : 0;
      unsigned long h = height > 0 ? static_cast<unsigned long>(height) : 0;
      if (!rl->hasRenderingDimensions || rl->pixelsWide != w || rl->pixelsHigh != h ||
          rl->backingScaleFactor != scale)
        changed = true;
      ZelRenderedLayers_setRenderingDimensions(rl, w, h, scale);
    }
  }
  if (renderingDimensionsChanged) *renderingDimensionsChanged = changed;
}

extern "C" bool ZelRenderedLayers_findLayer(ZelRenderedLayers rl, ZelText name, ZelList_ZelSceneObject ancestors,
                                            ZelSceneObject *layer) {
  if (!rl || !rl->rootSceneObject) return false;
  return ZelSceneObject_find(rl->rootSceneObject, name, ancestors, layer);
}

extern "C" bool ZelRenderedLayers_findLayerId(ZelRenderedLayers rl, uint64_t id, ZelList_ZelSceneObject ancestors,
                                              ZelSceneObject *layer) {
  if (!rl || !rl->rootSceneObject) return false;
  return ZelSceneObject_findById(rl->rootSceneObject, id, ancestors, layer);
}

extern "C" bool ZelRenderedLayers_getLayerCorners(ZelSceneObject layer, ZelPoint3d corners[4]) {
  ZelMesh mesh = layer ? layer->mesh : nullptr;
  if (!mesh) return false;
  unsigned int count = 0;
  float *positions = nullptr;
  ZelMesh_getCPUBuffers(mesh, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (count < 4 || !positions) return false;
  for (int i = 0; i < 4; ++i) corners[i] = ZelPoint3d{positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
  return true;
}

extern "C" ZelPoint3d ZelRenderedLayers_getQuadCenter(const ZelPoint3d corners[4]) {
  // z is a quarter of the first corner's z, not the mean; layer quads lie at z = 0, where both agree.
  return ZelPoint3d{(corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4,
                    (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4, corners[0].z / 4};
}

extern "C" void ZelRenderedLayers_applyTransforms(ZelRenderedLayers, ZelList_ZelSceneObject ancestors,
                                                  ZelSceneObject layer, ZelPoint3d *center, ZelPoint3d *corners,
                                                  bool includeSelf) {
  if (!layer || !center) return;
  const bool centerOnly = layer->isRealSize || (isTextLayer(layer) && !layer->textScaleWithScene);
  ZelPoint3d *moved = centerOnly ? nullptr : corners;
  auto apply = [&](ZelSceneObject object) {
    Matrix m;
    matrixOf(object, m);
    *center = transformed(m, *center);
    if (moved)
      for (int i = 0; i < 4; ++i) moved[i] = transformed(m, moved[i]);
  };
  if (includeSelf) apply(layer);
  for (unsigned long i = ZelListGetCount_ZelSceneObject(ancestors); i > 0; --i)
    apply(ZelListGetValue_ZelSceneObject(ancestors, i));
}

extern "C" bool ZelRenderedLayers_getTransformedLayer(ZelRenderedLayers rl, ZelList_ZelSceneObject ancestors,
                                                      ZelSceneObject layer, ZelPoint2d *center,
                                                      ZelPoint2d corners[4], bool includeChildren) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (corners)
    for (int i = 0; i < 4; ++i) corners[i] = ZelPoint2d{nan, nan};
  if (!layer) return false;
  ZelPoint3d c[4];
  if (includeChildren) {
    ZelRectangle r;
    if (!ZelRenderedLayers_getRect(rl, layer, &r)) return false;
    float hw = r.size.x / 2, hh = r.size.y / 2;
    c[0] = {r.center.x - hw, r.center.y - hh, 0};
    c[1] = {r.center.x + hw, r.center.y - hh, 0};
    c[2] = {r.center.x - hw, r.center.y + hh, 0};
    c[3] = {r.center.x + hw, r.center.y + hh, 0};
  } else if (!ZelRenderedLayers_getLayerCorners(layer, c))
    return false;
  if (!isTextLayer(layer) && !includeChildren && layer->shader)
    for (auto &p : c) p.x *= layer->shader->objectScale, p.y *= layer->shader->objectScale;
  ZelPoint3d mid = ZelRenderedLayers_getQuadCenter(c);
  // The rectangle already holds the layer's own transform.
  ZelRenderedLayers_applyTransforms(rl, ancestors, layer, &mid, c, !includeChildren);
  if (corners)
    for (int i = 0; i < 4; ++i) corners[i] = ZelPoint2d{c[i].x, c[i].y};
  if (center) *center = ZelPoint2d{mid.x, mid.y};
  return true;
}

extern "C" bool ZelRenderedLayers_getTransformedPoint(ZelRenderedLayers rl, ZelList_ZelSceneObject ancestors,
                                                      ZelSceneObject layer, ZelPoint2d point,
                                                      ZelPoint2d *transformedPoint) {
  if (!layer || !layer->shader) return false;
  float s = layer->shader->objectScale;
  ZelPoint3d p{point.x * s, point.y * s, 0};
  ZelRenderedLayers_applyTransforms(rl, ancestors, layer, &p, nullptr, true);
  if (transformedPoint) *transformedPoint = ZelPoint2d{p.x, p.y};
  return true;
}

extern "C" bool ZelRenderedLayers_getInverseTransformedPoint(ZelRenderedLayers, ZelList_ZelSceneObject ancestors,
                                                             ZelSceneObject layer, ZelPoint2d point,
                                                             ZelPoint2d *transformedPoint) {
  if (!layer) return false;
  // The inverse of the forward order: the layer's own matrix, then its parent's, up to the root.
  Matrix world, inverse;
  worldMatrix(ancestors, layer, world);
  ZelTransform_invertMatrix4x4(world, inverse);
  ZelPoint3d p = transformed(inverse, ZelPoint3d{point.x, point.y, 0});
  if (layer->shader) p.x /= layer->shader->objectScale, p.y /= layer->shader->objectScale;
  if (transformedPoint) *transformedPoint = ZelPoint2d{p.x, p.y};
  return true;
}

extern "C" bool ZelRenderedLayers_getInverseTransformedPointLayer(ZelRenderedLayers rl, uint64_t layerId,
                                                                  ZelPoint2d point, ZelPoint2d *transformedPoint) {
  Ancestors ancestors;
  ZelSceneObject found = nullptr;
  if (!ZelRenderedLayers_findLayerId(rl, layerId, ancestors.list, &found)) return false;
  // An identity object in the layer's place lands the point in the space of the layer's parent.
  ZelSceneObject stand = ZelSceneObject_makeEmpty();
  ZelRetain(stand);
  bool ok = ZelRenderedLayers_getInverseTransformedPoint(rl, ancestors.list, stand, point, transformedPoint);
  ZelRelease(stand);
  return ok;
}

extern "C" bool ZelRenderedLayers_getTransformedLayer2(ZelRenderedLayers rl, const float *m, ZelSceneObject layer,
                                                       ZelPoint2d *center, ZelPoint2d corners[4]) {
  if (!rl || !m || !layer) return false;
  ZelPoint3d c[4];
  if (!ZelRenderedLayers_getLayerCorners(layer, c)) return false;
  const bool isText = isTextLayer(layer);
  if (!layer->shader && !isText) return false;
  if (!isText)
    for (auto &p : c) p.x *= layer->shader->objectScale, p.y *= layer->shader->objectScale;

  ZelPoint2d mid;
  if (!layer->isRealSize && !isText) {
    for (auto &p : c) p = transformed(m, p);
    mid = ZelPoint2d{m[12], m[13]};
  } else {
    mid = ZelPoint2d{m[12], m[13]};
    double X, Y;
    if (isText) {
      float sx = 1, verticalScale = 1, rotation = 0;
      const bool scales = layer->textScaleWithScene;
      if (scales) {
        ZelTransform t = ZelTransform_makeFromMatrix4x4(m);
        sx = t.scale.x;
        verticalScale = t.scale.y / t.scale.x;
        rotation = ZelTransform_getEuler(t).z;
      }
      ZelPoint2d size = ZelRenderedLayers_getTextSize(rl, layer->text, layer->textFont, scales, false, verticalScale,
                                                      rotation, layer->textWrapWidth);
      double reference = referenceWidth(rl, scales);
      ZelPoint2d offset = ZelSceneText_getAnchorOffset(layer, zel::real::truncated<int32_t>(reference),
                                                       zel::real::truncated<int32_t>(rl->backingScaleFactor), verticalScale,
                                                       rotation);
      mid.x += offset.x;
      mid.y += offset.y;
      // The drawn text grows with sx in both directions; the size already carries the vertical scale sy / sx.
      X = sx * size.x;
      Y = sx * size.y;
    } else {
      ZelImage image = ZelShader_getUniform_ZelImage(layer->shader, "texture");
      // No image, or one without area, has no quad to hit.
      if (!image || image->pixelsWide == 0 || image->pixelsHigh == 0 || rl->pixelsWide == 0) return false;
      X = 2.0 * static_cast<double>(image->pixelsWide) / static_cast<double>(rl->pixelsWide);
      double f = layer->preservePhysicalSize && image->scaleFactor > 0
                     ? static_cast<double>(rl->backingScaleFactor) / image->scaleFactor
                     : 1.0;
      Y = static_cast<double>(image->pixelsHigh) * X / static_cast<double>(image->pixelsWide) * f;
      X *= f;
    }
    for (auto &p : c) {
      p.x = static_cast<float>(X * p.x + mid.x);
      p.y = static_cast<float>(Y * p.y + mid.y);
    }
  }
  if (corners)
    for (int i = 0; i < 4; ++i) corners[i] = ZelPoint2d{c[i].x, c[i].y};
  if (center) *center = mid;
  return true;
}

extern "C" ZelRectangle ZelRenderedLayers_getBoundingBox(const ZelPoint2d points[4]) {
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(points[i].x) || std::isnan(points[i].y)) {
      const float nan = std::numeric_limits<float>::quiet_NaN();
      return ZelRectangle{{nan, nan}, {nan, nan}};
    }
    minX = std::fmin(minX, points[i].x), maxX = std::fmax(maxX, points[i].x);
    minY = std::fmin(minY, points[i].y), maxY = std::fmax(maxY, points[i].y);
  }
  return ZelRectangle{{minX + (maxX - minX) * 0.5f, minY + (maxY - minY) * 0.5f}, {maxX - minX, maxY - minY}};
}

extern "C" bool ZelRenderedLayers_getRectRecursive(ZelRenderedLayers rl, const float *matrix, ZelSceneObject layer,
                                                   ZelRectangle *rect, bool have) {
  if (!layer || !rect) return have;
  Matrix own, m;
  matrixOf(layer, own);
  ZelTransform_multiplyMatrices4x4(own, matrix, m);
  ZelPoint2d corners[4];
  if (ZelRenderedLayers_getTransformedLayer2(rl, m, layer, nullptr, corners)) {
    ZelRectangle box = ZelRenderedLayers_getBoundingBox(corners);
    *rect = have ? ZelRectangle_union(*rect, box) : box;
    have = true;
  }
  if (layer->type == ZelSceneObjectSubType_Group)
    ZelListForeach_ZelSceneObject(layer->childObjects, [&](ZelSceneObject child) {
      have = ZelRenderedLayers_getRectRecursive(rl, m, child, rect, have);
      return true;
    });
  return have;
}

extern "C" bool ZelRenderedLayers_getRect(ZelRenderedLayers rl, ZelSceneObject layer, ZelRectangle *rect) {
  Matrix identity;
  ZelTransform_getMatrix(ZelTransform_makeIdentity(), identity);
  return ZelRenderedLayers_getRectRecursive(rl, identity, layer, rect, false);
}

extern "C" ZelPoint2d ZelRenderedLayers_getTextSize(ZelRenderedLayers rl, ZelText text, ZelFont font,
                                                    bool scaleWithScene, bool, float verticalScale, float rotation,
                                                    float wrapWidth) {
  if (!rl || !text) return ZelPoint2d{0, 0};
  if (!scaleWithScene && (rl->pixelsWide == 0 || rl->pixelsHigh == 0)) return ZelPoint2d{0, 0};
  ZelRectangle r = ZelImage_getTextRectangle(text, font, rl->backingScaleFactor, verticalScale, rotation, wrapWidth);
  double reference = referenceWidth(rl, scaleWithScene);
  if (!(r.size.x > 0) || !(reference > 0)) return ZelPoint2d{0, 0};
  double width = r.size.x / reference * 2;
  double height = r.size.y / r.size.x * width;
  return ZelPoint2d{static_cast<float>(width), static_cast<float>(height)};
}

namespace {
bool isPointInTriangle(ZelPoint2d a, ZelPoint2d b, ZelPoint2d c, ZelPoint2d p) {
  float d = b.x * c.y + (b.y - c.y) * a.x + (c.x - b.x) * a.y - b.y * c.x;
  double inverse = 1.0 / static_cast<double>(d);
  double s = (a.y * c.x - a.x * c.y + (c.y - a.y) * p.x + (a.x - c.x) * p.y) * inverse;
  double t = (a.x * b.y - a.y * b.x + (a.y - b.y) * p.x + (b.x - a.x) * p.y) * inverse;
  return s >= 0 && t >= 0 && s + t <= 1;
}
}  // namespace

extern "C" bool ZelRenderedLayers_isPointInQuad(const ZelPoint2d c[4], ZelPoint2d p) {
  return isPointInTriangle(c[0], c[1], c[2], p) || isPointInTriangle(c[1], c[2], c[3], p);
}

extern "C" bool ZelRenderedLayers_isPointInLayerRecursive(ZelRenderedLayers rl, const float *matrix,
                                                          ZelSceneObject layer, ZelPoint2d p) {
  if (!layer) return false;
  Matrix own, m;
  matrixOf(layer, own);
  ZelTransform_multiplyMatrices4x4(own, matrix, m);
  ZelPoint2d corners[4];
  if (ZelRenderedLayers_getTransformedLayer2(rl, m, layer, nullptr, corners) &&
      ZelRenderedLayers_isPointInQuad(corners, p))
    return true;
  bool inside = false;
  if (layer->type == ZelSceneObjectSubType_Group)
    ZelListForeach_ZelSceneObject(layer->childObjects, [&](ZelSceneObject child) {
      inside = ZelRenderedLayers_isPointInLayerRecursive(rl, m, child, p);
      return !inside;
    });
  return inside;
}

extern "C" bool ZelRenderedLayers_isPointInLayer(ZelRenderedLayers rl, ZelText layerName, ZelPoint2d point) {
  if (!rl || !isInRender(rl, point)) return false;
  Ancestors ancestors;
  ZelSceneObject found = nullptr;
  if (!ZelRenderedLayers_findLayer(rl, layerName, ancestors.list, &found)) return false;
  return isInLayerFound(rl, ancestors.list, found, point);
}

extern "C" bool ZelRenderedLayers_isPointInLayerId(ZelRenderedLayers rl, uint64_t layerId, ZelPoint2d point) {
  if (!rl || !isInRender(rl, point)) return false;
  Ancestors ancestors;
  ZelSceneObject found = nullptr;
  if (!ZelRenderedLayers_findLayerId(rl, layerId, ancestors.list, &found)) return false;
  return isInLayerFound(rl, ancestors.list, found, point);
}

extern "C" void ZelRenderedLayers_getEventsInLayer(ZelRenderedLayers rl, uint64_t layerId, bool *hovered,
                                                   bool *pressed, bool *released, bool *clicked) {
  bool h = false, p = false, r = false, c = false;
  // The layer is found once for all the interactions.
  Ancestors ancestors;
  ZelSceneObject found = nullptr;
  if (rl && rl->interactions && ZelRenderedLayers_findLayerId(rl, layerId, ancestors.list, &found))
    ZelListForeach_ZelInteraction(rl->interactions, [&](ZelInteraction interaction) {
      if (isInRender(rl, interaction.position) && isInLayerFound(rl, ancestors.list, found, interaction.position)) {
        h = true;
        if (interaction.isPressed) p = true;
        if (interaction.type == ZelInteractionType_Release) r = true;
        if (interaction.type == ZelInteractionType_Click) c = true;
      }
      return true;
    });
  if (hovered) *hovered = h;
  if (pressed) *pressed = p;
  if (released) *released = r;
  if (clicked) *clicked = c;
}

extern "C" struct json_object *ZelRenderedLayers_getJson(ZelRenderedLayers rl) {
  if (!rl) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "rootSceneObject", ZelSceneObject_getJson(rl->rootSceneObject));
  json_object_object_add(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(rl->pixelsWide)));
  json_object_object_add(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(rl->pixelsHigh)));
  if (rl->hasWindow) json_object_object_add(js, "window", ZelWindowReference_getJson(rl->window));
  json_object_object_add(js, "backingScaleFactor", ZelReal_getJson(rl->backingScaleFactor));
  json_object_object_add(js, "interactions", ZelList_ZelInteraction_getJson(rl->interactions));
  return js;
}

extern "C" ZelRenderedLayers ZelRenderedLayers_makeFromJson(struct json_object *js) {
  json_object *o = nullptr;
  ZelSceneObject root = json_object_object_get_ex(js, "rootSceneObject", &o) ? ZelSceneObject_makeFromJson(o) : nullptr;
  unsigned long wide = 0, high = 0;
  if (json_object_object_get_ex(js, "pixelsWide", &o)) wide = static_cast<unsigned long>(json_object_get_int64(o));
  if (json_object_object_get_ex(js, "pixelsHigh", &o)) high = static_cast<unsigned long>(json_object_get_int64(o));
  float scale = json_object_object_get_ex(js, "backingScaleFactor", &o) ? static_cast<float>(ZelReal_makeFromJson(o))
                                                                        : 1.0f;
  ZelList_ZelInteraction interactions =
      json_object_object_get_ex(js, "interactions", &o) ? ZelList_ZelInteraction_makeFromJson(o) : nullptr;
  ZelRenderedLayers rl = ZelRenderedLayers_make(root, wide, high, scale, interactions);
  if (json_object_object_get_ex(js, "window", &o)) ZelRenderedLayers_setWindow(rl, ZelWindowReference_makeFromJson(o));
  return rl;
}

extern "C" char *ZelRenderedLayers_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("rendered layers are an object, not ") + zelJsonKindName(js));
  std::string why = zelJsonMemberProblem(js, "rootSceneObject", ZelSceneObject_getJsonProblem);
  for (const char *size : {"pixelsWide", "pixelsHigh"}) {
    json_object *o = nullptr;
    if (why.empty() && json_object_object_get_ex(js, size, &o) &&
        (!json_object_is_type(o, json_type_int) || json_object_get_int64(o) < 0))
      why = std::string("\"") + size + "\" is not a size";
  }
  if (why.empty()) why = zelJsonMemberProblem(js, "backingScaleFactor", ZelReal_getJsonProblem);
  json_object *o = nullptr;
  if (why.empty() && json_object_object_get_ex(js, "interactions", &o) && o) {
    if (!json_object_is_type(o, json_type_array))
      why = "\"interactions\" is not a list";
    else if (std::string item = zelJsonListProblem(o, ZelInteraction_getJsonProblem); !item.empty())
      why = "\"interactions\": " + item;
  }
  if (why.empty()) why = zelJsonMemberProblem(js, "window", ZelWindowReference_getJsonProblem);
  return zelJsonProblemTake(why);
}

extern "C" ZelRenderedLayers ZelRenderedLayers_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelRenderedLayers_makeFromJson);
}

extern "C" char *ZelRenderedLayers_getString(ZelRenderedLayers rl) {
  return zelGetString(rl, ZelRenderedLayers_getJson);
}

extern "C" char *ZelRenderedLayers_getSummary(ZelRenderedLayers rl) {
  if (!rl) return strdup("No rendered layers");
  char *window = ZelWindowReference_getSummary(rl->window);
  char *tree = ZelSceneObject_getSummary(rl->rootSceneObject);
  char *summary = ZelText_format("%lux%lu<br>%s<br>%s", static_cast<unsigned long>(rl->pixelsWide),
                                 static_cast<unsigned long>(rl->pixelsHigh), window, tree);
  free(window);
  free(tree);
  return summary;
}

extern "C" void ZelRenderedLayers_retain(ZelRenderedLayers rl) { ZelRetain(rl); }
extern "C" void ZelRenderedLayers_release(ZelRenderedLayers rl) { ZelRelease(rl); }
