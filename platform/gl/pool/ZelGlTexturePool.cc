#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlPoolInternal.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/heap/ZelHeap.h"

namespace {

constexpr unsigned long kMaxSide = 65535;

// True the first time binding surface `id` fails (a bounded memory of ids).
bool firstBindFailure(uint32_t id) {
  static std::mutex mutex;
  static auto *seen = new std::set<uint32_t>;
  std::lock_guard<std::mutex> lock(mutex);
  if (seen->size() > 4096) seen->clear();
  return seen->insert(id).second;
}

std::atomic<unsigned long> gMaximumTextureBytes{0};

struct Key {
  GLenum target, internalFormat;
  uint32_t width, height;
  auto operator<=>(const Key &) const = default;
};

// What the pool knows of a texture name. `made` textures have level-0 storage that the pool gave them,
// described by the key; the pool files them by that key and nothing else.
struct Record {
  bool made = false;
  Key key{};
  long count = 0;
  ZelGlTextureFreeCallback callback = nullptr;
  void *callbackContext = nullptr;
  bool free = false;
  bool clearWhereTransparent = false;  // ZelGlTexture_markClearWhereTransparent, while it is out
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<GLuint, Record> records;
  zel::glpool::FreeLists<Key> freeLists;
  GLint maxSize2d = 0, maxSizeRectangle = 0;
};

Pool &pool() {
  static Pool *p = new Pool;
  return *p;
}

unsigned long bytesOf(const Key &k) {
  return static_cast<unsigned long>(k.width) * k.height * ZelGlTexture_getBytesPerPixel(k.internalFormat, GL_RGBA);
}

bool isColourBaseFormat(GLenum f) {
  switch (f) {
    case GL_RGB:
    case GL_BGR:
    case GL_RGBA:
    case GL_BGRA:
    case GL_RED:
    case GL_RG:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA: return true;
    default: return false;
  }
}

// A format and type that go with the internal format when storage is specified without data.
void storageFormatFor(GLenum internalFormat, GLenum requested, GLenum &format, GLenum &type) {
  switch (internalFormat) {
    case GL_DEPTH_STENCIL:
    case GL_DEPTH24_STENCIL8: format = GL_DEPTH_STENCIL, type = GL_UNSIGNED_INT_24_8; return;
    case GL_RGBA8I:
    case GL_RGBA16I:
    case GL_RGBA32I:
    case GL_R8I:
    case GL_R16I:
    case GL_R32I:
      format = GL_RGBA_INTEGER, type = GL_INT;
      if (internalFormat == GL_R8I || internalFormat == GL_R16I || internalFormat == GL_R32I) format = GL_RED_INTEGER;
      return;
    case GL_RGBA8UI:
    case GL_RGBA16UI:
    case GL_RGBA32UI:
    case GL_R8UI:
    case GL_R16UI:
    case GL_R32UI:
      format = GL_RGBA_INTEGER, type = GL_UNSIGNED_INT;
      if (internalFormat == GL_R8UI || internalFormat == GL_R16UI || internalFormat == GL_R32UI)
        format = GL_RED_INTEGER;
      return;
  }
  if (ZelGlTexture_isDepthFormat(internalFormat)) {
    format = GL_DEPTH_COMPONENT, type = GL_FLOAT;
    return;
  }
  format = isColourBaseFormat(requested) ? requested : GL_RGBA;
  type = GL_UNSIGNED_BYTE;
}

void specifyStorage(GLuint name, const Key &k, GLenum requestedFormat) {
  GLenum format, type;
  storageFormatFor(k.internalFormat, requestedFormat, format, type);
  zel::gl::TextureBinding bind(k.target, name);
  zel::gl::BufferBinding unpackBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (k.target == GL_TEXTURE_CUBE_MAP) {
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
      glTexImage2D(face, 0, static_cast<GLint>(k.internalFormat), static_cast<GLsizei>(k.width),
                   static_cast<GLsizei>(k.height), 0, format, type, nullptr);
  } else {
    glTexImage2D(k.target, 0, static_cast<GLint>(k.internalFormat), static_cast<GLsizei>(k.width),
                 static_cast<GLsizei>(k.height), 0, format, type, nullptr);
  }
}

// A pooled texture's storage may have been respecified by a holder (an image whose recorded size was not
// its texture's); give it the storage its key promises again.
void ensureStorage(GLuint name, const Key &k, GLenum requestedFormat) {
  if (k.target == GL_TEXTURE_CUBE_MAP) return;
  GLint w = 0, h = 0, f = 0;
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &w);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
  if (w != static_cast<GLint>(k.width) || h != static_cast<GLint>(k.height) ||
      static_cast<GLenum>(f) != k.internalFormat)
    specifyStorage(name, k, requestedFormat);
}

// Every texture handed out samples the same way, whatever a previous holder set: without mipmaps, the
// default minifying filter would sample black.
void resetSampling(GLuint name, GLenum target) {
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (target == GL_TEXTURE_3D || target == GL_TEXTURE_CUBE_MAP)
    glTextureParameteri(name, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

void expire(Pool &p, double t) {
  p.freeLists.expire(t, zel::glpool::idleSeconds(), [&](GLuint name, const Key &key) {
    p.records.erase(name);
    zel::glpool::doomTexture(name, bytesOf(key), false);
  });
}

// Puts a made texture into its free list; the caller holds the mutex.
void file(Pool &p, GLuint name, Record &r) {
  r.count = 0;
  r.callback = nullptr;
  r.callbackContext = nullptr;
  r.clearWhereTransparent = false;
  if (r.free) return;
  r.free = true;
  p.freeLists.add(r.key, name, zel::glpool::now());
}

}  // namespace

extern "C" GLuint ZelGlTexturePool_use(ZelGlContextRef context, int allocation, GLenum target, GLenum internalFormat,
                                       unsigned long pixelsWide, unsigned long pixelsHigh, GLenum format,
                                       ZelSurfaceRef surface) {
  if (allocation < ZelGlTexturePool_NameOnly || allocation > ZelGlTexturePool_BoundToSurface) {
    ZEL_LOG("Error: Unknown texture allocation %d.", allocation);
    return 0;
  }
  if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > kMaxSide || pixelsHigh > kMaxSide) {
    ZEL_LOG("Error: Can't make a %lux%lu texture (sides must be 1 to %lu).", pixelsWide, pixelsHigh, kMaxSide);
    return 0;
  }
  if (allocation == ZelGlTexturePool_BoundToSurface &&
      (!surface || ZelSurface_getWidth(surface) != pixelsWide || ZelSurface_getHeight(surface) != pixelsHigh)) {
    ZEL_LOG("Error: Can't bind a %lux%lu texture to a surface of %ux%u.", pixelsWide, pixelsHigh,
            ZelSurface_getWidth(surface), ZelSurface_getHeight(surface));
    return 0;
  }
  Key key{target, internalFormat, static_cast<uint32_t>(pixelsWide), static_cast<uint32_t>(pixelsHigh)};
  GLuint result = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    Pool &p = pool();
    if (!p.maxSize2d) {
      glGetIntegerv(GL_MAX_TEXTURE_SIZE, &p.maxSize2d);
      glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &p.maxSizeRectangle);
    }
    unsigned long limit = static_cast<unsigned long>(target == GL_TEXTURE_RECTANGLE ? p.maxSizeRectangle : p.maxSize2d);
    if (pixelsWide > limit || pixelsHigh > limit) {
      ZEL_LOG("Error: Can't make a %lux%lu texture (this GL allows at most %lu).", pixelsWide, pixelsHigh, limit);
      return;
    }
    bool reused = false;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      double t = zel::glpool::now();
      if (allocation != ZelGlTexturePool_NameOnly) p.freeLists.ask(key, t);
      expire(p, t);
      if (allocation != ZelGlTexturePool_NameOnly) {
        result = p.freeLists.take(key);
        if (result) {
          p.records[result].free = false;
          reused = true;
        }
      }
    }
    zel::glpool::deleteDoomed();
    if (reused) {
      ensureStorage(result, key, format);
    } else {
      glCreateTextures(target, 1, &result);
      if (allocation != ZelGlTexturePool_NameOnly) {
        specifyStorage(result, key, format);
        ZelGlPool_logVRAMAllocated(bytesOf(key));
      }
    }
    if (allocation == ZelGlTexturePool_BoundToSurface) {
      zel::gl::TextureBinding bind(target, result);
      ZelSurfaceError e =
          ZelSurface_texImage2D(surface, target, internalFormat, static_cast<GLsizei>(pixelsWide),
                                static_cast<GLsizei>(pixelsHigh), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0);
      if (e != ZelSurfaceError_none) {
        // Callers try a surface again at every frame; what fails once fails again.
        if (firstBindFailure(ZelSurface_getId(surface)))
          ZEL_LOG("Error: Couldn't bind surface %u to a texture: %s (logged once for this surface)",
                  ZelSurface_getId(surface), ZelSurface_errorString(e));
        std::lock_guard<std::mutex> lock(p.mutex);
        Record &r = p.records[result];
        r.made = true;
        r.key = key;
        file(p, result, r);
        result = 0;
        return;
      }
    }
    resetSampling(result, target);
    std::lock_guard<std::mutex> lock(p.mutex);
    Record &r = p.records[result];
    r.made = allocation != ZelGlTexturePool_NameOnly;
    r.key = key;
    r.count = 0;
    r.callback = nullptr;
    r.callbackContext = nullptr;
    r.free = false;
    r.clearWhereTransparent = false;
  });
  return result;
}

extern "C" void ZelGlTexture_retain(GLuint name, ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
  if (!name) return;
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  Record &r = p.records[name];
  if (r.free) {
    ZEL_LOG("Error: Texture %u is retained while it is in the pool.", name);
    return;
  }
  ++r.count;
  // The first retain with a callback makes it the client's; later ones cannot take that back.
  if (freeCallback && !r.callback) {
    r.callback = freeCallback;
    r.callbackContext = freeCallbackContext;
  }
}

extern "C" void ZelGlTexture_release(int allocation, GLenum target, GLenum internalFormat, unsigned long pixelsWide,
                                     unsigned long pixelsHigh, GLuint name) {
  if (!name) return;
  Pool &p = pool();
  ZelGlTextureFreeCallback callback = nullptr;
  ZelGlTextureImageHead head{};
  bool doom = false;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.records.find(name);
    if (it == p.records.end() || it->second.count <= 0) {
      ZEL_LOG("Error: Texture %u is released but not retained.", name);
      return;
    }
    Record &r = it->second;
    if (--r.count > 0) return;
    if (r.callback) {
      callback = r.callback;
      head.glTextureName = name;
      head.glInternalFormat = r.made ? r.key.internalFormat : internalFormat;
      head.glTextureTarget = r.made ? r.key.target : target;
      head.pixelsWide = r.made ? r.key.width : pixelsWide;
      head.pixelsHigh = r.made ? r.key.height : pixelsHigh;
      head.scaleFactor = 1;
      head.freeCallbackContext = r.callbackContext;
      // The client decides now; a texture the pool made stays known so that the client can give it back.
      if (r.made) {
        r.callback = nullptr;
        r.callbackContext = nullptr;
        r.clearWhereTransparent = false;
      } else {
        p.records.erase(it);
      }
    } else if (r.made) {
      file(p, name, r);
    } else {
      // Nobody knows what storage it has, so it cannot be filed; it goes away.
      p.records.erase(it);
      doom = true;
    }
  }
  if (callback) callback(reinterpret_cast<ZelImage>(&head));
  if (doom) zel::glpool::doomTexture(name, 0, true);
}

extern "C" void ZelGlTexture_markClearWhereTransparent(GLuint name) {
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.records.find(name);
  if (it != p.records.end() && !it->second.free) it->second.clearWhereTransparent = true;
}

extern "C" bool ZelGlTexture_isClearWhereTransparent(GLuint name) {
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.records.find(name);
  return it != p.records.end() && !it->second.free && it->second.clearWhereTransparent;
}

extern "C" void ZelGlTexturePool_disuse(int allocation, GLenum target, GLenum internalFormat, unsigned long pixelsWide,
                                        unsigned long pixelsHigh, GLuint name) {
  if (!name) return;
  Pool &p = pool();
  bool doom = false;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.records.find(name);
    if (it == p.records.end()) {
      ZEL_LOG("Error: Texture %u is given back but the pool has no record of it.", name);
      return;
    }
    if (it->second.made) {
      file(p, name, it->second);
    } else {
      p.records.erase(it);
      doom = true;
    }
  }
  if (doom) zel::glpool::doomTexture(name, 0, true);
}

extern "C" GLenum ZelGlTexture_getType(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT: return GL_UNSIGNED_SHORT;
    case GL_DEPTH_STENCIL: return GL_UNSIGNED_INT_24_8;
    case GL_YCBCR_422_APPLE: return GL_UNSIGNED_SHORT_8_8_APPLE;
    default: return GL_UNSIGNED_BYTE;
  }
}

extern "C" unsigned short ZelGlTexture_getChannelCount(GLenum format) {
  switch (format) {
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
    case GL_LUMINANCE16:
    case GL_LUMINANCE16F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_RED:
    case GL_R8:
    case GL_R16:
    case GL_R16F:
    case GL_R32F:
    case GL_ALPHA:
    case GL_ALPHA8:
    case GL_INTENSITY:
    case GL_INTENSITY8:
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F: return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE16_ALPHA16:
    case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_RG:
    case GL_RG8:
    case GL_RG16:
    case GL_RG16F:
    case GL_RG32F:
    case GL_YCBCR_422_APPLE:
    case GL_DEPTH_STENCIL: return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB8:
    case GL_RGB16:
    case GL_RGB16F:
    case GL_RGB32F:
    case GL_SRGB:
    case GL_SRGB8:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_R11F_G11F_B10F: return 3;
    default: return 4;
  }
}

extern "C" unsigned char ZelGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format) {
  switch (internalFormat) {
    case GL_LUMINANCE8:
    case GL_ALPHA8:
    case GL_INTENSITY8:
    case GL_R8: return 1;
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE16F_ARB:
    case GL_DEPTH_COMPONENT16:
    case GL_R16:
    case GL_R16F:
    case GL_RG8:
    case GL_LUMINANCE16: return 2;
    case GL_RGB:
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGB8:
    case GL_RGBA8:
    case GL_SRGB8:
    case GL_SRGB8_ALPHA8:
    case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F:
    case GL_DEPTH24_STENCIL8:
    case GL_R32F:
    case GL_RG16F:
    case GL_RG16:
    case GL_LUMINANCE16_ALPHA16:
    case GL_R11F_G11F_B10F: return 4;
    case GL_RGB16F:
    case GL_RGBA16F:
    case GL_RGB16:
    case GL_RGBA16:
    case GL_RGBA16I:
    case GL_RGBA16UI:
    case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_RG32F: return 8;
    case GL_RGB32F:
    case GL_RGBA32F:
    case GL_RGBA32I:
    case GL_RGBA32UI: return 16;
    case GL_LUMINANCE:
    case GL_ALPHA: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return static_cast<unsigned char>(ZelGlTexture_getChannelCount(format));
  }
}

extern "C" unsigned long ZelGlTexture_getMaximumTextureBytes(ZelGlContextRef context) {
  return gMaximumTextureBytes.load();
}

extern "C" bool ZelGlTexture_isDepthFormat(GLenum internalFormat) {
  return internalFormat == GL_DEPTH_COMPONENT || internalFormat == GL_DEPTH_COMPONENT16 ||
         internalFormat == GL_DEPTH_COMPONENT24 || internalFormat == GL_DEPTH_COMPONENT32 ||
         internalFormat == GL_DEPTH_COMPONENT32F;
}

extern "C" bool ZelGlTexture_formatHasAlphaChannel(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA8:
    case GL_RGBA16:
    case GL_RGBA16F:
    case GL_RGBA32F:
    case GL_RGBA16I:
    case GL_RGBA16UI:
    case GL_RGBA32I:
    case GL_RGBA32UI:
    case GL_SRGB_ALPHA:
    case GL_SRGB8_ALPHA8:
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE16_ALPHA16:
    case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_ALPHA:
    case GL_ALPHA8:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: return true;
    default: return false;
  }
}

extern "C" size_t ZelGlTexturePool_getFreeCount(GLenum target, GLenum internalFormat, unsigned long pixelsWide,
                                                unsigned long pixelsHigh) {
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.freeLists.count(
      Key{target, internalFormat, static_cast<uint32_t>(pixelsWide), static_cast<uint32_t>(pixelsHigh)});
}

extern "C" long ZelGlTexture_getRetainCount(GLuint name) {
  Pool &p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.records.find(name);
  return it == p.records.end() ? -1 : it->second.count;
}

extern "C" void ZelGlTexture_setMaximumTextureBytes(unsigned long bytes) { gMaximumTextureBytes = bytes; }
