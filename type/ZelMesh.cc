#include "type/ZelMesh.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/heap/ZelHeap.h"
#include "type/ZelColor.h"
#include "type/ZelMeshInternal.h"
#include "type/ZelPoint3d.h"
#include "type/ZelText.h"
#include "type/ZelTransform.h"
#include "type/ZelTypeModule.h"

const char *ZelMesh__moduleDetails =
    "{\n"
    "  \"title\" : \"Mesh\",\n"
    "  \"description\" : \"A 3D shape represented by a set of vertices with associated normals and other per-vertex "
    "data.\",\n"
    "  \"keywords\" : [ \"mesh\", \"vertex\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelColor\", \"ZelPoint2d\", \"ZelPoint3d\", \"ZelPoint4d\", \"ZelList_ZelColor\", "
    "\"ZelList_ZelPoint2d\", \"ZelList_ZelPoint3d\", \"ZelText\", \"ZelTransform\", \"ZelGlContext\", "
    "\"ZelGlPool\" ]\n"
    "}";

namespace {

// Meshes alive in this process, so that a "pointer" read from JSON is only ever a mesh.
struct LiveMeshes {
  std::mutex mutex;
  std::unordered_set<const void *> meshes;
};
LiveMeshes &liveMeshes() {
  static LiveMeshes *live = new LiveMeshes;  // outlives every mesh freed at exit
  return *live;
}
void addLive(ZelMesh mesh) {
  LiveMeshes &l = liveMeshes();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.meshes.insert(mesh);
}
void removeLive(ZelMesh mesh) {
  LiveMeshes &l = liveMeshes();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.meshes.erase(mesh);
}
bool isLive(const void *mesh) {
  LiveMeshes &l = liveMeshes();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.meshes.count(mesh) != 0;
}

ZelMesh newRecord() {
  ZelMesh mesh = static_cast<ZelMesh>(calloc(1, sizeof(ZelMesh_struct)));
  mesh->faceCulling = ZelMesh_CullBackFaces;
  return mesh;
}

template <class T>
T *copyArray(const T *source, size_t count) {
  if (!source) return nullptr;
  T *copy = static_cast<T *>(malloc(std::max<size_t>(count * sizeof(T), 1)));
  memcpy(copy, source, count * sizeof(T));
  return copy;
}

const char *const kMethodNames[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                    "individualLines",     "lineStrip",     "points"};

// n: the element count, or the vertex count when the mesh has no elements.
unsigned long primitiveCount(ZelMesh mesh) { return mesh->elementCount ? mesh->elementCount : mesh->vertexCount; }

// Fills a zeroed singleton record and uploads it; `fill` sets its arrays.
template <class Fill>
ZelMesh makeShared(Fill fill) {
  ZelMesh mesh = static_cast<ZelMesh>(calloc(1, sizeof(ZelMesh_struct)));
  ZelRegisterSingleton(mesh);
  mesh->faceCulling = ZelMesh_CullBackFaces;
  fill(mesh);
  addLive(mesh);
  ZelMesh_upload(mesh);
  ZelRetain(mesh);
  return mesh;
}

void fillQuad(ZelMesh mesh, bool withNormals) {
  static const float positions[] = {-0.5, -0.5, 0, 0.5, -0.5, 0, -0.5, 0.5, 0, 0.5, 0.5, 0};
  static const float textureCoordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
  static const unsigned int elements[] = {2, 0, 1, 1, 3, 2};
  ZelMesh_allocateCPUBuffers(4, &mesh->positions, withNormals ? &mesh->normals : nullptr, &mesh->textureCoordinates,
                             nullptr, 6, &mesh->elements);
  mesh->vertexCount = 4;
  mesh->elementCount = 6;
  memcpy(mesh->positions, positions, sizeof positions);
  memcpy(mesh->textureCoordinates, textureCoordinates, sizeof textureCoordinates);
  memcpy(mesh->elements, elements, sizeof elements);
  if (withNormals)
    for (int i = 0; i < 4; ++i) {
      mesh->normals[i * 3] = 0;
      mesh->normals[i * 3 + 1] = 0;
      mesh->normals[i * 3 + 2] = 1;
    }
  mesh->elementAssemblyMethod = ZelMesh_IndividualTriangles;
}

void fillTriangle(ZelMesh mesh) {
  ZelMesh_allocateCPUBuffers(3, &mesh->positions, &mesh->normals, &mesh->textureCoordinates, nullptr, 3,
                             &mesh->elements);
  mesh->vertexCount = 3;
  mesh->elementCount = 3;
  static const float textureCoordinates[] = {0.5, 1, 0, 0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    float a = static_cast<float>(2 * M_PI * i / 3 + M_PI / 2);
    mesh->positions[i * 3] = static_cast<float>(cos(a) / sqrt(3.0));
    mesh->positions[i * 3 + 1] = static_cast<float>(sin(a) / sqrt(3.0));
    mesh->positions[i * 3 + 2] = 0;
    mesh->normals[i * 3] = 0;
    mesh->normals[i * 3 + 1] = 0;
    mesh->normals[i * 3 + 2] = 1;
    mesh->elements[i] = i;
  }
  memcpy(mesh->textureCoordinates, textureCoordinates, sizeof textureCoordinates);
  mesh->elementAssemblyMethod = ZelMesh_TriangleStrip;
}

void fillCube(ZelMesh mesh) {
  struct Face {
    float normal[3];
    float corners[4][3];
  };
  // Four corners per face, counter-clockwise seen from outside as (0, 1, 2) and (1, 3, 2).
  static const Face faces[6] = {
      {{0, 0, 1}, {{-0.5, -0.5, 0.5}, {0.5, -0.5, 0.5}, {-0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}},          // front
      {{1, 0, 0}, {{0.5, -0.5, 0.5}, {0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, -0.5}}},          // right
      {{0, -1, 0}, {{-0.5, -0.5, -0.5}, {0.5, -0.5, -0.5}, {-0.5, -0.5, 0.5}, {0.5, -0.5, 0.5}}},     // bottom
      {{-1, 0, 0}, {{-0.5, -0.5, -0.5}, {-0.5, -0.5, 0.5}, {-0.5, 0.5, -0.5}, {-0.5, 0.5, 0.5}}},     // left
      {{0, 1, 0}, {{-0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5}, {0.5, 0.5, -0.5}}},          // top
      {{0, 0, -1}, {{0.5, -0.5, -0.5}, {-0.5, -0.5, -0.5}, {0.5, 0.5, -0.5}, {-0.5, 0.5, -0.5}}},     // back
  };
  static const float textureCoordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
  ZelMesh_allocateCPUBuffers(24, &mesh->positions, &mesh->normals, &mesh->textureCoordinates, nullptr, 36,
                             &mesh->elements);
  mesh->vertexCount = 24;
  mesh->elementCount = 36;
  for (unsigned int f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      unsigned int v = f * 4 + c;
      memcpy(&mesh->positions[v * 3], faces[f].corners[c], 3 * sizeof(float));
      memcpy(&mesh->normals[v * 3], faces[f].normal, 3 * sizeof(float));
    }
    memcpy(&mesh->textureCoordinates[f * 8], textureCoordinates, sizeof textureCoordinates);
    unsigned int b = f * 4;
    const unsigned int elements[6] = {b + 2, b, b + 1, b + 1, b + 3, b + 2};
    memcpy(&mesh->elements[f * 6], elements, sizeof elements);
  }
  mesh->elementAssemblyMethod = ZelMesh_IndividualTriangles;
}

// A point list as a mesh: the points that make whole primitives, colours spread from the first to the last.
ZelMesh makeFromPoints(unsigned long pointCount, const std::function<void(unsigned long, float *)> &pointAt,
                       ZelList_ZelColor colors, ZelMesh_ElementAssemblyMethod method, double primitiveSize) {
  unsigned long v = ZelMesh_getCompleteElementCountInternal(pointCount, method);
  if (v == 0 || v > UINT32_MAX) return nullptr;
  unsigned int vertexCount = static_cast<unsigned int>(v);
  unsigned long colorCount = ZelListGetCount_ZelColor(colors);
  float *positions, *normals, *colorArray = nullptr;
  ZelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, nullptr, colorCount ? &colorArray : nullptr, 0,
                             nullptr);
  const ZelColor *colorData = colorCount ? ZelListGetData_ZelColor(colors) : nullptr;
  float d = vertexCount > 1 ? static_cast<float>(vertexCount - 1) : 1;
  for (unsigned int j = 0; j < vertexCount; ++j) {
    pointAt(j, &positions[j * 3]);
    normals[j * 3] = 0;
    normals[j * 3 + 1] = 0;
    normals[j * 3 + 2] = 1;
    if (colorArray) {
      // roundf: halves go away from zero.
      float number = roundf(static_cast<float>(j) / d * static_cast<float>(colorCount - 1));
      const ZelColor &c = colorData[static_cast<unsigned long>(number)];
      float *out = &colorArray[j * 4];
      out[0] = c.r * c.a;
      out[1] = c.g * c.a;
      out[2] = c.b * c.a;
      out[3] = c.a;
    }
  }
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(vertexCount, positions, normals, nullptr, colorArray, 0, nullptr, method);
  ZelMesh_setPrimitiveSize(mesh, primitiveSize);
  return mesh;
}

}  // namespace

extern "C" void ZelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                           float **textureCoordinates, float **colors, unsigned int elementCount,
                                           unsigned int **elements) {
  // At least one byte each, so that an allocated array is never NULL.
  size_t v = vertexCount ? vertexCount : 1;
  if (positions) *positions = static_cast<float *>(malloc(v * 12));
  if (normals) *normals = static_cast<float *>(malloc(v * 12));
  if (textureCoordinates) *textureCoordinates = static_cast<float *>(malloc(v * 8));
  if (colors) *colors = static_cast<float *>(malloc(v * 16));
  if (elements) *elements = elementCount ? static_cast<unsigned int *>(malloc(size_t(elementCount) * 4)) : nullptr;
}

extern "C" ZelMesh ZelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                              float *textureCoordinates, float *colors, unsigned int elementCount,
                                              unsigned int *elements, ZelMesh_ElementAssemblyMethod method) {
  ZelMesh mesh = newRecord();
  mesh->vertexCount = vertexCount;
  mesh->positions = positions;
  mesh->normals = normals;
  mesh->textureCoordinates = textureCoordinates;
  mesh->colors = colors;
  mesh->elementCount = elementCount;
  mesh->elements = elements;
  mesh->elementAssemblyMethod = method;
  ZelRegister(mesh, ZelMesh_free);
  addLive(mesh);
  ZelMesh_upload(mesh);
  return mesh;
}

extern "C" ZelMesh ZelMesh_makeFromGPUBuffers(unsigned int vertexCount, unsigned int vertexBuffer,
                                              unsigned int vertexBufferSize, unsigned long normalOffset,
                                              unsigned long textureCoordinateOffset, unsigned long colorOffset,
                                              unsigned int elementCount, unsigned int elementBuffer,
                                              unsigned int elementBufferSize, ZelMesh_ElementAssemblyMethod method) {
  ZelMesh mesh = newRecord();
  mesh->vertexCount = vertexCount;
  mesh->vertexBuffer = vertexBuffer;
  mesh->vertexBufferSize = vertexBufferSize;
  mesh->normalOffset = normalOffset;
  mesh->textureCoordinateOffset = textureCoordinateOffset;
  mesh->colorOffset = colorOffset;
  mesh->elementCount = elementCount;
  mesh->elementBuffer = elementBuffer;
  mesh->elementBufferSize = elementBufferSize;
  mesh->elementAssemblyMethod = method;
  ZelRegister(mesh, ZelMesh_free);
  addLive(mesh);
  return mesh;
}

extern "C" ZelMesh ZelMesh_makeQuad(void) {
  static ZelMesh quad = makeShared([](ZelMesh m) { fillQuad(m, true); });
  return quad;
}

extern "C" ZelMesh ZelMesh_makeQuadWithoutNormals(void) {
  static ZelMesh quad = makeShared([](ZelMesh m) { fillQuad(m, false); });
  return quad;
}

extern "C" ZelMesh ZelMesh_makeEquilateralTriangle(void) {
  static ZelMesh triangle = makeShared(fillTriangle);
  return triangle;
}

extern "C" ZelMesh ZelMesh_makeCube(void) {
  static ZelMesh cube = makeShared(fillCube);
  return cube;
}

extern "C" ZelMesh ZelMesh_makePlane(int64_t columns, int64_t rows) {
  if (columns < 1 || rows < 1 || columns * rows > UINT32_MAX / 12) {
    ZEL_LOG("Error: A plane needs at least one column and one row (got %lld x %lld).",
            static_cast<long long>(columns), static_cast<long long>(rows));
    return nullptr;
  }
  unsigned int C = static_cast<unsigned int>(columns), R = static_cast<unsigned int>(rows);
  unsigned int vertexCount = C * R;
  unsigned int elementCount = (C - 1) * (R - 1) * 6;
  float *positions, *normals, *textureCoordinates;
  unsigned int *elements;
  ZelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, elementCount, &elements);
  // A single column or row lies on the axis (there is no span to divide).
  float xSpan = C > 1 ? static_cast<float>(C - 1) : 1, ySpan = R > 1 ? static_cast<float>(R - 1) : 1;
  unsigned int e = 0;
  for (unsigned int k = 0; k < R; ++k)
    for (unsigned int l = 0; l < C; ++l) {
      unsigned int i = k * C + l;
      float x = C > 1 ? static_cast<float>(l) / xSpan - 0.5f : 0;
      float y = R > 1 ? static_cast<float>(k) / ySpan - 0.5f : 0;
      positions[i * 3] = x;
      positions[i * 3 + 1] = y;
      positions[i * 3 + 2] = 0;
      normals[i * 3] = 0;
      normals[i * 3 + 1] = 0;
      normals[i * 3 + 2] = 1;
      textureCoordinates[i * 2] = x + 0.5f;
      textureCoordinates[i * 2 + 1] = y + 0.5f;
      if (l < C - 1 && k < R - 1) {
        const unsigned int cell[6] = {i + C, i, i + 1, i + 1, i + C + 1, i + C};
        memcpy(&elements[e], cell, sizeof cell);
        e += 6;
      }
    }
  return ZelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr, elementCount, elements,
                                    ZelMesh_IndividualTriangles);
}

extern "C" ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d points, ZelList_ZelColor colors,
                                           ZelMesh_ElementAssemblyMethod method, double primitiveSize) {
  const ZelPoint2d *data = ZelListGetData_ZelPoint2d(points);
  return makeFromPoints(
      ZelListGetCount_ZelPoint2d(points),
      [data](unsigned long j, float *out) {
        out[0] = data[j].x;
        out[1] = data[j].y;
        out[2] = 0;
      },
      colors, method, primitiveSize);
}

extern "C" ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d points, ZelList_ZelColor colors,
                                           ZelMesh_ElementAssemblyMethod method, double primitiveSize) {
  const ZelPoint3d *data = ZelListGetData_ZelPoint3d(points);
  return makeFromPoints(
      ZelListGetCount_ZelPoint3d(points),
      [data](unsigned long j, float *out) {
        out[0] = data[j].x;
        out[1] = data[j].y;
        out[2] = data[j].z;
      },
      colors, method, primitiveSize);
}

extern "C" ZelMesh ZelMesh_copy(ZelMesh source) {
  if (!source) return nullptr;
  ZelMesh mesh = ZelMesh_copyShallow(source);
  size_t v = source->vertexCount;
  mesh->positions = copyArray(source->positions, v * 3);
  mesh->normals = copyArray(source->normals, v * 3);
  mesh->textureCoordinates = copyArray(source->textureCoordinates, v * 2);
  mesh->colors = copyArray(source->colors, v * 4);
  mesh->elements = source->elementCount ? copyArray(source->elements, source->elementCount) : nullptr;
  return mesh;
}

extern "C" ZelMesh ZelMesh_copyShallow(ZelMesh source) {
  if (!source) return nullptr;
  // A shallow copy has nothing but the buffers, so the source must have them.
  ZelMesh_upload(source);
  ZelMesh mesh = newRecord();
  *mesh = *source;
  mesh->positions = mesh->normals = mesh->textureCoordinates = mesh->colors = nullptr;
  mesh->elements = nullptr;
  zelMeshShareBuffers(mesh);
  ZelRegister(mesh, ZelMesh_free);
  addLive(mesh);
  return mesh;
}

extern "C" void ZelMesh_free(void *p) {
  ZelMesh mesh = static_cast<ZelMesh>(p);
  removeLive(mesh);
  free(mesh->positions);
  free(mesh->normals);
  free(mesh->textureCoordinates);
  free(mesh->colors);
  free(mesh->elements);
  zelMeshReleaseBuffers(mesh);
  free(mesh);
}

extern "C" void ZelMesh_setCPUBuffers(ZelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                                      float *textureCoordinates, float *colors, unsigned int elementCount,
                                      unsigned int *elements) {
  if (!mesh) return;
  auto replace = [](auto *&field, auto *value) {
    if (field != value) free(field);
    field = value;
  };
  replace(mesh->positions, positions);
  replace(mesh->normals, normals);
  replace(mesh->textureCoordinates, textureCoordinates);
  replace(mesh->colors, colors);
  replace(mesh->elements, elements);
  mesh->vertexCount = vertexCount;
  mesh->elementCount = elementCount;
  zelMeshReleaseBuffers(mesh);
  ZelMesh_upload(mesh);
}

extern "C" void ZelMesh_removeTextureCoordinates(ZelMesh mesh) {
  if (!mesh) return;
  free(mesh->textureCoordinates);
  mesh->textureCoordinates = nullptr;
  // The data stays in the buffer, but nothing refers to it any more.
  if (mesh->vertexBuffer) mesh->textureCoordinateOffset = 0;
}

extern "C" void ZelMesh_setFaceCulling(ZelMesh mesh, unsigned int faceCulling) {
  if (mesh) mesh->faceCulling = faceCulling;
}

extern "C" void ZelMesh_setPrimitiveSize(ZelMesh mesh, double primitiveSize) {
  if (mesh) mesh->primitiveSize = primitiveSize;
}

extern "C" void ZelMesh_getCPUBuffers(ZelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                                      float **textureCoordinates, float **colors, unsigned int *elementCount,
                                      unsigned int **elements) {
  if (mesh) ZelMesh_download(mesh);
  if (vertexCount) *vertexCount = mesh ? mesh->vertexCount : 0;
  if (positions) *positions = mesh ? mesh->positions : nullptr;
  if (normals) *normals = mesh ? mesh->normals : nullptr;
  if (textureCoordinates) *textureCoordinates = mesh ? mesh->textureCoordinates : nullptr;
  if (colors) *colors = mesh ? mesh->colors : nullptr;
  if (elementCount) *elementCount = mesh ? mesh->elementCount : 0;
  if (elements) *elements = mesh ? mesh->elements : nullptr;
}

extern "C" void ZelMesh_getGPUBuffers(ZelMesh mesh, unsigned int *vertexCount, unsigned int *vertexBuffer,
                                      unsigned long *normalOffset, unsigned long *textureCoordinateOffset,
                                      unsigned long *colorOffset, unsigned int *elementCount,
                                      unsigned int *elementBuffer) {
  if (mesh && !mesh->vertexBuffer) ZelMesh_upload(mesh);
  if (vertexCount) *vertexCount = mesh ? mesh->vertexCount : 0;
  if (vertexBuffer) *vertexBuffer = mesh ? mesh->vertexBuffer : 0;
  if (normalOffset) *normalOffset = mesh ? mesh->normalOffset : 0;
  if (textureCoordinateOffset) *textureCoordinateOffset = mesh ? mesh->textureCoordinateOffset : 0;
  if (colorOffset) *colorOffset = mesh ? mesh->colorOffset : 0;
  if (elementCount) *elementCount = mesh ? mesh->elementCount : 0;
  if (elementBuffer) *elementBuffer = mesh ? mesh->elementBuffer : 0;
}

extern "C" ZelMesh_ElementAssemblyMethod ZelMesh_getElementAssemblyMethod(ZelMesh mesh) {
  return mesh ? mesh->elementAssemblyMethod : ZelMesh_IndividualTriangles;
}

extern "C" unsigned int ZelMesh_getFaceCulling(ZelMesh mesh) { return mesh ? mesh->faceCulling : 0; }

extern "C" unsigned int ZelMesh_getFaceCullingGL(ZelMesh mesh) {
  if (!mesh) return 0;
  switch (mesh->faceCulling) {
    case ZelMesh_CullBackFaces: return 0x0405;   // GL_BACK
    case ZelMesh_CullFrontFaces: return 0x0404;  // GL_FRONT
    default: return 0;
  }
}

extern "C" double ZelMesh_getPrimitiveSize(ZelMesh mesh) { return mesh ? mesh->primitiveSize : 0; }

extern "C" unsigned int ZelMesh_getElementBufferSize(ZelMesh mesh) { return mesh ? mesh->elementBufferSize : 0; }

extern "C" unsigned int ZelMesh_getGlMode(ZelMesh mesh) {
  if (!mesh) return 0;
  switch (mesh->elementAssemblyMethod) {
    case ZelMesh_TriangleStrip: return 0x0005;    // GL_TRIANGLE_STRIP
    case ZelMesh_TriangleFan: return 0x0006;      // GL_TRIANGLE_FAN
    case ZelMesh_IndividualLines: return 0x0001;  // GL_LINES
    case ZelMesh_LineStrip: return 0x0003;        // GL_LINE_STRIP
    case ZelMesh_Points: return 0x0000;           // GL_POINTS
    default: return 0x0004;                       // GL_TRIANGLES, also for an unknown method
  }
}

extern "C" unsigned long ZelMesh_getCompleteElementCountInternal(unsigned long n, ZelMesh_ElementAssemblyMethod method) {
  switch (method) {
    case ZelMesh_IndividualTriangles: return n / 3 * 3;
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan: return n >= 3 ? n : 0;
    case ZelMesh_IndividualLines: return n / 2 * 2;
    case ZelMesh_LineStrip: return n >= 2 ? n : 0;
    case ZelMesh_Points: return n;
  }
  ZEL_LOG("Error: Unknown submesh element assembly method: %d", static_cast<int>(method));
  return 0;
}

extern "C" unsigned long ZelMesh_getCompleteElementCount(ZelMesh mesh) {
  if (!mesh) return 0;
  return ZelMesh_getCompleteElementCountInternal(primitiveCount(mesh), mesh->elementAssemblyMethod);
}

extern "C" unsigned long ZelMesh_getSplitPrimitiveCount(ZelMesh mesh) {
  if (!mesh) return 0;
  unsigned long n = primitiveCount(mesh);
  switch (mesh->elementAssemblyMethod) {
    case ZelMesh_IndividualTriangles: return n / 3;
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan: return n >= 3 ? n - 2 : 0;
    case ZelMesh_IndividualLines: return n / 2;
    case ZelMesh_LineStrip: return n >= 2 ? n - 1 : 0;
    case ZelMesh_Points: return n;
  }
  return 0;
}

extern "C" unsigned long ZelMesh_getSplitVertexCount(ZelMesh mesh) {
  if (!mesh) return 0;
  unsigned long n = primitiveCount(mesh);
  switch (mesh->elementAssemblyMethod) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_IndividualLines:
    case ZelMesh_Points: return n;
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan: return n >= 3 ? 3 * n - 6 : 0;
    case ZelMesh_LineStrip: return n >= 2 ? 2 * n - 2 : 0;
  }
  return 0;
}

extern "C" bool ZelMesh_isPopulated(ZelMesh mesh) { return mesh && mesh->vertexCount > 0; }

extern "C" ZelBox ZelMesh_bounds(ZelMesh mesh, const float *matrix) {
  ZelBox box = {};
  if (!mesh || mesh->vertexCount == 0) return box;
  ZelMesh_download(mesh);
  if (!mesh->positions) return box;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (unsigned int i = 0; i < mesh->vertexCount; ++i) {
    const float *p = &mesh->positions[i * 3];
    ZelPoint3d q = ZelTransform_transformPoint(matrix, ZelPoint3d{p[0], p[1], p[2]});
    const float c[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = fminf(lo[a], c[a]);
      hi[a] = fmaxf(hi[a], c[a]);
    }
  }
  box.center = ZelPoint3d{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  box.size = ZelPoint3d{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  return box;
}

extern "C" ZelMesh_ElementAssemblyMethod ZelMesh_elementAssemblyMethodFromCString(const char *text) {
  if (text)
    for (uint32_t m = 0; m < 6; ++m)
      if (strcmp(text, kMethodNames[m]) == 0) return static_cast<ZelMesh_ElementAssemblyMethod>(m);
  return ZelMesh_IndividualTriangles;
}

extern "C" const char *ZelMesh_cStringForElementAssemblyMethod(ZelMesh_ElementAssemblyMethod method) {
  return method < 6 ? kMethodNames[method] : "unknown";
}

extern "C" ZelMesh ZelMesh_makeFromJson(json_object *js) {
  json_object *pointer = nullptr;
  if (!json_object_object_get_ex(js, "pointer", &pointer)) return nullptr;
  const void *mesh = reinterpret_cast<const void *>(static_cast<intptr_t>(json_object_get_int64(pointer)));
  if (!mesh) return nullptr;
  if (!isLive(mesh)) {
    ZEL_LOG("Error: %p is not a mesh of this process.", mesh);
    return nullptr;
  }
  return const_cast<ZelMesh>(static_cast<const ZelMesh_struct *>(mesh));
}

extern "C" char *ZelMesh_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("a mesh is an object, not ") + zelJsonKindName(js));
  json_object *pointer = nullptr;
  if (!json_object_object_get_ex(js, "pointer", &pointer)) return nullptr;
  if (!json_object_is_type(pointer, json_type_int)) return zelJsonProblemTake("\"pointer\" is not an integer");
  const void *mesh = reinterpret_cast<const void *>(static_cast<intptr_t>(json_object_get_int64(pointer)));
  if (!mesh || isLive(mesh)) return nullptr;
  char why[64];
  snprintf(why, sizeof why, "no mesh at %p", mesh);
  return strdup(why);
}

extern "C" json_object *ZelMesh_getJson(ZelMesh mesh) {
  if (!mesh) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(mesh))));
  return js;
}

extern "C" json_object *ZelMesh_getInterprocessJson(ZelMesh mesh) { return ZelMesh_getJson(mesh); }

extern "C" ZelMesh ZelMesh_makeFromString(const char *text) { return zelMakeFromString(text, ZelMesh_makeFromJson); }
extern "C" char *ZelMesh_getString(ZelMesh mesh) { return zelGetString(mesh, ZelMesh_getJson); }
extern "C" char *ZelMesh_getInterprocessString(ZelMesh mesh) { return zelGetString(mesh, ZelMesh_getInterprocessJson); }

extern "C" char *ZelMesh_getSummary(ZelMesh mesh) {
  if (!mesh) return strdup("Empty mesh");
  if (mesh->vertexCount == 0) return strdup("Mesh without any vertices");
  const char *joiner, *word;
  switch (mesh->elementAssemblyMethod) {
    case ZelMesh_IndividualTriangles: joiner = ", ", word = "triangle"; break;
    case ZelMesh_TriangleStrip: joiner = " in a strip of ", word = "triangle"; break;
    case ZelMesh_TriangleFan: joiner = " in a fan of ", word = "triangle"; break;
    case ZelMesh_IndividualLines: joiner = ", ", word = "line"; break;
    case ZelMesh_LineStrip: joiner = " in a strip of ", word = "line"; break;
    case ZelMesh_Points: joiner = ", ", word = "point"; break;
    default: joiner = " (unknown element assembly method)", word = ""; break;
  }
  unsigned long primitives = ZelMesh_getSplitPrimitiveCount(mesh);
  char *firstPosition = nullptr;
  if (mesh->positions) {
    char *point = ZelPoint3d_getSummary(ZelPoint3d{mesh->positions[0], mesh->positions[1], mesh->positions[2]});
    firstPosition = ZelText_format("<div>with first position (%s)</div>", point);
    free(point);
  }
  auto mark = [](bool present) { return present ? "✓" : "◻"; };
  char *summary = ZelText_format(
      "<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div><div>%s texture coordinates</div>"
      "<div>%s vertex colors</div>",
      mesh->vertexCount, mesh->vertexCount == 1 ? "vertex" : "vertices", joiner, primitives, word,
      primitives == 1 ? "" : "s", firstPosition ? firstPosition : "", mark(mesh->positions || mesh->vertexBuffer),
      mark(mesh->normals || mesh->normalOffset), mark(mesh->textureCoordinates || mesh->textureCoordinateOffset),
      mark(mesh->colors || mesh->colorOffset));
  free(firstPosition);
  return summary;
}

extern "C" void ZelMesh_retain(ZelMesh mesh) { ZelRetain(mesh); }
extern "C" void ZelMesh_release(ZelMesh mesh) { ZelRelease(mesh); }
