#pragma once
// Texture and buffer pools on the shared GL context, the format helpers, GL constant names and the
// video-memory count. Every function may be called from any thread, inside a GL block or not: the pools
// enter the GL lock themselves when they touch GL (and never wait for it while holding their own mutex),
// and they call client free callbacks after their own mutex is released.
//
// A texture or buffer the pools hand out belongs to nobody until it is retained; its count starts at 0.
// When the count comes back to 0 it returns to the pool, filed under what the pool recorded when it made
// it (never under what the releasing caller says), or, for a texture retained with a free callback, goes
// to that callback. Every texture handed out samples with linear filters and clamp-to-edge wrapping.

#include <stdint.h>

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/surface/ZelSurface.h"

struct ZelImage_struct;
typedef struct ZelImage_struct *ZelImage;

// The fields an image record begins with, as a texture's free callback reads them; the pool hands the
// callback a temporary record laid out like this (the image module's record starts the same way).
struct ZelGlTextureImageHead {
  uint32_t glTextureName;
  uint32_t glInternalFormat;
  uint64_t glTextureTarget;
  uint64_t pixelsWide;
  uint64_t pixelsHigh;
  float scaleFactor;
  void *freeCallbackContext;
};

typedef void (*ZelGlTextureFreeCallback)(ZelImage image);

// Allocation kinds of ZelGlTexturePool_use.
enum : int {
  ZelGlTexturePool_NameOnly = 0,       // a name; the caller gives it storage
  ZelGlTexturePool_WithStorage = 1,    // a name with level-0 storage of the requested size and format
  ZelGlTexturePool_BoundToSurface = 2  // a rectangle texture holding a surface's pixels
};

// Buffer kinds of ZelGlPool_use.
enum : int { ZelGlPool_ArrayBuffer = 0, ZelGlPool_ElementArrayBuffer = 1 };

extern "C" {

// A texture name, or 0 (logged) for a size of 0, above 65535 or above the context's limit, an unknown
// allocation, or a surface that is missing or of another size. `format` is the base format the storage
// is specified with; `surface` is used by allocation 2 only.
GLuint ZelGlTexturePool_use(ZelGlContextRef context, int allocation, GLenum target, GLenum internalFormat,
                            unsigned long pixelsWide, unsigned long pixelsHigh, GLenum format, ZelSurfaceRef surface);
// Counts a holder. The first retain that gives a free callback makes the texture the client's: at count 0
// it goes to the callback (with the context in the record's freeCallbackContext) instead of the pool.
void ZelGlTexture_retain(GLuint name, ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext);
// Drops a holder. The arguments describe the texture for a free callback when the pool did not make it.
void ZelGlTexture_release(int allocation, GLenum target, GLenum internalFormat, unsigned long pixelsWide,
                          unsigned long pixelsHigh, GLuint name);
// The holders the pool counts for a texture, -1 when it has no record of it.
long ZelGlTexture_getRetainCount(GLuint name);
// Marks a texture the pool handed out as transparent black wherever its alpha is 0 (as a draw that clears
// to 0 and writes only opaque texels leaves it), so that it can be copied where such texels must be
// black. The mark goes when the texture goes back to the pool; a texture the pool has no record of stays
// unmarked.
void ZelGlTexture_markClearWhereTransparent(GLuint name);
bool ZelGlTexture_isClearWhereTransparent(GLuint name);
// Gives the texture back to the pool at once, whatever its count.
void ZelGlTexturePool_disuse(int allocation, GLenum target, GLenum internalFormat, unsigned long pixelsWide,
                             unsigned long pixelsHigh, GLuint name);

// The pixel type that goes with a base format (GL_UNSIGNED_BYTE for the colour formats).
GLenum ZelGlTexture_getType(GLenum format);
// Channels of a base or internal format.
unsigned short ZelGlTexture_getChannelCount(GLenum format);
// Bytes a pixel of that internal format takes in video memory (the base format decides unsized ones).
unsigned char ZelGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format);
// The video memory a render may use, 0 for no limit.
unsigned long ZelGlTexture_getMaximumTextureBytes(ZelGlContextRef context);
bool ZelGlTexture_formatHasAlphaChannel(GLenum internalFormat);
// Whether the internal format holds depth (every size, fixed or floating point).
bool ZelGlTexture_isDepthFormat(GLenum internalFormat);

// A buffer name of at least `size` bytes (0 allowed), unowned until retained.
GLuint ZelGlPool_use(ZelGlContextRef context, int kind, unsigned long size);
void ZelGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function);
// Drops a holder; at 0 the buffer returns to the pool, filed under the size it was made with.
void ZelGlPool_releaseF(int kind, unsigned long size, GLuint name, const char *file, unsigned int line,
                        const char *function);

// Video memory the system's own GL objects take, counted for diagnostics (logged while debugging).
void ZelGlPool_logVRAMAllocated(unsigned long bytes);
void ZelGlPool_logVRAMFreed(unsigned long bytes);

// A new text naming the GL constant ("GL_RGBA"), or its value in hexadecimal; the caller frees it.
char *ZelGl_stringForConstant(GLenum constant);
}

#define ZelGlPool_retain(name) ZelGlPool_retainF((name), __FILE__, __LINE__, __func__)
#define ZelGlPool_release(kind, size, name) ZelGlPool_releaseF((kind), (size), (name), __FILE__, __LINE__, __func__)
