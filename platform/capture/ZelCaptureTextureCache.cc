#include "platform/capture/ZelCaptureTextureCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ZelFlip.h"
#include "platform/capture/ZelOpaqueRows.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelMappingGuard.h"

struct ZelCaptureTextureCache_struct {
  ZelGlContextRef context = nullptr;
  GLint maxSide = 0;
  std::vector<uint32_t> rows;  // rows made opaque and put bottom-up on their way to the texture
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

using Rect = ZelScreenGrabberFrame::Rect;

bool isInside(const ZelScreenGrabberFrame &frame, const Rect &r) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= frame.grabbedWidth &&
         r.y + r.height <= frame.grabbedHeight;
}

// Rows in chunks put in GL's order (X and PipeWire rows run top-down, GL rows bottom-up), each pixel's pad
// byte made 0xff and, for a frame in R, G, B order, red and blue swapped: one pass that costs no more than
// one plain upload and saves a flipping copy on the GPU.
void fill(const ZelScreenGrabberFrame &frame, const Rect &r, int first, int count, uint32_t *rows) {
  const size_t width = size_t(r.width);
  for (int k = 0; k < count; ++k) {
    const uint8_t *from = frame.pixels + size_t(first + count - 1 - k) * frame.bytesPerRow + size_t(r.x) * 4;
    zel::capture::opaqueRow(from, reinterpret_cast<uint8_t *>(rows + size_t(k) * width), width, frame.rgbOrder);
  }
}

// Uploads the rectangle r of the frame's grabbed part into the texture, stored as BGRA. A buffer another
// process can cut is read under a guard; false when it was cut (what was uploaded then is zeros).
bool upload(ZelCaptureTextureCacheRef cache, const ZelScreenGrabberFrame &frame, GLuint name, const Rect &r) {
  std::optional<zel::MappingGuard> guard;
  if (frame.cut) {
    guard.emplace(frame.mapping, frame.mappingLength, *frame.cut);
    if (!guard->usable()) return false;
  }
  const size_t width = size_t(r.width);
  constexpr size_t kChunkPixels = 1 << 16;
  const int chunk = int(std::max<size_t>(1, std::min<size_t>(size_t(r.height), kChunkPixels / width)));
  cache->rows.resize(width * size_t(chunk));
  zel::gl::PixelTransfer unpack(GL_PIXEL_UNPACK_BUFFER, 4, GLint(width));
  for (int first = r.y; first < r.y + r.height; first += chunk) {
    const int count = std::min(chunk, r.y + r.height - first);
    fill(frame, r, first, count, cache->rows.data());
    glTextureSubImage2D(name, 0, frame.x + r.x, frame.height - (frame.y + first + count), r.width, count, GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, cache->rows.data());
  }
  return !(guard && guard->cut());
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
  if (frame.fromScreenCast && !frame.pixels) return ZelCaptureReturnInvalidArgument;  // never a black frame for a cast
  // Stored as BGRA, the layout of an X pixel, so that uploading a row and reading the texture back are plain
  // copies for the software renderer (an RGB texture converts every pixel both ways). The image stays
  // opaque: the pad byte of each pixel is made 0xff on the way in.
  GLuint name = ZelGlTexturePool_use(cache->context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA,
                                     static_cast<unsigned long>(frame.width),
                                     static_cast<unsigned long>(frame.height), GL_BGRA, nullptr);
  if (!name) return ZelCaptureReturnAllocationFailed;
  bool changes = previous && frame.pixels && frame.changedCount > 0;
  for (int i = 0; changes && i < frame.changedCount; ++i) {
    const Rect &r = frame.changed[i];
    // All of it changed: nothing to keep from the previous frame.
    changes = isInside(frame, r) && (r.width < frame.grabbedWidth || r.height < frame.grabbedHeight);
  }
  bool read = true;
  if (changes) {
    // What did not change is the previous frame's: copied on the GPU, far cheaper than uploading it again.
    glCopyImageSubData(previous, GL_TEXTURE_2D, 0, 0, 0, 0, name, GL_TEXTURE_2D, 0, 0, 0, 0, frame.width,
                       frame.height, 1);
    for (int i = 0; read && i < frame.changedCount; ++i) read = upload(cache, frame, name, frame.changed[i]);
  } else {
    if (!isWhole(frame)) {
      static const uint8_t opaqueBlack[4] = {0, 0, 0, 0xff};
      glClearTexImage(name, 0, GL_BGRA, GL_UNSIGNED_BYTE, opaqueBlack);  // outside the display
    }
    if (frame.pixels) read = upload(cache, frame, name, {0, 0, frame.grabbedWidth, frame.grabbedHeight});
  }
  if (!read) {
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA,
                            static_cast<unsigned long>(frame.width), static_cast<unsigned long>(frame.height), name);
    return ZelCaptureReturnError;
  }
  *texture = name;
  return ZelCaptureReturnSuccess;
}

int32_t ZelCaptureTextureCache_updateTexture(ZelCaptureTextureCacheRef cache, const ZelScreenGrabberFrame &frame,
                                             GLuint texture, const ZelScreenGrabberFrame::Rect *rects, int count) {
  if (!cache || !isCurrent(cache->context) || !texture || count < 0 || (count && !rects))
    return ZelCaptureReturnInvalidArgument;
  if (!frame.pixels || !isValid(frame)) return ZelCaptureReturnInvalidArgument;
  for (int i = 0; i < count; ++i)
    if (!isInside(frame, rects[i])) return ZelCaptureReturnInvalidArgument;
  for (int i = 0; i < count; ++i)
    if (!upload(cache, frame, texture, rects[i])) return ZelCaptureReturnError;
  return ZelCaptureReturnSuccess;
}

void ZelCaptureTextureCache_flush(ZelCaptureTextureCacheRef, uint64_t) {}

void ZelCaptureTextureCache_release(ZelCaptureTextureCacheRef cache) { delete cache; }

void ZelCaptureTextureCache_failNextCreate(int32_t status) { failNextCreate.store(status); }
