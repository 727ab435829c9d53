#pragma once
// A pool of shared surfaces (platform/surface) paired with rectangle textures of the shared context: the
// producer renders into the texture, and the pixels reach the surface, where other processes read them,
// when the surface is published (its id or its surface reference is asked for, or it is given back to
// await a reader). A surface given back to await its reader stays out of the pool until the reader
// signals it, from this process or another, or until a timeout passes, for a reader that never does.

#include <stdint.h>

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/surface/ZelSurface.h"

typedef struct ZelIoSurfaceObject *ZelIoSurface;

extern "C" {

// A surface of the size and its GL_TEXTURE_RECTANGLE texture (internal format GL_RGBA) in *texture, or
// NULL (logged) for a size of 0 or above 65535.
ZelIoSurface ZelIoSurfacePool_use(ZelGlContextRef context, unsigned long pixelsWide, unsigned long pixelsHigh,
                                  GLuint *texture);
// The surface's system-wide id; publishes the texture's pixels to the surface.
uint32_t ZelIoSurfacePool_getId(ZelIoSurface surface);
// The surface reference that readers look up by id; publishes the texture's pixels to the surface.
ZelSurfaceRef ZelIoSurfacePool_getIOSurfaceRef(ZelIoSurface surface);
uint16_t ZelIoSurfacePool_getWidth(ZelIoSurface surface);
uint16_t ZelIoSurfacePool_getHeight(ZelIoSurface surface);
GLuint ZelIoSurfacePool_getTexture(ZelIoSurface surface);
// Gives the surface back: at once (false), or once a reader has signalled it (true).
void ZelIoSurfacePool_disuse(ZelIoSurface surface, bool awaitSignal);
// A reader's notice that it is done with the surface.
void ZelIoSurfacePool_signal(ZelSurfaceRef surface);
// The same notice from a reader in this process that drew the texture itself: the pixels are not
// published to the surface first, which would cost a copy through the CPU.
void ZelIoSurfacePool_signalTexture(ZelIoSurface surface);
}
