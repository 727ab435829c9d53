#include "platform/capture/ZelCaptureTextureCache.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/ZelFlip.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"

struct ZelCaptureTextureCache_struct {
  ZelGlContextRef context = nullptr;
  GLint maxSide = 0;
  std::vector<uint32_t> row;  // one row made opaque on its way to the texture
};

namespace {

std::atomic<int32_t> failNextCreate{0};

bool isCurrent(ZelGlContextRef context) {
  return context && context->context != EGL_NO_CONTEXT && eglGetCurrentContext() == context->context;
}

bool isValid(const ZelScreenGrabberFrame &frame) {
  return !frame.pixels ||
         (frame.x >= 0 && frame.y >= 0 && frame.grabbedWidth > 0 && frame.grabbedHeight > 0 &&
          frame.x + frame.grabbedWidth <= frame.width && frame.y + frame.grabbedHeight <= frame.height &&
          frame.bytesPerRow >= size_t(frame.grabbedWidth) * 4 && frame.bytesPerRow % 4 == 0);
}

bool isWhole(const ZelScreenGrabberFrame &frame) {
  return frame.pixels && frame.x == 0 && frame.y == 0 && frame.grabbedWidth == frame.width &&
         frame.grabbedHeight == frame.height;
}

}  // namespace

int32_t ZelCaptureTextureCache_create(ZelGlContextRef context, const ZelGlPixelFormat *pixelFormat,
                                      ZelCaptureTextureCacheRef *cache) {
  if (!cache) return ZelCaptureReturnInvalidArgument;
  *cache = nullptr;
  if (int32_t status = failNextCreate.exchange(0)) return status;
  if (!pixelFormat) return ZelCaptureReturnInvalidArgument;
  if (!isCurrent(context)) return ZelCaptureReturnError;
  auto *c = new ZelCaptureTextureCache_struct;
  c->context = context;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &c->maxSide);
  *cache = c;
  return ZelCaptureReturnSuccess;
}

int32_t ZelCaptureTextureCache_createTexture(ZelCaptureTextureCacheRef cache, const ZelScreenGrabberFrame &frame,
                                             GLuint previous, GLuint *texture, GLenum *internalFormat) {
  if (!texture || !internalFormat) return ZelCaptureReturnInvalidArgument;
  *texture = 0;
  *internalFormat = GL_RGB;
  if (!cache || !isCurrent(cache->context)) return ZelCaptureReturnInvalidArgument;
  if (frame.width <= 0 || frame.height <= 0 || frame.width > cache->maxSide || frame.height > cache->maxSide)
    return ZelCaptureReturnInvalidSize;
  if (!isValid(frame)) return ZelCaptureReturnInvalidArgument;
  // Stored as BGRA, the layout of an X pixel, so that uploading a row and reading the texture back are plain
  // copies for the software renderer (an RGB texture converts every pixel both ways). The image stays
  // opaque: the pad byte of each pixel is made 0xff on the way in.
  GLuint name = ZelGlTexturePool_use(cache->context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA,
                                     static_cast<unsigned long>(frame.width),
                                     static_cast<unsigned long>(frame.height), GL_BGRA, nullptr);
  if (!name) return ZelCaptureReturnAllocationFailed;
  int firstRow = 0, lastRow = frame.grabbedHeight;
  bool band = previous && frame.pixels && frame.changedRows > 0 && frame.changedRow >= 0 &&
              frame.changedRow + frame.changedRows <= frame.grabbedHeight && frame.changedRows < frame.grabbedHeight;
  if (band) {
    // What did not change is the previous frame's: copied on the GPU, far cheaper than uploading it again.
    glCopyImageSubData(previous, GL_TEXTURE_2D, 0, 0, 0, 0, name, GL_TEXTURE_2D, 0, 0, 0, 0, frame.width,
                       frame.height, 1);
    firstRow = frame.changedRow;
    lastRow = frame.changedRow + frame.changedRows;
  } else if (!isWhole(frame)) {
    static const uint8_t opaqueBlack[4] = {0, 0, 0, 0xff};
    glClearTexImage(name, 0, GL_BGRA, GL_UNSIGNED_BYTE, opaqueBlack);  // outside the display
  }
  if (frame.pixels) {
    // The frame's rows, from client memory.
    zel::gl::PixelTransfer unpack(GL_PIXEL_UNPACK_BUFFER, 4, GLint(frame.grabbedWidth));
    // X rows run top-down, GL rows bottom-up: each row goes to its mirrored place, which costs no more than
    // one upload of the whole frame and saves the flipping copy on the GPU.
    const size_t width = size_t(frame.grabbedWidth);
    cache->row.resize(width);
    uint32_t *opaque = cache->row.data();
    for (int row = firstRow; row < lastRow; ++row) {
      const uint8_t *from = frame.pixels + size_t(row) * frame.bytesPerRow;
      for (size_t x = 0; x < width; ++x) {
        uint32_t pixel;
        memcpy(&pixel, from + x * 4, 4);
        static_assert(std::endian::native == std::endian::little);
        opaque[x] = pixel | 0xff000000u;  // BGRX in memory: the pad byte is the top one
      }
      glTextureSubImage2D(name, 0, frame.x, zel::flip::row(frame.height, frame.y + row), frame.grabbedWidth, 1, GL_BGRA,
                          GL_UNSIGNED_INT_8_8_8_8_REV, opaque);
    }
  }
  *texture = name;
  return ZelCaptureReturnSuccess;
}

void ZelCaptureTextureCache_flush(ZelCaptureTextureCacheRef, uint64_t) {}

void ZelCaptureTextureCache_release(ZelCaptureTextureCacheRef cache) { delete cache; }

void ZelCaptureTextureCache_failNextCreate(int32_t status) { failNextCreate.store(status); }
