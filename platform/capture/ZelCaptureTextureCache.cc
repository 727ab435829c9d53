#include "platform/capture/ZelCaptureTextureCache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/heap/ZelHeap.h"

struct ZelCaptureTexture_struct {
  ZelCaptureTextureCacheRef cache;
  GLuint name = 0;
  int width = 0, height = 0;
  bool out = false;       // handed out and not yet released
  bool returned = false;  // released, waiting for the next flush
};

struct ZelCaptureTextureCache_struct {
  ZelGlContextRef context;
  std::mutex mutex;  // guards the textures' out/returned flags (release runs on any thread)
  std::vector<ZelCaptureTexture_struct *> textures;
  GLint maxSide = 0;
};

namespace {

// Spare textures a flush keeps (a frame on its way and one being grabbed, with room to spare).
constexpr size_t kSpares = 3;

std::atomic<int32_t> failNextCreate{0};

// The frame's rows: straight from the grabber's buffer, with its row length, from client memory.
class UnpackState {
 public:
  explicit UnpackState(size_t rowLength) {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowLength));
    if (buffer_) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  ~UnpackState() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    if (buffer_) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(buffer_));
  }
  UnpackState(const UnpackState &) = delete;
  UnpackState &operator=(const UnpackState &) = delete;

 private:
  GLint alignment_ = 4, rowLength_ = 0, buffer_ = 0;
};

bool isCurrent(ZelGlContextRef context) {
  return context && context->context != EGL_NO_CONTEXT && eglGetCurrentContext() == context->context;
}

// A spare texture of the size, or a new one.
ZelCaptureTexture_struct *take(ZelCaptureTextureCacheRef cache, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(cache->mutex);
    for (ZelCaptureTexture_struct *t : cache->textures)
      if (!t->out && !t->returned && t->width == width && t->height == height) {
        t->out = true;
        return t;
      }
  }
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_RECTANGLE, 1, &name);
  if (!name) return nullptr;
  // Opaque: the capture has no alpha, so whatever the fourth byte of a pixel holds reads as 1.
  glTextureStorage2D(name, 1, GL_RGB8, width, height);
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return nullptr;
  }
  auto *t = new ZelCaptureTexture_struct;
  t->cache = cache;
  t->name = name;
  t->width = width;
  t->height = height;
  t->out = true;
  std::lock_guard<std::mutex> lock(cache->mutex);
  cache->textures.push_back(t);
  return t;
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
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &c->maxSide);
  *cache = c;
  return ZelCaptureReturnSuccess;
}

int32_t ZelCaptureTextureCache_createTextureFromFrame(ZelCaptureTextureCacheRef cache,
                                                      const ZelScreenGrabberFrame &frame,
                                                      ZelCaptureTextureRef *texture) {
  if (!texture) return ZelCaptureReturnInvalidArgument;
  *texture = nullptr;
  if (!cache || !isCurrent(cache->context)) return ZelCaptureReturnInvalidArgument;
  if (frame.width <= 0 || frame.height <= 0 || frame.width > cache->maxSide || frame.height > cache->maxSide)
    return ZelCaptureReturnInvalidSize;
  bool whole = frame.pixels && frame.x == 0 && frame.y == 0 && frame.grabbedWidth == frame.width &&
               frame.grabbedHeight == frame.height;
  if (frame.pixels && (frame.x < 0 || frame.y < 0 || frame.grabbedWidth <= 0 || frame.grabbedHeight <= 0 ||
                       frame.x + frame.grabbedWidth > frame.width || frame.y + frame.grabbedHeight > frame.height ||
                       frame.bytesPerRow < size_t(frame.grabbedWidth) * 4 || frame.bytesPerRow % 4))
    return ZelCaptureReturnInvalidArgument;

  while (glGetError() != GL_NO_ERROR) {
  }  // earlier errors are not this upload's
  ZelCaptureTexture_struct *t = take(cache, frame.width, frame.height);
  if (!t) return ZelCaptureReturnAllocationFailed;
  if (!whole) glClearTexImage(t->name, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);  // black outside the display
  if (frame.pixels) {
    UnpackState unpack(frame.bytesPerRow / 4);
    // Row 0 of the texture is the frame's top row: the texture is flipped.
    glTextureSubImage2D(t->name, 0, frame.x, frame.y, frame.grabbedWidth, frame.grabbedHeight, GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, frame.pixels);
  }
  if (glGetError() != GL_NO_ERROR) {
    ZelCaptureTexture_release(t);
    return ZelCaptureReturnError;
  }
  *texture = t;
  return ZelCaptureReturnSuccess;
}

void ZelCaptureTextureCache_flush(ZelCaptureTextureCacheRef cache, uint64_t) {
  if (!cache) return;
  std::vector<GLuint> unused;
  {
    std::lock_guard<std::mutex> lock(cache->mutex);
    std::vector<ZelCaptureTexture_struct *> kept;
    size_t spares = 0;
    for (ZelCaptureTexture_struct *t : cache->textures) {
      if (!t->out) {
        t->returned = false;
        if (++spares > kSpares) {
          unused.push_back(t->name);
          delete t;
          continue;
        }
      }
      kept.push_back(t);
    }
    cache->textures.swap(kept);
  }
  if (!unused.empty()) glDeleteTextures(GLsizei(unused.size()), unused.data());
}

void ZelCaptureTextureCache_release(ZelCaptureTextureCacheRef cache) {
  if (!cache) return;
  for (ZelCaptureTexture_struct *t : cache->textures) {
    if (t->out) ZEL_LOG("Warning: a capture texture was still in use when its cache was released.");
    glDeleteTextures(1, &t->name);
    delete t;
  }
  delete cache;
}

GLuint ZelCaptureTexture_getName(ZelCaptureTextureRef texture) { return texture ? texture->name : 0; }

GLenum ZelCaptureTexture_getTarget(ZelCaptureTextureRef texture) { return texture ? GL_TEXTURE_RECTANGLE : 0; }

bool ZelCaptureTexture_isFlipped(ZelCaptureTextureRef texture) { return texture != nullptr; }

void ZelCaptureTexture_release(ZelCaptureTextureRef texture) {
  if (!texture) return;
  std::lock_guard<std::mutex> lock(texture->cache->mutex);
  texture->out = false;
  texture->returned = true;
}

void ZelCaptureTextureCache_failNextCreate(int32_t status) { failNextCreate.store(status); }
