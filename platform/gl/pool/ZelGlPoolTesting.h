#pragma once
// Test hooks of the GL pool library.

#include <stddef.h>

#include "platform/gl/ZelGl.h"
#include "platform/gl/pool/ZelGlPool.h"

extern "C" {

// Free (pooled, unowned) textures filed under the key, and buffers under (kind, size).
size_t ZelGlTexturePool_getFreeCount(GLenum target, GLenum internalFormat, unsigned long pixelsWide,
                                     unsigned long pixelsHigh);
size_t ZelGlPool_getFreeCount(int kind, unsigned long size);
// The holders the pool counts for a buffer, -1 when it has no record of it (textures: ZelGlPool.h).
long ZelGlPool_getRetainCount(GLuint name);
// Names waiting to be deleted at the next GL block the pools enter.
size_t ZelGlPool_getPendingDeleteCount(void);
// Overrides the limit ZelGlTexture_getMaximumTextureBytes reports (0: none).
void ZelGlTexture_setMaximumTextureBytes(unsigned long bytes);
// How long free textures, buffers and surfaces stay pooled before they are deleted (default 5 s; textures
// and buffers of a size no longer asked for go sooner).
void ZelGlPool_setIdleSeconds(double seconds);
// How long a published surface waits for its reader's signal before the pool takes it back (default 5 s).
void ZelIoSurfacePool_setSignalTimeout(double seconds);
// Video memory counted by ZelGlPool_logVRAMAllocated and ZelGlPool_logVRAMFreed.
long long ZelGlPool_getVRAMAllocated(void);
}
