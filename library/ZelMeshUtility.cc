#include "library/ZelMeshUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/heap/ZelHeap.h"

const char *ZelMeshUtility__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelMeshUtility\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelPoint4d\", \"ZelList_ZelInteger\" ]\n"
    "}";

namespace {

struct Arrays {
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  explicit Arrays(ZelMesh mesh) {
    ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                          &elements);
    if (!positions) vertexCount = 0;
  }
  ZelPoint3d position(unsigned int i) const { return {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}; }
  ZelPoint3d normal(unsigned int i) const { return {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]}; }
};

ZelPoint3d sub(ZelPoint3d a, ZelPoint3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

float *copyOf(const std::vector<float> &v) {
  float *p = static_cast<float *>(malloc(std::max<size_t>(v.size(), 1) * sizeof(float)));
  if (!v.empty()) memcpy(p, v.data(), v.size() * sizeof(float));
  return p;
}

unsigned int *copyOf(const std::vector<unsigned int> &v) {
  if (v.empty()) return nullptr;
  unsigned int *p = static_cast<unsigned int *>(malloc(v.size() * sizeof(unsigned int)));
  memcpy(p, v.data(), v.size() * sizeof(unsigned int));
  return p;
}

// The direction of a vertex from the centre of the mesh's bounds.
struct Spherical {
  ZelPoint3d centre{0, 0, 0};
  explicit Spherical(ZelMesh mesh) {
    ZelPoint3d lo, hi;
    if (ZelMeshUtility_bounds(mesh, &lo, &hi)) centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  }
  ZelPoint3d direction(ZelPoint3d p) const { return ZelPoint3d_normalize(sub(p, centre)); }
};

// Where a mesh is flat on an axis every relative position on it is 0.
float relative(float x, float minimum, float size) { return size != 0 ? (x - minimum) / size : 0; }

void cubicMapping(int plane, ZelPoint3d r, float *out) {
  switch (plane) {
    case 0:
    case 3:
      out[0] = r.z, out[1] = r.y;
      break;
    case 1:
    case 4:
      out[0] = r.x, out[1] = r.z;
      break;
    default:
      out[0] = r.x, out[1] = r.y;
      break;
  }
}

struct Box {
  ZelPoint3d minimum{0, 0, 0}, size{0, 0, 0};
  explicit Box(ZelMesh mesh) {
    ZelPoint3d hi;
    if (ZelMeshUtility_bounds(mesh, &minimum, &hi)) size = sub(hi, minimum);
  }
  ZelPoint3d relativePosition(ZelPoint3d p) const {
    return {relative(p.x, minimum.x, size.x), relative(p.y, minimum.y, size.y), relative(p.z, minimum.z, size.z)};
  }
};

}  // namespace

extern "C" ZelPoint3d ZelPoint3d_normalize(ZelPoint3d v) {
  float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

extern "C" ZelPoint3d ZelPoint3d_crossProduct(ZelPoint3d a, ZelPoint3d b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

extern "C" bool ZelMeshUtility_bounds(ZelMesh mesh, ZelPoint3d *minimum, ZelPoint3d *maximum) {
  if (!mesh) return false;
  Arrays a(mesh);
  if (!a.vertexCount) return false;
  ZelPoint3d lo = a.position(0), hi = lo;
  for (unsigned int i = 1; i < a.vertexCount; ++i) {
    ZelPoint3d p = a.position(i);
    lo = {fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z)};
    hi = {fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z)};
  }
  if (minimum) *minimum = lo;
  if (maximum) *maximum = hi;
  return true;
}

extern "C" int ZelMeshUtility_calculateBestPlane(ZelPoint3d n) {
  float x = std::fabs(n.x), y = std::fabs(n.y), z = std::fabs(n.z);
  if (x > y && x > z) return n.x < 0 ? 3 : 0;
  if (y > x && y > z) return n.y < 0 ? 4 : 1;
  return n.z < 0 ? 5 : 2;
}

extern "C" void ZelMeshUtility_calculateNormals(ZelMesh mesh) {
  if (!mesh) return;
  if (ZelMesh_getElementAssemblyMethod(mesh) != ZelMesh_IndividualTriangles) {
    ZEL_LOG("ZelMeshUtility_calculateNormals() requires element assembly method ZelMesh_IndividualTriangles.");
    return;
  }
  Arrays a(mesh);
  if (!a.vertexCount) return;
  std::vector<ZelPoint3d> sums(a.vertexCount, ZelPoint3d{0, 0, 0});
  std::vector<unsigned int> counts(a.vertexCount, 0);
  const unsigned long n = a.elementCount ? a.elementCount : a.vertexCount;
  for (unsigned long t = 0; t + 2 < n; t += 3) {
    unsigned int k[3];
    for (int j = 0; j < 3; ++j) k[j] = a.elementCount ? a.elements[t + j] : static_cast<unsigned int>(t + j);
    if (k[0] >= a.vertexCount || k[1] >= a.vertexCount || k[2] >= a.vertexCount) continue;
    ZelPoint3d p0 = a.position(k[0]);
    ZelPoint3d face = ZelPoint3d_normalize(ZelPoint3d_crossProduct(sub(a.position(k[1]), p0), sub(a.position(k[2]), p0)));
    // A degenerate triangle has no direction to give.
    if (!std::isfinite(face.x) || !std::isfinite(face.y) || !std::isfinite(face.z)) continue;
    for (unsigned int i : k) {
      sums[i] = {sums[i].x + face.x, sums[i].y + face.y, sums[i].z + face.z};
      ++counts[i];
    }
  }
  std::vector<float> normals(3 * size_t(a.vertexCount), 0.f);
  for (unsigned int i = 0; i < a.vertexCount; ++i) {
    if (!counts[i]) continue;  // used by no triangle: (0, 0, 0)
    float c = float(counts[i]);
    normals[3 * i] = sums[i].x / c, normals[3 * i + 1] = sums[i].y / c, normals[3 * i + 2] = sums[i].z / c;
  }
  ZelMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, copyOf(normals), a.textureCoordinates, a.colors,
                        a.elementCount, a.elements);
}

extern "C" void ZelMeshUtility_insertSeam(ZelMesh mesh) {
  if (!mesh || ZelMesh_getElementAssemblyMethod(mesh) != ZelMesh_IndividualTriangles) return;
  Arrays a(mesh);
  if (!a.vertexCount || !a.elementCount || !a.elements) return;
  const Spherical sphere(mesh);
  std::vector<float> positions(a.positions, a.positions + 3 * size_t(a.vertexCount)), normals, uvs;
  if (a.normals) normals.assign(a.normals, a.normals + 3 * size_t(a.vertexCount));
  if (a.textureCoordinates) uvs.assign(a.textureCoordinates, a.textureCoordinates + 2 * size_t(a.vertexCount));
  std::vector<unsigned int> elements(a.elements, a.elements + a.elementCount);
  unsigned int vertexCount = a.vertexCount;
  auto copyVertex = [&](unsigned int i) {
    positions.insert(positions.end(), {a.positions[3 * i], a.positions[3 * i + 1], a.positions[3 * i + 2]});
    if (a.normals) normals.insert(normals.end(), {a.normals[3 * i], a.normals[3 * i + 1], a.normals[3 * i + 2]});
    if (a.textureCoordinates)
      uvs.insert(uvs.end(), {a.textureCoordinates[2 * i], a.textureCoordinates[2 * i + 1]});
    return vertexCount++;
  };
  const ZelPoint3d up{0, 1, 0}, down{0, -1, 0};
  for (unsigned int t = 0; t + 2 < a.elementCount; t += 3) {
    const unsigned int *k = &a.elements[t];
    if (k[0] >= a.vertexCount || k[1] >= a.vertexCount || k[2] >= a.vertexCount) {
      ZEL_LOG("Triangle indices are referencing out of bounds vertices. (%u, %u, %u)  Vertex Count: %u", k[0], k[1],
              k[2], a.vertexCount);
      continue;
    }
    for (unsigned int e = 0; e < 3; ++e) {
      unsigned int f = (e + 1) % 3;
      ZelPoint3d dA = sphere.direction(a.position(k[e])), dB = sphere.direction(a.position(k[f]));
      if (ZelPoint3d_areEqual(dA, up) || ZelPoint3d_areEqual(dA, down) || ZelPoint3d_areEqual(dB, up) ||
          ZelPoint3d_areEqual(dB, down))
        continue;
      if (dA.x < 0 && dA.z < 0 && dB.z >= 0) elements[t + e] = copyVertex(k[e]);
      if (dB.x < 0 && dB.z < 0 && dA.z >= 0) elements[t + f] = copyVertex(k[f]);
    }
  }
  ZelMesh_setCPUBuffers(mesh, vertexCount, copyOf(positions), a.normals ? copyOf(normals) : nullptr,
                        a.textureCoordinates ? copyOf(uvs) : nullptr, nullptr, a.elementCount, copyOf(elements));
}

extern "C" void ZelMeshUtility_calculateSphericalUVs(ZelMesh mesh) {
  if (!mesh) return;
  if (ZelMesh_getElementAssemblyMethod(mesh) == ZelMesh_IndividualTriangles) ZelMeshUtility_insertSeam(mesh);
  Arrays a(mesh);
  if (!a.vertexCount) return;
  const Spherical sphere(mesh);
  std::vector<float> uvs(2 * size_t(a.vertexCount));
  float uMin = INFINITY, uMax = -INFINITY, vMin = INFINITY, vMax = -INFINITY;
  for (unsigned int i = 0; i < a.vertexCount; ++i) {
    ZelPoint3d d = sphere.direction(a.position(i));
    float u = 1 - (atan2f(d.z, d.x) / 6.2831855f + 0.5f);
    float v = 1 - (asinf(d.y) / -3.1415927f + 0.5f);
    uvs[2 * i] = u, uvs[2 * i + 1] = v;
    uMin = fminf(uMin, u), uMax = fmaxf(uMax, u), vMin = fminf(vMin, v), vMax = fmaxf(vMax, v);
  }
  for (unsigned int i = 0; i < a.vertexCount; ++i) {
    uvs[2 * i] = relative(uvs[2 * i], uMin, uMax - uMin);
    uvs[2 * i + 1] = relative(uvs[2 * i + 1], vMin, vMax - vMin);
  }
  ZelMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, a.normals, copyOf(uvs), a.colors, a.elementCount,
                        a.elements);
}

extern "C" void ZelMeshUtility_removeUnusedVertices(ZelMesh mesh) {
  if (!mesh) return;
  Arrays a(mesh);
  if (!a.vertexCount || !a.elementCount || !a.elements) return;
  std::vector<unsigned int> elements;
  for (unsigned int i = 0; i < a.elementCount; ++i)
    if (a.elements[i] < a.vertexCount) elements.push_back(a.elements[i]);

  // Unreferenced: below the largest element and used by none. Vertices above it stay.
  std::vector<bool> keep(a.vertexCount, true);
  if (!elements.empty()) {
    unsigned int largest = *std::max_element(elements.begin(), elements.end());
    std::vector<bool> used(largest + 1, false);
    for (unsigned int e : elements) used[e] = true;
    for (unsigned int i = 0; i < largest; ++i) keep[i] = used[i];
  }
  std::vector<unsigned int> removedBelow(a.vertexCount + 1, 0);
  for (unsigned int i = 0; i < a.vertexCount; ++i) removedBelow[i + 1] = removedBelow[i] + (keep[i] ? 0 : 1);
  for (unsigned int &e : elements) e -= removedBelow[e];

  std::vector<float> positions, normals, uvs;
  for (unsigned int i = 0; i < a.vertexCount; ++i) {
    if (!keep[i]) continue;
    positions.insert(positions.end(), {a.positions[3 * i], a.positions[3 * i + 1], a.positions[3 * i + 2]});
    if (a.normals) normals.insert(normals.end(), {a.normals[3 * i], a.normals[3 * i + 1], a.normals[3 * i + 2]});
    if (a.textureCoordinates)
      uvs.insert(uvs.end(), {a.textureCoordinates[2 * i], a.textureCoordinates[2 * i + 1]});
  }
  const unsigned int vertexCount = a.vertexCount - removedBelow[a.vertexCount];
  ZelMesh_setCPUBuffers(mesh, vertexCount, copyOf(positions), a.normals ? copyOf(normals) : nullptr,
                        a.textureCoordinates ? copyOf(uvs) : nullptr, nullptr,
                        static_cast<unsigned int>(elements.size()), copyOf(elements));
}

extern "C" void ZelMeshUtility_calculateCubicUVs(ZelMesh mesh) {
  if (!mesh) return;
  Arrays a(mesh);
  if (!a.vertexCount || !a.normals) return;
  const Box box(mesh);
  std::vector<float> uvs(2 * size_t(a.vertexCount));
  for (unsigned int i = 0; i < a.vertexCount; ++i)
    cubicMapping(ZelMeshUtility_calculateBestPlane(a.normal(i)), box.relativePosition(a.position(i)), &uvs[2 * i]);
  ZelMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, a.normals, copyOf(uvs), a.colors, a.elementCount,
                        a.elements);
}

extern "C" void ZelMeshUtility_calculateCubicUVsPerTriangle(ZelMesh mesh) {
  if (!mesh) return;
  Arrays a(mesh);
  if (!a.vertexCount || !a.normals || !a.elementCount || !a.elements) return;
  const Box box(mesh);
  // Vertices that no triangle writes keep their coordinates, or get (0, 0).
  std::vector<float> uvs(2 * size_t(a.vertexCount), 0.f);
  if (a.textureCoordinates) uvs.assign(a.textureCoordinates, a.textureCoordinates + 2 * size_t(a.vertexCount));
  for (unsigned int t = 0; t + 2 < a.elementCount; t += 3) {
    const unsigned int *k = &a.elements[t];
    if (k[0] >= a.vertexCount || k[1] >= a.vertexCount || k[2] >= a.vertexCount) continue;
    ZelPoint3d n0 = a.normal(k[0]), n1 = a.normal(k[1]), n2 = a.normal(k[2]);
    ZelPoint3d face{(n0.x + n1.x + n2.x) / 3, (n0.y + n1.y + n2.y) / 3, (n0.z + n1.z + n2.z) / 3};
    int plane = ZelMeshUtility_calculateBestPlane(face);
    for (int j = 0; j < 3; ++j) cubicMapping(plane, box.relativePosition(a.position(k[j])), &uvs[2 * k[j]]);
  }
  ZelMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, a.normals, copyOf(uvs), a.colors, a.elementCount,
                        a.elements);
}
