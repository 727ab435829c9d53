#include "platform/gl/context/ZelGlContext.h"

#include <EGL/eglext.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelX11.h"

namespace {

// Mesa writes its own warnings (a driver it cannot load, say) beside the one line that says why the
// context could not be made; they are kept for the debug flag. Set before any thread of ours runs, since
// setenv races getenv.
__attribute__((constructor)) void quietenEgl() {
  const char *debug = getenv("ZEL_DEBUG");
  if (!(debug && *debug && strcmp(debug, "0") != 0)) setenv("EGL_LOG_LEVEL", "fatal", 0);
}

// Never destroyed: blocks may run from threads that outlive static destruction.
struct Shared {
  std::recursive_mutex lock;
  ZelGlContextObject object{EGL_NO_DISPLAY, EGL_NO_CONTEXT, nullptr, false};
  bool usable = false;
  int maxSamples = 1;
  uint32_t rendererId = 0;
  bool x11 = false;  // the display is on the X11 platform
};

Shared &shared() {
  static Shared *s = new Shared;
  return *s;
}

std::once_flag createOnce;
constexpr int kMmapThreshold = 1 << 20;
constexpr int kTrimThreshold = 32 << 20;
thread_local int blockDepth = 0;

const EGLint kConfigAttributes[] = {
    EGL_RED_SIZE,   8,       EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE,
    EGL_OPENGL_BIT, EGL_NONE};

const char *eglErrorName(EGLint e) {
  switch (e) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    default: return "EGL error";
  }
}

bool hasExtension(const char *list, const char *name) {
  if (!list) return false;
  size_t n = strlen(name);
  for (const char *p = list; (p = strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// The state the renderers rely on between frames.
void setInitialState() {
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glDisable(GL_SAMPLE_ALPHA_TO_ONE);
}

// An initialised EGL display on the X11 platform, on a private connection kept for the process, or none
// (with the reason in `failure` when the server was there but EGL on it was not).
EGLDisplay openX11Display(std::string &failure) {
  const char *name = getenv("DISPLAY");
  if (!name || !*name) return EGL_NO_DISPLAY;
  Display *x = ZelX11_openDisplay();
  if (!x) return EGL_NO_DISPLAY;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  EGLint major = 0, minor = 0;
  if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) {
    shared().x11 = true;
    return display;
  }
  failure = std::string("Couldn't open EGL on the X server \"") + name + "\" (" + eglErrorName(eglGetError()) + ")";
  ZelX11_closeDisplay(x);
  return EGL_NO_DISPLAY;
}

void create() {
  Shared &s = shared();
  // The software renderer keeps every texture in malloc'd memory. Left to itself, glibc raises its mmap
  // threshold to the size of each large block freed, so frame-sized textures (made and dropped as the
  // frame size changes) land in the heaps of many threads' arenas, whose free space is seldom handed
  // back: the process grew by tens of MB per round of size changes. Blocks of 1 MB and more stay mmapped,
  // so their memory goes back when they are freed.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  // The rasteriser's per-frame bins are blocks below that size, freed and made again every frame. At the
  // default trim threshold (128 kB) each frame's frees gave their pages back one madvise at a time, each
  // flushing the TLB of every core the rasteriser runs on, and the next frame faulted them in again: at
  // UHD some 200 madvise calls and 3,000 page faults a second. A thread's heap now keeps that much free.
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // With an X server the context lives on the X11 platform, so that windows (whose surfaces only that
  // platform offers) can share its textures; the context itself never needs a surface. Without one, the
  // surfaceless platform renders the same way.
  EGLint major = 0, minor = 0;
  std::string x11Failure;
  EGLDisplay display = openX11Display(x11Failure);
  if (display == EGL_NO_DISPLAY)
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    // Nothing renders without a context: a fault that ends the run, one line for both attempts.
    ZEL_FAIL_RUN("Error: Couldn't open the EGL surfaceless display (%s)%s%s.", eglErrorName(eglGetError()),
                 x11Failure.empty() ? "" : "; ", x11Failure.c_str());
    return;
  }
  // After a fault (the X server lost meanwhile) the X11 failure is its consequence: quiet.
  if (!x11Failure.empty() && !ZelEventLoop_hasStoppedForFault())
    ZEL_LOG("Warning: %s; windows can't share the OpenGL context.", x11Failure.c_str());
  if (!eglBindAPI(EGL_OPENGL_API)) {
    ZEL_FAIL_RUN("Error: EGL has no OpenGL API (%s).", eglErrorName(eglGetError()));
    return;
  }
  EGLConfig config = nullptr;
  if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
    EGLint count = 0;
    if (!eglChooseConfig(display, kConfigAttributes, &config, 1, &count) || count < 1) {
      ZEL_FAIL_RUN("Error: No EGL configuration for OpenGL (%s).", eglErrorName(eglGetError()));
      return;
    }
  }
  // The highest compatibility profile on offer, at least 3.2.
  static const int versions[][2] = {{4, 6}, {4, 5}, {4, 3}, {4, 1}, {3, 3}, {3, 2}};
  EGLContext context = EGL_NO_CONTEXT;
  for (auto &v : versions) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 v[0],
                                 EGL_CONTEXT_MINOR_VERSION,
                                 v[1],
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) break;
  }
  if (context == EGL_NO_CONTEXT) {
    ZEL_FAIL_RUN("Error: Couldn't create an OpenGL compatibility context (%s).", eglErrorName(eglGetError()));
    return;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    ZEL_FAIL_RUN("Error: Couldn't make the OpenGL context current (%s).", eglErrorName(eglGetError()));
    return;
  }
  setInitialState();
  GLint samples = 1;
  glGetIntegerv(GL_MAX_SAMPLES, &samples);
  s.maxSamples = samples > 0 ? samples : 1;
  const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  if (renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") || strstr(renderer, "swrast")))
    s.rendererId = 0x20400;
  glFlush();
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (ZelIsDebugEnabled())
    ZEL_LOG("OpenGL context: %s, %s", renderer ? renderer : "?",
            reinterpret_cast<const char *>(glGetString(GL_VERSION)));
  s.object = ZelGlContextObject{display, context, config, false};
  s.usable = true;
}

bool ensureCreated() {
  std::call_once(createOnce, create);
  if (shared().usable) return true;
  static std::atomic<bool> told{false};
  // After a fault that ends the run (the context's own creation among them) this is its consequence.
  if (!told.exchange(true) && !ZelEventLoop_hasStoppedForFault())
    ZEL_LOG("Error: There is no OpenGL context; GL work is skipped.");
  return false;
}

// Makes the shared context current on this thread for the outermost block and puts back whatever was
// current before (a window's context, say) when it ends.
class CurrentScope {
 public:
  explicit CurrentScope(Shared &s) : s_(s) {
    previousApi_ = eglQueryAPI();
    if (previousApi_ != EGL_OPENGL_API) eglBindAPI(EGL_OPENGL_API);
    previousContext_ = eglGetCurrentContext();
    if (previousContext_ == s.object.context) return;
    if (previousContext_ != EGL_NO_CONTEXT) {
      previousDisplay_ = eglGetCurrentDisplay();
      previousDraw_ = eglGetCurrentSurface(EGL_DRAW);
      previousRead_ = eglGetCurrentSurface(EGL_READ);
    }
    if (!eglMakeCurrent(s.object.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.object.context))
      ZEL_LOG("Error: Couldn't make the OpenGL context current (%s).", eglErrorName(eglGetError()));
  }
  ~CurrentScope() {
    if (previousContext_ != s_.object.context) {
      if (previousContext_ != EGL_NO_CONTEXT)
        eglMakeCurrent(previousDisplay_, previousDraw_, previousRead_, previousContext_);
      else
        eglMakeCurrent(s_.object.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (previousApi_ != EGL_OPENGL_API && previousApi_ != EGL_NONE) eglBindAPI(previousApi_);
  }

 private:
  Shared &s_;
  EGLenum previousApi_ = EGL_NONE;
  EGLContext previousContext_ = EGL_NO_CONTEXT;
  EGLDisplay previousDisplay_ = EGL_NO_DISPLAY;
  EGLSurface previousDraw_ = EGL_NO_SURFACE, previousRead_ = EGL_NO_SURFACE;
};

struct DepthScope {
  DepthScope() { ++blockDepth; }
  ~DepthScope() { --blockDepth; }
};

#ifdef ZEL_CHECKED
// The between-frames state, checked where a block hands the context back.
void checkBetweenFramesState(Shared &s) {
  if (eglGetCurrentContext() != s.object.context) return;
  auto integer = [](GLenum query) {
    GLint v = 0;
    glGetIntegerv(query, &v);
    return v;
  };
  struct Expected {
    const char *name;
    GLint value, wanted;
  };
  const Expected state[] = {
      {"GL_DEPTH_TEST", glIsEnabled(GL_DEPTH_TEST), GL_FALSE},
      {"GL_DEPTH_WRITEMASK", integer(GL_DEPTH_WRITEMASK), GL_TRUE},
      {"GL_CULL_FACE", glIsEnabled(GL_CULL_FACE), GL_TRUE},
      {"GL_CULL_FACE_MODE", integer(GL_CULL_FACE_MODE), GL_BACK},
      {"GL_BLEND", glIsEnabled(GL_BLEND), GL_TRUE},
      {"GL_BLEND_SRC_RGB", integer(GL_BLEND_SRC_RGB), GL_ONE},
      {"GL_BLEND_DST_RGB", integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA},
      {"GL_BLEND_SRC_ALPHA", integer(GL_BLEND_SRC_ALPHA), GL_ONE},
      {"GL_BLEND_DST_ALPHA", integer(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA},
      {"GL_BLEND_EQUATION_RGB", integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD},
      {"GL_BLEND_EQUATION_ALPHA", integer(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD},
      {"GL_SAMPLE_ALPHA_TO_COVERAGE", glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE), GL_FALSE},
      {"GL_SAMPLE_ALPHA_TO_ONE", glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE), GL_FALSE},
  };
  bool changed = false;
  for (const Expected &e : state)
    if (e.value != e.wanted) {
      ZEL_LOG("Error: a GL block left %s at 0x%x instead of 0x%x.", e.name, e.value, e.wanted);
      changed = true;
    }
  if (changed) ZelLog_backtrace();
}
#endif

// Runs the block as the outermost one; the caller holds the lock.
void runOutermost(Shared &s, const ZelGlContextBlock &block) {
  CurrentScope current(s);
  DepthScope depth;
  block(&s.object);
#ifdef ZEL_CHECKED
  checkBetweenFramesState(s);
#endif
}

}  // namespace

void ZelGlContext_perform(const ZelGlContextBlock &block) {
  if (blockDepth > 0) {
    DepthScope depth;
    block(&shared().object);
    return;
  }
  if (!ensureCreated()) return;
  Shared &s = shared();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  runOutermost(s, block);
}

bool ZelGlContext_tryPerform(const ZelGlContextBlock &block) {
  if (blockDepth > 0) {
    DepthScope depth;
    block(&shared().object);
    return true;
  }
  if (!ensureCreated()) return false;
  Shared &s = shared();
  std::unique_lock<std::recursive_mutex> guard(s.lock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  runOutermost(s, block);
  return true;
}

extern "C" bool ZelGlContext_isInsideBlock(void) { return blockDepth > 0; }

extern "C" void ZelGlContext_waitForSubmittedWork(void) {
  if (blockDepth > 0) return;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSync fence = EGL_NO_SYNC;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    display = context->display;
    fence = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
    glFlush();
  });
  // Without a fence the caller's next block waits inside the lock, as it always did.
  if (fence == EGL_NO_SYNC) return;
  eglClientWaitSync(display, fence, 0, EGL_FOREVER);
  eglDestroySync(display, fence);
}

extern "C" void ZelGlContext_assertInsideBlock(const char *file, unsigned int line, const char *function) {
  if (blockDepth > 0) return;
  ZelLog(file, line, function, "Error: %s must run inside a GL block.", function);
  ZelLog_backtrace();
  abort();
}

extern "C" bool ZelGlContext_isOnX11Platform(void) { return ensureCreated() && shared().x11; }

extern "C" bool ZelGlContext_isOpenGL32Core(ZelGlContextRef context) { return context && context->openGL32Core; }

extern "C" int ZelGlContext_getMaximumSupportedMultisampling(ZelGlContextRef context) {
  if (!ensureCreated()) return 1;
  return shared().maxSamples;
}

extern "C" uint32_t ZelGlContext_getRendererId(ZelGlContextRef context) {
  if (!ensureCreated()) return 0;
  return shared().rendererId;
}

extern "C" ZelGlPixelFormat *ZelGlContext_makePlatformPixelFormat(bool useDepthBuffer, bool useMultisampling,
                                                                  int displayMask) {
  auto *f = static_cast<ZelGlPixelFormat *>(calloc(1, sizeof(ZelGlPixelFormat)));
  if (!f) return nullptr;
  int i = 0;
  auto add = [&](EGLint key, EGLint value) {
    f->configAttributes[i++] = key;
    f->configAttributes[i++] = value;
  };
  add(EGL_RED_SIZE, 8);
  add(EGL_GREEN_SIZE, 8);
  add(EGL_BLUE_SIZE, 8);
  add(EGL_ALPHA_SIZE, 8);
  add(EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT);
  if (useDepthBuffer) add(EGL_DEPTH_SIZE, 24);
  if (useMultisampling) {
    add(EGL_SAMPLE_BUFFERS, 1);
    add(EGL_SAMPLES, ZelGlContext_getMaximumSupportedMultisampling(nullptr));
  }
  f->configAttributes[i] = EGL_NONE;
  const EGLint context[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            2,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                            EGL_NONE};
  memcpy(f->contextAttributes, context, sizeof context);
  f->displayMask = displayMask;
  return f;
}

extern "C" void ZelGlPixelFormat_release(ZelGlPixelFormat *pixelFormat) { free(pixelFormat); }

namespace {
void logPendingErrors(const char *file, unsigned int line, const char *function) {
  // A lost context reports the same error for ever; stop after a handful.
  for (int i = 0; i < 16; ++i) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    const char *name = "unknown";
    switch (e) {
      case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
      case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
      case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
      case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
      case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
      case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
      case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
      case GL_CONTEXT_LOST: name = "GL_CONTEXT_LOST"; break;
    }
    ZelLog(file, line, function, "OpenGL error: %s (0x%04x)", name, e);
  }
}
}  // namespace

// Another context (a window's) is checked where the caller has it current.
extern "C" void _ZGL(ZelGlContextRef context, const char *file, unsigned int line, const char *function) {
  if (context && context != &shared().object) return logPendingErrors(file, line, function);
  ZelGlContext_perform([&](ZelGlContextRef) { logPendingErrors(file, line, function); });
}
