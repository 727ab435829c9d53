// The mesh utility: normals, box and spherical texture coordinates, the seam, and unused vertices.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/ZelMeshUtility.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

class ZelMeshUtilityTest : public ZelHeapCheckedTest {};

struct Owned {
  ZelMesh mesh;
  explicit Owned(ZelMesh m) : mesh(m) { ZelRetain(mesh); }
  ~Owned() { ZelRelease(mesh); }
};

template <class T>
T *heapCopy(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(malloc(v.size() * sizeof(T)));
  memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

ZelMesh make(const std::vector<float> &positions, const std::vector<unsigned int> &elements,
             ZelMesh_ElementAssemblyMethod method = ZelMesh_IndividualTriangles, bool withColors = false,
             bool withNormals = false) {
  unsigned int n = unsigned(positions.size() / 3);
  std::vector<float> colors(4 * n, 1.f), normals(3 * n, 0.f);
  return ZelMesh_makeFromCPUBuffers(n, heapCopy(positions), withNormals ? heapCopy(normals) : nullptr, nullptr,
                                    withColors ? heapCopy(colors) : nullptr, unsigned(elements.size()),
                                    heapCopy(elements), method);
}

// An 8-corner cube of 12 triangles sharing its corners.
ZelMesh sharedCube() {
  std::vector<float> p;
  for (int i = 0; i < 8; ++i) p.insert(p.end(), {float(i & 1) - 0.5f, float((i >> 1) & 1) - 0.5f, float(i >> 2) - 0.5f});
  std::vector<unsigned int> e = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return make(p, e);
}

struct Read {
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *uv = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  explicit Read(ZelMesh m) {
    ZelMesh_getCPUBuffers(m, &vertexCount, &positions, &normals, &uv, &colors, &elementCount, &elements);
  }
};

TEST(ZelMeshUtilityHelpers, BestPlaneAndVectors) {
  struct Case {
    ZelPoint3d n;
    int plane;
  } cases[] = {{{0.6f, -0.8f, 0}, 4}, {{0.5f, 0.5f, 0.1f}, 2}, {{0, 0, -1}, 5}, {{-1, 0, 0}, 3},
               {{1, 0, 0}, 0},        {{0, 1, 0}, 1},          {{0, 0, 0}, 2}};
  for (const Case &c : cases) EXPECT_EQ(ZelMeshUtility_calculateBestPlane(c.n), c.plane) << c.n.x << "," << c.n.y;
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_crossProduct({1, 0, 0}, {0, 1, 0}), {0, 0, 1}));
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelPoint3d_normalize({3, 0, 4}), {0.6f, 0, 0.8f}));
  EXPECT_NE(std::string(ZelMeshUtility__moduleDetails).find("\"ZelMeshUtility\""), std::string::npos);
}

TEST_F(ZelMeshUtilityTest, Normals) {
  // The quad's shape: two triangles in z = 0.
  Owned quad(make({-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0}, {0, 1, 2, 1, 3, 2}));
  ZelMeshUtility_calculateNormals(quad.mesh);
  Read q(quad.mesh);
  ASSERT_NE(q.normals, nullptr);
  for (unsigned int i = 0; i < 4; ++i)
    EXPECT_TRUE(ZelPoint3d_areEqual({q.normals[3 * i], q.normals[3 * i + 1], q.normals[3 * i + 2]}, {0, 0, 1})) << i;

  // Shared corners average unit face normals without normalising again.
  Owned cube(sharedCube());
  ZelMeshUtility_calculateNormals(cube.mesh);
  Read c(cube.mesh);
  for (unsigned int i = 0; i < 8; ++i) {
    ZelPoint3d n{c.normals[3 * i], c.normals[3 * i + 1], c.normals[3 * i + 2]};
    float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    EXPECT_LT(len, 1) << i;
    EXPECT_GT(len, 0.5f) << i;
    // Pointing out of the cube, through its corner.
    EXPECT_GT(n.x * c.positions[3 * i] + n.y * c.positions[3 * i + 1] + n.z * c.positions[3 * i + 2], 0) << i;
  }

  // A strip is left alone, with one log line.
  Owned strip(make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, ZelMesh_TriangleStrip));
  ZelLogCapture log;
  ZelMeshUtility_calculateNormals(strip.mesh);
  std::string lines = log.take();
  EXPECT_NE(lines.find("requires element assembly method ZelMesh_IndividualTriangles"), std::string::npos);
  EXPECT_EQ(lines.find("requires", lines.find("requires") + 1), std::string::npos);
  EXPECT_EQ(Read(strip.mesh).normals, nullptr);
}

TEST_F(ZelMeshUtilityTest, RemoveUnusedVertices) {
  std::vector<float> eight;
  for (int i = 0; i < 8; ++i) eight.insert(eight.end(), {float(i), 0, 0});
  struct Case {
    const char *what;
    std::vector<unsigned int> elements, expectedElements;
    std::vector<float> keptX;
  } cases[] = {
      {"gap", {0, 1, 2, 5, 6, 7}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 5, 6, 7}},
      {"above the largest", {0, 1, 5}, {0, 1, 2}, {0, 1, 5, 6, 7}},
      {"invalid elements", {0, 9, 1, 8, 2}, {0, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case &c : cases) {
    Owned m(make(eight, c.elements, ZelMesh_IndividualTriangles, true));
    ZelMeshUtility_removeUnusedVertices(m.mesh);
    Read r(m.mesh);
    ASSERT_EQ(r.vertexCount, c.keptX.size()) << c.what;
    EXPECT_EQ(std::vector<unsigned int>(r.elements, r.elements + r.elementCount), c.expectedElements) << c.what;
    for (size_t i = 0; i < c.keptX.size(); ++i) EXPECT_EQ(r.positions[3 * i], c.keptX[i]) << c.what;
    EXPECT_EQ(r.colors, nullptr) << c.what;
  }
}

TEST_F(ZelMeshUtilityTest, SeamAndSphericalCoordinates) {
  // A coloured mesh loses its colours; a triangle naming a missing vertex is logged and left as it was.
  Owned bad(make({-1, 0, -1, -1, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 4, 3}, ZelMesh_IndividualTriangles, true));
  ZelLogCapture log;
  ZelMeshUtility_insertSeam(bad.mesh);
  EXPECT_NE(log.take().find("Triangle indices are referencing out of bounds vertices. (0, 4, 3)  Vertex Count: 4"),
            std::string::npos);
  Read b(bad.mesh);
  EXPECT_EQ(b.colors, nullptr);
  EXPECT_EQ(b.elements[3], 0u);
  EXPECT_EQ(b.elements[4], 4u);
  // Both edges at (-1, 0, -1) (x < 0, z < 0) cross the seam: it is copied twice, and its element points at
  // the later copy.
  ASSERT_EQ(b.vertexCount, 6u);
  EXPECT_EQ(b.elements[0], 5u);
  EXPECT_EQ(b.elements[1], 1u);
  for (unsigned int copy : {4u, 5u}) {
    EXPECT_EQ(b.positions[3 * copy], -1);
    EXPECT_EQ(b.positions[3 * copy + 2], -1);
  }

  // Spherical coordinates span 0..1 on both axes.
  Owned cube(sharedCube());
  ZelMeshUtility_calculateSphericalUVs(cube.mesh);
  Read c(cube.mesh);
  ASSERT_NE(c.uv, nullptr);
  float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (unsigned int i = 0; i < c.vertexCount; ++i)
    for (int k = 0; k < 2; ++k) lo[k] = fminf(lo[k], c.uv[2 * i + k]), hi[k] = fmaxf(hi[k], c.uv[2 * i + k]);
  EXPECT_GT(c.vertexCount, 8u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_FLOAT_EQ(lo[k], 0);
    EXPECT_FLOAT_EQ(hi[k], 1);
  }
}

TEST_F(ZelMeshUtilityTest, CubicCoordinates) {
  // The shared cube mesh's faces: by vertex and by triangle each face maps onto its own two axes.
  for (bool perTriangle : {false, true}) {
    ZelMesh m = ZelMesh_copy(ZelMesh_makeCube());
    Owned o(m);
    if (perTriangle)
      ZelMeshUtility_calculateCubicUVsPerTriangle(m);
    else
      ZelMeshUtility_calculateCubicUVs(m);
    Read r(m);
    for (unsigned int i = 0; i < r.vertexCount; ++i) {
      float rel[3] = {r.positions[3 * i] + 0.5f, r.positions[3 * i + 1] + 0.5f, r.positions[3 * i + 2] + 0.5f};
      int plane = ZelMeshUtility_calculateBestPlane({r.normals[3 * i], r.normals[3 * i + 1], r.normals[3 * i + 2]});
      int u = plane % 3 == 0 ? 2 : 0, v = plane % 3 == 1 ? 2 : 1;
      EXPECT_FLOAT_EQ(r.uv[2 * i], rel[u]) << perTriangle << " " << i;
      EXPECT_FLOAT_EQ(r.uv[2 * i + 1], rel[v]) << perTriangle << " " << i;
    }
  }
  // A flat mesh maps its flat axis to 0 rather than dividing by zero.
  Owned flat(make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, ZelMesh_IndividualTriangles, false, true));
  ZelMeshUtility_calculateNormals(flat.mesh);
  ZelMeshUtility_calculateCubicUVs(flat.mesh);
  Read f(flat.mesh);
  for (unsigned int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(f.uv[i])) << i;
  // Without normals nothing changes.
  Owned bare(make({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
  ZelMeshUtility_calculateCubicUVs(bare.mesh);
  EXPECT_EQ(Read(bare.mesh).uv, nullptr);
}

}  // namespace
