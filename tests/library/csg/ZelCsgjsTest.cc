// The solid-geometry engine: planes, splitting, trees, and the three operations measured by volume.

#include <json-c/json.h>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "library/csgjs.h"
#include "tests/library/csg/ZelCsgTesting.h"

namespace {

csgjs_vertex vertex(float x, float y, float z, csgjs_vector normal = {0, 0, 1}, csgjs_vector uv = {0, 0, 0}) {
  return {{x, y, z}, normal, uv};
}

csgjs_polygon triangle(csgjs_vector a, csgjs_vector b, csgjs_vector c) {
  return csgjs_polygon(std::vector<csgjs_vertex>{{a, {0, 0, 1}, {}}, {b, {0, 0, 1}, {}}, {c, {0, 0, 1}, {}}});
}

bool near(const csgjs_vector &a, const csgjs_vector &b, float tolerance = 1e-6f) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

struct Split {
  std::vector<csgjs_polygon> coplanarFront, coplanarBack, front, back;
};

Split split(const csgjs_plane &plane, const csgjs_polygon &polygon, float epsilon) {
  Split s;
  plane.splitPolygon(polygon, s.coplanarFront, s.coplanarBack, s.front, s.back, epsilon);
  return s;
}

const csgjs_plane kGround({0, 0, 0}, {1, 0, 0}, {0, 1, 0});

TEST(Csgjs, ModuleDetails) {
  json_object *js = json_tokener_parse(csgjs__moduleDetails);
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(json_object_object_length(js), 1);
  json_object *title = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(js, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "CSGJS");
  json_object_put(js);
}

TEST(Csgjs, Planes) {
  EXPECT_TRUE(near(kGround.normal, {0, 0, 1}));
  EXPECT_EQ(kGround.w, 0);
  EXPECT_TRUE(kGround.ok());
  csgjs_plane flipped = kGround;
  flipped.flip();
  EXPECT_TRUE(near(flipped.normal, {0, 0, -1}));
  EXPECT_EQ(flipped.w, 0);

  csgjs_plane offset({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
  EXPECT_FLOAT_EQ(offset.w, 2);

  const float inf = std::numeric_limits<float>::infinity();
  csgjs_plane infinite;
  infinite.normal = {inf, -inf, inf};
  struct Case {
    const char *what;
    csgjs_plane plane;
    bool ok;
  } cases[] = {
      {"zero", csgjs_plane(), false},
      {"collinear points", csgjs_plane({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), false},
      {"coincident points", csgjs_plane({1, 2, 3}, {1, 2, 3}, {1, 2, 3}), false},
      // A cross product too small to square gives an infinite normal, which names no plane either.
      {"underflowing cross product", csgjs_plane({0, 0, 0}, {1e-15f, 2e-15f, 0}, {0, 1e-15f, 3e-15f}), false},
      {"infinite normal", infinite, false},
      {"unit", kGround, true},
  };
  for (const Case &c : cases) EXPECT_EQ(c.plane.ok(), c.ok) << c.what;
}

TEST(Csgjs, SplitClassifiesByEpsilon) {
  struct Case {
    const char *what;
    float z;
    float epsilon;
    bool facingDown;
    int coplanarFront, coplanarBack, front, back;
  } cases[] = {
      {"within epsilon", 0.0005f, 0.001f, false, 1, 0, 0, 0},
      {"beyond epsilon", 0.002f, 0.001f, false, 0, 0, 1, 0},
      {"behind", -0.002f, 0.001f, false, 0, 0, 0, 1},
      {"in the plane, facing away", 0, 0.001f, true, 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    csgjs_polygon p = triangle({0, 0, c.z}, {1, 0, c.z}, {0, 1, c.z});
    if (c.facingDown) p.flip();
    Split s = split(kGround, p, c.epsilon);
    EXPECT_EQ(int(s.coplanarFront.size()), c.coplanarFront) << c.what;
    EXPECT_EQ(int(s.coplanarBack.size()), c.coplanarBack) << c.what;
    EXPECT_EQ(int(s.front.size()), c.front) << c.what;
    EXPECT_EQ(int(s.back.size()), c.back) << c.what;
  }

  // Only the vertex beyond epsilon counts: one at 0.0005 above and one at 0.002 below make the triangle back.
  Split s = split(kGround, triangle({0, 0, 0.0005f}, {1, 0, -0.002f}, {0, 1, 0}), 0.001f);
  EXPECT_EQ(s.back.size(), 1u);
  EXPECT_TRUE(s.front.empty());
}

TEST(Csgjs, SpanningTriangleSplitsIntoTriangleAndQuadrilateral) {
  csgjs_polygon p(std::vector<csgjs_vertex>{
      vertex(0, 0, 1, {0, 0, 1}, {0, 0, 0}),
      vertex(2, 0, -1, {1, 0, 0}, {1, 0, 0}),
      vertex(0, 2, -1, {0, 1, 0}, {0, 1, 0}),
  });
  Split s = split(kGround, p, 1e-5f);
  ASSERT_EQ(s.front.size(), 1u);
  ASSERT_EQ(s.back.size(), 1u);
  EXPECT_TRUE(s.coplanarFront.empty() && s.coplanarBack.empty());
  const auto &f = s.front[0].vertices, &b = s.back[0].vertices;
  ASSERT_EQ(f.size(), 3u);
  ASSERT_EQ(b.size(), 4u);

  // The new vertices lie halfway along the two crossing edges, normal and uv interpolated like position.
  csgjs_vertex m01 = vertex(1, 0, 0, {0.5f, 0, 0.5f}, {0.5f, 0, 0});
  csgjs_vertex m20 = vertex(0, 1, 0, {0, 0.5f, 0.5f}, {0, 0.5f, 0});
  auto same = [](const csgjs_vertex &a, const csgjs_vertex &b) {
    return near(a.pos, b.pos) && near(a.normal, b.normal) && near(a.uv, b.uv);
  };
  EXPECT_TRUE(same(f[0], p.vertices[0]));
  EXPECT_TRUE(same(f[1], m01));
  EXPECT_TRUE(same(f[2], m20));
  EXPECT_TRUE(same(b[0], m01));
  EXPECT_TRUE(same(b[1], p.vertices[1]));
  EXPECT_TRUE(same(b[2], p.vertices[2]));
  EXPECT_TRUE(same(b[3], m20));
  // Each piece gets the plane of its own first three vertices, facing the original's way.
  EXPECT_TRUE(near(s.front[0].plane.normal, p.plane.normal, 1e-5f));
  EXPECT_TRUE(near(s.back[0].plane.normal, p.plane.normal, 1e-5f));
}

TEST(Csgjs, PolygonFlip) {
  csgjs_polygon p(std::vector<csgjs_vertex>{vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)});
  p.flip();
  EXPECT_TRUE(near(p.vertices[0].pos, {0, 1, 0}));
  EXPECT_TRUE(near(p.vertices[2].pos, {0, 0, 0}));
  for (const csgjs_vertex &v : p.vertices) EXPECT_TRUE(near(v.normal, {0, 0, -1}));
  EXPECT_TRUE(near(p.plane.normal, {0, 0, -1}));
}

TEST(Csgjs, EmptyTreeClipsNothing) {
  csgjs_csgnode empty(std::vector<csgjs_polygon>{}, 1e-5f);
  EXPECT_FALSE(empty.plane.ok());
  EXPECT_TRUE(empty.polygons.empty());
  EXPECT_FALSE(empty.front || empty.back);

  std::vector<csgjs_polygon> list = csgjs_modelToPolygons(zelCsgBox(0, 0, 0));
  std::vector<csgjs_polygon> clipped = empty.clipPolygons(list, 1e-5f);
  ASSERT_EQ(clipped.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(near(clipped[i].vertices[k].pos, list[i].vertices[k].pos));
}

TEST(Csgjs, ModelToPolygonsSkipsIncompleteAndInvalidTriples) {
  csgjs_model m;
  for (int i = 0; i < 4; ++i) m.vertices.push_back(vertex(float(i), float(i * i), 0));
  m.indices = {0, 1, 2, 0, 4, 1, -1, 2, 3, 1, 2, 3, 0, 1};
  std::vector<csgjs_polygon> list = csgjs_modelToPolygons(m);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(near(list[1].vertices[0].pos, m.vertices[1].pos));
  EXPECT_TRUE(near(list[1].vertices[2].pos, m.vertices[3].pos));
}

// A degenerate triangle among real ones neither hangs the build nor upsets the solid.
TEST(Csgjs, DegenerateTrianglesAreCarried) {
  csgjs_model box = zelCsgBox(0, 0, 0);
  csgjs_model withSliver = box;
  for (csgjs_vector p : {csgjs_vector{0.1f, 0.1f, 0.5f}, csgjs_vector{0.1f, 0.1f, 0.5f}, csgjs_vector{0.2f, 0.2f, 0.5f}}) {
    withSliver.indices.insert(withSliver.indices.begin(), int32_t(withSliver.vertices.size()));
    withSliver.vertices.push_back({p, {0, 0, 1}, {}});
  }
  csgjs_model u = csgjs_union(withSliver, zelCsgBox(0.5f, 0.25f, 0.125f), 1e-5f);
  EXPECT_NEAR(zelCsgVolume(u), 1.671875, 1e-4);
}

// A zero-area triangle decides no inside or outside, wherever it lies in an operand and in its list: every
// result keeps its volume and stays closed (the same volume seen from far-apart origins). The slivers' corners
// are exact in single precision, also when moved into b, so their area stays exactly zero.
TEST(Csgjs, ZeroAreaTrianglesInsideOperands) {
  auto withSliver = [](csgjs_model m, csgjs_vector p, csgjs_vector q, csgjs_vector r, bool first) {
    int32_t at = int32_t(m.vertices.size());
    for (csgjs_vector v : {p, q, r}) m.vertices.push_back({v, {0, 0, 1}, {}});
    std::vector<int32_t> sliver{at, at + 1, at + 2};
    m.indices.insert(first ? m.indices.begin() : m.indices.end(), sliver.begin(), sliver.end());
    return m;
  };
  const csgjs_vector offset{0.5f, 0.25f, 0.125f};
  const csgjs_model a = zelCsgBox(0, 0, 0), b = zelCsgBox(offset.x, offset.y, offset.z);
  struct Sliver {
    const char *what;
    csgjs_vector p, q, r;
  } slivers[] = {
      {"two corners at one point", {-0.3f, -0.3f, -0.3f}, {-0.3f, -0.3f, -0.3f}, {-0.2f, -0.1f, -0.3f}},
      {"three in a line", {0, 0, 0}, {0.125f, 0.125f, 0.125f}, {0.25f, 0.25f, 0.25f}},
      {"one point", {0.2f, 0.1f, 0.05f}, {0.2f, 0.1f, 0.05f}, {0.2f, 0.1f, 0.05f}},
  };
  for (const Sliver &s : slivers)
    for (bool first : {true, false})
      for (int where = 0; where < 3; ++where) {  // in a, in b, in both
        const csgjs_vector shift = where == 1 ? offset : csgjs_vector{0, 0, 0};
        auto moved = [&](csgjs_vector v) { return csgjs_vector{v.x + shift.x, v.y + shift.y, v.z + shift.z}; };
        csgjs_model a2 = where != 1 ? withSliver(a, s.p, s.q, s.r, first) : a;
        csgjs_model b2 = where != 0 ? withSliver(b, moved(s.p), moved(s.q), moved(s.r), first) : b;
        struct Result {
          const char *operation;
          csgjs_model model;
          double volume;
        } results[] = {
            {"a | b", csgjs_union(a2, b2, 1e-5f), 1.671875},
            {"a & b", csgjs_intersection(a2, b2, 1e-5f), 0.328125},
            {"a - b", csgjs_difference(a2, b2, 1e-5f), 0.671875},
            {"b - a", csgjs_difference(b2, a2, 1e-5f), 0.671875},
        };
        for (const Result &r : results) {
          SCOPED_TRACE(std::string(s.what) + (first ? ", first" : ", last") + ", in " + "ab*"[where] + ": " +
                       r.operation);
          EXPECT_NEAR(zelCsgVolume(r.model), r.volume, 1e-4);
          EXPECT_NEAR(zelCsgVolume(r.model, {40, -30, 20}), r.volume, 1e-3);
          EXPECT_NEAR(zelCsgVolume(r.model, {-20, 50, -40}), r.volume, 1e-3);
        }
      }
}

TEST(Csgjs, OperandAgainstEmptyModel) {
  const csgjs_model cube = zelCsgBox(0, 0, 0), empty;
  struct Case {
    const char *what;
    csgjs_model result;
    bool insideOut;
  } cases[] = {
      {"cube | empty", csgjs_union(cube, empty, 1e-5f), false},
      {"empty | cube", csgjs_union(empty, cube, 1e-5f), false},
      // What the engine does with a tree that cannot clip: the other operand, not the empty solid.
      {"cube & empty", csgjs_intersection(cube, empty, 1e-5f), false},
      {"cube - empty", csgjs_difference(cube, empty, 1e-5f), false},
      {"empty - cube", csgjs_difference(empty, cube, 1e-5f), true},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(c.result.vertices.size(), 36u) << c.what;
    ASSERT_EQ(c.result.indices.size(), 36u) << c.what;
    for (int32_t i = 0; i < 36; ++i) EXPECT_EQ(c.result.indices[i], i) << c.what;
    EXPECT_NEAR(zelCsgVolume(c.result), c.insideOut ? -1 : 1, 1e-5) << c.what;
    // Every vertex keeps the normal of its face, negated when turned inside out.
    for (size_t t = 0; t < 12; ++t) {
      const csgjs_vertex *v = &c.result.vertices[3 * t];
      csgjs_plane face(v[0].pos, v[1].pos, v[2].pos);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(v[k].normal, face.normal, 1e-5f)) << c.what << " triangle " << t;
    }
  }
  EXPECT_TRUE(csgjs_union(empty, empty, 1e-5f).vertices.empty());
}

TEST(Csgjs, PolygonsBecomeFansOfUnsharedTriangles) {
  csgjs_model none;
  csgjs_model m = csgjs_operation(
      none, none,
      [](const csgjs_csgnode &, const csgjs_csgnode &, float) {
        auto n = std::make_unique<csgjs_csgnode>();
        n->polygons.emplace_back(
            std::vector<csgjs_vertex>{vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0)});
        n->polygons.emplace_back(std::vector<csgjs_vertex>{vertex(0, 0, 0), vertex(1, 0, 0)});
        return n;
      },
      1e-5f);
  ASSERT_EQ(m.vertices.size(), 6u);
  EXPECT_EQ(m.indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  const float expected[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(near(m.vertices[i].pos, {expected[i][0], expected[i][1], 0})) << i;
}

// Volumes catch misclassified pieces that triangle counts miss.
TEST(Csgjs, VolumesOfTwoCubes) {
  struct Case {
    const char *what;
    csgjs_vector offset;
    double unite, intersect, subtract;
  } cases[] = {
      {"no coplanar faces", {0.5f, 0.25f, 0.125f}, 1.671875, 0.328125, 0.671875},
      {"coplanar faces", {0.5f, 0, 0}, 1.5, 0.5, 0.5},
      {"disjoint", {3, 3, 3}, 2, 0, 1},
  };
  const csgjs_model a = zelCsgBox(0, 0, 0);
  for (const Case &c : cases) {
    const csgjs_model b = zelCsgBox(c.offset.x, c.offset.y, c.offset.z);
    for (float epsilon : {1e-5f, 0.0031622776f}) {
      EXPECT_NEAR(zelCsgVolume(csgjs_union(a, b, epsilon)), c.unite, 1e-4) << c.what;
      EXPECT_NEAR(zelCsgVolume(csgjs_intersection(a, b, epsilon)), c.intersect, 1e-4) << c.what;
      EXPECT_NEAR(zelCsgVolume(csgjs_difference(a, b, epsilon)), c.subtract, 1e-4) << c.what;
      EXPECT_NEAR(zelCsgVolume(csgjs_difference(b, a, epsilon)), c.subtract, 1e-4) << c.what;
    }
  }

  // Apart on every axis nothing is split: both cubes' triangles, none, and a's own.
  const csgjs_model far = zelCsgBox(3, 3, 3);
  EXPECT_EQ(csgjs_union(a, far, 1e-5f).indices.size(), 72u);
  EXPECT_TRUE(csgjs_intersection(a, far, 1e-5f).vertices.empty());
  EXPECT_EQ(csgjs_difference(a, far, 1e-5f).indices.size(), 36u);
}

// A sphere makes a tree as deep as it has triangles (every face has all others behind it).
TEST(Csgjs, LargeSphereAgainstCube) {
  const csgjs_model sphere = zelCsgSphere(48, 32, 1), cube = zelCsgBox(1, 0.1f, 0.2f);
  ASSERT_GT(sphere.indices.size() / 3, 2900u);
  const double vs = zelCsgVolume(sphere), vc = zelCsgVolume(cube);
  ASSERT_GT(vs, 4.0);

  const double u = zelCsgVolume(csgjs_union(sphere, cube, 1e-5f));
  const double i = zelCsgVolume(csgjs_intersection(sphere, cube, 1e-5f));
  const double d = zelCsgVolume(csgjs_difference(sphere, cube, 1e-5f));
  EXPECT_GT(i, 0.2);
  EXPECT_LT(i, vc);
  EXPECT_NEAR(u + i, vs + vc, 1e-3);
  EXPECT_NEAR(d + i, vs, 1e-3);
}

// Trees far deeper than any call stack: a chain of nodes, each plane below the last, built by hand.
TEST(Csgjs, DeepTreesNeverRecurse) {
  const int depth = 200000;
  auto root = std::make_unique<csgjs_csgnode>();
  csgjs_csgnode *n = root.get();
  for (int k = 0; k < depth; ++k) {
    n->plane = csgjs_plane({0, 0, -float(k)}, {1, 0, -float(k)}, {0, 1, -float(k)});
    if (k % 1000 == 0) n->polygons.push_back(triangle({0, 0, -float(k)}, {1, 0, -float(k)}, {0, 1, -float(k)}));
    if (k + 1 < depth) {
      n->front = std::make_unique<csgjs_csgnode>();
      n = n->front.get();
    }
  }

  std::unique_ptr<csgjs_csgnode> copy = root->clone();
  EXPECT_EQ(copy->allPolygons().size(), 200u);
  // Above every plane a triangle passes all the way down the chain and out.
  EXPECT_EQ(copy->clipPolygons({triangle({0, 0, 1}, {1, 0, 1}, {0, 1, 1})}, 1e-5f).size(), 1u);
  copy->invert();
  EXPECT_TRUE(near(copy->back->plane.normal, {0, 0, -1}));
  EXPECT_FALSE(copy->front);
  copy->clipTo(*root, 1e-5f);
  copy.reset();
  root.reset();
}

}  // namespace
