// Scene objects: the record, ids, constructors, setters and getters, copying and freeing.

#include "type/ZelSceneObject.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/heap/ZelHeap.h"
#include "type/list/ZelList_ZelSceneObject.h"

const char *ZelSceneObject__moduleDetails =
    "{\n"
    "  \"title\" : \"Scene Object\",\n"
    "  \"description\" : \"A 3D Object: visible (mesh), or virtual (group, light, camera).\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"csgjs\", \"ZelBlendMode\", \"ZelBoolean\", \"ZelCubemap\", \"ZelFont\", \"ZelMesh\", "
    "\"ZelMeshUtility\", \"ZelPoint3d\", \"ZelShader\", \"ZelText\", \"ZelTransform\", \"ZelList_ZelImage\", "
    "\"ZelList_ZelSceneObject\" ]\n"
    "}";

namespace {

std::atomic<uint64_t> nextId{0};

// π/180 in single precision.
constexpr float kDegreesToRadians = 0.017453292f;

ZelPoint3d point(float x, float y, float z) {
  ZelPoint3d p{};
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

// Retains the new value before releasing the old one, so setting the held value again is safe.
template <class T>
void replaceRetained(T &field, T value) {
  ZelRetain(value);
  ZelRelease(field);
  field = value;
}

// Stores min(s, 1) then max(that, 0); written with comparisons so that NaN is stored as 1.
float clampSharpness(float s) {
  float a = (s < 1.f) ? s : 1.f;
  return (a > 0.f) ? a : 0.f;
}

ZelSceneObject makeTyped(ZelSceneObjectSubType type) {
  ZelSceneObject so = ZelSceneObject_makeEmpty();
  so->type = type;
  return so;
}

ZelSceneObject makeCamera(ZelSceneObjectSubType type, ZelText name, ZelTransform transform) {
  ZelSceneObject so = makeTyped(type);
  ZelSceneObject_setName(so, name);
  so->transform = transform;
  return so;
}

ZelSceneObject makeLight(ZelSceneObjectSubType type, const char *name, ZelColor color, float brightness) {
  ZelSceneObject so = makeTyped(type);
  ZelSceneObject_setName(so, ZelText_make(name));
  so->lightColor = color;
  so->lightBrightness = brightness;
  return so;
}

ZelSceneObject makeQuadOn(ZelMesh mesh, ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, double width,
                          double height) {
  ZelPoint3d radians =
      point(rotation.x * kDegreesToRadians, rotation.y * kDegreesToRadians, rotation.z * kDegreesToRadians);
  ZelTransform t = ZelTransform_makeEuler(center, radians, point(float(width), float(height), 1));
  return ZelSceneObject_makeMesh(mesh, shader, t);
}

// The six faces of a unit cube in the order front, left, right, back, top, bottom; `meshes` per face.
ZelSceneObject makeCubeGroup(ZelTransform transform, const ZelMesh meshes[6], const ZelShader shaders[6]) {
  constexpr float halfPi = 1.5707964f, pi = 3.1415927f;
  const ZelPoint3d translations[6] = {point(0, 0, 0.5f),  point(-0.5f, 0, 0), point(0.5f, 0, 0),
                                      point(0, 0, -0.5f), point(0, 0.5f, 0),  point(0, -0.5f, 0)};
  const ZelPoint3d rotations[6] = {point(0, 0, 0),  point(0, -halfPi, 0), point(0, halfPi, 0),
                                   point(0, pi, 0), point(-halfPi, 0, 0), point(halfPi, 0, 0)};
  ZelList_ZelSceneObject faces = ZelListCreate_ZelSceneObject();
  for (int i = 0; i < 6; ++i) {
    ZelTransform t = ZelTransform_makeEuler(translations[i], rotations[i], point(1, 1, 1));
    ZelListAppendValue_ZelSceneObject(faces, ZelSceneObject_makeMesh(meshes[i], shaders[i], t));
  }
  return ZelSceneObject_makeGroup(faces, transform);
}

int64_t clampSubdivisions(int64_t n) {
  if (n > 512) n = 512;
  if (n < 2) n = 2;
  return n;
}

}  // namespace

extern "C" uint64_t ZelSceneObject_getNextId(void) { return nextId.fetch_add(1) + 1; }

// Constructors.

extern "C" ZelSceneObject ZelSceneObject_makeEmpty(void) {
  ZelSceneObject so = static_cast<ZelSceneObject>(calloc(1, sizeof(ZelSceneObject_struct)));
  ZelRegisterF(so, ZelSceneObject_free, "type/ZelSceneObject", __LINE__, "ZelSceneObject_makeEmpty", "so");
  so->transform = ZelTransform_makeIdentity();
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeGroup(ZelList_ZelSceneObject childObjects, ZelTransform transform) {
  ZelSceneObject so = makeTyped(ZelSceneObjectSubType_Group);
  ZelSceneObject_setChildObjects(so, childObjects);
  so->transform = transform;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeMesh(ZelMesh mesh, ZelShader shader, ZelTransform transform) {
  ZelSceneObject so = makeTyped(ZelSceneObjectSubType_Mesh);
  ZelSceneObject_setMesh(so, mesh);
  if (mesh && !shader) shader = ZelShader_makeDefaultShader();
  ZelSceneObject_setShader(so, shader);
  so->transform = transform;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeQuad(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
                                                  double width, double height) {
  return makeQuadOn(ZelMesh_makeQuadWithoutNormals(), shader, center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeQuadWithNormals(ZelShader shader, ZelPoint3d center,
                                                             ZelPoint3d rotation, double width, double height) {
  return makeQuadOn(ZelMesh_makeQuad(), shader, center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation,
                                                   double width, double alpha) {
  if (!image) return nullptr;
  double height = width * double(image->pixelsHigh) / double(image->pixelsWide);
  return ZelSceneObject_makeQuad(ZelShader_makeUnlitImageShader(image, alpha), center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeLitImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation,
                                                      double width, double alpha, ZelColor highlightColor,
                                                      double shininess) {
  if (!image) return nullptr;
  double height = width * double(image->pixelsHigh) / double(image->pixelsWide);
  ZelShader shader = ZelShader_makeLitImageShader(image, alpha, highlightColor, shininess);
  return ZelSceneObject_makeQuadWithNormals(shader, center, rotation, width, height);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube(ZelTransform transform, ZelShader frontShader,
                                                  ZelShader leftShader, ZelShader rightShader, ZelShader backShader,
                                                  ZelShader topShader, ZelShader bottomShader) {
  ZelMesh quad = ZelMesh_makeQuad();
  const ZelMesh meshes[6] = {quad, quad, quad, quad, quad, quad};
  const ZelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
  return makeCubeGroup(transform, meshes, shaders);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube1(ZelShader shader, ZelTransform transform) {
  return ZelSceneObject_makeMesh(ZelMesh_makeCube(), shader, transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelShader(ZelShader shader, ZelTransform transform) {
  return ZelSceneObject_makeMesh(ZelMesh_makeCube(), shader, transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelImage(ZelImage image, ZelTransform transform) {
  return ZelSceneObject_makeCube_ZelShader(ZelShader_make_ZelImage(image), transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelColor(ZelColor color, ZelTransform transform) {
  return ZelSceneObject_makeCube_ZelShader(ZelShader_make_ZelColor(color), transform);
}

extern "C" ZelSceneObject ZelSceneObject_makeCube_ZelCubemap(ZelCubemap cubemap, ZelTransform transform) {
  return ZelSceneObject_makeCubeMulti(
      transform, 2, 2, 2, ZelShader_make_ZelImage(ZelCubemap_getFront(cubemap)),
      ZelShader_make_ZelImage(ZelCubemap_getLeft(cubemap)), ZelShader_make_ZelImage(ZelCubemap_getRight(cubemap)),
      ZelShader_make_ZelImage(ZelCubemap_getBack(cubemap)), ZelShader_make_ZelImage(ZelCubemap_getTop(cubemap)),
      ZelShader_make_ZelImage(ZelCubemap_getBottom(cubemap)));
}

extern "C" ZelSceneObject ZelSceneObject_makeCubeMulti(ZelTransform transform, int64_t columns, int64_t rows,
                                                       int64_t slices, ZelShader frontShader, ZelShader leftShader,
                                                       ZelShader rightShader, ZelShader backShader,
                                                       ZelShader topShader, ZelShader bottomShader) {
  columns = clampSubdivisions(columns);
  rows = clampSubdivisions(rows);
  slices = clampSubdivisions(slices);
  ZelMesh frontBack = ZelMesh_makePlane(columns, rows);
  ZelMesh leftRight = ZelMesh_makePlane(slices, rows);
  ZelMesh topBottom = ZelMesh_makePlane(columns, slices);
  const ZelMesh meshes[6] = {frontBack, leftRight, leftRight, frontBack, topBottom, topBottom};
  const ZelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
  return makeCubeGroup(transform, meshes, shaders);
}

extern "C" ZelSceneObject ZelSceneObject_makeText(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth) {
  ZelSceneObject so = makeTyped(ZelSceneObjectSubType_Text);
  ZelSceneObject_setText(so, text);
  ZelSceneObject_setTextFont(so, font);
  so->textScaleWithScene = scaleWithScene;
  so->textWrapWidth = wrapWidth;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makePerspectiveCamera(ZelText name, ZelTransform transform,
                                                               float fieldOfView, float distanceMin,
                                                               float distanceMax) {
  ZelSceneObject so = makeCamera(ZelSceneObjectSubType_PerspectiveCamera, name, transform);
  so->cameraFieldOfView = fieldOfView;
  so->cameraDistanceMin = distanceMin;
  so->cameraDistanceMax = distanceMax;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeStereoCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                          float distanceMin, float distanceMax,
                                                          float confocalDistance, float intraocularDistance) {
  ZelSceneObject so = makeCamera(ZelSceneObjectSubType_StereoCamera, name, transform);
  so->cameraFieldOfView = fieldOfView;
  so->cameraDistanceMin = distanceMin;
  so->cameraDistanceMax = distanceMax;
  so->cameraConfocalDistance = confocalDistance;
  so->cameraIntraocularDistance = intraocularDistance;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeOrthographicCamera(ZelText name, ZelTransform transform, float width,
                                                                float distanceMin, float distanceMax) {
  ZelSceneObject so = makeCamera(ZelSceneObjectSubType_OrthographicCamera, name, transform);
  so->cameraWidth = width;
  so->cameraDistanceMin = distanceMin;
  so->cameraDistanceMax = distanceMax;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeFisheyeCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                           float vignetteWidth, float vignetteSharpness) {
  ZelSceneObject so = makeCamera(ZelSceneObjectSubType_FisheyeCamera, name, transform);
  so->cameraFieldOfView = fieldOfView;
  so->cameraDistanceMin = 0;
  so->cameraDistanceMax = 1000;
  so->cameraVignetteWidth = vignetteWidth;
  so->cameraVignetteSharpness = vignetteSharpness;
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeDefaultCamera(void) {
  ZelTransform t = ZelTransform_makeEuler(point(0, 0, 1), point(0, 0, 0), point(1, 1, 1));
  return ZelSceneObject_makePerspectiveCamera(ZelText_make("default camera"), t, 90, 0.1f, 10);
}

extern "C" ZelSceneObject ZelSceneObject_makeAmbientLight(ZelColor color, float brightness) {
  return makeLight(ZelSceneObjectSubType_AmbientLight, "Ambient Light", color, brightness);
}

extern "C" ZelSceneObject ZelSceneObject_makePointLight(ZelColor color, float brightness, ZelPoint3d position,
                                                        float range, float sharpness) {
  ZelSceneObject so = makeLight(ZelSceneObjectSubType_PointLight, "Point Light", color, brightness);
  so->transform = ZelTransform_makeEuler(position, point(0, 0, 0), point(1, 1, 1));
  so->lightRange = range;
  so->lightCone = 0;
  so->lightSharpness = clampSharpness(sharpness);
  return so;
}

extern "C" ZelSceneObject ZelSceneObject_makeSpotlight(ZelColor color, float brightness, ZelTransform transform,
                                                       float cone, float range, float sharpness) {
  ZelSceneObject so = makeLight(ZelSceneObjectSubType_Spotlight, "Spot Light", color, brightness);
  so->transform = transform;
  so->lightCone = cone;
  so->lightRange = range;
  so->lightSharpness = clampSharpness(sharpness);
  return so;
}

// Setters.

extern "C" void ZelSceneObject_setChildObjects(ZelSceneObject object, ZelList_ZelSceneObject childObjects) {
  if (!object || object->type != ZelSceneObjectSubType_Group) return;
  replaceRetained(object->childObjects, childObjects);
}

extern "C" void ZelSceneObject_setMesh(ZelSceneObject object, ZelMesh mesh) {
  if (object) replaceRetained(object->mesh, mesh);
}

extern "C" void ZelSceneObject_setShader(ZelSceneObject object, ZelShader shader) {
  if (object) replaceRetained(object->shader, shader);
}

extern "C" void ZelSceneObject_setName(ZelSceneObject object, ZelText name) {
  if (object) replaceRetained(object->name, name);
}

extern "C" void ZelSceneObject_setText(ZelSceneObject object, ZelText text) {
  if (!object || object->type != ZelSceneObjectSubType_Text) return;
  replaceRetained(object->text, text);
}

extern "C" void ZelSceneObject_setTextFont(ZelSceneObject object, ZelFont font) {
  if (!object || object->type != ZelSceneObjectSubType_Text) return;
  ZelFont_retain(font);
  ZelFont_release(object->textFont);
  object->textFont = font;
}

extern "C" void ZelSceneObject_setTransform(ZelSceneObject object, ZelTransform transform) {
  if (object) object->transform = transform;
}

extern "C" void ZelSceneObject_setTranslation(ZelSceneObject object, ZelPoint3d translation) {
  if (object) object->transform.translation = translation;
}

extern "C" void ZelSceneObject_setScale(ZelSceneObject object, ZelPoint3d scale) {
  if (object) object->transform.scale = scale;
}

extern "C" void ZelSceneObject_setType(ZelSceneObject object, ZelSceneObjectSubType type) {
  if (object) object->type = type;
}

extern "C" void ZelSceneObject_setId(ZelSceneObject object, uint64_t id) {
  if (object) object->id = id;
}

extern "C" void ZelSceneObject_setRealSize(ZelSceneObject object, bool isRealSize) {
  if (object) object->isRealSize = isRealSize;
}

extern "C" void ZelSceneObject_setPreservePhysicalSize(ZelSceneObject object, bool preservePhysicalSize) {
  if (object) object->preservePhysicalSize = preservePhysicalSize;
}

extern "C" void ZelSceneObject_setCameraFieldOfView(ZelSceneObject object, float fieldOfView) {
  if (object) object->cameraFieldOfView = fieldOfView;
}

extern "C" void ZelSceneObject_setCameraDistanceMin(ZelSceneObject object, float distanceMin) {
  if (object) object->cameraDistanceMin = distanceMin;
}

extern "C" void ZelSceneObject_setCameraDistanceMax(ZelSceneObject object, float distanceMax) {
  if (object) object->cameraDistanceMax = distanceMax;
}

extern "C" void ZelSceneObject_transform(ZelSceneObject object, ZelTransform transform) {
  if (object) object->transform = ZelTransform_composite(object->transform, transform);
}

extern "C" void ZelSceneObject_translate(ZelSceneObject object, ZelPoint3d v) {
  if (!object) return;
  ZelPoint3d &t = object->transform.translation;
  t = point(t.x + v.x, t.y + v.y, t.z + v.z);
}

extern "C" void ZelSceneObject_scale(ZelSceneObject object, ZelPoint3d v) {
  if (!object) return;
  ZelPoint3d &s = object->transform.scale;
  s = point(s.x * v.x, s.y * v.y, s.z * v.z);
}

extern "C" void ZelSceneObject_setBlendMode(ZelSceneObject object, ZelBlendMode blendMode) {
  ZelSceneObject_apply(object, [blendMode](ZelSceneObject o, const float *) { o->blendMode = blendMode; });
}

extern "C" void ZelSceneObject_setFaceCulling(ZelSceneObject object, unsigned int faceCulling) {
  ZelSceneObject_apply(object, [faceCulling](ZelSceneObject o, const float *) {
    if (!o->mesh) return;
    ZelMesh copy = ZelMesh_copyShallow(o->mesh);
    ZelMesh_setFaceCulling(copy, faceCulling);
    ZelSceneObject_setMesh(o, copy);
  });
}

// Getters.

extern "C" ZelSceneObjectSubType ZelSceneObject_getType(ZelSceneObject object) {
  return object ? object->type : ZelSceneObjectSubType_Empty;
}
extern "C" uint64_t ZelSceneObject_getId(ZelSceneObject object) { return object ? object->id : 0; }
extern "C" ZelText ZelSceneObject_getName(ZelSceneObject object) { return object ? object->name : nullptr; }
extern "C" ZelMesh ZelSceneObject_getMesh(ZelSceneObject object) { return object ? object->mesh : nullptr; }
extern "C" ZelShader ZelSceneObject_getShader(ZelSceneObject object) { return object ? object->shader : nullptr; }
extern "C" ZelBlendMode ZelSceneObject_getBlendMode(ZelSceneObject object) {
  return object ? object->blendMode : ZelBlendMode(0);
}
extern "C" bool ZelSceneObject_isRealSize(ZelSceneObject object) { return object && object->isRealSize; }
extern "C" bool ZelSceneObject_shouldPreservePhysicalSize(ZelSceneObject object) {
  return object && object->preservePhysicalSize;
}
extern "C" ZelTransform ZelSceneObject_getTransform(ZelSceneObject object) {
  return object ? object->transform : ZelTransform_makeIdentity();
}
extern "C" ZelPoint3d ZelSceneObject_getTranslation(ZelSceneObject object) {
  return object ? object->transform.translation : point(0, 0, 0);
}
extern "C" ZelList_ZelSceneObject ZelSceneObject_getChildObjects(ZelSceneObject object) {
  return object && object->type == ZelSceneObjectSubType_Group ? object->childObjects : nullptr;
}
extern "C" ZelText ZelSceneObject_getText(ZelSceneObject object) {
  return object && object->type == ZelSceneObjectSubType_Text ? object->text : nullptr;
}
extern "C" ZelFont ZelSceneObject_getTextFont(ZelSceneObject object) {
  return object && object->type == ZelSceneObjectSubType_Text ? object->textFont : ZelFont_makeDefault();
}
extern "C" bool ZelSceneObject_shouldTextScaleWithScene(ZelSceneObject object) {
  return object && object->textScaleWithScene;
}
extern "C" float ZelSceneObject_getTextWrapWidth(ZelSceneObject object) { return object ? object->textWrapWidth : 0; }
extern "C" float ZelSceneObject_getCameraFieldOfView(ZelSceneObject object) {
  return object ? object->cameraFieldOfView : 0;
}
extern "C" float ZelSceneObject_getCameraWidth(ZelSceneObject object) { return object ? object->cameraWidth : 0; }
extern "C" float ZelSceneObject_getCameraDistanceMin(ZelSceneObject object) {
  return object ? object->cameraDistanceMin : 0;
}
extern "C" float ZelSceneObject_getCameraDistanceMax(ZelSceneObject object) {
  return object ? object->cameraDistanceMax : 0;
}
extern "C" float ZelSceneObject_getCameraConfocalDistance(ZelSceneObject object) {
  return object ? object->cameraConfocalDistance : 0;
}
extern "C" float ZelSceneObject_getCameraIntraocularDistance(ZelSceneObject object) {
  return object ? object->cameraIntraocularDistance : 0;
}
extern "C" float ZelSceneObject_getCameraVignetteWidth(ZelSceneObject object) {
  return object ? object->cameraVignetteWidth : 0;
}
extern "C" float ZelSceneObject_getCameraVignetteSharpness(ZelSceneObject object) {
  return object ? object->cameraVignetteSharpness : 0;
}
extern "C" ZelColor ZelSceneObject_getLightColor(ZelSceneObject object) {
  return object ? object->lightColor : ZelColor{0, 0, 0, 0};
}
extern "C" float ZelSceneObject_getLightBrightness(ZelSceneObject object) {
  return object ? object->lightBrightness : 0;
}
extern "C" float ZelSceneObject_getLightRange(ZelSceneObject object) { return object ? object->lightRange : 0; }
extern "C" float ZelSceneObject_getLightCone(ZelSceneObject object) { return object ? object->lightCone : 0; }
extern "C" float ZelSceneObject_getLightSharpness(ZelSceneObject object) {
  return object ? object->lightSharpness : 0;
}

// Other operations.

extern "C" bool ZelSceneObject_isPopulated(ZelSceneObject object) {
  return object && object->type != ZelSceneObjectSubType_Empty;
}

extern "C" ZelSceneObject ZelSceneObject_copy(ZelSceneObject object) {
  if (!object) return nullptr;
  ZelSceneObject c = ZelSceneObject_makeEmpty();
  c->type = object->type;
  c->id = object->id;
  ZelSceneObject_setName(c, object->name);
  c->transform = object->transform;
  ZelSceneObject_setMesh(c, object->mesh);
  ZelSceneObject_setShader(c, object->shader);
  c->isRealSize = object->isRealSize;
  c->preservePhysicalSize = object->preservePhysicalSize;
  c->blendMode = object->blendMode;
  switch (object->type) {
    case ZelSceneObjectSubType_Group:
      if (object->childObjects) {
        ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
        ZelSceneObject_setChildObjects(c, children);
        unsigned long n = ZelListGetCount_ZelSceneObject(object->childObjects);
        ZelSceneObject *data = ZelListGetData_ZelSceneObject(object->childObjects);
        for (unsigned long i = 0; i < n; ++i) ZelListAppendValue_ZelSceneObject(children, ZelSceneObject_copy(data[i]));
      }
      break;
    case ZelSceneObjectSubType_Text:
      ZelSceneObject_setText(c, object->text);
      ZelSceneObject_setTextFont(c, object->textFont);
      c->textScaleWithScene = object->textScaleWithScene;
      c->textWrapWidth = object->textWrapWidth;
      break;
    case ZelSceneObjectSubType_PerspectiveCamera:
    case ZelSceneObjectSubType_StereoCamera:
    case ZelSceneObjectSubType_OrthographicCamera:
    case ZelSceneObjectSubType_FisheyeCamera:
    case ZelSceneObjectSubType_AmbientLight:
    case ZelSceneObjectSubType_PointLight:
    case ZelSceneObjectSubType_Spotlight:
      c->cameraFieldOfView = object->cameraFieldOfView;
      c->cameraWidth = object->cameraWidth;
      c->cameraDistanceMin = object->cameraDistanceMin;
      c->cameraDistanceMax = object->cameraDistanceMax;
      c->cameraConfocalDistance = object->cameraConfocalDistance;
      c->cameraIntraocularDistance = object->cameraIntraocularDistance;
      c->cameraVignetteWidth = object->cameraVignetteWidth;
      c->cameraVignetteSharpness = object->cameraVignetteSharpness;
      c->lightColor = object->lightColor;
      c->lightBrightness = object->lightBrightness;
      c->lightRange = object->lightRange;
      c->lightCone = object->lightCone;
      c->lightSharpness = object->lightSharpness;
      break;
    default: break;
  }
  return c;
}

extern "C" void ZelSceneObject_retain(ZelSceneObject object) { ZelRetain(object); }
extern "C" void ZelSceneObject_release(ZelSceneObject object) { ZelRelease(object); }

extern "C" void ZelSceneObject_free(void *p) {
  ZelSceneObject so = static_cast<ZelSceneObject>(p);
  // Every pointer field that is set, whatever the type: a type change must not strand or mistake one.
  ZelRelease(so->name);
  ZelRelease(so->mesh);
  ZelRelease(so->shader);
  ZelRelease(so->childObjects);
  ZelRelease(so->text);
  ZelFont_release(so->textFont);
  free(so);
}
