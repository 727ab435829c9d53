// Solid geometry on scene objects: the quality table, conversions to and from engine models, and the three
// operations measured by the volume of the mesh they give.

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/sceneobject/ZelSceneObjectTesting.h"
#include "type/ZelSceneObjectCsg.h"

namespace {

class ZelSceneObjectCsgTest : public ZelHeapCheckedTest {};

ZelSceneObject cubeAt(float x, float y, float z) {
  return ZelSceneObject_makeMesh(ZelMesh_makeCube(), nullptr, zelTranslation(x, y, z));
}

ZelSceneObject linesObject() {
  float *p = static_cast<float *>(malloc(4 * 12));
  for (int i = 0; i < 12; ++i) p[i] = float(i);
  return ZelSceneObject_makeMesh(
      ZelMesh_makeFromCPUBuffers(4, p, nullptr, nullptr, nullptr, 0, nullptr, ZelMesh_IndividualLines), nullptr,
      ZelTransform_makeIdentity());
}

ZelList_ZelSceneObject listOf(std::initializer_list<ZelSceneObject> objects) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject o : objects) ZelListAppendValue_ZelSceneObject(list, o);
  return list;
}

// The volume enclosed by the object's mesh; also checks the shape every result has.
double volume(ZelSceneObject o) {
  EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Mesh);
  EXPECT_EQ(ZelSceneObject_getId(o), 0u);
  EXPECT_EQ(ZelSceneObject_getName(o), nullptr);
  EXPECT_NE(ZelSceneObject_getShader(o), nullptr);
  ZelMesh mesh = ZelSceneObject_getMesh(o);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(mesh), ZelMesh_IndividualTriangles);
  unsigned int vertexCount = 0, elementCount = 0;
  float *p = nullptr;
  unsigned int *e = nullptr;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, &p, nullptr, nullptr, nullptr, &elementCount, &e);
  EXPECT_EQ(vertexCount, elementCount);
  double v = 0;
  for (unsigned int i = 0; i + 2 < elementCount; i += 3) {
    EXPECT_EQ(e[i], i);  // no vertex is shared
    const float *a = &p[3 * e[i]], *b = &p[3 * e[i + 1]], *c = &p[3 * e[i + 2]];
    v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
          double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
          double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
         6;
  }
  return v;
}

TEST(ZelSceneObjectCsgQuality, EpsilonTable) {
  struct Case {
    float quality, epsilon;
  } cases[] = {{0, 1}, {-1, 1}, {NAN, 1}, {1, 0.00001f}, {2, 0.00001f}, {0.2f, 0.1f}, {0.5f, 0.0031622776f}};
  for (const Case &c : cases) EXPECT_FLOAT_EQ(convertQualityToEpsilon(c.quality), c.epsilon) << c.quality;
}

TEST_F(ZelSceneObjectCsgTest, ListsOfNoneAndOne) {
  EXPECT_EQ(ZelSceneObject_union(nullptr, 1), nullptr);
  ZelList_ZelSceneObject empty = ZelListCreate_ZelSceneObject();
  ZelHeld he(empty);
  EXPECT_EQ(ZelSceneObject_union(empty, 1), nullptr);
  EXPECT_EQ(ZelSceneObject_intersect(empty, 1), nullptr);

  // The one object itself, even when it is no solid, and not retained.
  ZelSceneObject lines = linesObject();
  ZelList_ZelSceneObject one = listOf({lines});
  ZelHeld h1(one);
  EXPECT_EQ(ZelSceneObject_union(one, 1), lines);
  EXPECT_EQ(ZelSceneObject_intersect(one, 1), lines);
}

TEST_F(ZelSceneObjectCsgTest, VolumesOfTwoCubes) {
  struct Case {
    const char *what;
    ZelPoint3d offset;
    double unite, intersect, subtract;
  } cases[] = {
      {"no coplanar faces", zelPoint(0.5f, 0.25f, 0.125f), 1.671875, 0.328125, 0.671875},
      {"coplanar faces", zelPoint(0.5f, 0, 0), 1.5, 0.5, 0.5},
      {"disjoint", zelPoint(3, 3, 3), 2, 0, 1},
  };
  for (const Case &c : cases) {
    ZelSceneObject a = cubeAt(0, 0, 0), b = cubeAt(c.offset.x, c.offset.y, c.offset.z);
    ZelList_ZelSceneObject both = listOf({a, b});
    ZelHeld hl(both);
    ZelSceneObject u = ZelSceneObject_union(both, 1), i = ZelSceneObject_intersect(both, 1),
                   d = ZelSceneObject_subtract(a, b, 1);
    ZelHeld hu(u), hi(i), hd(d);
    EXPECT_NEAR(volume(u), c.unite, 1e-4) << c.what;
    EXPECT_NEAR(volume(i), c.intersect, 1e-4) << c.what;
    EXPECT_NEAR(volume(d), c.subtract, 1e-4) << c.what;
  }

  // Three operands fold from the left.
  ZelList_ZelSceneObject three = listOf({cubeAt(0, 0, 0), cubeAt(3, 3, 3), cubeAt(-3, -3, -3)});
  ZelHeld h3(three);
  ZelSceneObject u3 = ZelSceneObject_union(three, 1);
  ZelHeld hu3(u3);
  EXPECT_NEAR(volume(u3), 3, 1e-4);
}

TEST_F(ZelSceneObjectCsgTest, EmptyResultHasNoBuffers) {
  ZelList_ZelSceneObject apart = listOf({cubeAt(0, 0, 0), cubeAt(3, 3, 3)});
  ZelHeld hl(apart);
  ZelSceneObject i = ZelSceneObject_intersect(apart, 1);
  ZelHeld hi(i);
  ZelMesh mesh = ZelSceneObject_getMesh(i);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->vertexCount, 0u);
  EXPECT_EQ(mesh->vertexBuffer, 0u);
  EXPECT_EQ(mesh->elementBuffer, 0u);
}

// Lines, points and trees mixing them with triangles convert to the empty model, which clips nothing.
TEST_F(ZelSceneObjectCsgTest, OperandsWithoutSolids) {
  EXPECT_TRUE(ZelSceneObject_getCsgjsModel(nullptr).vertices.empty());
  ZelSceneObject lines = linesObject(), cube = cubeAt(0, 0, 0);
  ZelHeld hl(lines), hc(cube);
  EXPECT_TRUE(ZelSceneObject_getCsgjsModel(lines).vertices.empty());
  ZelSceneObject mixed = zelGroup("mixed", {cubeAt(0, 0, 0), linesObject()});
  ZelHeld hm(mixed);
  EXPECT_TRUE(ZelSceneObject_getCsgjsModel(mixed).vertices.empty());

  ZelList_ZelSceneObject withLines = listOf({cube, lines});
  ZelHeld hw(withLines);
  struct Case {
    const char *what;
    ZelSceneObject result;
    double volume;
  } cases[] = {
      {"cube | lines", ZelSceneObject_union(withLines, 1), 1},
      {"cube & lines", ZelSceneObject_intersect(withLines, 1), 1},
      {"cube - lines", ZelSceneObject_subtract(cube, lines, 1), 1},
      {"lines - cube", ZelSceneObject_subtract(lines, cube, 1), -1},
      {"mixed - cube", ZelSceneObject_subtract(mixed, cube, 1), -1},
  };
  for (const Case &c : cases) {
    ZelHeld h(c.result);
    EXPECT_NEAR(volume(c.result), c.volume, 1e-5) << c.what;
  }
}

TEST_F(ZelSceneObjectCsgTest, ModelsCarryNormalsAndTextureCoordinates) {
  // The cube in world space, its normals and the first two components of its texture coordinates.
  ZelSceneObject cube = cubeAt(2, 0, 0);
  ZelHeld hc(cube);
  csgjs_model m = ZelSceneObject_getCsgjsModel(cube);
  unsigned int vertexCount = 0, elementCount = 0;
  float *p, *n, *t;
  unsigned int *e;
  ZelMesh_getCPUBuffers(ZelMesh_makeCube(), &vertexCount, &p, &n, &t, nullptr, &elementCount, &e);
  ASSERT_EQ(m.vertices.size(), vertexCount);
  ASSERT_EQ(m.indices.size(), elementCount);
  for (unsigned int j = 0; j < vertexCount; ++j) {
    EXPECT_FLOAT_EQ(m.vertices[j].pos.x, p[3 * j] + 2);
    EXPECT_FLOAT_EQ(m.vertices[j].normal.z, n[3 * j + 2]);
    EXPECT_FLOAT_EQ(m.vertices[j].uv.x, t[2 * j]);
    EXPECT_FLOAT_EQ(m.vertices[j].uv.y, t[2 * j + 1]);
    EXPECT_EQ(m.vertices[j].uv.z, 0);
  }
  for (unsigned int k = 0; k < elementCount; ++k) EXPECT_EQ(unsigned(m.indices[k]), e[k]);

  // And back: each triangle's vertices keep their texture coordinates.
  ZelSceneObject back = ZelSceneObject_makeFromCsgjsModel(csgjs_union(m, csgjs_model(), 1e-5f));
  ZelHeld hb(back);
  float *bt = nullptr;
  unsigned int bv = 0;
  ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(back), &bv, nullptr, nullptr, &bt, nullptr, nullptr, nullptr);
  ASSERT_EQ(bv, elementCount);
  ASSERT_NE(bt, nullptr);
  for (unsigned int k = 0; k < elementCount; ++k) {
    EXPECT_FLOAT_EQ(bt[2 * k], t[2 * e[k]]) << k;
    EXPECT_FLOAT_EQ(bt[2 * k + 1], t[2 * e[k] + 1]) << k;
  }
}

}  // namespace
