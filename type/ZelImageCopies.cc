// Images made by rendering: copies, one-colour images and rectangle-texture copies.

#include <cstdlib>

#include "library/ZelImageRenderer.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImage.h"
#include "type/ZelShader.h"

extern "C" ZelImage ZelImage_makeColorImage(ZelColor color, unsigned long pixelsWide, unsigned long pixelsHigh) {
  if (!pixelsWide || !pixelsHigh) return nullptr;
  ZelShader shader = ZelShader_makeUnlitColorShader(color);
  ZelShader_retain(shader);
  ZelImage image = ZelImageRenderer_render(shader, pixelsWide, pixelsHigh, ZelImageColorDepth_8);
  ZelShader_release(shader);
  return image;
}

extern "C" ZelImage ZelImage_makeCopy(ZelImage image, bool flip, unsigned long pixelsWide, unsigned long pixelsHigh,
                                      bool forceAlpha) {
  if (!image) return nullptr;
  ZelShader shader;
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE)
    shader = ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
  else if (image->glTextureTarget == GL_TEXTURE_2D)
    shader = ZelShader_makeUnlitAlphaPassthruImageShader(image, flip);
  else {
    char *name = ZelGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
    ZEL_LOG("Error: Unknown glTextureTarget %s", name);
    free(name);
    return nullptr;
  }
  ZelShader_retain(shader);
  if (forceAlpha) ZelShader_setTransparent(shader, true);
  ZelImage copy = ZelImageRenderer_render(shader, pixelsWide ? pixelsWide : image->pixelsWide,
                                          pixelsHigh ? pixelsHigh : image->pixelsHigh, ZelImage_getColorDepth(image));
  ZelShader_release(shader);
  return copy;
}

extern "C" ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_makeUnlitImageShader(image, 1.0);
  ZelShader_retain(shader);
  unsigned int internalFormat = 0;
  unsigned long texture = ZelImageRenderer_draw_internal(shader, image->pixelsWide, image->pixelsHigh,
                                                         ZelImage_getColorDepth(image), false, true, 0, &internalFormat);
  ZelShader_release(shader);
  if (!texture) return nullptr;
  // Described by the format it was drawn with, which is what the texture holds.
  ZelImage copy = ZelImage_make_internal(static_cast<unsigned int>(texture), internalFormat, image->pixelsWide,
                                         image->pixelsHigh, nullptr, nullptr);
  copy->glTextureTarget = GL_TEXTURE_RECTANGLE;
  return copy;
}

extern "C" void ZelImage_IOSurfaceTextureFree(ZelImage image) {
  ZelGlTexturePool_disuse(ZelGlTexturePool_BoundToSurface, static_cast<GLenum>(image->glTextureTarget),
                          image->glInternalFormat, image->pixelsWide, image->pixelsHigh, image->glTextureName);
}

ZelImage ZelImage_makeFromSurface(uint32_t surfaceId, unsigned long surfaceWide, unsigned long surfaceHigh,
                                  unsigned long pixelsWide, unsigned long pixelsHigh) {
  ZelImage received = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    ZelSurfaceRef surface = ZelSurface_lookup(surfaceId, nullptr);
    if (!surface) {
      ZEL_LOG("Error: IOSurfaceLookup(%d) failed.", static_cast<int>(surfaceId));
      return;
    }
    GLuint texture = ZelGlTexturePool_use(context, ZelGlTexturePool_BoundToSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                          surfaceWide, surfaceHigh, GL_BGRA, surface);
    glFlush();
    if (texture) {
      ZelImage wrapper = ZelImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, surfaceWide, surfaceHigh,
                                                                    ZelImage_IOSurfaceTextureFree, nullptr);
      ZelImage_retain(wrapper);
      ZelShader shader = ZelShader_makeGlTextureRectangleShader(wrapper, 1.0);
      ZelShader_retain(shader);
      received = ZelImageRenderer_render(shader, pixelsWide ? pixelsWide : surfaceWide,
                                         pixelsHigh ? pixelsHigh : surfaceHigh, ZelImage_getColorDepth(wrapper));
      ZelShader_release(shader);
      ZelImage_release(wrapper);
    }
    // The sender's pool waits for this signal, also when nothing could be made of the surface.
    ZelIoSurfacePool_signal(surface);
    ZelSurface_release(surface);
  });
  return received;
}
