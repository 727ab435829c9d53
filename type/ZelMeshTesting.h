#pragma once
// Test hooks of the mesh module.

extern "C" {

// How many times meshes have read their buffers back from the GPU in this process.
unsigned long ZelMesh_getDownloadCount(void);
}
