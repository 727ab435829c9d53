// Meshes on the CPU side: the shapes, the assembly-method counts, point lists, names and forms. Every mesh
// constructor uploads, so these run with the shared GL context.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelMesh.h"
#include "type/ZelTransform.h"

namespace {

class ZelMeshTest : public ZelHeapCheckedTest {};

struct Vec {
  float x, y, z;
};
Vec at(const float *a, unsigned int i) { return Vec{a[i * 3], a[i * 3 + 1], a[i * 3 + 2]}; }
Vec sub(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The triangles the mesh's method assembles, as vertex indices in drawing order.
std::vector<std::array<unsigned int, 3>> triangles(ZelMesh mesh) {
  unsigned int vertexCount, elementCount;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, nullptr, nullptr, nullptr, nullptr, &elementCount, &elements);
  auto index = [&](unsigned int i) { return elementCount ? elements[i] : i; };
  unsigned long n = ZelMesh_getCompleteElementCount(mesh);
  std::vector<std::array<unsigned int, 3>> result;
  switch (ZelMesh_getElementAssemblyMethod(mesh)) {
    case ZelMesh_IndividualTriangles:
      for (unsigned long i = 0; i + 2 < n; i += 3) result.push_back({index(i), index(i + 1), index(i + 2)});
      break;
    case ZelMesh_TriangleStrip:  // every other triangle is turned so that all keep the strip's winding
      for (unsigned long i = 0; i + 2 < n; ++i)
        result.push_back(i % 2 ? std::array<unsigned int, 3>{index(i + 1), index(i), index(i + 2)}
                               : std::array<unsigned int, 3>{index(i), index(i + 1), index(i + 2)});
      break;
    case ZelMesh_TriangleFan:
      for (unsigned long i = 1; i + 1 < n; ++i) result.push_back({index(0), index(i), index(i + 1)});
      break;
    default: break;
  }
  return result;
}

// Every triangle turns counter-clockwise around the normals of its vertices (or around +z without normals).
void expectCounterClockwise(ZelMesh mesh, const char *name) {
  SCOPED_TRACE(name);
  float *positions, *normals;
  ZelMesh_getCPUBuffers(mesh, nullptr, &positions, &normals, nullptr, nullptr, nullptr, nullptr);
  auto list = triangles(mesh);
  ASSERT_FALSE(list.empty());
  for (const auto &t : list) {
    Vec a = at(positions, t[0]), b = at(positions, t[1]), c = at(positions, t[2]);
    Vec face = cross(sub(b, a), sub(c, a));
    for (unsigned int v : t) {
      Vec normal = normals ? at(normals, v) : Vec{0, 0, 1};
      EXPECT_GT(dot(face, normal), 0) << "triangle " << t[0] << " " << t[1] << " " << t[2];
    }
  }
}

std::string summary(ZelMesh mesh) { return zelTake(ZelMesh_getSummary(mesh)); }
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(ZelMeshTest, SharedShapesWindCounterClockwise) {
  expectCounterClockwise(ZelMesh_makeQuad(), "quad");
  expectCounterClockwise(ZelMesh_makeQuadWithoutNormals(), "quad without normals");
  expectCounterClockwise(ZelMesh_makeEquilateralTriangle(), "triangle");
  expectCounterClockwise(ZelMesh_makeCube(), "cube");
  ZelMesh plane = ZelMesh_makePlane(4, 3);
  expectCounterClockwise(plane, "plane");
  ZelRelease(plane);
}

TEST_F(ZelMeshTest, SharedShapesHaveTheirData) {
  ZelMesh quad = ZelMesh_makeQuad();
  EXPECT_EQ(ZelMesh_makeQuad(), quad);
  // Releasing as often as retained leaves the shared mesh usable.
  for (int i = 0; i < 3; ++i) ZelRetain(quad);
  for (int i = 0; i < 6; ++i) ZelRelease(quad);
  unsigned int vertexBuffer = 0;
  ZelMesh_getGPUBuffers(quad, nullptr, &vertexBuffer, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(vertexBuffer, 0u);
  EXPECT_EQ(summary(quad),
            "<div>4 vertices, 2 triangles</div><div>with first position (-0.5, -0.5, 0)</div><div>✓ positions</div>"
            "<div>✓ normals</div><div>✓ texture coordinates</div><div>◻ vertex colors</div>");
  EXPECT_EQ(ZelMesh_getFaceCulling(quad), 1u);
  EXPECT_EQ(ZelMesh_getFaceCullingGL(quad), 0x0405u);

  float *normals = reinterpret_cast<float *>(1);
  ZelMesh_getCPUBuffers(ZelMesh_makeQuadWithoutNormals(), nullptr, nullptr, &normals, nullptr, nullptr, nullptr,
                        nullptr);
  EXPECT_EQ(normals, nullptr);

  ZelMesh triangle = ZelMesh_makeEquilateralTriangle();
  unsigned int n;
  float *positions, *textureCoordinates;
  ZelMesh_getCPUBuffers(triangle, &n, &positions, nullptr, &textureCoordinates, nullptr, nullptr, nullptr);
  ASSERT_EQ(n, 3u);
  const float expected[] = {0, 0.57735f, 0, -0.5f, -0.288675f, 0, 0.5f, -0.288675f, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(positions[i], expected[i], 1e-6) << i;
  EXPECT_EQ(textureCoordinates[0], 0.5f);
  EXPECT_EQ(textureCoordinates[1], 1);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(triangle), ZelMesh_TriangleStrip);
  EXPECT_TRUE(startsWith(summary(triangle), "<div>3 vertices in a strip of 1 triangle</div><div>with first"));

  ZelMesh cube = ZelMesh_makeCube();
  unsigned int elementCount;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(cube, &n, &positions, &normals, &textureCoordinates, nullptr, &elementCount, &elements);
  EXPECT_EQ(n, 24u);
  EXPECT_EQ(elementCount, 36u);
  // Each face's corners lie on its plane, half a unit out along its normal.
  for (unsigned int v = 0; v < 24; ++v) EXPECT_FLOAT_EQ(dot(at(positions, v), at(normals, v)), 0.5f) << v;
  const unsigned int lastFace[] = {22, 20, 21, 21, 23, 22};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(elements[30 + i], lastFace[i]);
}

TEST_F(ZelMeshTest, Plane) {
  ZelMesh plane = ZelMesh_makePlane(3, 2);
  unsigned int n, elementCount;
  float *positions, *textureCoordinates;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(plane, &n, &positions, nullptr, &textureCoordinates, nullptr, &elementCount, &elements);
  EXPECT_EQ(n, 6u);
  ASSERT_EQ(elementCount, 12u);
  const unsigned int firstCell[] = {3, 0, 1, 1, 4, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(elements[i], firstCell[i]);
  EXPECT_EQ(textureCoordinates[0], 0);
  EXPECT_EQ(textureCoordinates[1], 0);
  EXPECT_EQ(textureCoordinates[10], 1);
  EXPECT_EQ(textureCoordinates[11], 1);
  EXPECT_EQ(positions[3], 0);  // the middle column
  EXPECT_EQ(positions[15], 0.5f);
  ZelRelease(plane);

  ZelLogCapture log;
  EXPECT_EQ(ZelMesh_makePlane(0, 2), nullptr);
  EXPECT_NE(log.take().find("Error: A plane needs"), std::string::npos);
}

TEST_F(ZelMeshTest, AssemblyMethodCounts) {
  struct Case {
    unsigned int n;
    uint32_t method;
    unsigned long complete, primitives, split;
  } cases[] = {
      {0, 0, 0, 0, 0}, {2, 0, 0, 0, 2}, {7, 0, 6, 2, 7},   // split is n for individual triangles
      {1, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 1, 3, 1, 3},   {7, 1, 7, 5, 15},
      {2, 2, 0, 0, 0}, {4, 2, 4, 2, 6},                    //
      {3, 3, 2, 1, 3}, {4, 3, 4, 2, 4},                    //
      {1, 4, 0, 0, 0}, {2, 4, 2, 1, 2}, {7, 4, 7, 6, 12},  //
      {0, 5, 0, 0, 0}, {7, 5, 7, 7, 7},                    //
  };
  for (const Case &c : cases)
    for (bool withElements : {false, true}) {
      if (withElements && c.n == 0) continue;  // no elements: n is the vertex count
      SCOPED_TRACE(testing::Message() << "n " << c.n << " method " << c.method << " elements " << withElements);
      auto method = static_cast<ZelMesh_ElementAssemblyMethod>(c.method);
      float *positions;
      unsigned int *elements = nullptr;
      // n counts the elements when there are any, else the vertices.
      unsigned int vertexCount = withElements ? 1 : c.n;
      ZelMesh_allocateCPUBuffers(vertexCount, &positions, nullptr, nullptr, nullptr, withElements ? c.n : 0, &elements);
      for (unsigned int i = 0; i < vertexCount * 3; ++i) positions[i] = 0;
      for (unsigned int i = 0; withElements && i < c.n; ++i) elements[i] = 0;
      ZelMesh mesh =
          ZelMesh_makeFromCPUBuffers(vertexCount, positions, nullptr, nullptr, nullptr, withElements ? c.n : 0, elements, method);
      EXPECT_EQ(ZelMesh_getCompleteElementCount(mesh), c.complete);
      EXPECT_EQ(ZelMesh_getCompleteElementCountInternal(c.n, method), c.complete);
      EXPECT_EQ(ZelMesh_getSplitPrimitiveCount(mesh), c.primitives);
      EXPECT_EQ(ZelMesh_getSplitVertexCount(mesh), c.split);
      ZelRelease(mesh);
    }

  const unsigned int modes[] = {0x0004, 0x0005, 0x0006, 0x0001, 0x0003, 0x0000};
  for (uint32_t m = 0; m < 6; ++m) {
    auto method = static_cast<ZelMesh_ElementAssemblyMethod>(m);
    const char *name = ZelMesh_cStringForElementAssemblyMethod(method);
    EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString(name), method) << name;
    ZelMesh mesh = ZelMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, method);
    EXPECT_EQ(ZelMesh_getGlMode(mesh), modes[m]) << name;
    ZelRelease(mesh);
  }
  EXPECT_STREQ(ZelMesh_cStringForElementAssemblyMethod(ZelMesh_Points), "points");
  EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString("Points"), ZelMesh_IndividualTriangles);
  EXPECT_EQ(ZelMesh_elementAssemblyMethodFromCString(nullptr), ZelMesh_IndividualTriangles);

  // An unknown method draws as triangles, counts nothing and says so when its elements are counted.
  ZelLogCapture log;
  auto unknown = static_cast<ZelMesh_ElementAssemblyMethod>(9);
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, unknown);
  EXPECT_EQ(ZelMesh_getCompleteElementCountInternal(6, unknown), 0u);
  EXPECT_NE(log.take().find("Error: Unknown submesh element assembly method: 9"), std::string::npos);
  EXPECT_EQ(ZelMesh_getGlMode(mesh), 0x0004u);
  EXPECT_EQ(ZelMesh_getSplitPrimitiveCount(mesh), 0u);
  EXPECT_EQ(summary(mesh), "Mesh without any vertices");
  ZelRelease(mesh);
}

TEST_F(ZelMeshTest, PointLists) {
  ZelList_ZelPoint3d points = ZelListCreate_ZelPoint3d();
  ZelRetain(points);
  for (int i = 0; i < 7; ++i) ZelListAppendValue_ZelPoint3d(points, ZelPoint3d{float(i), float(-i), 2});
  ZelList_ZelColor none = ZelListCreate_ZelColor();
  ZelRetain(none);

  // Only whole primitives: 7 points make 2 triangles.
  ZelMesh mesh = ZelMesh_make_ZelPoint3d(points, none, ZelMesh_IndividualTriangles, 3);
  unsigned int n, elementCount;
  float *positions, *normals, *textureCoordinates, *colors;
  ZelMesh_getCPUBuffers(mesh, &n, &positions, &normals, &textureCoordinates, &colors, &elementCount, nullptr);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(elementCount, 0u);
  EXPECT_EQ(textureCoordinates, nullptr);
  EXPECT_EQ(colors, nullptr);
  EXPECT_EQ(positions[15], 5);
  EXPECT_EQ(positions[16], -5);
  EXPECT_EQ(normals[17], 1);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(mesh), 3);
  ZelRelease(mesh);

  ZelList_ZelPoint3d two = ZelListSubset_ZelPoint3d(points, 1, 2);
  ZelRetain(two);
  EXPECT_EQ(ZelMesh_make_ZelPoint3d(two, none, ZelMesh_TriangleStrip, 1), nullptr);
  EXPECT_EQ(ZelMesh_make_ZelPoint3d(nullptr, none, ZelMesh_Points, 1), nullptr);
  ZelRelease(two);

  // Colours spread from the first to the last vertex, premultiplied: red, red, blue, blue, blue (the half at
  // the middle vertex goes up).
  ZelList_ZelColor colours = ZelListCreate_ZelColor();
  ZelRetain(colours);
  ZelListAppendValue_ZelColor(colours, ZelColor{1, 0, 0, 0.5f});
  ZelListAppendValue_ZelColor(colours, ZelColor{0, 0, 1, 1});
  ZelList_ZelPoint2d flat = ZelListCreate_ZelPoint2d();
  ZelRetain(flat);
  for (int i = 0; i < 5; ++i) ZelListAppendValue_ZelPoint2d(flat, ZelPoint2d{float(i), 1});
  mesh = ZelMesh_make_ZelPoint2d(flat, colours, ZelMesh_Points, 2);
  ZelMesh_getCPUBuffers(mesh, &n, &positions, nullptr, nullptr, &colors, nullptr, nullptr);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(positions[14], 0);  // 2D points lie at z = 0
  const float first[] = {0.5f, 0, 0, 0.5f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(colors[i], first[i]);
  const float blue[] = {0, 0, 1, 1};
  for (unsigned int v = 0; v < 5; ++v) EXPECT_EQ(colors[v * 4 + 2], v < 2 ? 0 : blue[2]) << v;
  ZelRelease(mesh);

  // One point takes the first of three colours.
  ZelListAppendValue_ZelColor(colours, ZelColor{0, 1, 0, 1});
  ZelList_ZelPoint3d one = ZelListSubset_ZelPoint3d(points, 1, 1);
  ZelRetain(one);
  mesh = ZelMesh_make_ZelPoint3d(one, colours, ZelMesh_Points, 1);
  ZelMesh_getCPUBuffers(mesh, &n, nullptr, nullptr, nullptr, &colors, nullptr, nullptr);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(colors[0], 0.5f);
  EXPECT_TRUE(startsWith(summary(mesh), "<div>1 vertex, 1 point</div>"));
  ZelRelease(mesh);

  ZelRelease(one);
  ZelRelease(flat);
  ZelRelease(colours);
  ZelRelease(none);
  ZelRelease(points);
}

TEST_F(ZelMeshTest, CopiesAndChanges) {
  ZelMesh plane = ZelMesh_makePlane(2, 2);
  ZelMesh_setFaceCulling(plane, 2);
  ZelMesh_setPrimitiveSize(plane, 4);
  ZelMesh copy = ZelMesh_copy(plane);
  float *a, *b;
  ZelMesh_getCPUBuffers(plane, nullptr, &a, nullptr, nullptr, nullptr, nullptr, nullptr);
  ZelMesh_getCPUBuffers(copy, nullptr, &b, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(a, b);  // its own arrays
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_EQ(ZelMesh_getFaceCulling(copy), 2u);
  EXPECT_EQ(ZelMesh_getFaceCullingGL(copy), 0x0404u);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(copy), 4);
  ZelRelease(plane);  // the copy's arrays outlive the source's
  EXPECT_EQ(b[3], 0.5f);

  // setCPUBuffers keeps an array passed back as it is, frees replaced ones and drops NULL ones.
  float *positions, *normals, *textureCoordinates;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(copy, nullptr, &positions, &normals, &textureCoordinates, nullptr, nullptr, &elements);
  float *colors;
  ZelMesh_allocateCPUBuffers(4, nullptr, nullptr, nullptr, &colors, 0, nullptr);
  for (int i = 0; i < 16; ++i) colors[i] = 1;
  ZelMesh_setCPUBuffers(copy, 4, positions, nullptr, textureCoordinates, colors, 6, elements);
  float *after, *afterNormals, *afterColors;
  ZelMesh_getCPUBuffers(copy, nullptr, &after, &afterNormals, nullptr, &afterColors, nullptr, nullptr);
  EXPECT_EQ(after, positions);
  EXPECT_EQ(afterNormals, nullptr);
  EXPECT_EQ(afterColors, colors);
  EXPECT_EQ(ZelMesh_getFaceCulling(copy), 2u);
  EXPECT_EQ(summary(copy),
            "<div>4 vertices, 2 triangles</div><div>with first position (-0.5, -0.5, 0)</div><div>✓ positions</div>"
            "<div>◻ normals</div><div>✓ texture coordinates</div><div>✓ vertex colors</div>");
  ZelRelease(copy);

  // NULL is no mesh everywhere.
  EXPECT_EQ(ZelMesh_copy(nullptr), nullptr);
  EXPECT_EQ(ZelMesh_copyShallow(nullptr), nullptr);
  EXPECT_EQ(summary(nullptr), "Empty mesh");
  EXPECT_EQ(ZelMesh_getGlMode(nullptr), 0u);
  EXPECT_FALSE(ZelMesh_isPopulated(nullptr));
  ZelMesh_setCPUBuffers(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  ZelMesh_removeTextureCoordinates(nullptr);
}

TEST_F(ZelMeshTest, Bounds) {
  float m[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler(ZelPoint3d{1, 2, 3}, ZelPoint3d{0, 0, 0}, ZelPoint3d{2, 4, 6}), m);
  ZelBox box = ZelMesh_bounds(ZelMesh_makeCube(), m);
  EXPECT_FLOAT_EQ(box.center.x, 1);
  EXPECT_FLOAT_EQ(box.center.z, 3);
  EXPECT_FLOAT_EQ(box.size.y, 4);
  EXPECT_FLOAT_EQ(box.size.z, 6);
  box = ZelMesh_bounds(ZelMesh_makeQuad(), m);
  EXPECT_FLOAT_EQ(box.size.z, 0);

  ZelMesh empty = ZelMesh_makeFromCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, ZelMesh_Points);
  box = ZelMesh_bounds(empty, m);
  EXPECT_EQ(box.center.x, 0);
  EXPECT_EQ(box.size.x, 0);
  EXPECT_FALSE(ZelMesh_isPopulated(empty));
  EXPECT_TRUE(ZelMesh_isPopulated(ZelMesh_makeQuad()));
  ZelRelease(empty);
}

TEST_F(ZelMeshTest, JsonNamesTheHandleInThisProcess) {
  ZelJson details(ZelMesh__moduleDetails);
  ASSERT_NE(details.get(), nullptr);
  EXPECT_STREQ(json_object_get_string(json_object_object_get(details.get(), "title")), "Mesh");
  EXPECT_EQ(json_object_array_length(json_object_object_get(details.get(), "dependencies")), 11u);

  ZelMesh quad = ZelMesh_makeQuad();
  std::string text = zelTake(ZelMesh_getString(quad));
  EXPECT_EQ(text, "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(quad)) + "}");
  EXPECT_EQ(ZelMesh_makeFromString(text.c_str()), quad);
  EXPECT_EQ(zelTake(ZelMesh_getInterprocessString(quad)), text);
  EXPECT_EQ(zelTake(ZelMesh_getString(nullptr)), "null");
  EXPECT_EQ(ZelMesh_makeFromString("{}"), nullptr);
  EXPECT_EQ(ZelMesh_makeFromString("null"), nullptr);

  // An address that is not a live mesh is refused instead of being used.
  ZelMesh plane = ZelMesh_makePlane(2, 2);
  std::string gone = zelTake(ZelMesh_getString(plane));
  ZelRelease(plane);
  ZelLogCapture log;
  EXPECT_EQ(ZelMesh_makeFromString(gone.c_str()), nullptr);
  EXPECT_EQ(ZelMesh_makeFromString("{\"pointer\": 4096}"), nullptr);
  EXPECT_NE(log.take().find("is not a mesh of this process"), std::string::npos);
}
