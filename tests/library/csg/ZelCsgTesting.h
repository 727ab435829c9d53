#pragma once
// Solids for the geometry tests: axis-aligned boxes and spheres as engine models, and their volumes.

#include <cmath>

#include "library/csgjs.h"

// The volume enclosed by the model's triangles (divergence theorem), measured from `origin`; negative when
// they face inwards. Only a closed surface gives the same volume from every origin.
inline double zelCsgVolume(const csgjs_model &m, csgjs_vector origin = {0, 0, 0}) {
  double v = 0;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const csgjs_vector &p = m.vertices[m.indices[i]].pos, &q = m.vertices[m.indices[i + 1]].pos,
                       &r = m.vertices[m.indices[i + 2]].pos;
    double a[3] = {double(p.x) - origin.x, double(p.y) - origin.y, double(p.z) - origin.z};
    double b[3] = {double(q.x) - origin.x, double(q.y) - origin.y, double(q.z) - origin.z};
    double c[3] = {double(r.x) - origin.x, double(r.y) - origin.y, double(r.z) - origin.z};
    v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return v;
}

// A box of the given size centred at (x, y, z): 12 outward-facing triangles, unshared vertices with face
// normals and texture coordinates.
inline csgjs_model zelCsgBox(float x, float y, float z, float size = 1) {
  csgjs_model m;
  const float h = size / 2;
  // Per face: the normal axis and sign; the corners are walked counter-clockwise seen from outside.
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      if (sign < 0) std::swap(u, v);
      float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      csgjs_vertex q[4];
      for (int k = 0; k < 4; ++k) {
        float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        p[axis] = float(sign) * h;
        p[u] = corners[k][0] * h;
        p[v] = corners[k][1] * h;
        n[axis] = float(sign);
        q[k].pos = {p[0] + x, p[1] + y, p[2] + z};
        q[k].normal = {n[0], n[1], n[2]};
        q[k].uv = {(corners[k][0] + 1) / 2, (corners[k][1] + 1) / 2, 0};
      }
      for (int t : {0, 1, 2, 0, 2, 3}) {
        m.indices.push_back(int32_t(m.vertices.size()));
        m.vertices.push_back(q[t]);
      }
    }
  return m;
}

// A latitude-longitude sphere of radius r about the origin (shared vertices).
inline csgjs_model zelCsgSphere(int slices, int stacks, float r) {
  csgjs_model m;
  for (int i = 0; i <= stacks; ++i)
    for (int j = 0; j <= slices; ++j) {
      double theta = M_PI * i / stacks, phi = 2 * M_PI * j / slices;
      csgjs_vector n{float(sin(theta) * cos(phi)), float(cos(theta)), float(sin(theta) * sin(phi))};
      m.vertices.push_back({{n.x * r, n.y * r, n.z * r}, n, {float(j) / slices, float(i) / stacks, 0}});
    }
  auto at = [slices](int i, int j) { return int32_t(i * (slices + 1) + j); };
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      // Outward: from the top pole (y = r) downwards, with phi turning from +x towards +z.
      if (i > 0) m.indices.insert(m.indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
      if (i < stacks - 1) m.indices.insert(m.indices.end(), {at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  return m;
}
