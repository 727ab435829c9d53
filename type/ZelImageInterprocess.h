#pragma once
// The interprocess form of an image: the image drawn into a pooled shared surface, named in JSON by the
// surface's system-wide id with the image's size and scale factor:
//   {"ioSurface": id, "pixelsWide": w, "pixelsHigh": h, "scaleFactor": s}
// A surface named in such JSON stays reserved by its sender's pool until a reader signals it
// (ZelIoSurfacePool_signal), from this process or another. Readers take the surface as 8-bit BGRA.

#include <stdbool.h>

#include <functional>

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/surface/ZelSurface.h"

struct json_object;
struct ZelImage_struct;
typedef struct ZelImage_struct *ZelImage;

// Gives a GL_TEXTURE_RECTANGLE texture name for a surface of that size, or 0.
using ZelImageTextureProvider = std::function<GLuint(unsigned int pixelsWide, unsigned int pixelsHigh)>;

extern "C" {

// The interprocess JSON (new), or NULL for a NULL image or when no surface could be drawn.
struct json_object *ZelImage_getInterprocessJson(ZelImage image);
// That JSON as plain text (new; "null" for NULL).
char *ZelImage_getInterprocessString(ZelImage image);

// The resolvers below look the surface up and hand it to the caller in *outIOSurface (NULL when the lookup
// fails); the caller releases it and signals it when done with the pixels.

// Gives the provider's texture the surface's pixels; returns that texture, or 0 when a key is missing or
// the provider gives none. The width and height are written as they are read.
extern "C++" GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(
    struct json_object *js, const ZelImageTextureProvider &provider, unsigned int *outPixelsWide,
    unsigned int *outPixelsHigh, ZelSurfaceRef *outIOSurface);
// Fills the caller's rectangle texture: of the surface's size it takes the pixels as they are, of any
// other size it gets new storage of that size and the surface drawn into it, centred horizontally and
// unscaled. True on success.
bool ZelImage_resolveInterprocessJsonUsingClientTexture(struct json_object *js, GLuint textureName,
                                                        unsigned long textureWidth, unsigned long textureHeight,
                                                        ZelSurfaceRef *outIOSurface);
// Draws the surface onto the framebuffer current in the caller's context (outside any GL block, or inside
// one on the shared context), pixel for pixel and centred horizontally, from its top row down when
// flipped; then signals and releases it. True on success.
bool ZelImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *js, ZelGlContextRef context, bool flip);
// The draw itself, with the context's current viewport; the surface stays the caller's.
bool ZelImage_resolveInterprocessJsonOntoFramebufferInternal(ZelSurfaceRef surface, ZelGlContextRef context,
                                                             unsigned long pixelsWide, unsigned long pixelsHigh,
                                                             bool flip);
// A compiled shader of the blit program, in the current context, through the GL pool's checked compile:
// 0 when it fails (logged with the compiler's messages); on success a log the compiler left is logged.
GLuint CompileShader(ZelGlContextRef context, GLenum shaderType, const char *source);
}
