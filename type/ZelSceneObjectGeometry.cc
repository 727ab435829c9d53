// Scene objects: bounds of a tree, centring and normalising, and flattening a tree into world-space meshes.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "type/ZelSceneObject.h"
#include "type/list/ZelList_ZelSceneObject.h"

namespace {

// Flattening keeps one of these per class of primitive: triangles, lines, points.
struct PrimitiveClass {
  unsigned long vertexCount = 0;
  unsigned long primitiveCount = 0;
  unsigned int faceCulling = ZelMesh_CullBackFaces;  // triangles
  double primitiveSize = 0;                          // lines and points
  unsigned int elementsPerPrimitive = 1;
  ZelMesh_ElementAssemblyMethod method = ZelMesh_IndividualTriangles;

  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  unsigned long verticesWritten = 0, elementsWritten = 0;

  unsigned long elementCount() const { return primitiveCount * elementsPerPrimitive; }
  void element(unsigned int base, unsigned int index) {
    if (elementsWritten < elementCount()) elements[elementsWritten++] = base + index;
  }
};

enum { kTriangles = 0, kLines = 1, kPoints = 2, kClassCount = 3 };

// The class of an assembly method, or -1 for a method that is passed over.
int classOf(ZelMesh_ElementAssemblyMethod method) {
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan: return kTriangles;
    case ZelMesh_IndividualLines:
    case ZelMesh_LineStrip: return kLines;
    case ZelMesh_Points: return kPoints;
  }
  return -1;
}

// Appends the object's mesh, moved into world space by `m`, to its class's arrays.
void fill(PrimitiveClass &k, ZelMesh mesh, const float *m, bool &anyTextureCoordinates) {
  unsigned int n = 0, e = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_getCPUBuffers(mesh, &n, &positions, &normals, &textureCoordinates, nullptr, &e, &elements);
  if (textureCoordinates) anyTextureCoordinates = true;
  // A class that forms no whole primitive has no arrays: its vertices are passed over.
  if (!k.positions || !positions) return;
  if (k.verticesWritten + n > k.vertexCount) return;

  const unsigned int base = unsigned(k.verticesWritten);
  for (unsigned int i = 0; i < n; ++i) {
    const float *p = &positions[i * 3];
    float *o = &k.positions[(base + i) * 3];
    o[0] = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    o[1] = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    o[2] = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    if (normals) {
      const float *q = &normals[i * 3];
      float *on = &k.normals[(base + i) * 3];
      on[0] = m[0] * q[0] + m[4] * q[1] + m[8] * q[2];
      on[1] = m[1] * q[0] + m[5] * q[1] + m[9] * q[2];
      on[2] = m[2] * q[0] + m[6] * q[1] + m[10] * q[2];
    }
    if (textureCoordinates) memcpy(&k.textureCoordinates[(base + i) * 2], &textureCoordinates[i * 2], 8);
  }
  k.verticesWritten += n;

  const unsigned long c = elements ? e : n;
  auto E = [&](unsigned long i) { return elements ? elements[i] : unsigned(i); };
  switch (ZelMesh_getElementAssemblyMethod(mesh)) {
    case ZelMesh_IndividualTriangles:
      for (unsigned long i = 0; i < c / 3 * 3; ++i) k.element(base, E(i));
      break;
    case ZelMesh_IndividualLines:
      for (unsigned long i = 0; i < c / 2 * 2; ++i) k.element(base, E(i));
      break;
    case ZelMesh_Points:
      for (unsigned long i = 0; i < c; ++i) k.element(base, E(i));
      break;
    case ZelMesh_TriangleStrip:
      for (unsigned long i = 2; i < c; ++i) {
        // Every other triangle is turned so that all keep the strip's winding.
        k.element(base, E(i % 2 ? i - 1 : i - 2));
        k.element(base, E(i % 2 ? i - 2 : i - 1));
        k.element(base, E(i));
      }
      break;
    case ZelMesh_TriangleFan:
      for (unsigned long i = 2; i < c; ++i) {
        k.element(base, E(0));
        k.element(base, E(i - 1));
        k.element(base, E(i));
      }
      break;
    case ZelMesh_LineStrip:
      for (unsigned long i = 1; i < c; ++i) {
        k.element(base, E(i - 1));
        k.element(base, E(i));
      }
      break;
  }
}

}  // namespace

extern "C" bool ZelSceneObject_meshBounds(ZelSceneObject object, ZelBox *box, const float *matrix) {
  if (!object || ZelSceneObject_getVertexCount(object) == 0) return false;
  if (object->isRealSize || object->type == ZelSceneObjectSubType_Text) {
    // Drawn at a size the scene does not decide: only its position counts.
    box->center = ZelPoint3d{matrix[12], matrix[13], matrix[14]};
    box->size = ZelPoint3d{0, 0, 0};
    return true;
  }
  *box = ZelMesh_bounds(object->mesh, matrix);
  if (object->shader) {
    const float s = object->shader->objectScale;
    box->size = ZelPoint3d{box->size.x * s, box->size.y * s, box->size.z * s};
  }
  return true;
}

extern "C" ZelBox ZelSceneObject_bounds(ZelSceneObject object) {
  ZelBox result = {};
  bool any = false;
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *world) {
    ZelBox box;
    if (!ZelSceneObject_meshBounds(o, &box, world)) return true;
    if (!any) {
      result = box;
      any = true;
      return true;
    }
    const float rc[3] = {result.center.x, result.center.y, result.center.z};
    const float rs[3] = {result.size.x, result.size.y, result.size.z};
    const float bc[3] = {box.center.x, box.center.y, box.center.z};
    const float bs[3] = {box.size.x, box.size.y, box.size.z};
    float center[3], size[3];
    for (int a = 0; a < 3; ++a) {
      double lower = fmin(double(rc[a] - rs[a] * 0.5f), double(bc[a] - bs[a] * 0.5f));
      double upper = fmax(double(rc[a] + rs[a] * 0.5f), double(bc[a] + bs[a] * 0.5f));
      center[a] = float((lower + upper) * 0.5);
      size[a] = float(upper - lower);
    }
    result.center = ZelPoint3d{center[0], center[1], center[2]};
    result.size = ZelPoint3d{size[0], size[1], size[2]};
    return true;
  });
  return result;
}

extern "C" void ZelSceneObject_center(ZelSceneObject object) {
  if (!object) return;
  ZelPoint3d c = ZelSceneObject_bounds(object).center;
  ZelPoint3d &t = object->transform.translation;
  t = ZelPoint3d{t.x - c.x, t.y - c.y, t.z - c.z};
}

extern "C" void ZelSceneObject_normalize(ZelSceneObject object) {
  if (!object) return;
  ZelPoint3d size = ZelSceneObject_bounds(object).size;
  float m = float(fmax(fmax(double(size.x), double(size.y)), double(size.z)));
  if (fabs(double(m)) < 0.00001) return;
  const float f = 1.f / m;
  ZelPoint3d &s = object->transform.scale;
  ZelPoint3d &t = object->transform.translation;
  s = ZelPoint3d{s.x * f, s.y * f, s.z * f};
  t = ZelPoint3d{t.x * f, t.y * f, t.z * f};
}

extern "C" ZelSceneObject ZelSceneObject_flatten(ZelSceneObject object) {
  if (!object) return nullptr;
  PrimitiveClass classes[kClassCount];
  classes[kTriangles].elementsPerPrimitive = 3;
  classes[kTriangles].method = ZelMesh_IndividualTriangles;
  classes[kLines].elementsPerPrimitive = 2;
  classes[kLines].method = ZelMesh_IndividualLines;
  classes[kPoints].elementsPerPrimitive = 1;
  classes[kPoints].method = ZelMesh_Points;

  // Counting pass: every array is then allocated once at its final size.
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *) {
    if (!o->mesh) return true;
    int c = classOf(ZelMesh_getElementAssemblyMethod(o->mesh));
    if (c < 0) return true;
    unsigned int n = 0;
    float *positions = nullptr;
    ZelMesh_getCPUBuffers(o->mesh, &n, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Counted only where the filling pass has vertices to copy: a mesh that counts vertices it does not
    // have reserves nothing.
    if (!positions) return true;
    PrimitiveClass &k = classes[c];
    k.vertexCount += n;
    k.primitiveCount += ZelMesh_getSplitPrimitiveCount(o->mesh);
    if (c == kTriangles)
      k.faceCulling = ZelMesh_getFaceCulling(o->mesh);
    else
      k.primitiveSize = ZelMesh_getPrimitiveSize(o->mesh);
    return true;
  });
  if (!classes[kTriangles].primitiveCount && !classes[kLines].primitiveCount && !classes[kPoints].primitiveCount)
    return nullptr;

  for (PrimitiveClass &k : classes) {
    if (!k.primitiveCount) continue;
    unsigned int n = unsigned(k.vertexCount);
    ZelMesh_allocateCPUBuffers(n, &k.positions, &k.normals, &k.textureCoordinates, nullptr,
                               unsigned(k.elementCount()), &k.elements);
    // Vertices whose source lacks normals or texture coordinates (or, oddly, positions) get zeros, not
    // whatever was there.
    memset(k.positions, 0, size_t(n ? n : 1) * 12);
    memset(k.normals, 0, size_t(n ? n : 1) * 12);
    memset(k.textureCoordinates, 0, size_t(n ? n : 1) * 8);
  }

  // Filling pass.
  bool anyTextureCoordinates = false;
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *world) {
    if (!o->mesh) return true;
    int c = classOf(ZelMesh_getElementAssemblyMethod(o->mesh));
    if (c >= 0) fill(classes[c], o->mesh, world, anyTextureCoordinates);
    return true;
  });

  ZelSceneObject meshObjects[kClassCount] = {};
  int made = 0;
  for (int c = 0; c < kClassCount; ++c) {
    PrimitiveClass &k = classes[c];
    if (!k.primitiveCount) continue;
    // Only what the filling pass wrote goes into the mesh, should it have written less than was counted.
    if (!k.elementsWritten) {
      free(k.positions);
      free(k.normals);
      free(k.textureCoordinates);
      free(k.elements);
      continue;
    }
    if (!anyTextureCoordinates) {
      free(k.textureCoordinates);
      k.textureCoordinates = nullptr;
    }
    ZelMesh mesh = ZelMesh_makeFromCPUBuffers(unsigned(k.vertexCount), k.positions, k.normals, k.textureCoordinates,
                                              nullptr, unsigned(k.elementsWritten), k.elements, k.method);
    if (c == kTriangles)
      ZelMesh_setFaceCulling(mesh, k.faceCulling);
    else
      ZelMesh_setPrimitiveSize(mesh, k.primitiveSize);
    meshObjects[made++] = ZelSceneObject_makeMesh(mesh, nullptr, ZelTransform_makeIdentity());
  }
  if (made == 0) return nullptr;
  if (made == 1) return meshObjects[0];

  ZelSceneObject group = ZelSceneObject_makeEmpty();
  group->type = ZelSceneObjectSubType_Group;
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  for (int i = 0; i < made; ++i) ZelListAppendValue_ZelSceneObject(children, meshObjects[i]);
  ZelSceneObject_setChildObjects(group, children);
  return group;
}
