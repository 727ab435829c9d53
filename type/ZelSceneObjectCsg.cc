// Union, intersection and difference of scene objects through the solid-geometry engine.

#include "type/ZelSceneObjectCsg.h"

#include <cmath>
#include <string>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "type/list/ZelList_ZelSceneObject.h"

namespace {

// The reverse-domain prefix of the system's queue labels.
constexpr const char *kQueuePrefix = "org.drellmoorquint";

ZelSceneObject fold(ZelList_ZelSceneObject objects, float quality, const char *label,
                    csgjs_model (*operation)(const csgjs_model &, const csgjs_model &, float)) {
  const float epsilon = convertQualityToEpsilon(quality);
  const unsigned long n = ZelListGetCount_ZelSceneObject(objects);
  if (n == 0) return nullptr;
  if (n == 1) return ZelListGetValue_ZelSceneObject(objects, 1);

  // One block per operand; the group's wait stands in for a barrier, so every model is written before the
  // fold reads it.
  std::vector<csgjs_model> models(n);
  ZelDispatchQueue queue = ZelDispatch_createConcurrentQueue((std::string(kQueuePrefix) + label).c_str());
  ZelDispatchGroup group = ZelDispatchGroup_create();
  for (unsigned long i = 0; i < n; ++i)
    ZelDispatchGroup_async(group, queue, [&models, objects, i] {
      models[i] = ZelSceneObject_getCsgjsModel(ZelListGetValue_ZelSceneObject(objects, i + 1));
    });
  ZelDispatchGroup_wait(group, ZEL_DISPATCH_FOREVER);
  queue.reset();

  csgjs_model result = std::move(models[0]);
  for (unsigned long i = 1; i < n; ++i) result = operation(result, models[i], epsilon);
  return ZelSceneObject_makeFromCsgjsModel(result);
}

}  // namespace

extern "C" float convertQualityToEpsilon(float quality) {
  if (quality >= 1) return 0.00001f;
  if (quality > 0) return static_cast<float>(std::pow(10.0, -5.0 * double(quality)));
  return 1;  // 0 or less, or NaN
}

csgjs_model ZelSceneObject_getCsgjsModel(ZelSceneObject object) {
  csgjs_model model;
  if (!object) return model;
  ZelSceneObject flat = ZelSceneObject_flatten(object);
  if (!flat) return model;
  ZelRetain(flat);
  ZelMesh mesh = ZelSceneObject_getMesh(flat);
  // A group means the tree mixed kinds of primitive; lines or points alone make no solid either.
  if (mesh && ZelMesh_getElementAssemblyMethod(mesh) == ZelMesh_IndividualTriangles) {
    unsigned int vertexCount = 0, elementCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, nullptr, &elementCount,
                          &elements);
    if (positions) {
      model.vertices.resize(vertexCount);
      for (unsigned int j = 0; j < vertexCount; ++j) {
        csgjs_vertex &v = model.vertices[j];
        v.pos = {positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]};
        if (normals) v.normal = {normals[3 * j], normals[3 * j + 1], normals[3 * j + 2]};
        if (textureCoordinates) v.uv = {textureCoordinates[2 * j], textureCoordinates[2 * j + 1], 0};
      }
      if (elements) {
        model.indices.resize(elementCount);
        // An element beyond the signed range reads as negative, which the engine skips.
        for (unsigned int e = 0; e < elementCount; ++e) model.indices[e] = static_cast<int32_t>(elements[e]);
      }
    }
  }
  ZelRelease(flat);
  return model;
}

ZelSceneObject ZelSceneObject_makeFromCsgjsModel(const csgjs_model &model) {
  ZelMesh mesh;
  if (model.vertices.empty()) {
    // Nothing to upload: no buffers rather than zero-byte ones.
    mesh = ZelMesh_makeFromGPUBuffers(0, 0, 0, 0, 0, 0, 0, 0, 0, ZelMesh_IndividualTriangles);
  } else {
    const unsigned int vertexCount = static_cast<unsigned int>(model.vertices.size());
    const unsigned int elementCount = static_cast<unsigned int>(model.indices.size());
    float *positions, *normals, *textureCoordinates;
    unsigned int *elements;
    ZelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, elementCount,
                               &elements);
    for (unsigned int j = 0; j < vertexCount; ++j) {
      const csgjs_vertex &v = model.vertices[j];
      positions[3 * j] = v.pos.x, positions[3 * j + 1] = v.pos.y, positions[3 * j + 2] = v.pos.z;
      normals[3 * j] = v.normal.x, normals[3 * j + 1] = v.normal.y, normals[3 * j + 2] = v.normal.z;
      textureCoordinates[2 * j] = v.uv.x, textureCoordinates[2 * j + 1] = v.uv.y;
    }
    for (unsigned int e = 0; e < elementCount; ++e) elements[e] = static_cast<unsigned int>(model.indices[e]);
    mesh = ZelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr, elementCount,
                                      elements, ZelMesh_IndividualTriangles);
  }
  return ZelSceneObject_makeMesh(mesh, nullptr, ZelTransform_makeIdentity());
}

extern "C" ZelSceneObject ZelSceneObject_union(ZelList_ZelSceneObject objects, float quality) {
  return fold(objects, quality, ".sceneobject.union", csgjs_union);
}

extern "C" ZelSceneObject ZelSceneObject_intersect(ZelList_ZelSceneObject objects, float quality) {
  return fold(objects, quality, ".sceneobject.intersect", csgjs_intersection);
}

extern "C" ZelSceneObject ZelSceneObject_subtract(ZelSceneObject a, ZelSceneObject b, float quality) {
  const float epsilon = convertQualityToEpsilon(quality);
  csgjs_model A, B;
  ZelDispatchSemaphore done = ZelDispatchSemaphore_create(0);
  ZelDispatch_async(ZelDispatch_getGlobalQueue(), [&A, a, done] {
    A = ZelSceneObject_getCsgjsModel(a);
    ZelDispatchSemaphore_signal(done);
  });
  B = ZelSceneObject_getCsgjsModel(b);
  ZelDispatchSemaphore_wait(done, ZEL_DISPATCH_FOREVER);
  return ZelSceneObject_makeFromCsgjsModel(csgjs_difference(A, B, epsilon));
}
