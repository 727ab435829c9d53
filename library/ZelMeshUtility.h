#pragma once
// Per-vertex data derived from a mesh in place: normals from its triangles, and texture coordinates by a
// spherical or a box projection. Each operation reads the mesh's CPU arrays (reading them back from the GPU
// where needed) and replaces them, which uploads the mesh again. None retains or releases the mesh; the
// caller must be its only user meanwhile.

#include <stdbool.h>

#include "type/ZelMesh.h"
#include "type/ZelPoint3d.h"

extern "C" {

extern const char *ZelMeshUtility__moduleDetails;

// Individual triangles only (logged otherwise): each vertex gets the average of its triangles' unit normals.
void ZelMeshUtility_calculateNormals(ZelMesh mesh);
// Inserts the seam first (individual triangles), then maps each vertex's direction from the centre of the
// bounds onto 0..1 around the y axis (u) and from bottom to top (v), stretched to fill 0..1.
void ZelMeshUtility_calculateSphericalUVs(ZelMesh mesh);
// Box projections, by the dominant axis of each vertex's normal, or of each triangle's average normal.
void ZelMeshUtility_calculateCubicUVs(ZelMesh mesh);
void ZelMeshUtility_calculateCubicUVsPerTriangle(ZelMesh mesh);
// Duplicates the vertices of triangle edges that cross the spherical seam (x < 0, z crossing 0); the mesh
// loses its colours.
void ZelMeshUtility_insertSeam(ZelMesh mesh);
// Drops invalid elements and the vertices below the largest referenced one that no element uses; the mesh
// loses its colours.
void ZelMeshUtility_removeUnusedVertices(ZelMesh mesh);

// The per-component minimum and maximum of the positions; false, outputs untouched, without vertices.
bool ZelMeshUtility_bounds(ZelMesh mesh, ZelPoint3d *minimum, ZelPoint3d *maximum);
// 0, 1, 2 for +x, +y, +z and 3, 4, 5 for -x, -y, -z; ties fall through to the later axis.
int ZelMeshUtility_calculateBestPlane(ZelPoint3d normal);

ZelPoint3d ZelPoint3d_normalize(ZelPoint3d v);
ZelPoint3d ZelPoint3d_crossProduct(ZelPoint3d a, ZelPoint3d b);
}
