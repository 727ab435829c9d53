#pragma once
// The capture texture cache: turns a grabbed frame into a GL_TEXTURE_RECTANGLE of the shared context.
// Textures come from a small pool of the cache; a released texture goes back to it at the next flush.
// Each frame's rows are uploaded once, straight from the grabber's buffer. X rows run top-down and GL rows
// bottom-up, so every texture reports itself flipped.
//
// Create, make textures, flush and release inside ZelGlContext_perform; textures may be released anywhere.

#include <stdint.h>

#include "platform/gl/context/ZelGlContext.h"
#include "platform/x11/ZelScreenGrabber.h"

typedef struct ZelCaptureTextureCache_struct *ZelCaptureTextureCacheRef;
typedef struct ZelCaptureTexture_struct *ZelCaptureTextureRef;

// Status codes (0 is success).
enum : int32_t {
  ZelCaptureReturnSuccess = 0,
  ZelCaptureReturnError = -6660,
  ZelCaptureReturnInvalidArgument = -6661,
  ZelCaptureReturnAllocationFailed = -6662,
  ZelCaptureReturnInvalidSize = -6681,
};

// A new cache for the context (which must be current) and pixel format; *cache is NULL on failure.
int32_t ZelCaptureTextureCache_create(ZelGlContextRef context, const ZelGlPixelFormat *pixelFormat,
                                      ZelCaptureTextureCacheRef *cache);
// A texture holding the frame (black where the frame has no pixels); *texture is NULL on failure.
int32_t ZelCaptureTextureCache_createTextureFromFrame(ZelCaptureTextureCacheRef cache,
                                                      const ZelScreenGrabberFrame &frame,
                                                      ZelCaptureTextureRef *texture);
// Returns released textures to the pool, keeping only a few spare.
void ZelCaptureTextureCache_flush(ZelCaptureTextureCacheRef cache, uint64_t flags);
// Deletes the cache and its textures; every texture must have been released.
void ZelCaptureTextureCache_release(ZelCaptureTextureCacheRef cache);

GLuint ZelCaptureTexture_getName(ZelCaptureTextureRef texture);
GLenum ZelCaptureTexture_getTarget(ZelCaptureTextureRef texture);
bool ZelCaptureTexture_isFlipped(ZelCaptureTextureRef texture);
void ZelCaptureTexture_release(ZelCaptureTextureRef texture);

// Test hook: the next create fails with this status (0 clears it).
void ZelCaptureTextureCache_failNextCreate(int32_t status);
