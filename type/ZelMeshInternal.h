#pragma once
// What the mesh record and its GPU buffers share.

#include "type/ZelMesh.h"

// Takes one more pool reference to each buffer the record names (a copy shares its source's buffers).
void zelMeshShareBuffers(ZelMesh mesh);
// Gives both buffers back to the pool and clears their names and sizes.
void zelMeshReleaseBuffers(ZelMesh mesh);
