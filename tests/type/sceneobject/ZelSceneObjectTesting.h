#pragma once
// Helpers shared by the scene-object tests.

#include <initializer_list>

#include "platform/heap/ZelHeap.h"
#include "type/ZelSceneObject.h"
#include "type/list/ZelList_ZelSceneObject.h"

// Holds one reference for the scope.
class ZelHeld {
 public:
  explicit ZelHeld(const void *p) : p_(p) { ZelRetain(p_); }
  ~ZelHeld() { ZelRelease(p_); }
  ZelHeld(const ZelHeld &) = delete;
  ZelHeld &operator=(const ZelHeld &) = delete;

 private:
  const void *p_;
};

inline ZelPoint3d zelPoint(float x, float y, float z) { return ZelPoint3d{x, y, z}; }

inline ZelTransform zelTranslation(float x, float y, float z) {
  return ZelTransform_makeEuler(zelPoint(x, y, z), zelPoint(0, 0, 0), zelPoint(1, 1, 1));
}

// An object of the given type named `name` (an empty object made into that type).
inline ZelSceneObject zelNamed(const char *name, ZelSceneObjectSubType type = ZelSceneObjectSubType_Mesh) {
  ZelSceneObject o = ZelSceneObject_makeEmpty();
  ZelSceneObject_setType(o, type);
  ZelSceneObject_setName(o, ZelText_make(name));
  return o;
}

// A named group of the children, placed by `transform`.
inline ZelSceneObject zelGroup(const char *name, std::initializer_list<ZelSceneObject> children,
                               ZelTransform transform = ZelTransform_makeIdentity()) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject c : children) ZelListAppendValue_ZelSceneObject(list, c);
  ZelSceneObject g = ZelSceneObject_makeGroup(list, transform);
  ZelSceneObject_setName(g, ZelText_make(name));
  return g;
}

inline ZelSceneObject zelChild(ZelSceneObject group, unsigned long index) {
  return ZelListGetValue_ZelSceneObject(ZelSceneObject_getChildObjects(group), index);
}
