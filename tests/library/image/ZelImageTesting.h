#pragma once
// Images for the renderer, resize and blend tests: made from BGRA bytes, held for a scope, read back.

#include <cstring>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelImage.h"

namespace zeltest {

// Holds one reference to an image (or shader) for the scope.
template <class T>
class Held {
 public:
  explicit Held(T value) : value_(value) { ZelRetain(value_); }
  ~Held() { ZelRelease(value_); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  T get() const { return value_; }
  T operator->() const { return value_; }
  operator T() const { return value_; }

 private:
  T value_;
};

// A w x h image of one BGRA pixel value.
inline ZelImage solidImage(unsigned long w, unsigned long h, const uint8_t bgra[4]) {
  std::vector<uint8_t> bytes(w * h * 4);
  for (size_t i = 0; i < w * h; ++i) memcpy(&bytes[i * 4], bgra, 4);
  return imageFromBytes(bytes.data(), bytes.size(), GL_BGRA, w, h);
}

// An opaque w x h GL_RGB image of one colour (as a capture's frames are).
inline ZelImage solidOpaqueImage(unsigned long w, unsigned long h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> bytes(w * h * 3);
  for (size_t i = 0; i < w * h; ++i) {
    bytes[i * 3] = b;
    bytes[i * 3 + 1] = g;
    bytes[i * 3 + 2] = r;
  }
  return imageFromBytes(bytes.data(), bytes.size(), GL_BGR, w, h);
}

// The image's pixels as BGRA bytes, bottom row first (empty when it cannot be read).
inline std::vector<uint8_t> bgraOf(ZelImage image) {
  const unsigned char *buffer = ZelImage_getBuffer(image, GL_BGRA);
  if (!buffer) return {};
  return std::vector<uint8_t>(buffer, buffer + image->pixelsWide * image->pixelsHigh * 4);
}

inline const uint8_t *pixelAt(const std::vector<uint8_t> &bgra, unsigned long w, unsigned long x, unsigned long y) {
  return &bgra[(y * w + x) * 4];
}

// The size GL reports for the image's texture.
inline std::pair<GLint, GLint> textureSize(ZelImage image) {
  GLint w = 0, h = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGetTextureLevelParameteriv(image->glTextureName, 0, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(image->glTextureName, 0, GL_TEXTURE_HEIGHT, &h);
  });
  return {w, h};
}

}  // namespace zeltest
