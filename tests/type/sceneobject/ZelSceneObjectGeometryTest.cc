// Scene-object geometry: bounds of trees, centring, normalising and flattening into world-space meshes.

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "tests/type/sceneobject/ZelSceneObjectTesting.h"

namespace {

class ZelSceneObjectGeometryTest : public ZelHeapCheckedTest {};

bool same(ZelPoint3d a, ZelPoint3d b) { return ZelPoint3d_areEqual(a, b); }

ZelSceneObject quadAt(float x, float y, float z) {
  return ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, zelTranslation(x, y, z));
}

// A mesh of `n` vertices along x (no normals), with the elements given (none when empty).
ZelMesh line(unsigned int n, ZelMesh_ElementAssemblyMethod method, std::vector<unsigned int> elements = {},
             bool withTextureCoordinates = false) {
  float *positions = static_cast<float *>(malloc(n * 12));
  for (unsigned int i = 0; i < n; ++i) {
    positions[i * 3] = float(i);
    positions[i * 3 + 1] = positions[i * 3 + 2] = 0;
  }
  float *uv = nullptr;
  if (withTextureCoordinates) {
    uv = static_cast<float *>(malloc(n * 8));
    for (unsigned int i = 0; i < n * 2; ++i) uv[i] = 0.25f;
  }
  unsigned int *e = nullptr;
  if (!elements.empty()) {
    e = static_cast<unsigned int *>(malloc(elements.size() * 4));
    memcpy(e, elements.data(), elements.size() * 4);
  }
  return ZelMesh_makeFromCPUBuffers(n, positions, nullptr, uv, nullptr, unsigned(elements.size()), e, method);
}

struct Buffers {
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  explicit Buffers(ZelSceneObject o) {
    ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(o), &vertexCount, &positions, &normals, &textureCoordinates,
                          nullptr, &elementCount, &elements);
  }
  std::vector<unsigned int> elementList() const { return std::vector<unsigned int>(elements, elements + elementCount); }
};

TEST_F(ZelSceneObjectGeometryTest, BoundsOfTrees) {
  ZelSceneObject two = zelGroup("G", {quadAt(-2, 0, 0), quadAt(3, 0, 0)});
  ZelHeld h2(two);
  ZelBox box = ZelSceneObject_bounds(two);
  EXPECT_TRUE(same(box.center, zelPoint(0.5f, 0, 0)));
  EXPECT_TRUE(same(box.size, zelPoint(6, 1, 0)));

  // The shader's object scale shrinks the box about its centre.
  ZelShader half = ZelShader_make("half");
  half->objectScale = 0.5f;
  ZelSceneObject scaled = ZelSceneObject_makeMesh(ZelMesh_makeQuad(), half, zelTranslation(1, 1, 0));
  ZelHeld hs(scaled);
  box = ZelSceneObject_bounds(scaled);
  EXPECT_TRUE(same(box.center, zelPoint(1, 1, 0)));
  EXPECT_TRUE(same(box.size, zelPoint(0.5f, 0.5f, 0)));

  // A real-size quad counts as the point it is drawn at; a text without a mesh counts for nothing.
  ZelSceneObject real = quadAt(1, 2, 3);
  ZelSceneObject_setRealSize(real, true);
  ZelHeld hr(real);
  box = ZelSceneObject_bounds(real);
  EXPECT_TRUE(same(box.center, zelPoint(1, 2, 3)));
  EXPECT_TRUE(same(box.size, zelPoint(0, 0, 0)));
  ZelSceneObject withText = zelGroup("T", {ZelSceneObject_makeText(nullptr, ZelFont_makeDefault(), false, 1),
                                           quadAt(0, 0, 0)}, zelTranslation(0, 5, 0));
  ZelHeld ht(withText);
  box = ZelSceneObject_bounds(withText);
  EXPECT_TRUE(same(box.center, zelPoint(0, 5, 0)));
  EXPECT_TRUE(same(box.size, zelPoint(1, 1, 0)));

  ZelSceneObject bare = zelGroup("B", {ZelSceneObject_makeDefaultCamera(), ZelSceneObject_makeEmpty()});
  ZelHeld hb(bare);
  for (ZelSceneObject o : {bare, ZelSceneObject(nullptr)}) {
    box = ZelSceneObject_bounds(o);
    EXPECT_TRUE(same(box.center, zelPoint(0, 0, 0)) && same(box.size, zelPoint(0, 0, 0)));
  }
}

TEST_F(ZelSceneObjectGeometryTest, CenterAndNormalize) {
  ZelSceneObject cube = ZelSceneObject_makeCube1(
      nullptr, ZelTransform_makeEuler(zelPoint(2, 0, 0), zelPoint(0, 0, 0), zelPoint(4, 2, 1)));
  ZelHeld hc(cube);
  ASSERT_TRUE(same(ZelSceneObject_bounds(cube).size, zelPoint(4, 2, 1)));
  ZelSceneObject_normalize(cube);
  EXPECT_TRUE(same(ZelSceneObject_getTransform(cube).scale, zelPoint(1, 0.5f, 0.25f)));
  EXPECT_TRUE(same(ZelSceneObject_getTranslation(cube), zelPoint(0.5f, 0, 0)));

  // A group is moved as a whole, its children keep their places.
  ZelSceneObject group = zelGroup("G", {quadAt(3, 1, 0)}, zelTranslation(1, 0, 0));
  ZelHeld hg(group);
  ZelSceneObject_center(group);
  EXPECT_TRUE(same(ZelSceneObject_getTranslation(group), zelPoint(-3, -1, 0)));
  EXPECT_TRUE(same(ZelSceneObject_getTranslation(zelChild(group, 1)), zelPoint(3, 1, 0)));
  EXPECT_TRUE(same(ZelSceneObject_bounds(group).center, zelPoint(0, 0, 0)));

  ZelSceneObject camera = ZelSceneObject_makeDefaultCamera();
  ZelHeld hcam(camera);
  ZelSceneObject_normalize(camera);
  ZelSceneObject_center(camera);
  EXPECT_TRUE(same(ZelSceneObject_getTransform(camera).scale, zelPoint(1, 1, 1)));
  EXPECT_TRUE(same(ZelSceneObject_getTranslation(camera), zelPoint(0, 0, 1)));
  ZelSceneObject_normalize(nullptr);
  ZelSceneObject_center(nullptr);
}

TEST_F(ZelSceneObjectGeometryTest, FlattenTwoSharedQuadsIntoOneWorldSpaceMesh) {
  ZelSceneObject tree = zelGroup("G", {quadAt(-2, 0, 0), quadAt(3, 0, 0)},
                                 ZelTransform_makeEuler(zelPoint(0, 1, 0), zelPoint(0, 0, 0), zelPoint(1, 1, 2)));
  ZelHeld ht(tree);
  ZelSceneObject flat = ZelSceneObject_flatten(tree);
  ZelHeld hf(flat);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(ZelSceneObject_getType(flat), ZelSceneObjectSubType_Mesh);
  EXPECT_EQ(ZelSceneObject_getShader(flat), ZelShader_makeDefaultShader());
  EXPECT_EQ(zelTake(ZelTransform_getSummary(ZelSceneObject_getTransform(flat))), "identity transform (no change)");
  EXPECT_EQ(ZelSceneObject_getName(flat), nullptr);

  ZelSceneObject probe = quadAt(0, 0, 0);
  ZelHeld hp(probe);
  Buffers source(probe);
  Buffers b(flat);
  ASSERT_EQ(b.vertexCount, 8u);
  ASSERT_EQ(b.elementCount, 12u);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(ZelSceneObject_getMesh(flat)), ZelMesh_IndividualTriangles);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(b.elements[i], source.elements[i]);
    EXPECT_EQ(b.elements[6 + i], source.elements[i] + 4);
  }
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(b.positions[i * 3], source.positions[i * 3] - 2);
    EXPECT_FLOAT_EQ(b.positions[(4 + i) * 3], source.positions[i * 3] + 3);
    EXPECT_FLOAT_EQ(b.positions[i * 3 + 1], source.positions[i * 3 + 1] + 1);
    // Normals go through the matrix without its translation, and are not normalised.
    EXPECT_FLOAT_EQ(b.normals[i * 3 + 2], source.normals[i * 3 + 2] * 2);
  }
  ASSERT_NE(b.textureCoordinates, nullptr);
  EXPECT_EQ(b.textureCoordinates[2], source.textureCoordinates[2]);
}

TEST_F(ZelSceneObjectGeometryTest, FlattenElementTable) {
  struct Row {
    const char *name;
    unsigned int vertices;
    ZelMesh_ElementAssemblyMethod method;
    std::vector<unsigned int> elements;
    std::vector<unsigned int> expected;
  };
  const Row rows[] = {
      {"fan of 5", 5, ZelMesh_TriangleFan, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"strip of 4", 4, ZelMesh_TriangleStrip, {}, {0, 1, 2, 2, 1, 3}},
      {"strip with elements", 4, ZelMesh_TriangleStrip, {3, 2, 1, 0}, {3, 2, 1, 1, 2, 0}},
      {"7 individual elements", 4, ZelMesh_IndividualTriangles, {0, 1, 2, 2, 1, 3, 0}, {0, 1, 2, 2, 1, 3}},
      {"line strip of 3", 3, ZelMesh_LineStrip, {}, {0, 1, 1, 2}},
      {"3 individual line elements", 3, ZelMesh_IndividualLines, {2, 1, 0}, {2, 1}},
      {"points", 3, ZelMesh_Points, {}, {0, 1, 2}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ZelSceneObject o = ZelSceneObject_makeMesh(line(row.vertices, row.method, row.elements), nullptr,
                                               ZelTransform_makeIdentity());
    ZelHeld ho(o);
    ZelSceneObject flat = ZelSceneObject_flatten(o);
    ZelHeld hf(flat);
    ASSERT_NE(flat, nullptr);
    Buffers b(flat);
    EXPECT_EQ(b.vertexCount, row.vertices);
    EXPECT_EQ(b.elementList(), row.expected);
    EXPECT_EQ(b.textureCoordinates, nullptr);
  }

  // Too short to make a primitive: nothing, also when alone in its class beside a whole mesh.
  ZelSceneObject shortStrip = ZelSceneObject_makeMesh(line(2, ZelMesh_TriangleStrip), nullptr, ZelTransform_makeIdentity());
  ZelHeld hs(shortStrip);
  EXPECT_EQ(ZelSceneObject_flatten(shortStrip), nullptr);
  ZelSceneObject mixed = zelGroup("M", {ZelSceneObject_makeMesh(line(1, ZelMesh_LineStrip), nullptr,
                                                                ZelTransform_makeIdentity()),
                                        quadAt(0, 0, 0)});
  ZelHeld hm(mixed);
  ZelSceneObject flat = ZelSceneObject_flatten(mixed);
  ZelHeld hf(flat);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(ZelSceneObject_getType(flat), ZelSceneObjectSubType_Mesh);
  EXPECT_EQ(Buffers(flat).vertexCount, 4u);

  // A mesh that counts vertices but has no arrays (nor buffers) adds nothing, and leaves no element unset.
  auto hollow = [] {
    return ZelSceneObject_makeMesh(ZelMesh_makeFromGPUBuffers(3000, 0, 0, 0, 0, 0, 0, 0, 0, ZelMesh_IndividualTriangles),
                                   nullptr, ZelTransform_makeIdentity());
  };
  ZelSceneObject alone = hollow();
  ZelHeld ha(alone);
  EXPECT_EQ(ZelSceneObject_flatten(alone), nullptr);
  ZelSceneObject probe = quadAt(0, 0, 0);
  ZelHeld hp(probe);
  for (bool hollowFirst : {true, false}) {
    ZelSceneObject beside = hollowFirst ? zelGroup("H", {hollow(), quadAt(0, 0, 0)}) : zelGroup("H", {quadAt(0, 0, 0), hollow()});
    ZelHeld hb(beside);
    ZelSceneObject kept = ZelSceneObject_flatten(beside);
    ZelHeld hk(kept);
    ASSERT_NE(kept, nullptr);
    Buffers k(kept);
    EXPECT_EQ(k.vertexCount, 4u);
    EXPECT_EQ(k.elementList(), Buffers(probe).elementList());
  }

  ZelSceneObject none = zelGroup("N", {ZelSceneObject_makeDefaultCamera()});
  ZelHeld hn(none);
  EXPECT_EQ(ZelSceneObject_flatten(none), nullptr);
  EXPECT_EQ(ZelSceneObject_flatten(nullptr), nullptr);
}

TEST_F(ZelSceneObjectGeometryTest, FlattenKeepsClassesApartAndTextureCoordinatesForAll) {
  ZelMesh points = line(3, ZelMesh_Points);
  ZelMesh_setPrimitiveSize(points, 4);
  ZelMesh textured = line(3, ZelMesh_IndividualTriangles, {}, true);
  ZelMesh_setFaceCulling(textured, ZelMesh_CullFrontFaces);
  ZelMesh plain = line(3, ZelMesh_IndividualTriangles);
  ZelMesh_setFaceCulling(plain, ZelMesh_CullNone);
  ZelSceneObject tree = zelGroup("G", {ZelSceneObject_makeMesh(points, nullptr, ZelTransform_makeIdentity()),
                                       ZelSceneObject_makeMesh(line(3, ZelMesh_TriangleFan), nullptr, zelTranslation(0, 1, 0)),
                                       ZelSceneObject_makeMesh(textured, nullptr, ZelTransform_makeIdentity()),
                                       ZelSceneObject_makeMesh(plain, nullptr, ZelTransform_makeIdentity())});
  ZelHeld ht(tree);
  ZelSceneObject flat = ZelSceneObject_flatten(tree);
  ZelHeld hf(flat);
  ASSERT_EQ(ZelSceneObject_getType(flat), ZelSceneObjectSubType_Group);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(flat)), 2u);
  ZelSceneObject triangles = zelChild(flat, 1), pointObject = zelChild(flat, 2);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(ZelSceneObject_getMesh(triangles)), ZelMesh_IndividualTriangles);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(ZelSceneObject_getMesh(pointObject)), ZelMesh_Points);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(ZelSceneObject_getMesh(pointObject)), 4);
  // The last triangle mesh met decides the culling (visiting order: the group's children in order).
  EXPECT_EQ(ZelMesh_getFaceCulling(ZelSceneObject_getMesh(triangles)), ZelMesh_CullNone);

  Buffers b(triangles);
  ASSERT_EQ(b.vertexCount, 9u);
  EXPECT_EQ(b.elementList(), (std::vector<unsigned int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(b.positions[1], 1);  // the fan, moved up by its transform
  // One textured source gives the whole tree texture coordinates; the others' are zero, as are the
  // normals that no source had.
  ASSERT_NE(b.textureCoordinates, nullptr);
  EXPECT_EQ(b.textureCoordinates[0], 0);
  EXPECT_EQ(b.textureCoordinates[3 * 2], 0.25f);
  EXPECT_EQ(b.textureCoordinates[6 * 2], 0);
  for (unsigned i = 0; i < 9 * 3; ++i) EXPECT_EQ(b.normals[i], 0) << i;
  Buffers p(pointObject);
  EXPECT_NE(p.textureCoordinates, nullptr);
  EXPECT_EQ(p.elementList(), (std::vector<unsigned int>{0, 1, 2}));
}

}  // namespace
