#include "library/ZelSceneRenderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "library/ZelSceneRendererInternal.h"
#include "library/mox/ZelSceneRendererMox.h"
#include "platform/app/ZelPreferences.h"
#include "platform/heap/ZelHeap.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"

const char *ZelSceneRenderer__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelSceneRenderer\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelImage\", \"ZelImageColorDepth\", \"ZelImageText\", "
    "\"ZelSceneObject\", \"ZelSceneText\", \"ZelText\", \"ZelList_ZelSceneObject\", \"ZelGlContext\" ]\n"
    "}";

namespace {
constexpr float kPi = 3.1415927f;

// The editor application's preferences domain, where "force2DDepth" is read.
const char *editorPreferencesDomain() {
  const char *domain = getenv("ZEL_EDITOR_PREFERENCES_DOMAIN");
  return domain && *domain ? domain : "org.zel.editor";
}

std::once_flag force2DDepthOnce;
bool force2DDepth = true;

// Whether a depth texture is attached as a 2D texture even to a rectangle render. Decided once.
bool decideForce2DDepth() {
  std::call_once(force2DDepthOnce, [] {
    long value = 0;
    if (ZelPreferences_getAppInteger("force2DDepth", editorPreferencesDomain(), &value))
      force2DDepth = value != 0;
    else {
      const char *r = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
      force2DDepth = !(r && (!strcmp(r, "NVIDIA GeForce GT 650M OpenGL Engine") ||
                             !strcmp(r, "NVIDIA GeForce 9400M OpenGL Engine")));
    }
    if (ZelIsDebugEnabled()) ZEL_LOG("force2DDepth = %d", force2DDepth);
  });
  return force2DDepth;
}

class SemaphoreHold {
 public:
  explicit SemaphoreHold(const ZelDispatchSemaphore &s) : s_(s) { ZelDispatchSemaphore_wait(s_, ZEL_DISPATCH_FOREVER); }
  ~SemaphoreHold() { ZelDispatchSemaphore_signal(s_); }
  SemaphoreHold(const SemaphoreHold &) = delete;
  SemaphoreHold &operator=(const SemaphoreHold &) = delete;

 private:
  const ZelDispatchSemaphore &s_;
};

void checkFramebuffer(GLenum target, const char *which) {
#ifdef NDEBUG
  if (!ZelIsDebugEnabled()) return;
#endif
  GLenum status = glCheckFramebufferStatus(target);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char *name = ZelGl_stringForConstant(status);
    ZEL_LOG("Error: the %s framebuffer is incomplete (%s).", which, name);
    free(name);
  }
}

// Gives the renderbuffer multisampled storage unless it already has that very storage.
void storeMultisampled(GLuint renderbuffer, GLint *stored, int samples, GLenum format, unsigned int w, unsigned int h) {
  const GLint wanted[4] = {samples, static_cast<GLint>(format), static_cast<GLint>(w), static_cast<GLint>(h)};
  zel::gl::RenderbufferBinding binding(renderbuffer);
  if (memcmp(stored, wanted, sizeof wanted)) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
    memcpy(stored, wanted, sizeof wanted);
  }
}

// Pooled textures nobody holds yet go straight back.
void giveBack(GLenum target, GLenum internalFormat, unsigned int w, unsigned int h, GLuint texture) {
  if (texture) ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, target, internalFormat, w, h, texture);
}
}  // namespace

extern "C" float ZelPoint3d_distance(ZelPoint3d a, ZelPoint3d b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

uint64_t zel::scenerenderer::memoryNeeded(unsigned int w, unsigned int h, GLenum internalFormat, bool depth,
                                          int samples, const char *glRenderer) {
  uint64_t pixels = static_cast<uint64_t>(w) * h;
  uint64_t bytes = pixels * ZelGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
  if (depth) bytes += pixels * ZelGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT);
  if (!samples) return bytes;
  float k = glRenderer && !strcmp(glRenderer, "Intel HD Graphics 3000") ? 2.5f : 1.f;
  return static_cast<uint64_t>(static_cast<float>(bytes) + static_cast<float>(bytes) * samples * k);
}

extern "C" ZelSceneRenderer ZelSceneRenderer_make(float backingScaleFactor) {
  auto *r = new ZelSceneRendererInternal;
  ZelRegisterF(r, ZelSceneRenderer_destroy, "library/ZelSceneRenderer", __LINE__, __func__, "sceneRenderer");
  r->semaphore = ZelDispatchSemaphore_create(1);
  r->camera = ZelSceneObject_makeDefaultCamera();
  ZelRetain(r->camera);
  r->backingScaleFactor = backingScaleFactor;
  ZelGlContext_perform([r](ZelGlContextRef context) {
    ZelSceneRendererMox_init(r, context);
    glGenRenderbuffers(2, r->renderbuffers);
    glGenFramebuffers(2, r->framebuffers);
    r->rendererId = static_cast<int32_t>(ZelGlContext_getRendererId(context));
  });
  return r;
}

extern "C" void ZelSceneRenderer_setRootSceneObject(ZelSceneRenderer r, ZelSceneObject root) {
  if (!r) return;
  ZelRetain(root);
  ZelSceneObject previous = nullptr;
  {
    SemaphoreHold hold(r->semaphore);
    if (r->pendingRootSet) previous = r->pendingRootSceneObject;
    r->pendingRootSceneObject = root;
    r->pendingRootSet = true;
    r->rootChanged = true;
  }
  // Freeing a tree may enter the GL lock, which a render holds while it waits for the semaphore.
  ZelRelease(previous);
}

extern "C" ZelSceneObject ZelSceneRenderer_getRootSceneObject(ZelSceneRenderer r, bool *isRootSceneObjectSet) {
  if (isRootSceneObjectSet) *isRootSceneObjectSet = r && r->hasRootSceneObject;
  return r ? r->rootSceneObject : nullptr;
}

extern "C" void ZelSceneRenderer_setCameraName(ZelSceneRenderer r, ZelText cameraName, ZelBoolean stereoEyeFlag) {
  if (!r) return;
  ZelRetain(cameraName);
  ZelText previous = nullptr;
  {
    SemaphoreHold hold(r->semaphore);
    previous = r->cameraName;
    r->cameraName = cameraName;
    r->stereoEyeFlag = stereoEyeFlag;
  }
  ZelRelease(previous);
}

extern "C" void ZelSceneRenderer_findCameraOrDefault(ZelSceneRenderer r) {
  ZelSceneObject found = nullptr;
  if (r->hasRootSceneObject) {
    if (!ZelSceneObject_findCamera(r->rootSceneObject, r->cameraName, &found) && r->cameraName &&
        !ZelText_isEmpty(r->cameraName)) {
      ZelText any = ZelText_make("");
      ZelRetain(any);
      ZelSceneObject_findCamera(r->rootSceneObject, any, &found);
      ZelRelease(any);
    }
  }
  if (!found) found = ZelSceneObject_makeDefaultCamera();
  ZelRetain(found);
  ZelRelease(r->camera);
  r->camera = found;
}

extern "C" void ZelSceneRenderer_regenerateProjectionMatrixInternal(ZelSceneRenderer r) {
  ZelSceneObject c = r->camera;
  float n = ZelSceneObject_getCameraDistanceMin(c), f = ZelSceneObject_getCameraDistanceMax(c);
  float aspect = static_cast<float>(r->viewportWidth) / static_cast<float>(r->viewportHeight);
  float *P = r->projectionMatrix;
  ZelSceneObjectSubType type = ZelSceneObject_getType(c);
  switch (type) {
    case ZelSceneObjectSubType_PerspectiveCamera:
    case ZelSceneObjectSubType_StereoCamera: {
      float t = std::tan(ZelSceneObject_getCameraFieldOfView(c) * kPi / 180.f * 0.5f);
      memset(P, 0, sizeof(float) * 16);
      P[0] = 1 / t;
      P[5] = aspect / t;
      P[10] = (n + f) / (n - f);
      P[11] = -1;
      P[14] = n * (f * 2) / (n - f);
      if (type == ZelSceneObjectSubType_StereoCamera) {
        float d = ZelSceneObject_getCameraIntraocularDistance(c);
        float confocal = ZelSceneObject_getCameraConfocalDistance(c);
        float s = (n * (d * 0.5f)) / confocal;
        if (!r->stereoEyeFlag) s = -s;
        P[8] = (s + s) / (aspect * (n * t));
        P[12] = r->stereoEyeFlag ? d * 0.5f : -d * 0.5f;
      }
      break;
    }
    case ZelSceneObjectSubType_OrthographicCamera: {
      float h = ZelSceneObject_getCameraWidth(c) * 0.5f;
      memset(P, 0, sizeof(float) * 16);
      P[0] = 1 / h;
      P[5] = aspect / h;
      P[10] = -2 / (f - n);
      P[14] = -(n + f) / (f - n);
      P[15] = 1;
      break;
    }
    case ZelSceneObjectSubType_FisheyeCamera:
      memset(P, 0, sizeof(float) * 16);
      ZelSceneRendererMox_generateFisheyeProjectionMatrix(r);
      break;
    default: ZEL_LOG("Unknown type %d", static_cast<int>(type)); break;
  }
  float m[16], inverse[16];
  ZelTransform_getMatrix(ZelSceneObject_getTransform(c), m);
  ZelTransform_invertMatrix4x4(m, inverse);
  ZelTransform_copyMatrix4x4(inverse, r->cameraMatrixInverse);
}

extern "C" void ZelSceneRenderer_regenerateProjectionMatrix(ZelSceneRenderer r, unsigned int width,
                                                            unsigned int height) {
  if (!r) return;
  SemaphoreHold hold(r->semaphore);
  r->viewportWidth = width;
  r->viewportHeight = height;
  ZelSceneRenderer_findCameraOrDefault(r);
  ZelSceneRenderer_regenerateProjectionMatrixInternal(r);
}

extern "C" bool ZelSceneRenderer_renderInternal(ZelSceneRenderer r, ZelGlContextRef context, GLuint *colorTexture,
                                                GLenum textureTarget, GLenum internalFormat, int sampleCount,
                                                GLuint *depthTexture, ZelBoolean invertDepth) {
  using zel::scenerenderer::kDepthFormat;
  const unsigned int w = r->viewportWidth, h = r->viewportHeight;
  const bool depth = depthTexture != nullptr;
  bool twoDDepth = decideForce2DDepth();

  // The pool hands out sizes up to the context's limit; anything else (negative sizes arrive huge) is refused
  // before a texture is taken.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (w < 1 || h < 1 || w > static_cast<unsigned int>(maxSize) || h > static_cast<unsigned int>(maxSize)) {
    ZEL_LOG("Error: Can't render a %ux%u scene: each side must be 1 to %d pixels.", w, h, maxSize);
    return false;
  }

  int samples = std::min(static_cast<int>(sampleCount), ZelGlContext_getMaximumSupportedMultisampling(context));
  if (samples < 0) samples = 0;
  const bool multisampling = samples > 1;
  uint64_t needed = zel::scenerenderer::memoryNeeded(w, h, internalFormat, depth, samples,
                                                     reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
  uint64_t max = ZelGlTexture_getMaximumTextureBytes(context);
  if (max && needed > max) {
    ZEL_LOG("Not enough graphics memory for a %dx%d (%d bytes/pixel * %d sample) render%s.  Requires %lu MB, have "
            "%lu MB.",
            static_cast<int>(w), static_cast<int>(h), ZelGlTexture_getBytesPerPixel(internalFormat, GL_BGRA),
            samples ? samples : 1, depth ? " with depth buffer" : "", static_cast<unsigned long>(needed >> 20),
            static_cast<unsigned long>(max >> 20));
    return false;
  }

  bool tookColor = false;
  if (!*colorTexture) {
    *colorTexture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat, w, h,
                                         GL_BGRA, nullptr);
    tookColor = true;
  }
  if (depth)
    *depthTexture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, kDepthFormat, w, h,
                                         GL_DEPTH_COMPONENT, nullptr);
  if (!*colorTexture || (depth && !*depthTexture)) {
    if (tookColor) giveBack(GL_TEXTURE_2D, internalFormat, w, h, *colorTexture), *colorTexture = 0;
    if (depth) giveBack(GL_TEXTURE_2D, kDepthFormat, w, h, *depthTexture), *depthTexture = 0;
    return false;
  }
  r->depthBufferUsed = depth;
  GLenum depthTarget = twoDDepth ? GL_TEXTURE_2D : textureTarget;

  // Both attachments are set on every render, so that what an earlier render attached never makes this
  // framebuffer incomplete or depth-tests against a stale buffer.
  zel::gl::FramebufferBinding framebuffer(GL_FRAMEBUFFER, r->framebuffers[0]);
  zel::gl::ActiveTexture unit;  // the shaders hand out units from 0
  if (multisampling) {
    storeMultisampled(r->renderbuffers[0], r->renderbufferStorage[0], samples, internalFormat, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->renderbuffers[0]);
    if (depth) {
      storeMultisampled(r->renderbuffers[1], r->renderbufferStorage[1], samples, kDepthFormat, w, h);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r->renderbuffers[1]);
    } else
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  } else {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, textureTarget, *colorTexture, 0);
    if (depth)
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depthTexture, 0);
    else
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  }
  checkFramebuffer(GL_FRAMEBUFFER, "render");

  {
    SemaphoreHold hold(r->semaphore);
    // The between-frames state holds here (the GL state rule in ZelGlContext.h); the draw's cache starts
    // from it and puts it back. The depth convention is this render's own.
    if (invertDepth) {
      glClearDepth(0);
      glDepthRange(1, 0);
      glDepthFunc(GL_GREATER);
    } else {
      glClearDepth(1);
      glDepthRange(0, 1);
      glDepthFunc(GL_LESS);
    }
    zel::gl::Box viewport(GL_VIEWPORT, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    ZelSceneRenderer_draw(r, context);

    if (multisampling) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r->framebuffers[1]);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, textureTarget, *colorTexture, 0);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, depth ? *depthTexture : 0, 0);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, r->framebuffers[0]);
      checkFramebuffer(GL_DRAW_FRAMEBUFFER, "resolve");
      glReadBuffer(GL_COLOR_ATTACHMENT0);
      glDrawBuffer(GL_COLOR_ATTACHMENT0);
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0), GL_NEAREST);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, textureTarget, 0, 0);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0, 0);
    } else {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, textureTarget, 0, 0);
      if (depth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0, 0);
    }
    glFlush();
  }
  return true;
}

extern "C" void ZelSceneRenderer_renderToImage(ZelSceneRenderer r, ZelImage *image, ZelImageColorDepth colorDepth,
                                               ZelMultisample multisample, ZelImage *depthImage,
                                               ZelBoolean invertDepth) {
  if (image) *image = nullptr;
  if (depthImage) *depthImage = nullptr;
  if (!r || !image) return;
  GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  ZelGlContext_perform([&](ZelGlContextRef context) {
    GLuint color = 0, depth = 0;
    if (!ZelSceneRenderer_renderInternal(r, context, &color, GL_TEXTURE_2D, internalFormat,
                                         static_cast<int>(multisample), depthImage ? &depth : nullptr, invertDepth))
      return;
    *image = ZelImage_make(color, internalFormat, r->viewportWidth, r->viewportHeight);
    if (depthImage)
      *depthImage = ZelImage_make(depth, zel::scenerenderer::kDepthFormat, r->viewportWidth, r->viewportHeight);
  });
}

extern "C" ZelIoSurface ZelSceneRenderer_renderToIOSurface(ZelSceneRenderer r, ZelImageColorDepth colorDepth,
                                                           ZelMultisample multisample, ZelBoolean includeDepth) {
  if (!r) return nullptr;
  GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  ZelIoSurface surface = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    if (!r->viewportWidth || !r->viewportHeight || r->viewportWidth > 65535 || r->viewportHeight > 65535) {
      ZEL_LOG("Error: Can't render a %ux%u scene: each side must be 1 to 65535 pixels.", r->viewportWidth,
              r->viewportHeight);
      return;
    }
    GLuint texture = 0, depth = 0;
    ZelIoSurface s = ZelIoSurfacePool_use(context, r->viewportWidth, r->viewportHeight, &texture);
    if (!s) return;
    if (!ZelSceneRenderer_renderInternal(r, context, &texture, GL_TEXTURE_RECTANGLE, internalFormat,
                                         static_cast<int>(multisample), includeDepth ? &depth : nullptr, false)) {
      ZelIoSurfacePool_disuse(s, false);
      return;
    }
    if (includeDepth) {
      // Nothing reads the depth of a surface render: wrapping it and letting go gives it back to the pool.
      ZelImage d = ZelImage_make(depth, zel::scenerenderer::kDepthFormat, r->viewportWidth, r->viewportHeight);
      ZelRetain(d);
      ZelRelease(d);
    }
    surface = s;
  });
  return surface;
}

extern "C" void ZelSceneRenderer_destroy(void *p) {
  auto *r = static_cast<ZelSceneRendererInternal *>(p);
  ZelGlContext_perform([r](ZelGlContextRef context) {
    SemaphoreHold hold(r->semaphore);
    if (r->pendingRootSet) ZelRelease(r->pendingRootSceneObject);
    if (r->hasRootSceneObject) {
      ZelSceneRenderer_cleanupRenderLists(r);
      ZelSceneRenderer_cleanupMeshShaderItems(r, context);
      ZelRelease(r->rootSceneObject);
      ZelRelease(r->pointLights);
      ZelRelease(r->spotLights);
    }
    if (r->vignetteObject.vertexArray) glDeleteVertexArrays(1, &r->vignetteObject.vertexArray);
    ZelRelease(r->textShader);
    ZelRelease(r->cameraName);
    ZelRelease(r->camera);
    ZelRelease(r->vignetteShader);
    ZelRelease(r->vignetteQuad);
    glDeleteRenderbuffers(2, r->renderbuffers);
    glDeleteFramebuffers(2, r->framebuffers);
  });
  delete r;
}
