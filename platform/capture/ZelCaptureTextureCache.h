#pragma once
// The capture texture cache: turns a grabbed frame into a texture of the shared GL context, the right way
// up, in one pass from the grabber's buffer (rows put bottom-up and made opaque, red and blue swapped for a
// frame in R, G, B order) and with no copy on the GPU; a screen cast's buffer is read under its guard.
// Textures come from the GL texture pool and go back to it when the image made of them is released, so a
// running capture keeps reusing the same few.
//
// Create, make textures, flush and release inside ZelGlContext_perform.

#include <stdint.h>

#include "platform/gl/context/ZelGlContext.h"
#include "platform/x11/ZelScreenGrabber.h"

typedef struct ZelCaptureTextureCache_struct *ZelCaptureTextureCacheRef;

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
// The frame in a GL_TEXTURE_2D of the pool (*internalFormat GL_RGB for the image; the texture stores it as
// GL_RGBA with every alpha 1), bottom row first as GL has it, black where the frame has no pixels. With
// `previous`, the texture of the frame before (of the same size), only the frame's changed rectangles are
// uploaded over a GPU copy of it. The texture is not retained: the image made of it takes it over.
// *texture is 0 on failure.
int32_t ZelCaptureTextureCache_createTexture(ZelCaptureTextureCacheRef cache, const ZelScreenGrabberFrame &frame,
                                             GLuint previous, GLuint *texture, GLenum *internalFormat);
// Uploads the rectangles of the frame's grabbed part (its own coordinates, rows top-down) into `texture`, a
// texture made by createTexture for an earlier frame of the same capture that nothing else reads now.
int32_t ZelCaptureTextureCache_updateTexture(ZelCaptureTextureCacheRef cache, const ZelScreenGrabberFrame &frame,
                                             GLuint texture, const ZelScreenGrabberFrame::Rect *rects, int count);
// Nothing is held between frames, so there is nothing to flush; kept for the frame's last step.
void ZelCaptureTextureCache_flush(ZelCaptureTextureCacheRef cache, uint64_t flags);
void ZelCaptureTextureCache_release(ZelCaptureTextureCacheRef cache);

// Test hook: the next create fails with this status (0 clears it).
void ZelCaptureTextureCache_failNextCreate(int32_t status);
