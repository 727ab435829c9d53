// The two pooled GL buffers of a mesh: upload, download and the pool references.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelMesh.h"
#include "type/ZelMeshInternal.h"
#include "type/ZelMeshTesting.h"

namespace {

std::atomic<unsigned long> gDownloads{0};

// Reads `length` bytes at `offset` of the buffer into `out`; what lies beyond the buffer's recorded size
// reads as zeros.
void readBuffer(GLuint buffer, uint64_t bufferSize, uint64_t offset, uint64_t length, void *out) {
  uint64_t available = offset < bufferSize ? bufferSize - offset : 0;
  uint64_t n = length < available ? length : available;
  if (n) glGetNamedBufferSubData(buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(n), out);
  if (n < length) memset(static_cast<unsigned char *>(out) + n, 0, length - n);
}

}  // namespace

void zelMeshShareBuffers(ZelMesh mesh) {
  if (mesh->vertexBuffer) ZelGlPool_retain(mesh->vertexBuffer);
  if (mesh->elementBuffer) ZelGlPool_retain(mesh->elementBuffer);
}

void zelMeshReleaseBuffers(ZelMesh mesh) {
  if (mesh->vertexBuffer) ZelGlPool_release(ZelGlPool_ArrayBuffer, mesh->vertexBufferSize, mesh->vertexBuffer);
  if (mesh->elementBuffer)
    ZelGlPool_release(ZelGlPool_ElementArrayBuffer, mesh->elementBufferSize, mesh->elementBuffer);
  mesh->vertexBuffer = 0;
  mesh->vertexBufferSize = 0;
  mesh->elementBuffer = 0;
  mesh->elementBufferSize = 0;
}

extern "C" unsigned long ZelMesh_getDownloadCount(void) { return gDownloads.load(); }

// One vertex buffer with every present array in consecutive sections, filled by one write; an element
// buffer only when there are elements.
extern "C" void ZelMesh_upload(ZelMesh mesh) {
  if (!mesh || mesh->vertexBuffer) return;
  const uint64_t v = mesh->vertexCount;
  uint64_t size = 12 * v, normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  if (mesh->normals) normalOffset = size, size += 12 * v;
  if (mesh->textureCoordinates) textureCoordinateOffset = size, size += 8 * v;
  if (mesh->colors) colorOffset = size, size += 16 * v;
  const uint64_t elementSize = 4 * uint64_t(mesh->elementCount);
  if (size > UINT32_MAX || elementSize > UINT32_MAX) {
    ZEL_LOG("Error: A mesh of %u vertices and %u elements is too large for its buffers.", mesh->vertexCount,
            mesh->elementCount);
    return;
  }

  // A mesh with vertices has positions; missing ones upload as zeros rather than reading past an array.
  std::vector<unsigned char> block(size);
  if (v && mesh->positions) memcpy(block.data(), mesh->positions, 12 * v);
  if (v && mesh->normals) memcpy(block.data() + normalOffset, mesh->normals, 12 * v);
  if (v && mesh->textureCoordinates) memcpy(block.data() + textureCoordinateOffset, mesh->textureCoordinates, 8 * v);
  if (v && mesh->colors) memcpy(block.data() + colorOffset, mesh->colors, 16 * v);

  ZelGlContext_perform([&](ZelGlContextRef context) {
    GLuint vertexBuffer = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, size);
    if (!vertexBuffer) return;
    ZelGlPool_retain(vertexBuffer);
    GLuint elementBuffer = 0;
    if (elementSize) {
      elementBuffer = ZelGlPool_use(context, ZelGlPool_ElementArrayBuffer, elementSize);
      if (!elementBuffer) {
        ZelGlPool_release(ZelGlPool_ArrayBuffer, size, vertexBuffer);
        return;
      }
      ZelGlPool_retain(elementBuffer);
    }
    // Direct-state writes: no binding point (and so no vertex array's element binding) is touched.
    if (size) glNamedBufferSubData(vertexBuffer, 0, static_cast<GLsizeiptr>(size), block.data());
    if (elementSize) glNamedBufferSubData(elementBuffer, 0, static_cast<GLsizeiptr>(elementSize), mesh->elements);
    glFlush();

    mesh->vertexBuffer = vertexBuffer;
    mesh->vertexBufferSize = static_cast<uint32_t>(size);
    mesh->normalOffset = normalOffset;
    mesh->textureCoordinateOffset = textureCoordinateOffset;
    mesh->colorOffset = colorOffset;
    mesh->elementBuffer = elementBuffer;
    mesh->elementBufferSize = static_cast<uint32_t>(elementSize);
  });
}

// Reads back only the arrays the CPU lacks and the buffers hold, once: arrays already on the CPU stay.
extern "C" void ZelMesh_download(ZelMesh mesh) {
  if (!mesh || !mesh->vertexBuffer) return;
  const uint64_t v = mesh->vertexCount;
  const bool positions = v && !mesh->positions;
  const bool normals = v && !mesh->normals && mesh->normalOffset;
  const bool textureCoordinates = v && !mesh->textureCoordinates && mesh->textureCoordinateOffset;
  const bool colors = v && !mesh->colors && mesh->colorOffset;
  const bool elements = mesh->elementCount && !mesh->elements && mesh->elementBuffer;
  if (!positions && !normals && !textureCoordinates && !colors && !elements) return;

  ZelGlContext_perform([&](ZelGlContextRef) {
    ++gDownloads;
    float *p = nullptr, *n = nullptr, *t = nullptr, *c = nullptr;
    unsigned int *e = nullptr;
    ZelMesh_allocateCPUBuffers(mesh->vertexCount, positions ? &p : nullptr, normals ? &n : nullptr,
                               textureCoordinates ? &t : nullptr, colors ? &c : nullptr,
                               elements ? mesh->elementCount : 0, elements ? &e : nullptr);
    const uint64_t size = mesh->vertexBufferSize;
    if (p) readBuffer(mesh->vertexBuffer, size, 0, 12 * v, p), mesh->positions = p;
    if (n) readBuffer(mesh->vertexBuffer, size, mesh->normalOffset, 12 * v, n), mesh->normals = n;
    if (t) readBuffer(mesh->vertexBuffer, size, mesh->textureCoordinateOffset, 8 * v, t), mesh->textureCoordinates = t;
    if (c) readBuffer(mesh->vertexBuffer, size, mesh->colorOffset, 16 * v, c), mesh->colors = c;
    if (e) {
      readBuffer(mesh->elementBuffer, mesh->elementBufferSize, 0, 4 * uint64_t(mesh->elementCount), e);
      mesh->elements = e;
    }
  });
}
