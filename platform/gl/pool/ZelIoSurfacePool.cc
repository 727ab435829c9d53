#include "platform/gl/pool/ZelIoSurfacePool.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlPoolInternal.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/heap/ZelHeap.h"

struct ZelIoSurfaceObject {
  enum State { InUse, Awaiting, Free };
  ZelSurfaceRef surface = nullptr;
  GLuint texture = 0;
  uint16_t width = 0, height = 0;
  State state = InUse;
  uint32_t signalsBefore = 0;  // the signal count when it was published
  double since = 0;            // when it was published or became free
  bool dirty = true;           // the texture may hold pixels the surface does not have yet
};

namespace {

std::atomic<double> gSignalTimeout{5.0};

struct Pool {
  std::mutex mutex;
  std::vector<ZelIoSurfaceObject *> surfaces;
};

Pool &pool() {
  static Pool *p = new Pool;
  return *p;
}

void destroy(ZelIoSurfaceObject *s) {
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, s->width, s->height, s->texture);
  ZelSurface_release(s->surface);
  delete s;
}

// Copies what was rendered into the texture to the surface, once per use.
void publish(ZelIoSurfaceObject *s) {
  ZelGlContext_perform([&](ZelGlContextRef) {
    std::lock_guard<std::mutex> lock(pool().mutex);
    if (!s->dirty) return;
    ZelSurfaceError e = ZelSurface_readTexture(s->surface, GL_TEXTURE_RECTANGLE, s->texture);
    // A surface another process cut short is said once by the surface module, and not reused.
    if (e != ZelSurfaceError_none && e != ZelSurfaceError_shrunk)
      ZEL_LOG("Error: Couldn't copy a texture to surface %u: %s", ZelSurface_getId(s->surface),
              ZelSurface_errorString(e));
    s->dirty = false;
  });
}

}  // namespace

extern "C" ZelIoSurface ZelIoSurfacePool_use(ZelGlContextRef context, unsigned long pixelsWide,
                                             unsigned long pixelsHigh, GLuint *texture) {
  if (texture) *texture = 0;
  if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > 65535 || pixelsHigh > 65535) {
    ZEL_LOG("Error: Can't make a %lux%lu surface (sides must be 1 to 65535).", pixelsWide, pixelsHigh);
    return nullptr;
  }
  ZelIoSurfaceObject *result = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef ctx) {
    Pool &p = pool();
    std::vector<ZelIoSurfaceObject *> expired;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      double t = zel::glpool::now(), timeout = gSignalTimeout.load(), idle = zel::glpool::idleSeconds();
      size_t kept = 0;
      for (ZelIoSurfaceObject *s : p.surfaces) {
        if (s->state == ZelIoSurfaceObject::Awaiting) {
          bool signalled = ZelSurface_getSignalCount(s->surface) != s->signalsBefore;
          if (signalled || t - s->since > timeout) {
            // A reader that never signals (it ended, or never looked) must not keep the surface for ever.
            if (!signalled && ZelIsDebugEnabled())
              ZEL_LOG("Surface %u was not signalled within %g s; taking it back.", ZelSurface_getId(s->surface),
                      timeout);
            s->state = ZelIoSurfaceObject::Free;
            s->since = t;
          }
        }
        if (s->state == ZelIoSurfaceObject::Free && (t - s->since > idle || !ZelSurface_isIntact(s->surface))) {
          expired.push_back(s);
          continue;
        }
        if (!result && s->state == ZelIoSurfaceObject::Free && s->width == pixelsWide && s->height == pixelsHigh) {
          s->state = ZelIoSurfaceObject::InUse;
          s->dirty = true;
          result = s;
        }
        p.surfaces[kept++] = s;
      }
      p.surfaces.resize(kept);
    }
    for (ZelIoSurfaceObject *s : expired) destroy(s);
    if (result) {
      glTextureParameteri(result->texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTextureParameteri(result->texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTextureParameteri(result->texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTextureParameteri(result->texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      return;
    }
    ZelSurfaceRef surface = ZelSurface_create(static_cast<uint32_t>(pixelsWide), static_cast<uint32_t>(pixelsHigh));
    if (!surface) return;
    GLuint name = ZelGlTexturePool_use(ctx, ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, pixelsWide,
                                       pixelsHigh, GL_BGRA, nullptr);
    if (!name) {
      ZelSurface_release(surface);
      return;
    }
    ZelGlTexture_retain(name, nullptr, nullptr);
    result = new ZelIoSurfaceObject;
    result->surface = surface;
    result->texture = name;
    result->width = static_cast<uint16_t>(pixelsWide);
    result->height = static_cast<uint16_t>(pixelsHigh);
    std::lock_guard<std::mutex> lock(p.mutex);
    p.surfaces.push_back(result);
  });
  if (result && texture) *texture = result->texture;
  return result;
}

extern "C" uint32_t ZelIoSurfacePool_getId(ZelIoSurface s) {
  if (!s) return 0;
  publish(s);
  return ZelSurface_getId(s->surface);
}

extern "C" ZelSurfaceRef ZelIoSurfacePool_getIOSurfaceRef(ZelIoSurface s) {
  if (!s) return nullptr;
  publish(s);
  return s->surface;
}

extern "C" uint16_t ZelIoSurfacePool_getWidth(ZelIoSurface s) { return s ? s->width : 0; }
extern "C" uint16_t ZelIoSurfacePool_getHeight(ZelIoSurface s) { return s ? s->height : 0; }
extern "C" GLuint ZelIoSurfacePool_getTexture(ZelIoSurface s) { return s ? s->texture : 0; }

extern "C" void ZelIoSurfacePool_disuse(ZelIoSurface s, bool awaitSignal) {
  if (!s) return;
  if (awaitSignal) publish(s);
  std::lock_guard<std::mutex> lock(pool().mutex);
  if (s->state != ZelIoSurfaceObject::InUse) {
    ZEL_LOG("Error: Surface %u is given back twice.", ZelSurface_getId(s->surface));
    return;
  }
  s->since = zel::glpool::now();
  if (awaitSignal) {
    s->signalsBefore = ZelSurface_getSignalCount(s->surface);
    ZelSurface_incrementUseCount(s->surface);
    s->state = ZelIoSurfaceObject::Awaiting;
  } else {
    s->state = ZelIoSurfaceObject::Free;
  }
}

extern "C" void ZelIoSurfacePool_signal(ZelSurfaceRef surface) { ZelSurface_signal(surface); }

extern "C" void ZelIoSurfacePool_signalTexture(ZelIoSurface s) {
  if (s) ZelSurface_signal(s->surface);
}

extern "C" void ZelIoSurfacePool_setSignalTimeout(double seconds) { gSignalTimeout = seconds; }
