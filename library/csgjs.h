#pragma once
// Constructive solid geometry on triangle models: union, intersection and difference of two solids through
// space-partitioning trees of polygons. Every operation takes an epsilon, the thickness of a plane: points
// closer to a plane than that count as lying on it.
//
// The engine is small value classes and plain functions (C++ linkage: they pass C++ values). Every walk
// over a tree, destruction included, uses a first-in-first-out work list, so tree depth (which grows with
// the number of polygons) never limits the size of a model. No locks, no shared state: operations may run
// on any thread, several at once.

#include <stdint.h>

#include <memory>
#include <vector>

extern "C" {
extern const char *csgjs__moduleDetails;
}

struct csgjs_vector {
  float x = 0, y = 0, z = 0;
};

struct csgjs_vertex {
  csgjs_vector pos;
  csgjs_vector normal;
  csgjs_vector uv;  // the texture coordinate in x and y
};

struct csgjs_polygon;

struct csgjs_plane {
  // Polygon and vertex classification.
  enum : int { COPLANAR = 0, FRONT = 1, BACK = 2, SPANNING = 3 };

  csgjs_vector normal;  // unit length when valid
  float w = 0;          // distance from the origin along the normal

  csgjs_plane() = default;
  // Through three points; a degenerate triangle gives non-finite components.
  csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c);

  // False for the zero plane and for non-finite normals.
  bool ok() const;
  void flip();
  // Appends the polygon, or its front and back pieces, to the lists; a polygon lying in the plane goes to
  // coplanarFront when it faces the same way, else to coplanarBack. The lists may be the same list.
  void splitPolygon(csgjs_polygon polygon, std::vector<csgjs_polygon> &coplanarFront,
                    std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                    std::vector<csgjs_polygon> &back, float epsilon) const;
};

struct csgjs_polygon {
  std::vector<csgjs_vertex> vertices;  // convex, in order
  csgjs_plane plane;

  csgjs_polygon() = default;
  // Copies the vertices; the plane runs through the first three positions.
  explicit csgjs_polygon(const std::vector<csgjs_vertex> &vertices);
  explicit csgjs_polygon(std::vector<csgjs_vertex> &&vertices);

  // Reverses the vertex order and negates the vertex normals and the plane.
  void flip();
};

struct csgjs_csgnode {
  std::vector<csgjs_polygon> polygons;  // those lying in the node's plane
  std::unique_ptr<csgjs_csgnode> front;
  std::unique_ptr<csgjs_csgnode> back;
  csgjs_plane plane;  // zero until built

  csgjs_csgnode() = default;
  // An empty node built from the polygons.
  csgjs_csgnode(std::vector<csgjs_polygon> polygons, float epsilon);
  // Detaches every descendant first, so destroying a deep tree never recurses.
  ~csgjs_csgnode();
  csgjs_csgnode(const csgjs_csgnode &) = delete;
  csgjs_csgnode &operator=(const csgjs_csgnode &) = delete;

  std::unique_ptr<csgjs_csgnode> clone() const;
  // Turns the solid inside out.
  void invert();
  // What of the polygons lies outside this tree's solid.
  std::vector<csgjs_polygon> clipPolygons(std::vector<csgjs_polygon> list, float epsilon) const;
  // Removes from this tree what lies inside the other's solid.
  void clipTo(const csgjs_csgnode &other, float epsilon);
  // Level by level: a node's polygons, then its front subtree's before its back subtree's.
  std::vector<csgjs_polygon> allPolygons() const;
  void build(std::vector<csgjs_polygon> list, float epsilon);
};

struct csgjs_model {
  std::vector<csgjs_vertex> vertices;
  std::vector<int32_t> indices;  // three per triangle
};

using csgjs_step = std::unique_ptr<csgjs_csgnode> (*)(const csgjs_csgnode &a, const csgjs_csgnode &b, float epsilon);

// Vector helpers.
csgjs_vector operator-(const csgjs_vector &a, const csgjs_vector &b);
float dot(const csgjs_vector &a, const csgjs_vector &b);
float length(const csgjs_vector &a);
csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float t);

// A polygon per whole index triple; triples naming a vertex the model lacks are skipped.
std::vector<csgjs_polygon> csgjs_modelToPolygons(const csgjs_model &model);

// New trees; the inputs are left as they were.
std::unique_ptr<csgjs_csgnode> csg_union(const csgjs_csgnode &a, const csgjs_csgnode &b, float epsilon);
std::unique_ptr<csgjs_csgnode> csg_intersect(const csgjs_csgnode &a, const csgjs_csgnode &b, float epsilon);
std::unique_ptr<csgjs_csgnode> csg_subtract(const csgjs_csgnode &a, const csgjs_csgnode &b, float epsilon);

// The result as triangles with unshared vertices (a fan per polygon). An empty operand clips nothing, so a
// union or an intersection with it gives the other operand, and a difference from it gives the other
// operand turned inside out.
csgjs_model csgjs_operation(const csgjs_model &a, const csgjs_model &b, csgjs_step step, float epsilon);
csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon);
csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon);
csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon);
