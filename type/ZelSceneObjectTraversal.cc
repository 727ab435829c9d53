// Scene objects: the two walks over a tree, and the searches and gatherings built on them.

#include <cstring>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "type/ZelSceneObject.h"
#include "type/list/ZelList_ZelColor.h"
#include "type/list/ZelList_ZelSceneObject.h"

namespace {

// The matrix of the object's own transform applied first, then its parent's world matrix.
void worldMatrix(ZelSceneObject object, const float *parent, float *out) {
  float local[16];
  ZelTransform_getMatrix(object->transform, local);
  ZelTransform_multiplyMatrices4x4(local, parent, out);
}

void identityMatrix(float *out) { ZelTransform_getMatrix(ZelTransform_makeIdentity(), out); }

// One entry of the visit's work-list: a run of sibling handles that share the parents' world matrix.
struct TreeState {
  unsigned long count;
  ZelSceneObject *objects;
  float parentMatrix[16];
};

bool hasChildren(ZelSceneObject object) {
  return object->type == ZelSceneObjectSubType_Group && object->childObjects &&
         ZelListGetCount_ZelSceneObject(object->childObjects) > 0;
}

void applyFrom(ZelSceneObject object, const float *parent, const ZelSceneObjectApplyBlock &block) {
  float world[16];
  worldMatrix(object, parent, world);
  block(object, world);
  if (object->type != ZelSceneObjectSubType_Group || !object->childObjects) return;
  unsigned long n = ZelListGetCount_ZelSceneObject(object->childObjects);
  for (unsigned long i = 1; i <= n; ++i) {
    ZelSceneObject child = ZelListGetValue_ZelSceneObject(object->childObjects, i);
    if (child) applyFrom(child, world, block);
  }
}

template <class Test>
bool search(ZelSceneObject object, ZelList_ZelSceneObject ancestors, ZelSceneObject *found, const Test &test) {
  if (!object) return false;
  if (test(object)) {
    *found = object;
    return true;
  }
  if (object->type != ZelSceneObjectSubType_Group) return false;
  ZelListAppendValue_ZelSceneObject(ancestors, object);
  unsigned long n = ZelListGetCount_ZelSceneObject(object->childObjects);
  for (unsigned long i = 1; i <= n; ++i)
    if (search(ZelListGetValue_ZelSceneObject(object->childObjects, i), ancestors, found, test)) return true;
  ZelListRemoveLastValue_ZelSceneObject(ancestors);
  return false;
}

bool isCamera(ZelSceneObjectSubType type) {
  return type >= ZelSceneObjectSubType_PerspectiveCamera && type <= ZelSceneObjectSubType_FisheyeCamera;
}

// A copy of the object placed by its world matrix.
ZelSceneObject worldCopy(ZelSceneObject object, const float *world) {
  ZelSceneObject copy = ZelSceneObject_copy(object);
  copy->transform = ZelTransform_makeFromMatrix4x4(world);
  return copy;
}

ZelColor white() { return ZelColor{1, 1, 1, 1}; }

}  // namespace

void ZelSceneObject_visit(ZelSceneObject object, const ZelSceneObjectVisitBlock &block) {
  if (!object) return;
  ZelSceneObject root = object;
  // Entries taken from the front and inserted at the front: a stack.
  std::vector<TreeState> work(1);
  work[0].count = 1;
  work[0].objects = &root;
  identityMatrix(work[0].parentMatrix);
  while (!work.empty()) {
    TreeState entry = work.back();
    work.pop_back();
    for (unsigned long i = 0; i < entry.count; ++i) {
      ZelSceneObject o = entry.objects[i];
      if (!o) continue;
      float world[16];
      worldMatrix(o, entry.parentMatrix, world);
      if (!block(o, world)) return;
      if (hasChildren(o)) {
        TreeState children;
        children.count = ZelListGetCount_ZelSceneObject(o->childObjects);
        children.objects = ZelListGetData_ZelSceneObject(o->childObjects);
        ZelTransform_copyMatrix4x4(world, children.parentMatrix);
        work.push_back(children);
      }
    }
  }
}

void ZelSceneObject_apply(ZelSceneObject object, const ZelSceneObjectApplyBlock &block) {
  if (!object) return;
  float identity[16];
  identityMatrix(identity);
  applyFrom(object, identity, block);
}

extern "C" bool ZelSceneObject_find(ZelSceneObject object, ZelText name, ZelList_ZelSceneObject ancestors,
                                    ZelSceneObject *foundObject) {
  return search(object, ancestors, foundObject, [name](ZelSceneObject o) { return ZelText_areEqual(o->name, name); });
}

extern "C" bool ZelSceneObject_findById(ZelSceneObject object, uint64_t id, ZelList_ZelSceneObject ancestors,
                                        ZelSceneObject *foundObject) {
  return search(object, ancestors, foundObject, [id](ZelSceneObject o) { return o->id == id; });
}

extern "C" bool ZelSceneObject_findWithType(ZelSceneObject object, ZelSceneObjectSubType type,
                                            ZelList_ZelSceneObject ancestors, ZelSceneObject *foundObject) {
  return search(object, ancestors, foundObject, [type](ZelSceneObject o) { return o->type == type; });
}

extern "C" bool ZelSceneObject_findCamera(ZelSceneObject object, ZelText name, ZelSceneObject *foundCamera) {
  if (!object) return false;
  bool found = false;
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *world) {
    if (!isCamera(o->type)) return true;
    if (name && (!o->name || !strstr(o->name, name))) return true;
    *foundCamera = worldCopy(o, world);
    found = true;
    return false;
  });
  return found;
}

extern "C" void ZelSceneObject_findLights(ZelSceneObject object, ZelColor *ambientColor, float *ambientBrightness,
                                          ZelList_ZelSceneObject *pointLights, ZelList_ZelSceneObject *spotLights) {
  ZelList_ZelColor colors = ZelListCreate_ZelColor();
  ZelRetain(colors);
  *ambientBrightness = 0;
  *pointLights = ZelListCreate_ZelSceneObject();
  *spotLights = ZelListCreate_ZelSceneObject();

  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *world) {
    switch (o->type) {
      case ZelSceneObjectSubType_AmbientLight:
        ZelListAppendValue_ZelColor(colors, o->lightColor);
        *ambientBrightness += o->lightBrightness;
        break;
      case ZelSceneObjectSubType_PointLight: ZelListAppendValue_ZelSceneObject(*pointLights, worldCopy(o, world)); break;
      case ZelSceneObjectSubType_Spotlight: ZelListAppendValue_ZelSceneObject(*spotLights, worldCopy(o, world)); break;
      default: break;
    }
    return true;
  });

  if (ZelListGetCount_ZelColor(colors) || ZelListGetCount_ZelSceneObject(*pointLights) ||
      ZelListGetCount_ZelSceneObject(*spotLights)) {
    *ambientColor = ZelColor_average(colors);
  } else {
    // The default rig: a key light, a fill light and a back light.
    *ambientColor = white();
    *ambientBrightness = 0.05f;
    ZelListAppendValue_ZelSceneObject(*pointLights,
                                      ZelSceneObject_makePointLight(white(), 0.7f, ZelPoint3d{-1, 1, 1}, 5, 0.5f));
    ZelListAppendValue_ZelSceneObject(*pointLights, ZelSceneObject_makePointLight(white(), 0.2f, ZelPoint3d{0.5f, 0, 1}, 5, 0));
    ZelListAppendValue_ZelSceneObject(*pointLights,
                                      ZelSceneObject_makePointLight(white(), 0.15f, ZelPoint3d{1, 0.75f, -0.5f}, 5, 0));
  }
  ZelRelease(colors);
}
