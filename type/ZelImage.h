#pragma once
// Images: a reference-counted handle of one GL texture of the shared context, with its size, format and
// scale factor, and a per-image cache of CPU copies of its pixels. The fields never change once the image
// is handed on, so any thread may read them without a lock.

#include <stdbool.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/ZelDamage.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "type/ZelColor.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelImageWrapMode.h"
#include "type/ZelRectangle.h"

struct json_object;
struct ZelImageCpuCache;

struct ZelImage_struct {
  uint32_t glTextureName;
  uint32_t glInternalFormat;
  uint64_t glTextureTarget;  // GL_TEXTURE_2D, or GL_TEXTURE_RECTANGLE
  uint64_t pixelsWide;
  uint64_t pixelsHigh;
  float scaleFactor;  // pixels per point of the content
  void *freeCallbackContext;

  // The CPU copies: made once, on the first read (or by an upload of caller pixels).
  std::once_flag cpuQueueInitialized;
  ZelDispatchQueue cpuQueue;  // serialises every CPU-copy operation of the image
  ZelImageCpuCache *cpuData;  // format key -> buffer with the block that frees it

  // What changed since earlier frames, set by the step that made the image before handing it on (none:
  // unknown). Private to the frame road (type/ZelImageDamage.h).
  std::shared_ptr<const zel::damage::Damage> damage;
};
typedef struct ZelImage_struct *ZelImage;

typedef const struct ZelList_ZelImage_struct *ZelList_ZelImage;

// Frees caller pixels that an image took over.
using ZelImageBufferFreeCallback = std::function<void(void *pixels)>;

extern "C" {

extern const char *ZelImage__moduleDetails;

// Making. Each returns a new image with a count of zero, or NULL.
// NULL for a texture name, width or height of 0.
ZelImage ZelImage_make(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                       unsigned long pixelsHigh);
// No checks. Retains the texture in the pool; with a callback the texture goes to it instead of the pool
// once nothing holds it any more.
ZelImage ZelImage_make_internal(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                                unsigned long pixelsHigh, ZelGlTextureFreeCallback freeCallback,
                                void *freeCallbackContext);
// A texture that the caller owns; the callback gets it back (a record with the name, format, target, size
// and context) when the last image on it is freed. The callback must not be NULL.
ZelImage ZelImage_makeClientOwned(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, ZelGlTextureFreeCallback freeCallback,
                                  void *freeCallbackContext);
ZelImage ZelImage_makeClientOwnedGlTextureRectangle(unsigned int glTextureName, unsigned int glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext);
// Uploads caller pixels (bottom row first; 8-bit channels at depth 8, half floats at 16, floats at 32)
// into a new 2D texture. On success the image owns the pixels and frees them with the callback when it
// is freed; on NULL the caller keeps them. A row stride of 0 means tightly packed rows.
extern "C++" ZelImage ZelImage_makeFromBuffer(const void *pixels, unsigned int format, unsigned long pixelsWide,
                                              unsigned long pixelsHigh, ZelImageColorDepth colorDepth,
                                              const ZelImageBufferFreeCallback &freeCallback);
extern "C++" ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, unsigned int format,
                                                        unsigned long pixelsWide, unsigned long pixelsHigh,
                                                        unsigned long bytesPerRow, ZelImageColorDepth colorDepth,
                                                        const ZelImageBufferFreeCallback &freeCallback);

// Made by rendering (new, count zero, or NULL). An image of one colour at 8 bits per channel; NULL for a
// size of 0.
ZelImage ZelImage_makeColorImage(ZelColor color, unsigned long pixelsWide, unsigned long pixelsHigh);
// A 2D copy at the image's colour depth, flipped vertically when asked, at the size given (0 for the
// image's own); with forceAlpha the copy's format has an alpha channel even from an opaque image.
ZelImage ZelImage_makeCopy(ZelImage image, bool flip, unsigned long pixelsWide, unsigned long pixelsHigh,
                           bool forceAlpha);
// A GL_TEXTURE_RECTANGLE copy of the image's size and depth.
ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image);
// Free callback of the textures that show a received shared surface: back to the pool.
void ZelImage_IOSurfaceTextureFree(ZelImage image);

// A CPU copy of the pixels in the GL format (GL_RGBA, GL_BGRA, GL_LUMINANCE, GL_R16, GL_RGBA16F_ARB, ...),
// bottom row first, rows tightly packed; NULL on failure. The buffer belongs to the image.
const unsigned char *ZelImage_getBuffer(ZelImage image, unsigned int requestedFormat);

// Comparing: pixels read as BGRA bytes; a one-channel image compares its intensity with the other's
// colour channels. An image that cannot be read is unequal to any other and not empty.
bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance);
bool ZelImage_areEqual(ZelImage a, ZelImage b);
bool ZelImage_isLessThan(ZelImage a, ZelImage b);
bool ZelImage_isEmpty(ZelImage image);
bool ZelImage_isPopulated(ZelImage image);

// The image in scene units: centre (0, 0), width 2.
ZelRectangle ZelImage_getRectangle(ZelImage image);
ZelImageColorDepth ZelImage_getColorDepth(ZelImage image);
// The wrap mode is state of the texture, so it holds for every image on it. Rectangle textures only
// clamp (to the edge or to the border).
ZelImageWrapMode ZelImage_getWrapMode(ZelImage image);
void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode);

// Forms. The JSON names the handle ({"pointer": address}) and is meaningful inside this process only.
ZelImage ZelImage_makeFromJson(struct json_object *js);
// Why the JSON does not read as an image (malloc'd), or NULL: null, a pointer to a live image (0 for no
// image), or a positive size with a colour or an existing surface.
char *ZelImage_getJsonProblem(struct json_object *js);
// With a requested size other than the image's, a new image on the same texture.
ZelImage ZelImage_makeFromJsonWithDimensions(struct json_object *js, unsigned long pixelsWide,
                                             unsigned long pixelsHigh);
ZelImage ZelImage_makeFromString(const char *text);
struct json_object *ZelImage_getJson(ZelImage image);
char *ZelImage_getString(ZelImage image);
char *ZelImage_getSummary(ZelImage image);
void ZelImage_retain(ZelImage image);
void ZelImage_release(ZelImage image);
// The deallocator: gives the texture back (to the pool or the client) and frees the CPU copies.
void ZelImage_free(void *image);
}

// A new image rendered from the shared surface with that id (of the given size), at the requested size
// (0 for the surface's own), or NULL; the surface is signalled as read either way.
ZelImage ZelImage_makeFromSurface(uint32_t surfaceId, unsigned long surfaceWide, unsigned long surfaceHigh,
                                  unsigned long pixelsWide, unsigned long pixelsHigh);

// The interprocess form.
#include "type/ZelImageInterprocess.h"
