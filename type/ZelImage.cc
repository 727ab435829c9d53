#include "type/ZelImage.h"
#include "type/ZelImageSharing.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageDamageTesting.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/gl/ZelGl.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/heap/ZelHeap.h"
#include "platform/surface/ZelSurface.h"
#include "type/ZelLiveHandles.h"
#include "type/ZelText.h"
#include "type/ZelTypeModule.h"

const char *ZelImage__moduleDetails =
    "{\n"
    "  \"title\" : \"Image\",\n"
    "  \"description\" : \"An image residing in GPU memory (GL Texture Object).\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelColor\", \"ZelImageColorDepth\", \"ZelImageWrapMode\", "
    "\"ZelPoint2d\", \"ZelGlContext\", \"ZelGlPool\", \"ZelImageRenderer\", \"ZelImageBlur\", "
    "\"ZelImageMapColors\", \"CoreFoundation.framework\", \"IOSurface.framework\" ]\n"
    "}";

// A texture's free callback gets a record laid out like the start of an image.
static_assert(offsetof(ZelImage_struct, glTextureName) == offsetof(ZelGlTextureImageHead, glTextureName));
static_assert(offsetof(ZelImage_struct, glInternalFormat) == offsetof(ZelGlTextureImageHead, glInternalFormat));
static_assert(offsetof(ZelImage_struct, glTextureTarget) == offsetof(ZelGlTextureImageHead, glTextureTarget));
static_assert(offsetof(ZelImage_struct, pixelsWide) == offsetof(ZelGlTextureImageHead, pixelsWide));
static_assert(offsetof(ZelImage_struct, pixelsHigh) == offsetof(ZelGlTextureImageHead, pixelsHigh));
static_assert(offsetof(ZelImage_struct, scaleFactor) == offsetof(ZelGlTextureImageHead, scaleFactor));
static_assert(offsetof(ZelImage_struct, freeCallbackContext) == offsetof(ZelGlTextureImageHead, freeCallbackContext));

struct ZelImageCpuCache {
  struct Entry {
    void *buffer;
    ZelImageBufferFreeCallback free;
  };
  std::map<std::string, Entry> entries;
};

namespace {

using CString = std::unique_ptr<char, decltype(&free)>;

CString constantName(GLenum constant) { return CString(ZelGl_stringForConstant(constant), free); }

void ensureCpuFields(ZelImage image) {
  std::call_once(image->cpuQueueInitialized, [image] {
    image->cpuQueue = ZelDispatch_createSerialQueue("zel.image.cpu");
    image->cpuData = new ZelImageCpuCache;
  });
}

bool isSignedIntegerFormat(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_RGBA8I:
    case GL_RGBA16I:
    case GL_RGBA32I:
    case GL_RGB16I:
    case GL_R16I: return true;
    default: return false;
  }
}

bool isUnsignedIntegerFormat(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_RGBA8UI:
    case GL_RGBA16UI:
    case GL_RGBA32UI:
    case GL_RGB16UI:
    case GL_R16UI: return true;
    default: return false;
  }
}

// How a requested format is read: channels, bytes per channel, and the GL format and type.
struct ReadFormat {
  unsigned channels, bytesPerChannel;
  GLenum format, type;
};

bool readFormatFor(GLenum requested, GLenum internalFormat, ReadFormat &r) {
  switch (requested) {
    case GL_RGB: r = {3, 1, GL_RGB, GL_UNSIGNED_BYTE}; return true;
    case GL_BGR: r = {3, 1, GL_BGR, GL_UNSIGNED_BYTE}; return true;
    case GL_RGBA: r = {4, 1, GL_RGBA, GL_UNSIGNED_BYTE}; return true;
    case GL_BGRA: r = {4, 1, GL_BGRA, GL_UNSIGNED_BYTE}; return true;
    case GL_LUMINANCE: r = {1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE}; return true;
    case GL_LUMINANCE_ALPHA: r = {2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE}; return true;
    case GL_DEPTH_COMPONENT16: r = {1, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}; return true;
    case GL_R16: r = {1, 2, GL_RED, GL_UNSIGNED_SHORT}; return true;
    case GL_RGBA16I:
      // An integer texture is read only through an integer format (its own signedness); any other texture
      // gives normalised shorts.
      if (isSignedIntegerFormat(internalFormat))
        r = {4, 2, GL_BGRA_INTEGER, GL_SHORT};
      else if (isUnsignedIntegerFormat(internalFormat))
        r = {4, 2, GL_BGRA_INTEGER, GL_UNSIGNED_SHORT};
      else
        r = {4, 2, GL_BGRA, GL_UNSIGNED_SHORT};
      return true;
    case GL_RGBA16F_ARB: r = {4, 2, GL_BGRA, GL_HALF_FLOAT}; return true;
    case GL_RGBA32F_ARB: r = {4, 4, GL_BGRA, GL_FLOAT}; return true;
    default: return false;
  }
}

void drainGlErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

// Reads level 0 of the texture into a new buffer; NULL (logged) when GL reports an error.
unsigned char *download(ZelImage image, const ReadFormat &r) {
  size_t size = static_cast<size_t>(r.channels) * r.bytesPerChannel * image->pixelsWide * image->pixelsHigh;
  unsigned char *buffer = static_cast<unsigned char *>(malloc(size));
  if (!buffer) return nullptr;
  GLenum error = GL_NO_ERROR;
  ZelGlContext_perform([&](ZelGlContextRef) {
    // Errors left by earlier calls are not this read's.
    drainGlErrors();
    // Rows are tightly packed in the buffer.
    zel::gl::PixelTransfer rows(GL_PIXEL_PACK_BUFFER, 1);
    GLenum target = static_cast<GLenum>(image->glTextureTarget);
    zel::gl::TextureBinding binding(target, image->glTextureName);
    glGetTexImage(target, 0, r.format, r.type, buffer);
    error = glGetError();
    drainGlErrors();
  });
  if (error != GL_NO_ERROR) {
    ZEL_LOG("OpenGL Error: %d", static_cast<int>(error));
    free(buffer);
    return nullptr;
  }
  return buffer;
}

ZelImage makeChecked(unsigned int name, unsigned int internalFormat, unsigned long w, unsigned long h,
                     ZelGlTextureFreeCallback callback, void *context) {
  if (!callback) {
    ZEL_LOG("Error: freeCallback may not be NULL.");
    return nullptr;
  }
  if (!name || !w || !h) return nullptr;
  return ZelImage_make_internal(name, internalFormat, w, h, callback, context);
}

// The one-time warning about uploads without a free callback.
std::atomic<bool> gWarnedAboutMissingFreeCallback{false};

ZelLiveHandles &liveImages() {
  static ZelLiveHandles *live = new ZelLiveHandles;
  return *live;
}

}  // namespace

extern "C" ZelImage ZelImage_make(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh) {
  if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
  return ZelImage_make_internal(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, nullptr, nullptr);
}

extern "C" ZelImage ZelImage_make_internal(unsigned int glTextureName, unsigned int glInternalFormat,
                                           unsigned long pixelsWide, unsigned long pixelsHigh,
                                           ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
  ZelImage image = new ZelImage_struct{};
  image->glTextureName = glTextureName;
  image->glInternalFormat = glInternalFormat;
  image->glTextureTarget = GL_TEXTURE_2D;
  image->pixelsWide = pixelsWide;
  image->pixelsHigh = pixelsHigh;
  image->scaleFactor = 1;
  image->freeCallbackContext = freeCallbackContext;
  image->cpuData = nullptr;
  liveImages().add(image);
  ZelRegister(image, ZelImage_free);
  ZelGlTexture_retain(glTextureName, freeCallback, freeCallbackContext);
  return image;
}

extern "C" ZelImage ZelImage_makeClientOwned(unsigned int glTextureName, unsigned int glInternalFormat,
                                             unsigned long pixelsWide, unsigned long pixelsHigh,
                                             ZelGlTextureFreeCallback freeCallback, void *freeCallbackContext) {
  return makeChecked(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback, freeCallbackContext);
}

extern "C" ZelImage ZelImage_makeClientOwnedGlTextureRectangle(unsigned int glTextureName,
                                                               unsigned int glInternalFormat, unsigned long pixelsWide,
                                                               unsigned long pixelsHigh,
                                                               ZelGlTextureFreeCallback freeCallback,
                                                               void *freeCallbackContext) {
  ZelImage image =
      makeChecked(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback, freeCallbackContext);
  if (image) image->glTextureTarget = GL_TEXTURE_RECTANGLE;
  return image;
}

ZelImage ZelImage_makeFromBuffer(const void *pixels, unsigned int format, unsigned long pixelsWide,
                                            unsigned long pixelsHigh, ZelImageColorDepth colorDepth,
                                            const ZelImageBufferFreeCallback &freeCallback) {
  return ZelImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth, freeCallback);
}

ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, unsigned int format, unsigned long pixelsWide,
                                                      unsigned long pixelsHigh, unsigned long bytesPerRow,
                                                      ZelImageColorDepth colorDepth,
                                                      const ZelImageBufferFreeCallback &freeCallback) {
  if (!pixels || !pixelsWide || !pixelsHigh) return nullptr;
  if (!freeCallback) {
    if (!gWarnedAboutMissingFreeCallback.exchange(true)) {
      ZEL_LOG(
          "ZelImage_makeFromBuffer() and ZelImage_makeFromBufferWithStride() now take ownership of `pixels`, and "
          "therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving up and outputting an "
          "empty image.  Please update the plugin listed in the backtrace below.");
      ZelLog_backtrace();
    }
    return nullptr;
  }

  GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(format, colorDepth);
  unsigned long channels = ZelGlTexture_getChannelCount(format);
  unsigned long bytesPerPixel;
  GLenum type;
  if (colorDepth == ZelImageColorDepth_8) {
    bytesPerPixel = channels;
    type = ZelGlTexture_getType(format);
  } else if (colorDepth == ZelImageColorDepth_16) {
    bytesPerPixel = channels * 2;
    type = GL_HALF_FLOAT;
  } else {
    bytesPerPixel = channels * 4;
    type = GL_FLOAT;
  }
  unsigned long packedRow = pixelsWide * bytesPerPixel;

  // Rows are placed by the caller's stride exactly: a stride that is a whole number of pixels becomes the
  // unpack row length; any other one is repacked into tight rows first.
  bool packed = bytesPerRow == 0 || bytesPerRow == packedRow;
  bool tooShort = !packed && bytesPerRow < packedRow;
  bool rowLength = !packed && !tooShort && bytesPerRow % bytesPerPixel == 0;
  bool repack = !packed && !tooShort && !rowLength;
  if (tooShort) {
    ZEL_LOG("Not sure how to handle this stride:");
    ZEL_LOG("\t%lux%lu", pixelsWide, pixelsHigh);
    ZEL_LOG("\tbytesPerRow   = %lu", bytesPerRow);
    ZEL_LOG("\tbytesPerPixel = %lu", bytesPerPixel);
    ZEL_LOG("\tleftoverBytes = %ld", static_cast<long>(bytesPerRow) - static_cast<long>(packedRow));
  }

  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat, pixelsWide,
                                   pixelsHigh, format, nullptr);
    if (!texture || tooShort) return;

    std::unique_ptr<unsigned char[]> tight;
    const void *source = pixels;
    if (repack) {
      tight.reset(new (std::nothrow) unsigned char[packedRow * pixelsHigh]);
      if (!tight) return;
      for (unsigned long y = 0; y < pixelsHigh; ++y)
        memcpy(tight.get() + y * packedRow, static_cast<const unsigned char *>(pixels) + y * bytesPerRow, packedRow);
      source = tight.get();
    }

    {
      zel::gl::PixelTransfer rows(GL_PIXEL_UNPACK_BUFFER, 1,
                                  rowLength ? static_cast<GLint>(bytesPerRow / bytesPerPixel) : 0);
      zel::gl::TextureBinding binding(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(pixelsWide),
                   static_cast<GLsizei>(pixelsHigh), 0, format, type, source);
      _ZGL(context, __FILE__, __LINE__, __func__);
    }
    glFlush();
  });
  if (!texture) return nullptr;

  ZelImage image = ZelImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
  ensureCpuFields(image);
  // The pixels are cached under the bare format name only when a read in that format would give exactly
  // them: 8-bit channels in tight rows.
  CString name = constantName(format);
  std::string key = name.get();
  if (colorDepth != ZelImageColorDepth_8) key += " colorDepth=" + std::to_string(static_cast<int>(colorDepth));
  if (!packed) key += " bytesPerRow=" + std::to_string(bytesPerRow);
  image->cpuData->entries[key] = {const_cast<void *>(pixels), freeCallback};
  return image;
}

extern "C" const unsigned char *ZelImage_getBuffer(ZelImage image, unsigned int requestedFormat) {
  if (!image) return nullptr;
  if (ZelGlTexture_isDepthFormat(image->glInternalFormat) && requestedFormat != GL_DEPTH_COMPONENT16) {
    CString name = constantName(image->glInternalFormat);
    ZEL_LOG("Error: Image has format %s, which must be fetched as GL_DEPTH_COMPONENT16.", name.get());
    return nullptr;
  }
  ensureCpuFields(image);

  const unsigned char *result = nullptr;
  // The GL lock comes before the image's queue, also for reads served from the cache, so that a read from
  // inside a GL block and one from outside never wait for each other crosswise.
  ZelGlContext_perform([&](ZelGlContextRef) {
    ZelDispatch_sync(image->cpuQueue, [&] {
      CString key = constantName(requestedFormat);
      auto &entries = image->cpuData->entries;
      auto it = entries.find(key.get());
      if (it != entries.end()) {
        result = static_cast<const unsigned char *>(it->second.buffer);
        return;
      }
      ReadFormat r;
      if (!readFormatFor(requestedFormat, image->glInternalFormat, r)) {
        ZEL_LOG("Error: Unknown format %s.", key.get());
        return;
      }
      unsigned char *buffer = download(image, r);
      if (!buffer) return;
      entries[key.get()] = {buffer, [](void *p) { free(p); }};
      result = buffer;
    });
  });
  return result;
}

extern "C" bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
  if (a->glTextureName == b->glTextureName) return true;

  const unsigned char *pa = ZelImage_getBuffer(a, GL_BGRA);
  const unsigned char *pb = ZelImage_getBuffer(b, GL_BGRA);
  if (!pa || !pb) return false;
  unsigned channelsA = ZelGlTexture_getChannelCount(a->glInternalFormat);
  unsigned channelsB = ZelGlTexture_getChannelCount(b->glInternalFormat);
  unsigned long pixels = a->pixelsWide * a->pixelsHigh;
  auto differs = [tolerance](int x, int y) { return std::abs(x - y) > tolerance; };
  bool debug = ZelIsDebugEnabled();

  if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4)) {
    bool aIsIntensity = channelsA == 1;
    for (unsigned long i = 0; i < pixels; ++i) {
      const unsigned char *x = pa + i * 4, *y = pb + i * 4;
      // BGRA: an intensity image holds its value in red (byte 2).
      bool different = differs(x[3], y[3]);
      for (int c = 0; c < 3 && !different; ++c)
        different = aIsIntensity ? differs(x[2], y[c]) : differs(x[c], y[2]);
      if (!different) continue;
      if (debug) {
        int ar = x[2], ag = aIsIntensity ? x[2] : x[1], ab = aIsIntensity ? x[2] : x[0];
        int br = y[2], bg = aIsIntensity ? y[1] : y[2], bb = aIsIntensity ? y[0] : y[2];
        ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
                static_cast<long>(i % a->pixelsWide), static_cast<long>(i / a->pixelsWide), ar, ag, ab, x[3], br, bg,
                bb, y[3]);
      }
      return false;
    }
    return true;
  }

  for (unsigned long i = 0; i < pixels * 4; ++i) {
    if (!differs(pa[i], pb[i])) continue;
    if (debug) {
      unsigned long p = i / 4;
      const unsigned char *x = pa + p * 4, *y = pb + p * 4;
      ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs %d,%d,%d,%d)",
              static_cast<long>(p % a->pixelsWide), static_cast<long>(p / a->pixelsWide), pa[i], pb[i], tolerance,
              x[2], x[1], x[0], x[3], y[2], y[1], y[0], y[3]);
    }
    return false;
  }
  return true;
}

extern "C" bool ZelImage_areEqual(ZelImage a, ZelImage b) { return ZelImage_areEqualWithinTolerance(a, b, 0); }

extern "C" bool ZelImage_isLessThan(ZelImage a, ZelImage b) {
  if (!a) return false;
  if (!b) return true;
  if (a->pixelsWide != b->pixelsWide) return a->pixelsWide < b->pixelsWide;
  return a->pixelsHigh < b->pixelsHigh;
}

extern "C" bool ZelImage_sharesTexels(ZelImage a, ZelImage b) {
  return a && b && a->glTextureName == b->glTextureName && a->glTextureTarget == b->glTextureTarget &&
         a->glInternalFormat == b->glInternalFormat && a->pixelsWide == b->pixelsWide &&
         a->pixelsHigh == b->pixelsHigh && a->scaleFactor == b->scaleFactor;
}

extern "C" ZelImage ZelImage_makeSharingTexels(ZelImage image) {
  if (!image) return nullptr;
  ZelImage shared = ZelImage_make(image->glTextureName, image->glInternalFormat, image->pixelsWide, image->pixelsHigh);
  if (shared) {
    shared->glTextureTarget = image->glTextureTarget;
    shared->scaleFactor = image->scaleFactor;
    shared->damage = image->damage;  // the same texels: the same pixels, changed as they were
  }
  return shared;
}

extern "C" bool ZelImage_isEmpty(ZelImage image) {
  if (!image || !image->pixelsWide || !image->pixelsHigh) return true;
  const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
  if (!pixels) return false;
  unsigned long count = image->pixelsWide * image->pixelsHigh;
  for (unsigned long i = 0; i < count; ++i)
    if (pixels[i * 4 + 3]) return false;
  return true;
}

extern "C" bool ZelImage_isPopulated(ZelImage image) { return image && image->pixelsWide && image->pixelsHigh; }

extern "C" ZelRectangle ZelImage_getRectangle(ZelImage image) {
  ZelRectangle r{};
  r.size.x = 2;
  if (image && image->pixelsWide)
    r.size.y = static_cast<float>(2. * static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide));
  return r;
}

extern "C" ZelImageColorDepth ZelImage_getColorDepth(ZelImage image) {
  if (!image) return ZelImageColorDepth_8;
  switch (image->glInternalFormat) {
    case GL_RGB:
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA8:
    case GL_LUMINANCE8:
    case GL_LUMINANCE8_ALPHA8:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: return ZelImageColorDepth_8;
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
    case GL_RGB16:
    case GL_RGBA16:
    case GL_RGBA16F_ARB:
    case GL_RGB16F_ARB:
    case GL_LUMINANCE16F_ARB:
    case GL_LUMINANCE_ALPHA16F_ARB: return ZelImageColorDepth_16;
    case GL_RGBA32F_ARB:
    case GL_RGB32F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB: return ZelImageColorDepth_32;
    default: {
      CString name = constantName(image->glInternalFormat);
      ZEL_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, name.get());
      return ZelImageColorDepth_8;
    }
  }
}

extern "C" ZelImageWrapMode ZelImage_getWrapMode(ZelImage image) {
  if (!image) return ZelImageWrapMode_None;
  GLint wrap = 0;
  ZelGlContext_perform([&](ZelGlContextRef) { glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_S, &wrap); });
  switch (wrap) {
    case GL_REPEAT: return ZelImageWrapMode_Repeat;
    case GL_CLAMP_TO_EDGE: return ZelImageWrapMode_ClampEdge;
    case GL_MIRRORED_REPEAT: return ZelImageWrapMode_MirroredRepeat;
    default: return ZelImageWrapMode_None;
  }
}

extern "C" void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode) {
  if (!image) return;
  GLint wrap;
  switch (wrapMode) {
    case ZelImageWrapMode_ClampEdge: wrap = GL_CLAMP_TO_EDGE; break;
    case ZelImageWrapMode_Repeat: wrap = GL_REPEAT; break;
    case ZelImageWrapMode_MirroredRepeat: wrap = GL_MIRRORED_REPEAT; break;
    default: wrap = GL_CLAMP_TO_BORDER; break;
  }
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE && wrap != GL_CLAMP_TO_EDGE && wrap != GL_CLAMP_TO_BORDER) {
    CString name = constantName(static_cast<GLenum>(wrap));
    ZEL_LOG("Error: A GL_TEXTURE_RECTANGLE image can't use wrap mode %s; it keeps its wrap mode.", name.get());
    return;
  }
  ZelGlContext_perform([&](ZelGlContextRef) {
    glTextureParameteri(image->glTextureName, GL_TEXTURE_WRAP_S, wrap);
    glTextureParameteri(image->glTextureName, GL_TEXTURE_WRAP_T, wrap);
    glFlush();
  });
}

extern "C" ZelImage ZelImage_makeFromJson(json_object *js) { return ZelImage_makeFromJsonWithDimensions(js, 0, 0); }

extern "C" ZelImage ZelImage_makeFromJsonWithDimensions(json_object *js, unsigned long pixelsWide,
                                                        unsigned long pixelsHigh) {
  if (!js) return nullptr;
  json_object *o;
  if (json_object_object_get_ex(js, "pointer", &o)) {
    ZelImage image = reinterpret_cast<ZelImage>(static_cast<intptr_t>(json_object_get_int64(o)));
    if (!image) return nullptr;
    if (!liveImages().contains(image)) {
      ZEL_LOG("Error: No image at %p.", static_cast<void *>(image));
      return nullptr;
    }
    if ((!pixelsWide && !pixelsHigh) || (pixelsWide == image->pixelsWide && pixelsHigh == image->pixelsHigh))
      return image;
    if (!pixelsWide || !pixelsHigh) return nullptr;
    // At another size, a copy rendered at that size, so the new image describes its own texture.
    ZelImage resized = ZelImage_makeCopy(image, false, pixelsWide, pixelsHigh, false);
    if (resized) resized->scaleFactor = image->scaleFactor;
    return resized;
  }

  json_object *wide, *high;
  if (!json_object_object_get_ex(js, "pixelsWide", &wide) || !json_object_object_get_ex(js, "pixelsHigh", &high))
    return nullptr;
  int64_t jsonWide = json_object_get_int64(wide), jsonHigh = json_object_get_int64(high);
  if (jsonWide <= 0 || jsonHigh <= 0) return nullptr;
  float scaleFactor = 1;
  if (json_object_object_get_ex(js, "scaleFactor", &o)) scaleFactor = static_cast<float>(json_object_get_double(o));

  if (json_object_object_get_ex(js, "color", &o))
    return ZelImage_makeColorImage(ZelColor_makeFromJson(o), static_cast<unsigned long>(jsonWide),
                                   static_cast<unsigned long>(jsonHigh));

  if (json_object_object_get_ex(js, "ioSurface", &o)) {
    ZelImage received = ZelImage_makeFromSurface(static_cast<uint32_t>(json_object_get_int64(o)),
                                                 static_cast<unsigned long>(jsonWide),
                                                 static_cast<unsigned long>(jsonHigh), pixelsWide, pixelsHigh);
    if (received) received->scaleFactor = scaleFactor;
    return received;
  }
  return nullptr;
}

extern "C" char *ZelImage_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("an image is an object, not ") + zelJsonKindName(js));
  json_object *o = nullptr;
  if (json_object_object_get_ex(js, "pointer", &o)) {
    if (!json_object_is_type(o, json_type_int)) return zelJsonProblemTake("\"pointer\" is not an integer");
    auto image = reinterpret_cast<ZelImage>(static_cast<intptr_t>(json_object_get_int64(o)));
    if (!image || liveImages().contains(image)) return nullptr;
    char why[64];
    snprintf(why, sizeof why, "no image at %p", static_cast<void *>(image));
    return strdup(why);
  }
  for (const char *member : {"pixelsWide", "pixelsHigh"})
    if (!json_object_object_get_ex(js, member, &o) || !json_object_is_type(o, json_type_int) ||
        json_object_get_int64(o) <= 0)
      return zelJsonProblemTake(std::string("an image needs a \"pointer\", or a positive \"") + member + "\"");
  if (std::string why = zelJsonMemberProblem(js, "scaleFactor", ZelReal_getJsonProblem); !why.empty())
    return zelJsonProblemTake(why);
  if (json_object_object_get_ex(js, "color", &o)) {
    std::string why = zelJsonMemberProblem(js, "color", ZelColor_getJsonProblem);
    return zelJsonProblemTake(why);
  }
  if (json_object_object_get_ex(js, "ioSurface", &o)) {
    int64_t id = json_object_get_int64(o);
    if (!json_object_is_type(o, json_type_int) || id <= 0 || id > UINT32_MAX)
      return zelJsonProblemTake("\"ioSurface\" is not a surface id");
    ZelSurfaceRef surface = ZelSurface_lookup(static_cast<uint32_t>(id), nullptr);
    if (!surface) return zelJsonProblemTake("no surface " + std::to_string(id) + " can be opened");
    ZelSurface_release(surface);
    return nullptr;
  }
  return zelJsonProblemTake("an image needs a \"pointer\", a \"color\" or an \"ioSurface\"");
}

extern "C" ZelImage ZelImage_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelImage_makeFromJson);
}

extern "C" json_object *ZelImage_getJson(ZelImage image) {
  if (!image) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(image))));
  return js;
}

extern "C" char *ZelImage_getString(ZelImage image) { return zelGetString(image, ZelImage_getJson); }

namespace {
const char *describeInternalFormat(GLenum f) {
  switch (f) {
    case GL_DEPTH_COMPONENT:
    case GL_LUMINANCE16F_ARB: return "intensity, 16-bit signed float";
    case GL_RGB: return "RGB, each channel 8-bit unsigned integer";
    case GL_RGBA: return "RGBA, each channel 8-bit unsigned integer";
    case GL_LUMINANCE8: return "intensity, 8-bit unsigned integer";
    case GL_LUMINANCE8_ALPHA8: return "intensity+alpha, each channel 8-bit unsigned integer";
    case GL_RGBA32F_ARB: return "RGBA, each channel 32-bit signed float";
    case GL_RGB32F_ARB: return "RGB, each channel 32-bit signed float";
    case GL_LUMINANCE32F_ARB: return "intensity, 32-bit signed float";
    case GL_LUMINANCE_ALPHA32F_ARB: return "intensity+alpha, each channel 32-bit signed float";
    case GL_RGBA16F_ARB: return "RGBA, each channel 16-bit signed float";
    case GL_RGB16F_ARB: return "RGB, each channel 16-bit signed float";
    case GL_LUMINANCE_ALPHA16F_ARB: return "intensity+alpha, each channel 16-bit signed float";
    default: return "(unknown)";
  }
}
}  // namespace

extern "C" char *ZelImage_getSummary(ZelImage image) {
  if (!image) return strdup("No image");
  CString target = constantName(static_cast<GLenum>(image->glTextureTarget));
  CString format = constantName(image->glInternalFormat);
  return ZelText_format("<div>%lu×%lu pixels @ %gx</div><div>%s</div><div>OpenGL: %s, %s, ID %u</div>",
                        static_cast<unsigned long>(image->pixelsWide), static_cast<unsigned long>(image->pixelsHigh),
                        static_cast<double>(image->scaleFactor), describeInternalFormat(image->glInternalFormat),
                        target.get(), format.get(), image->glTextureName);
}

extern "C" void ZelImage_retain(ZelImage image) { ZelRetain(image); }
extern "C" void ZelImage_release(ZelImage image) { ZelRelease(image); }

extern "C" void ZelImage_free(void *p) {
  ZelImage image = static_cast<ZelImage>(p);
  liveImages().remove(image);
  // Uploads copy the pixels into the texture, so the GL never refers to the cached buffers and the texture
  // can go back as it is.
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, static_cast<GLenum>(image->glTextureTarget),
                       image->glInternalFormat, image->pixelsWide, image->pixelsHigh, image->glTextureName);
  if (image->cpuData) {
    for (auto &[key, entry] : image->cpuData->entries)
      if (entry.free) entry.free(entry.buffer);
    delete image->cpuData;
  }
  delete image;
}

const zel::damage::Damage *ZelImage_getDamage(ZelImage image) { return image ? image->damage.get() : nullptr; }

void ZelImage_setDamage(ZelImage image, std::shared_ptr<const zel::damage::Damage> damage) {
  if (image) image->damage = std::move(damage);
}

uint64_t ZelImage_newContent() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// Set by tests alone: the shipping program never reads its environment for it.
std::atomic<int> &damageTesting() {
  static std::atomic<int> mode{0};
  return mode;
}
}  // namespace

int ZelImage_getDamageTesting() { return damageTesting().load(std::memory_order_relaxed); }

void ZelImage_setDamageTesting(int mode) { damageTesting().store(std::max(mode, -1)); }
