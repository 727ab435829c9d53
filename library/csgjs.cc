#include "library/csgjs.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

const char *csgjs__moduleDetails =
    "{\n"
    "  \"title\" : \"CSGJS\",\n"
    "}";

namespace {

csgjs_vector operator+(const csgjs_vector &a, const csgjs_vector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
csgjs_vector operator*(const csgjs_vector &a, float s) { return {a.x * s, a.y * s, a.z * s}; }
csgjs_vector negated(const csgjs_vector &a) { return {-a.x, -a.y, -a.z}; }
csgjs_vector cross(const csgjs_vector &a, const csgjs_vector &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

csgjs_vertex interpolate(const csgjs_vertex &a, const csgjs_vertex &b, float t) {
  return {lerp(a.pos, b.pos, t), lerp(a.normal, b.normal, t), lerp(a.uv, b.uv, t)};
}

void append(std::vector<csgjs_polygon> &to, std::vector<csgjs_polygon> &&from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.reserve(to.size() + from.size());
  for (csgjs_polygon &p : from) to.push_back(std::move(p));
}

}  // namespace

csgjs_vector operator-(const csgjs_vector &a, const csgjs_vector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const csgjs_vector &a, const csgjs_vector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const csgjs_vector &a) { return std::sqrt(dot(a, a)); }
csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float t) { return a + (b - a) * t; }

// ---- planes

csgjs_plane::csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c) {
  csgjs_vector n = cross(b - a, c - a);
  normal = n * (1.0f / length(n));
  w = dot(normal, a);
}

// An infinite normal has an infinite length, which is greater than 0 but names no plane.
bool csgjs_plane::ok() const {
  float l = length(normal);
  return std::isfinite(l) && l > 0;
}

void csgjs_plane::flip() {
  normal = negated(normal);
  w = -w;
}

void csgjs_plane::splitPolygon(csgjs_polygon polygon, std::vector<csgjs_polygon> &coplanarFront,
                               std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                               std::vector<csgjs_polygon> &back, float epsilon) const {
  const size_t count = polygon.vertices.size();
  int polygonType = COPLANAR;
  // Triangles and their pieces rarely have more than a few vertices: no allocation for them.
  int small[8];
  std::vector<int> large;
  int *types = small;
  if (count > 8) {
    large.resize(count);
    types = large.data();
  }
  for (size_t i = 0; i < count; ++i) {
    float t = dot(normal, polygon.vertices[i].pos) - w;
    int type = t < -epsilon ? BACK : t > epsilon ? FRONT : COPLANAR;
    polygonType |= type;
    types[i] = type;
  }

  switch (polygonType) {
    case COPLANAR:
      (dot(normal, polygon.plane.normal) > 0 ? coplanarFront : coplanarBack).push_back(std::move(polygon));
      return;
    case FRONT:
      front.push_back(std::move(polygon));
      return;
    case BACK:
      back.push_back(std::move(polygon));
      return;
    default:
      break;
  }

  std::vector<csgjs_vertex> f, b;
  for (size_t i = 0; i < count; ++i) {
    size_t j = (i + 1) % count;
    int ti = types[i], tj = types[j];
    const csgjs_vertex &vi = polygon.vertices[i], &vj = polygon.vertices[j];
    if (ti != BACK) f.push_back(vi);
    if (ti != FRONT) b.push_back(vi);
    if ((ti | tj) == SPANNING) {
      float s = (w - dot(normal, vi.pos)) / dot(normal, vj.pos - vi.pos);
      csgjs_vertex v = interpolate(vi, vj, s);
      f.push_back(v);
      b.push_back(v);
    }
  }
  if (f.size() >= 3) front.emplace_back(std::move(f));
  if (b.size() >= 3) back.emplace_back(std::move(b));
}

// ---- polygons

csgjs_polygon::csgjs_polygon(const std::vector<csgjs_vertex> &list) : csgjs_polygon(std::vector<csgjs_vertex>(list)) {}

csgjs_polygon::csgjs_polygon(std::vector<csgjs_vertex> &&list) : vertices(std::move(list)) {
  if (vertices.size() >= 3) plane = csgjs_plane(vertices[0].pos, vertices[1].pos, vertices[2].pos);
}

void csgjs_polygon::flip() {
  std::reverse(vertices.begin(), vertices.end());
  for (csgjs_vertex &v : vertices) v.normal = negated(v.normal);
  plane.flip();
}

// ---- trees

csgjs_csgnode::csgjs_csgnode(std::vector<csgjs_polygon> list, float epsilon) { build(std::move(list), epsilon); }

csgjs_csgnode::~csgjs_csgnode() {
  // Every descendant is detached before any is destroyed, so each destructor below finds no children.
  std::vector<std::unique_ptr<csgjs_csgnode>> detached;
  if (front) detached.push_back(std::move(front));
  if (back) detached.push_back(std::move(back));
  for (size_t i = 0; i < detached.size(); ++i) {
    csgjs_csgnode *n = detached[i].get();
    if (n->front) detached.push_back(std::move(n->front));
    if (n->back) detached.push_back(std::move(n->back));
  }
}

std::unique_ptr<csgjs_csgnode> csgjs_csgnode::clone() const {
  auto root = std::make_unique<csgjs_csgnode>();
  std::deque<std::pair<const csgjs_csgnode *, csgjs_csgnode *>> work{{this, root.get()}};
  while (!work.empty()) {
    auto [source, copy] = work.front();
    work.pop_front();
    copy->polygons = source->polygons;
    copy->plane = source->plane;
    if (source->front) {
      copy->front = std::make_unique<csgjs_csgnode>();
      work.emplace_back(source->front.get(), copy->front.get());
    }
    if (source->back) {
      copy->back = std::make_unique<csgjs_csgnode>();
      work.emplace_back(source->back.get(), copy->back.get());
    }
  }
  return root;
}

void csgjs_csgnode::invert() {
  std::deque<csgjs_csgnode *> work{this};
  while (!work.empty()) {
    csgjs_csgnode *n = work.front();
    work.pop_front();
    for (csgjs_polygon &p : n->polygons) p.flip();
    n->plane.flip();
    std::swap(n->front, n->back);
    if (n->front) work.push_back(n->front.get());
    if (n->back) work.push_back(n->back.get());
  }
}

std::vector<csgjs_polygon> csgjs_csgnode::clipPolygons(std::vector<csgjs_polygon> list, float epsilon) const {
  std::vector<csgjs_polygon> result;
  std::deque<std::pair<const csgjs_csgnode *, std::vector<csgjs_polygon>>> work;
  if (list.empty()) return result;
  work.emplace_back(this, std::move(list));
  while (!work.empty()) {
    const csgjs_csgnode *n = work.front().first;
    std::vector<csgjs_polygon> polygons = std::move(work.front().second);
    work.pop_front();
    if (!n->plane.ok()) {
      append(result, std::move(polygons));
      continue;
    }
    std::vector<csgjs_polygon> f, b;
    f.reserve(polygons.size());
    b.reserve(polygons.size());
    for (csgjs_polygon &p : polygons) n->plane.splitPolygon(std::move(p), f, b, f, b, epsilon);
    // A child without a plane holds only polygons without area, which cannot tell inside from outside: it
    // counts as no child, so what reaches it is outside in front and inside behind.
    const csgjs_csgnode *front = n->front && n->front->plane.ok() ? n->front.get() : nullptr;
    const csgjs_csgnode *back = n->back && n->back->plane.ok() ? n->back.get() : nullptr;
    // An empty list has nothing left to clip further down.
    if (!front)
      append(result, std::move(f));
    else if (!f.empty())
      work.emplace_back(front, std::move(f));
    // Behind a leaf lies the solid: what is there goes.
    if (back && !b.empty()) work.emplace_back(back, std::move(b));
  }
  return result;
}

void csgjs_csgnode::clipTo(const csgjs_csgnode &other, float epsilon) {
  std::deque<csgjs_csgnode *> work{this};
  while (!work.empty()) {
    csgjs_csgnode *n = work.front();
    work.pop_front();
    n->polygons = other.clipPolygons(std::move(n->polygons), epsilon);
    if (n->front) work.push_back(n->front.get());
    if (n->back) work.push_back(n->back.get());
  }
}

std::vector<csgjs_polygon> csgjs_csgnode::allPolygons() const {
  std::vector<csgjs_polygon> result;
  std::deque<const csgjs_csgnode *> work{this};
  while (!work.empty()) {
    const csgjs_csgnode *n = work.front();
    work.pop_front();
    result.insert(result.end(), n->polygons.begin(), n->polygons.end());
    if (n->front) work.push_back(n->front.get());
    if (n->back) work.push_back(n->back.get());
  }
  return result;
}

void csgjs_csgnode::build(std::vector<csgjs_polygon> list, float epsilon) {
  if (list.empty()) return;
  std::deque<std::pair<csgjs_csgnode *, std::vector<csgjs_polygon>>> work;
  work.emplace_back(this, std::move(list));
  while (!work.empty()) {
    csgjs_csgnode *n = work.front().first;
    std::vector<csgjs_polygon> polygons = std::move(work.front().second);
    work.pop_front();
    size_t taken = polygons.size();
    if (!n->plane.ok()) {
      // The first polygon with a plane gives the node its plane: a degenerate triangle has none, and a node
      // with its plane would clip nothing. Only a list of degenerate polygons leaves the plane not ok; they
      // then all stay in the node, as nothing can split them.
      for (size_t i = 0; i < polygons.size() && taken == polygons.size(); ++i)
        if (polygons[i].plane.ok()) taken = i;
      if (taken == polygons.size()) {
        append(n->polygons, std::move(polygons));
        continue;
      }
      n->plane = polygons[taken].plane;
      // The polygon that gives the plane lies in it, even where rounding puts a vertex beyond epsilon, so
      // every new node keeps at least one polygon and the walk always ends.
      n->polygons.push_back(std::move(polygons[taken]));
    }
    std::vector<csgjs_polygon> f, b;
    f.reserve(polygons.size());
    b.reserve(polygons.size());
    for (size_t i = 0; i < polygons.size(); ++i)
      if (i != taken) n->plane.splitPolygon(std::move(polygons[i]), n->polygons, n->polygons, f, b, epsilon);
    if (!f.empty()) {
      if (!n->front) n->front = std::make_unique<csgjs_csgnode>();
      work.emplace_back(n->front.get(), std::move(f));
    }
    if (!b.empty()) {
      if (!n->back) n->back = std::make_unique<csgjs_csgnode>();
      work.emplace_back(n->back.get(), std::move(b));
    }
  }
}

// ---- models and operations

std::vector<csgjs_polygon> csgjs_modelToPolygons(const csgjs_model &model) {
  std::vector<csgjs_polygon> list;
  const size_t vertexCount = model.vertices.size();
  list.reserve(model.indices.size() / 3);
  for (size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    int32_t a = model.indices[i], b = model.indices[i + 1], c = model.indices[i + 2];
    auto valid = [vertexCount](int32_t k) { return k >= 0 && static_cast<size_t>(k) < vertexCount; };
    if (!valid(a) || !valid(b) || !valid(c)) continue;
    list.emplace_back(std::vector<csgjs_vertex>{model.vertices[a], model.vertices[b], model.vertices[c]});
  }
  return list;
}

std::unique_ptr<csgjs_csgnode> csg_union(const csgjs_csgnode &a0, const csgjs_csgnode &b0, float epsilon) {
  std::unique_ptr<csgjs_csgnode> a = a0.clone(), b = b0.clone();
  a->clipTo(*b, epsilon);
  b->clipTo(*a, epsilon);
  b->invert();
  b->clipTo(*a, epsilon);
  b->invert();
  a->build(b->allPolygons(), epsilon);
  return std::make_unique<csgjs_csgnode>(a->allPolygons(), epsilon);
}

std::unique_ptr<csgjs_csgnode> csg_intersect(const csgjs_csgnode &a0, const csgjs_csgnode &b0, float epsilon) {
  std::unique_ptr<csgjs_csgnode> a = a0.clone(), b = b0.clone();
  a->invert();
  b->clipTo(*a, epsilon);
  b->invert();
  a->clipTo(*b, epsilon);
  b->clipTo(*a, epsilon);
  a->build(b->allPolygons(), epsilon);
  a->invert();
  return std::make_unique<csgjs_csgnode>(a->allPolygons(), epsilon);
}

std::unique_ptr<csgjs_csgnode> csg_subtract(const csgjs_csgnode &a0, const csgjs_csgnode &b0, float epsilon) {
  std::unique_ptr<csgjs_csgnode> a = a0.clone(), b = b0.clone();
  a->invert();
  a->clipTo(*b, epsilon);
  b->clipTo(*a, epsilon);
  b->invert();
  b->clipTo(*a, epsilon);
  b->invert();
  a->build(b->allPolygons(), epsilon);
  a->invert();
  return std::make_unique<csgjs_csgnode>(a->allPolygons(), epsilon);
}

csgjs_model csgjs_operation(const csgjs_model &a, const csgjs_model &b, csgjs_step step, float epsilon) {
  std::vector<csgjs_polygon> polygons;
  {
    csgjs_csgnode A(csgjs_modelToPolygons(a), epsilon);
    csgjs_csgnode B(csgjs_modelToPolygons(b), epsilon);
    polygons = step(A, B, epsilon)->allPolygons();
  }

  csgjs_model model;
  size_t triangles = 0;
  for (const csgjs_polygon &p : polygons)
    if (p.vertices.size() >= 3) triangles += p.vertices.size() - 2;
  model.vertices.reserve(3 * triangles);
  model.indices.reserve(3 * triangles);
  for (const csgjs_polygon &p : polygons) {
    for (size_t k = 2; k < p.vertices.size(); ++k) {
      int32_t first = static_cast<int32_t>(model.vertices.size());
      model.vertices.push_back(p.vertices[0]);
      model.vertices.push_back(p.vertices[k - 1]);
      model.vertices.push_back(p.vertices[k]);
      model.indices.push_back(first);
      model.indices.push_back(first + 1);
      model.indices.push_back(first + 2);
    }
  }
  return model;
}

csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  return csgjs_operation(a, b, csg_union, epsilon);
}

csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  return csgjs_operation(a, b, csg_intersect, epsilon);
}

csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  return csgjs_operation(a, b, csg_subtract, epsilon);
}
