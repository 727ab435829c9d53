#include "type/ZelLayer.h"

#include <cmath>
#include <string>

#include "library/ZelImageBlur.h"
#include "library/ZelImageMapColors.h"
#include "library/ZelImageText.h"
#include "library/ZelSceneText.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelRealClamp.h"
#include "type/ZelShader.h"
#include "type/ZelShaderShapes.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelLayer.h"
#include "type/list/ZelList_ZelSceneObject.h"

const char *ZelLayer__moduleDetails =
    "{\n"
    "  \"title\" : \"Layer\",\n"
    "  \"description\" : \"A 2D Layer: visible (image), or virtual (group).\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelAnchor\", \"ZelColor\", \"ZelImageBlur\", \"ZelImageText\", \"ZelPoint2d\", "
    "\"ZelRectangle\", \"ZelSceneObject\", \"ZelSceneText\", \"ZelTransform2d\", \"ZelWindowReference\", "
    "\"ZelList_ZelColor\", \"ZelList_ZelLayer\", \"ZelList_ZelSceneObject\" ]\n"
    "}";

namespace {
constexpr float kPi = 3.14159265358979f;

ZelPoint3d at(ZelPoint2d p) { return ZelPoint3d{p.x, p.y, 0}; }
ZelPoint3d turn(double degrees) { return ZelPoint3d{0, 0, static_cast<float>(degrees)}; }

ZelLayer named(ZelLayer layer, ZelText name) {
  ZelSceneObject_setName(layer, name);
  return layer;
}

ZelLayer quad(ZelText name, ZelShader shader, ZelPoint2d center, double rotation, double width, double height) {
  return named(ZelSceneObject_makeQuad(shader, at(center), turn(rotation), width, height), name);
}

void setSizeFlags(ZelLayer layer, bool isRealSize, bool preservePhysicalSize) {
  ZelSceneObject_setRealSize(layer, isRealSize);
  ZelSceneObject_setPreservePhysicalSize(layer, preservePhysicalSize);
}

bool isCenterCenter(ZelAnchor anchor) {
  return ZelAnchor_getHorizontal(anchor) == ZelHorizontalAlignment_Center &&
         ZelAnchor_getVertical(anchor) == ZelVerticalAlignment_Center;
}

ZelRectangle noExtent() { return ZelRectangle{{NAN, NAN}, {0, 0}}; }
}  // namespace

extern "C" ZelLayer ZelLayer_makeEmpty(void) { return ZelSceneObject_makeEmpty(); }

extern "C" ZelLayer ZelLayer_make(ZelText name, ZelImage image, ZelPoint2d center, double rotation, double width,
                                  double alpha) {
  return named(ZelSceneObject_makeImage(image, at(center), turn(rotation), width, alpha), name);
}

extern "C" ZelLayer ZelLayer_makeWithTransform(ZelText name, ZelImage image, double alpha, ZelTransform2d t) {
  ZelLayer layer = ZelSceneObject_makeImage(image, at(t.translation), turn(t.rotation * 57.29578f), 2, alpha);
  ZelSceneObject_scale(layer, ZelPoint3d{t.scale.x, t.scale.y, 1});
  return named(layer, name);
}

extern "C" ZelLayer ZelLayer_makeRealSize(ZelText name, ZelImage image, ZelPoint2d center, double alpha,
                                          bool preservePhysicalSize) {
  ZelLayer layer = ZelLayer_make(name, image, center, 0, 0, alpha);
  setSizeFlags(layer, true, preservePhysicalSize);
  return layer;
}

extern "C" ZelLayer ZelLayer_makeWithShadowInternal(ZelText name, ZelImage image, ZelPoint2d center, double rotation,
                                                    double width, double alpha, bool isRealSize,
                                                    bool preservePhysicalSize, ZelColor shadowColor,
                                                    double shadowBlur, double shadowAngle, double shadowDistance) {
  if (!image) return nullptr;

  float matrix[16];
  ZelTransform2d t2 = ZelTransform2d_make(center, static_cast<float>(rotation) * kPi / 180.f,
                                          ZelPoint2d{static_cast<float>(width), static_cast<float>(width)});
  ZelTransform_getMatrix(ZelTransform_makeFrom2d(t2), matrix);

  ZelPoint3d imageCenter = ZelTransform_transformPoint(matrix, ZelPoint3d{0, 0, 0});
  ZelLayer imageLayer =
      ZelLayer_make(name, image, ZelPoint2d{imageCenter.x, imageCenter.y}, rotation, width, alpha);
  setSizeFlags(imageLayer, isRealSize, preservePhysicalSize);

  ZelList_ZelColor colors = ZelListCreate_ZelColor();
  ZelRetain(colors);
  ZelListAppendValue_ZelColor(colors, shadowColor);
  ZelImage recoloured = ZelImage_mapColors(image, colors, 1);
  ZelRetain(recoloured);
  ZelRelease(colors);
  ZelImageBlur blur = ZelImageBlur_make();
  ZelRetain(blur);
  ZelImage blurred = ZelImageBlur_blur(blur, recoloured, nullptr, 0, shadowBlur, 1, true);
  ZelRetain(blurred);  // may be the recoloured image itself (no blur radius)
  ZelRelease(blur);
  ZelRelease(recoloured);

  float a = static_cast<float>(shadowAngle) * kPi / 180.f;
  float d = static_cast<float>(shadowDistance);
  ZelPoint3d offset = ZelTransform_transformPoint(matrix, ZelPoint3d{d * std::cos(a), d * std::sin(a), 0});
  ZelLayer shadowLayer = nullptr;
  if (blurred) {
    double shadowWidth = width * double(blurred->pixelsWide) / double(image->pixelsWide);
    shadowLayer = ZelLayer_make(nullptr, blurred, ZelPoint2d{offset.x, offset.y}, rotation, shadowWidth, alpha);
    setSizeFlags(shadowLayer, isRealSize, preservePhysicalSize);
  }
  ZelRelease(blurred);

  ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
  ZelRetain(layers);
  if (shadowLayer) ZelListAppendValue_ZelLayer(layers, shadowLayer);
  ZelListAppendValue_ZelLayer(layers, imageLayer);
  ZelLayer group = ZelLayer_makeGroup(layers, ZelTransform2d_makeIdentity());
  ZelRelease(layers);
  return group;
}

extern "C" ZelLayer ZelLayer_makeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, double rotation,
                                            double width, double alpha, ZelColor shadowColor, double shadowBlur,
                                            double shadowAngle, double shadowDistance) {
  return ZelLayer_makeWithShadowInternal(name, image, center, rotation, width, alpha, false, false, shadowColor,
                                         shadowBlur, shadowAngle, shadowDistance);
}

extern "C" ZelLayer ZelLayer_makeRealSizeWithShadow(ZelText name, ZelImage image, ZelPoint2d center, double alpha,
                                                    bool preservePhysicalSize, ZelColor shadowColor,
                                                    double shadowBlur, double shadowAngle, double shadowDistance) {
  return ZelLayer_makeWithShadowInternal(name, image, center, 0, 1, alpha, true, preservePhysicalSize, shadowColor,
                                         shadowBlur, shadowAngle, shadowDistance);
}

extern "C" ZelLayer ZelLayer_makeColor(ZelText name, ZelColor color, ZelPoint2d center, double rotation,
                                       double width, double height) {
  return quad(name, ZelShader_makeUnlitColorShader(color), center, rotation, width, height);
}

extern "C" ZelLayer ZelLayer_makeOval(ZelText name, ZelColor color, ZelPoint2d center, double rotation,
                                      double width, double height, double sharpness) {
  return quad(name, ZelShader_makeUnlitCircleShader(color, sharpness), center, rotation, 2 * width, 2 * height);
}

extern "C" ZelLayer ZelLayer_makeCheckmark(ZelText name, ZelColor fillColor, ZelColor outlineColor,
                                           float outlineThickness, ZelPoint2d center, double rotation, double width,
                                           double height) {
  return quad(name, ZelShader_makeUnlitCheckmarkShader(fillColor, outlineColor, outlineThickness), center, rotation,
              width, height);
}

extern "C" ZelLayer ZelLayer_makeRoundedRectangle(ZelText name, ZelColor color, ZelPoint2d center, double rotation,
                                                  double width, double height, double sharpness, double roundness) {
  return quad(name, ZelShader_makeUnlitRoundedRectangleShader(color, sharpness, roundness, width / height), center,
              rotation, 2 * width, 2 * height);
}

extern "C" ZelLayer ZelLayer_makeLinearGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d start,
                                                ZelPoint2d end, ZelPoint2d center, double rotation, double width,
                                                double height, double noiseAmount) {
  ZelShader shader = ZelShader_makeLinearGradientShader();
  ZelShader_setLinearGradientShaderValues(shader, colors, start, end, 1, noiseAmount);
  return quad(name, shader, center, rotation, width, height);
}

extern "C" ZelLayer ZelLayer_makeRadialGradient(ZelText name, ZelList_ZelColor colors, ZelPoint2d gradientCenter,
                                                double radius, ZelPoint2d center, double rotation, double width,
                                                double height, double noiseAmount) {
  ZelShader shader = ZelShader_makeRadialGradientShader();
  ZelShader_setRadialGradientShaderValues(shader, colors, gradientCenter, radius, width, height, noiseAmount);
  return quad(name, shader, center, rotation, width, height);
}

extern "C" ZelLayer ZelLayer_makeGroup(ZelList_ZelLayer layers, ZelTransform2d transform) {
  ZelLayer group = ZelSceneObject_makeGroup(ZelListCreate_ZelSceneObject(), ZelTransform_makeFrom2d(transform));
  ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(group);
  unsigned long count = ZelListGetCount_ZelLayer(layers);
  ZelLayer *data = ZelListGetData_ZelLayer(layers);
  for (unsigned long i = 0; i < count; ++i) ZelListAppendValue_ZelSceneObject(children, data[i]);
  return group;
}

extern "C" ZelLayer ZelLayer_makeGroup2(ZelLayer a, ZelLayer b, ZelTransform2d transform) {
  ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
  ZelRetain(layers);
  ZelListAppendValue_ZelLayer(layers, a);
  ZelListAppendValue_ZelLayer(layers, b);
  ZelLayer group = ZelLayer_makeGroup(layers, transform);
  ZelRelease(layers);
  return group;
}

extern "C" ZelLayer ZelLayer_makeGroup3(ZelLayer a, ZelLayer b, ZelLayer c, ZelTransform2d transform) {
  ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
  ZelRetain(layers);
  ZelListAppendValue_ZelLayer(layers, a);
  ZelListAppendValue_ZelLayer(layers, b);
  ZelListAppendValue_ZelLayer(layers, c);
  ZelLayer group = ZelLayer_makeGroup(layers, transform);
  ZelRelease(layers);
  return group;
}

extern "C" uint64_t ZelLayer_getId(ZelLayer layer) { return ZelSceneObject_getId(layer); }
extern "C" void ZelLayer_setId(ZelLayer layer, uint64_t id) { ZelSceneObject_setId(layer, id); }

extern "C" ZelList_ZelLayer ZelLayer_getChildLayers(ZelLayer layer) {
  ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(layer);
  unsigned long count = ZelListGetCount_ZelSceneObject(children);
  if (!count) return nullptr;
  ZelList_ZelLayer layers = ZelListCreate_ZelLayer();
  ZelSceneObject *data = ZelListGetData_ZelSceneObject(children);
  for (unsigned long i = 0; i < count; ++i) ZelListAppendValue_ZelLayer(layers, data[i]);
  return layers;
}

extern "C" bool ZelLayer_isPopulated(ZelLayer layer) { return ZelSceneObject_isPopulated(layer); }

extern "C" ZelLayer ZelLayer_setAnchor(ZelLayer layer, ZelAnchor anchor, int64_t viewportWidth,
                                       int64_t viewportHeight, float backingScaleFactor) {
  if (!layer || isCenterCenter(anchor)) return layer;

  ZelTransform saved = ZelSceneObject_getTransform(layer);
  ZelSceneObject_setTransform(layer, ZelTransform_makeIdentity());
  ZelRectangle r = ZelLayer_getBoundingRectangle(layer, viewportWidth, viewportHeight, backingScaleFactor);
  ZelPoint2d c = std::isnan(r.center.x) ? ZelPoint2d{0, 0} : r.center;

  float kh = 0, kv = 0;
  switch (ZelAnchor_getHorizontal(anchor)) {
    case ZelHorizontalAlignment_Left: kh = 0.5f; break;
    case ZelHorizontalAlignment_Right: kh = -0.5f; break;
    default: break;
  }
  switch (ZelAnchor_getVertical(anchor)) {
    case ZelVerticalAlignment_Top: kv = -0.5f; break;
    case ZelVerticalAlignment_Bottom: kv = 0.5f; break;
    default: break;
  }
  ZelSceneObject_translate(layer, ZelPoint3d{c.x + kh * r.size.x, c.y + kv * r.size.y, 0});

  ZelTransform groupTransform = saved;
  groupTransform.translation =
      ZelPoint3d{saved.translation.x - c.x, saved.translation.y - c.y, 0};
  ZelLayer group = ZelSceneObject_makeGroup(ZelListCreate_ZelSceneObject(), groupTransform);
  ZelText name = ZelSceneObject_getName(layer);
  ZelSceneObject_setName(group, name);
  // The format gives an empty name " (Child)"; a layer without a name gives its child "(Child)".
  std::string childName = name ? std::string(name) + " (Child)" : std::string("(Child)");
  ZelSceneObject_setName(layer, ZelText_make(childName.c_str()));
  ZelListAppendValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), layer);
  return group;
}

extern "C" ZelRectangle ZelLayer_getBoundingRectangle(ZelLayer layer, int64_t viewportWidth, int64_t viewportHeight,
                                                      float backingScaleFactor) {
  return ZelLayer_getBoundingRectangleWithSceneObject(layer, viewportWidth, viewportHeight, backingScaleFactor);
}

extern "C" ZelRectangle ZelLayer_getBoundingRectangleWithSceneObject(ZelSceneObject so, int64_t w, int64_t h,
                                                                     float b) {
  ZelRectangle rect = noExtent();
  if (!so) return rect;
  float matrix[16];
  ZelTransform_getMatrix(so->transform, matrix);

  if (so->type == ZelSceneObjectSubType_Text) {
    int64_t width = so->textScaleWithScene ? zel::real::truncated<int64_t>(ZelGraphicsWindowDefaultWidth * b) : w;
    if (width > 0) {
      ZelRectangle p = ZelImage_getTextRectangle(so->text, so->textFont, b, 1, 0, so->textWrapWidth);
      ZelRectangle r{{0, 0}, {p.size.x * 2 / width, p.size.y * 2 / width}};
      if (so->mesh) {
        ZelPoint2d offset = ZelAnchor_getOffset(ZelSceneText_getAnchor(so));
        r.center = ZelPoint2d{offset.x * r.size.x, offset.y * r.size.y};
      }
      rect = ZelTransform_transformRectangle(matrix, r);
    } else {
      ZelRectangle p = ZelImage_getTextRectangle(so->text, so->textFont, b, 1, 0, INFINITY);
      float unit = 2.f / static_cast<float>(ZelGraphicsWindowDefaultWidth);
      rect = ZelRectangle{{so->transform.translation.x, so->transform.translation.y},
                          {p.size.x * unit, p.size.y * unit}};
    }
  } else if (so->shader) {
    float shaderMatrix[16];
    ZelImage texture = ZelShader_getUniform_ZelImage(so->shader, "texture");
    if (texture && so->isRealSize && so->mesh) {
      unsigned int vertexCount = 0;
      float *positions = nullptr;
      ZelMesh_getCPUBuffers(so->mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
      float vx = vertexCount && positions ? positions[0] : 0, vy = vertexCount && positions ? positions[1] : 0;
      ZelTransform_getBillboardMatrix(texture->pixelsWide, texture->pixelsHigh, texture->scaleFactor,
                                      so->preservePhysicalSize, so->transform.translation.x,
                                      so->transform.translation.y, static_cast<unsigned long>(w),
                                      static_cast<unsigned long>(h), b, vx, vy, shaderMatrix);
    } else
      ZelTransform_copyMatrix4x4(matrix, shaderMatrix);
    float s = so->shader->objectScale;
    rect = ZelTransform_transformRectangle(shaderMatrix, ZelRectangle{{0, 0}, {s, s}});
  }

  unsigned long count = ZelListGetCount_ZelSceneObject(so->childObjects);
  ZelSceneObject *children = ZelListGetData_ZelSceneObject(so->childObjects);
  for (unsigned long i = 0; i < count; ++i) {
    ZelRectangle child = ZelLayer_getBoundingRectangleWithSceneObject(children[i], w, h, b);
    if (std::isnan(child.center.x)) continue;
    child = ZelTransform_transformRectangle(matrix, child);
    rect = std::isnan(rect.center.x) ? child : ZelRectangle_union(rect, child);
  }
  return rect;
}

extern "C" ZelLayer ZelLayer_makeFromJson(struct json_object *js) { return ZelSceneObject_makeFromJson(js); }
extern "C" struct json_object *ZelLayer_getJson(ZelLayer layer) { return ZelSceneObject_getJson(layer); }
extern "C" ZelLayer ZelLayer_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelLayer_makeFromJson);
}

extern "C" char *ZelLayer_getJsonProblem(json_object *js) { return ZelSceneObject_getJsonProblem(js); }
extern "C" char *ZelLayer_getString(ZelLayer layer) { return zelGetString(layer, ZelLayer_getJson); }
extern "C" char *ZelLayer_getSummary(ZelLayer layer) { return ZelSceneObject_getSummary(layer); }
extern "C" void ZelLayer_retain(ZelLayer layer) { ZelRetain(layer); }
extern "C" void ZelLayer_release(ZelLayer layer) { ZelRelease(layer); }
