#include "library/ZelGraphicsLayer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "library/ZelCglPixelFormat.h"
#include "library/ZelDisplayRefresh.h"
#include "platform/ZelFlip.h"
#include "platform/app/ZelApp.h"
#include "platform/gl/ZelGl.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/context/ZelCgl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlProgram.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/window/ZelXShmPresenter.h"

const char *ZelGraphicsLayer__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelGraphicsLayer\",\n"
    "  \"dependencies\" : [ \"ZelCglPixelFormat\", \"ZelDisplayRefresh\", \"ZelGraphicsView\", \"OpenGL.framework\", "
    "\"QuartzCore.framework\", ]\n"
    "}";

namespace {

const char *kVertexShader =
    "#version 120\n"
    "attribute vec2 position; void main() { gl_Position = vec4(position.x, position.y, 0., 1.); }";
const char *kFragmentShader =
    "#version 120\n"
    "uniform sampler2DRect t; uniform vec2 textureOrigin; void main() { gl_FragColor = texture2DRect(t, "
    "gl_FragCoord.xy - textureOrigin); }";

// In the window's context, through the GL pool's checked compile (0, logged, when it fails).
GLuint CompileShader(GLenum type, const char *source) { return ZelGlShader_compile(type, source, nullptr); }

std::atomic<bool> useSharedMemory{true};

// The reverse-domain prefix of every queue label, then the layer's name.
constexpr const char *kDrawQueueLabel = "zel.ZelGraphicsLayer";

// What a frame needs of the window, read in one go on the main thread.
struct WindowSnapshot {
  bool gone = true;  // closed, or no longer alive
  ZelGraphicsLayerViewportInput viewportInput{};
  double areaWidth = 0, areaHeight = 0;
  bool scaleChanged = false;
  unsigned long xid = 0;
  unsigned long visualId = 0;
};

// Marks a frame's calls of the owner, for close to wait on.
struct OwnerCall {
  std::atomic<bool> &flag;
  explicit OwnerCall(std::atomic<bool> &f) : flag(f) { flag = true; }
  ~OwnerCall() { flag = false; }
};

}  // namespace

struct ZelGraphicsLayer::State : std::enable_shared_from_this<ZelGraphicsLayer::State> {
  ZelGraphicsWindow *window = nullptr;
  ZelGraphicsWindowCallbacks callbacks;
  ZelDispatchQueue drawQueue;

  std::mutex requestMutex;
  double renderScheduled = 0;

  std::mutex refreshMutex;
  ZelDisplayRefresh displayRefresh = nullptr;
  bool refreshEnabled = false;

  std::atomic<bool> closed{false};
  std::atomic<bool> displayPending{false};
  std::atomic<bool> presentAgainPending{false};
  std::atomic<int> blocksInFlight{0};
  std::atomic<bool> callingOwner{false};  // a frame is in the owner's callbacks
  std::atomic<float> contentsScale{1};
  std::atomic<unsigned long> framesShown{0};
  std::atomic<ZelGraphicsLayer::Presentation> presentation{ZelGraphicsLayer::Presentation::none};

  mutable std::mutex viewportMutex;
  ZelGraphicsLayerViewport viewport{};
  bool hasViewport = false;

  // Draw queue only.
  bool firstFrame = true;
  ZelIoSurface ioSurface = nullptr;
  uint64_t framesRenderedSinceProfileLogged = 0;
  double lastProfileLoggedTime = 0;

  // The layer's GL objects (draw queue only, or after the last frame).
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  unsigned long surfaceXid = 0;
  bool glFailed = false;
  GLuint vertexArray = 0, vertexBuffer = 0, program = 0;
  // Frames are drawn into a framebuffer of the pixel area's size, which keeps the last drawing for the
  // server to be given again (it keeps nothing of a window it clears). With MIT-SHM it goes to the server
  // through shared memory; else it is copied into the window's own EGL surface.
  std::unique_ptr<ZelXShmPresenter> presenter;
  GLuint framebuffer = 0, renderbuffer = 0;
  int framebufferWidth = 0, framebufferHeight = 0;
  bool framebufferDrawn = false;  // holds a whole frame of its size
  // The last frame went to the server while the window had another size (its resize not yet applied):
  // it is counted as shown once it has been put again on the window at its size.
  bool frameOwed = false;
  bool packInvert = false;
  GLint receiveTextureUniform = -1, receiveTextureOffsetUniform = -1;

  // Runs a block on the draw queue, counted so that teardown can wait for it.
  void onDrawQueue(std::function<void()> block) {
    ++blocksInFlight;
    auto self = shared_from_this();
    ZelDispatch_async(drawQueue, [self, block = std::move(block)] {
      block();
      --self->blocksInFlight;
    });
  }

  void displayFrame();
  void frameBlock();
  void presentLastFrameAgain();
  WindowSnapshot snapshot();
  void backingChanged();
  bool setUpContext(const WindowSnapshot &w);
  void showSurface(ZelIoSurface s, ZelGraphicsLayerViewport V, double areaWidth, double areaHeight);
  bool present(int width, int height);
  void swapFramebufferIntoSurface(int width, int height);
  void giveBackSurface();
  void destroyGl();
};

// ---- Requests -----------------------------------------------------------------------------------------------

void ZelGraphicsLayer::draw() {
  State &s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.requestMutex);
    if (!ZelGraphicsLayer_passFrameRequest(&s.renderScheduled, ZelLogGetElapsedTime())) return;
  }
  std::weak_ptr<State> weak = state_;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [weak] {
    if (auto s = weak.lock())
      if (!s->closed) {
        if (!s->displayPending.exchange(true)) s->onDrawQueue([s] { s->displayFrame(); });
      }
  });
}

void ZelGraphicsLayer::setNeedsDisplay() {
  auto s = state_;
  if (s->closed) return;
  if (!s->displayPending.exchange(true)) s->onDrawQueue([s] { s->displayFrame(); });
}

void ZelGraphicsLayer::presentAgain() {
  auto s = state_;
  if (s->closed) return;
  if (!s->presentAgainPending.exchange(true)) s->onDrawQueue([s] { s->presentLastFrameAgain(); });
}

// ---- Drawing a frame ------------------------------------------------------------------------------------------

// What the server shows of the window was cleared: the pixels of the last frame, kept in the presenter's
// buffer or in the framebuffer, go to the server again. The surface they came from may be back in its pool.
void ZelGraphicsLayer::State::presentLastFrameAgain() {
  presentAgainPending = false;
  if (closed || glFailed || context == EGL_NO_CONTEXT) return;
  if (presenter ? !presenter->width() : !framebufferDrawn) return;
  WindowSnapshot w = snapshot();
  if (w.gone || w.xid != surfaceXid) return;
  if (presenter) {
    // A frame of another size is on its way (the resize asked for one).
    if (presenter->width() != (int)w.areaWidth || presenter->height() != (int)w.areaHeight) return;
    ZelXShmPresenter::Result result = presenter->present();
    if (result == ZelXShmPresenter::Result::failed) ZEL_LOG("Error: Couldn't show a frame in the window.");
    if (result == ZelXShmPresenter::Result::shown && frameOwed) {
      frameOwed = false;
      ++framesShown;
    }
    return;
  }
  if (framebufferWidth != (int)w.areaWidth || framebufferHeight != (int)w.areaHeight) return;
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(display, surface, surface, context)) {
    ZEL_LOG("Error: Couldn't make the window's OpenGL context current (0x%x).", eglGetError());
    return;
  }
  swapFramebufferIntoSurface(framebufferWidth, framebufferHeight);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void ZelGraphicsLayer::State::displayFrame() {
  displayPending = false;
  {
    std::lock_guard<std::mutex> lock(requestMutex);
    ZelGraphicsLayer_frameDrawn(&renderScheduled);
  }
  if (closed) return;
  frameBlock();
  if (ZelIsDebugEnabled()) {
    ++framesRenderedSinceProfileLogged;
    double now = ZelLogGetTime();
    if (now - lastProfileLoggedTime > 10) {
      ZEL_LOG("%4.1f fps", framesRenderedSinceProfileLogged / 10.);
      lastProfileLoggedTime = now;
      framesRenderedSinceProfileLogged = 0;
    }
  }
}

WindowSnapshot ZelGraphicsLayer::State::snapshot() {
  WindowSnapshot w;
  ZelApp_executeOnMainThread([&] {
    // Close and destruction run on the main thread, so the window stays as found for this block.
    if (closed || !ZelWindowObject_lookup(static_cast<ZelWindowObject *>(window)) || window->isClosed) return;
    ZelXWindow *platform = window->platformWindow();
    if (!platform) return;
    w.gone = false;
    double scale = platform->backingScaleFactor();
    ZelWindowRect frame = platform->frame();
    w.areaWidth = frame.width * scale;
    w.areaHeight = frame.height * scale;
    bool fullScreen = window->isFullScreen();
    ZelWindowSize aspect = platform->contentAspectRatio();
    uint64_t style = fullScreen ? window->styleMaskWhenWindowed : platform->styleMask();
    ZelWindowRect windowed = window->convertRectToBacking(window->contentRectWhenWindowed);
    w.viewportInput.areaWidth = w.areaWidth;
    w.viewportInput.areaHeight = w.areaHeight;
    w.viewportInput.isFullScreen = fullScreen;
    w.viewportInput.aspectWidth = (unsigned int)aspect.width;
    w.viewportInput.aspectHeight = (unsigned int)aspect.height;
    w.viewportInput.fixedSizeStyle = !(style & ZelGraphicsWindow::kResizableStyle);
    w.viewportInput.windowedWidth = windowed.width;
    w.viewportInput.windowedHeight = windowed.height;
    w.scaleChanged = (double)window->backingScaleFactorCached() != (double)platform->backingScaleFactor();
    w.xid = platform->xid();
    if (context == EGL_NO_CONTEXT) w.visualId = platform->visualId();
  });
  return w;
}

void ZelGraphicsLayer::State::giveBackSurface() {
  if (!ioSurface) return;
  // This process drew the texture itself: signalling the texture spares publishing its pixels.
  ZelIoSurfacePool_signalTexture(ioSurface);
  ZelIoSurfacePool_disuse(ioSurface, false);
  ioSurface = nullptr;
}

void ZelGraphicsLayer::State::frameBlock() {
  giveBackSurface();
  WindowSnapshot w = snapshot();
  if (w.gone) return;
  // The window may have closed since the snapshot; once it has, the owner may let go of its data.
  std::optional<OwnerCall> calling(std::in_place, callingOwner);
  if (closed) return;

  ZelGraphicsLayerViewport next = ZelGraphicsLayer_computeViewport(w.viewportInput);
  ZelGraphicsLayerViewport shown;  // only this queue changes it
  {
    std::lock_guard<std::mutex> lock(viewportMutex);
    shown = viewport;
  }
  if (ZelGraphicsLayer_needsResize(next, shown, firstFrame, w.scaleChanged)) {
    if (w.scaleChanged) backingChanged();
    if (callbacks.resizeCallback)
      callbacks.resizeCallback(callbacks.userData, (unsigned int)next.width, (unsigned int)next.height);
    {
      std::lock_guard<std::mutex> lock(viewportMutex);
      viewport = next;
      hasViewport = true;
    }
    shown = next;
    firstFrame = false;
  }

  ZelIoSurface s = callbacks.drawCallback ? callbacks.drawCallback(callbacks.userData) : nullptr;
  if (s) {
    window->recordFrame(s);
    ioSurface = s;
  }
  calling.reset();
  if (!ioSurface) return;  // the window keeps what it showed last
  // Closed while the owner drew (a teardown that stopped waiting on a busy machine): the window may be
  // gone, and nothing of it is touched.
  if (closed) return;
  if (!setUpContext(w)) return;
  showSurface(ioSurface, shown, w.areaWidth, w.areaHeight);
}

bool ZelGraphicsLayer::State::setUpContext(const WindowSnapshot &w) {
  if (glFailed) return false;
  if (context != EGL_NO_CONTEXT && surfaceXid == w.xid) return true;
  if (context == EGL_NO_CONTEXT) {
    ZelGlContextObject shared{EGL_NO_DISPLAY, EGL_NO_CONTEXT, nullptr, false};
    ZelGlContext_perform([&](ZelGlContextRef c) { shared = *c; });
    if (shared.context == EGL_NO_CONTEXT || !ZelGlContext_isOnX11Platform()) {
      // The shared context was made without an X server: its textures cannot reach a window.
      ZEL_LOG("Error: The OpenGL context is not on the X server, so windows can't show its frames.");
      glFailed = true;
      return false;
    }
    display = shared.display;
    ZelGlPixelFormat *format = ZelGraphicsLayer::copyPixelFormat();
    std::vector<EGLint> attributes;
    for (int i = 0; format && format->configAttributes[i] != EGL_NONE; i += 2) {
      EGLint key = format->configAttributes[i], value = format->configAttributes[i + 1];
      if (key == EGL_ALPHA_SIZE) value = 0;  // the window's visual decides; frames are opaque
      attributes.push_back(key);
      attributes.push_back(value);
    }
    attributes.insert(attributes.end(), {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE});
    EGLint count = 0;
    eglChooseConfig(display, attributes.data(), nullptr, 0, &count);
    std::vector<EGLConfig> configs(count > 0 ? count : 1);
    eglChooseConfig(display, attributes.data(), configs.data(), (EGLint)configs.size(), &count);
    EGLConfig config = nullptr;
    for (EGLint i = 0; i < count; ++i) {
      EGLint visual = 0;
      eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &visual);
      if ((unsigned long)visual == w.visualId) {
        config = configs[i];
        break;
      }
    }
    if (!config) {
      ZEL_LOG("Error: No OpenGL configuration matches the window's visual 0x%lx.", w.visualId);
      ZelGlPixelFormat_release(format);
      glFailed = true;
      return false;
    }
    eglBindAPI(EGL_OPENGL_API);
    context = eglCreateContext(display, config, shared.context, format->contextAttributes);
    ZelGlPixelFormat_release(format);
    if (context == EGL_NO_CONTEXT) {
      ZEL_LOG("Error: Couldn't make a window's OpenGL context sharing the shared one (0x%x).", eglGetError());
      glFailed = true;
      return false;
    }
    // The software rasteriser's window surfaces send each frame through the X socket; shared memory spares
    // the server that.
    if (useSharedMemory) presenter = ZelXShmPresenter::create(w.xid);
    if (!presenter) {
      unsigned long xid = w.xid;  // an X Window
      surface = eglCreatePlatformWindowSurface(display, config, &xid, nullptr);
      if (surface == EGL_NO_SURFACE) {
        ZEL_LOG("Error: Couldn't make the window's OpenGL surface (0x%x).", eglGetError());
        glFailed = true;
        return false;
      }
    }
    surfaceXid = w.xid;
    using Presentation = ZelGraphicsLayer::Presentation;
    presentation = presenter ? Presentation::sharedMemory : Presentation::windowSurface;
    if (!eglMakeCurrent(display, surface, surface, context)) {
      ZEL_LOG("Error: Couldn't make the window's OpenGL context current (0x%x).", eglGetError());
      glFailed = true;
      return false;
    }
    // Drawing never waits for the display's refresh: the display refresh paces the frames.
    if (surface != EGL_NO_SURFACE) eglSwapInterval(display, 0);
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    packInvert = extensions && strstr(extensions, "GL_MESA_pack_invert");
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    const GLfloat triangle[] = {-1, -1, 3, -1, -1, 3};
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    ZelGlPool_logVRAMAllocated(sizeof triangle);
    GLuint vertexShader = CompileShader(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragmentShader = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint position = glGetAttribLocation(program, "position");
    receiveTextureUniform = glGetUniformLocation(program, "t");
    receiveTextureOffsetUniform = glGetUniformLocation(program, "textureOrigin");
    glUseProgram(program);
    if (position >= 0) {
      glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glEnableVertexAttribArray((GLuint)position);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  return true;
}

void ZelGraphicsLayer::State::showSurface(ZelIoSurface s, ZelGraphicsLayerViewport V, double areaWidth,
                                          double areaHeight) {
  uint16_t sw = ZelIoSurfacePool_getWidth(s), sh = ZelIoSurfacePool_getHeight(s);
  GLuint texture = ZelIoSurfacePool_getTexture(s);
  if (!texture) {
    ZEL_LOG("Error in CGLTexImageIOSurface2D() 2: %s", ZelCgl_errorString(ZelCglBadValue));
    return;
  }
  // The owner rendered in the shared context: this context waits for that work before reading it.
  GLsync rendered = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef) {
    rendered = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
  });
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(display, surface, surface, context)) {
    ZEL_LOG("Error: Couldn't make the window's OpenGL context current (0x%x).", eglGetError());
    if (rendered) ZelGlContext_perform([&](ZelGlContextRef) { glDeleteSync(rendered); });
    return;
  }
  if (rendered) {
    glWaitSync(rendered, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(rendered);
  }
  unsigned long bytes = (unsigned long)sw * 4 * sh;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  // One texel per pixel, sampled at texel centres, where nearest and linear filtering agree; the software
  // rasteriser samples nearest in about half the time.
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glUniform1i(receiveTextureUniform, 0);
  ZelGlPool_logVRAMAllocated(bytes);
  glUniform2f(receiveTextureOffsetUniform, (GLfloat)V.x, (GLfloat)V.y);
  int width = (int)areaWidth, height = (int)areaHeight;
  if (!framebuffer) {
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  if (width != framebufferWidth || height != framebufferHeight) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    if (framebufferWidth || framebufferHeight)
      ZelGlPool_logVRAMFreed((unsigned long)framebufferWidth * 4 * framebufferHeight);
    ZelGlPool_logVRAMAllocated((unsigned long)width * 4 * height);
    framebufferWidth = width;
    framebufferHeight = height;
  }
  glViewport((GLint)V.x, (GLint)V.y, (GLsizei)V.width, (GLsizei)V.height);
  if (V.x != 0 || V.y != 0 || V.width != areaWidth || V.height != areaHeight) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindVertexArray(vertexArray);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  ZelGlPool_logVRAMFreed(bytes);
  glFlush();
  framebufferDrawn = true;
  bool shown = true;
  if (presenter)
    shown = present(width, height);
  else
    swapFramebufferIntoSurface(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  frameOwed = !shown;
  if (shown) ++framesShown;
}

// Reads the framebuffer into the presenter's shared memory, rows from the top, and has the server show it.
// True when the window shows it, at its size.
bool ZelGraphicsLayer::State::present(int width, int height) {
  uint8_t *pixels = presenter->buffer(width, height);
  if (!pixels) {
    ZEL_LOG("Error: Couldn't get shared memory for a %dx%d frame of the window.", width, height);
    return false;
  }
  {
    zel::gl::PixelTransfer transfer(GL_PIXEL_PACK_BUFFER, 4);
    std::optional<zel::gl::PixelStore> invert;
    if (packInvert) invert.emplace(0x8758 /* GL_PACK_INVERT_MESA */, GL_TRUE);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
  }
  if (!packInvert) zel::flip::reverseRows(pixels, size_t(width) * 4, size_t(width) * 4, size_t(height));
  ZelXShmPresenter::Result result = presenter->present();
  if (result == ZelXShmPresenter::Result::failed) ZEL_LOG("Error: Couldn't show a frame in the window.");
  return result == ZelXShmPresenter::Result::shown;
}

// Copies the framebuffer into the window's surface and shows it; the framebuffer keeps the frame. The
// window's context is current.
void ZelGraphicsLayer::State::swapFramebufferIntoSurface(int width, int height) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!eglSwapBuffers(display, surface)) ZEL_LOG("Error: Couldn't show a frame in the window (0x%x).", eglGetError());
}

void ZelGraphicsLayer::State::destroyGl() {
  if (display == EGL_NO_DISPLAY) return;
  if (context != EGL_NO_CONTEXT) {
    eglBindAPI(EGL_OPENGL_API);
    if (eglMakeCurrent(display, surface, surface, context)) {
      if (framebuffer) {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
        ZelGlPool_logVRAMFreed((unsigned long)framebufferWidth * 4 * framebufferHeight);
      }
      glDeleteProgram(program);
      glDeleteBuffers(1, &vertexBuffer);
      glDeleteVertexArrays(1, &vertexArray);
      ZelGlPool_logVRAMFreed(24);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
    context = EGL_NO_CONTEXT;
  }
  if (surface != EGL_NO_SURFACE) {
    eglDestroySurface(display, surface);
    surface = EGL_NO_SURFACE;
  }
  presenter.reset();
}

// ---- Backing scale ------------------------------------------------------------------------------------------

void ZelGraphicsLayer::State::backingChanged() {
  float next = 0;
  bool changed = false;
  ZelApp_executeOnMainThread([&] {
    if (closed || !ZelWindowObject_lookup(static_cast<ZelWindowObject *>(window))) return;
    ZelXWindow *platform = window->platformWindow();
    next = platform->backingScaleFactor();
    float old = window->backingScaleFactorCached();
    if (next == old) return;
    changed = true;
    if (ZelIsDebugEnabled()) ZEL_LOG("backingScaleFactor changed from %g to %g", old, next);
    ZelWindowRect content = platform->frame();
    window->setBackingScaleFactorCached(next);
    contentsScale = next;
    if (window->maintainsPixelSizeWhenBackingChanges) {
      double w = content.width * old / next, h = content.height * old / next;
      // Drawing follows when the resize is reported.
      platform->setFrame({content.x, content.y + content.height - h, w, h});
    }
  });
  if (changed && callbacks.updateBackingCallback) callbacks.updateBackingCallback(callbacks.userData, next);
}

void ZelGraphicsLayer::viewDidChangeBackingProperties() { state_->backingChanged(); }

// ---- Life ---------------------------------------------------------------------------------------------------

ZelGraphicsLayer::ZelGraphicsLayer(ZelGraphicsWindow *window, const ZelGraphicsWindowCallbacks &callbacks,
                                   float backingScaleFactor)
    : state_(std::make_shared<State>()) {
  State &s = *state_;
  s.window = window;
  s.callbacks = callbacks;
  s.drawQueue = ZelDispatch_createSerialQueue(kDrawQueueLabel);
  (void)ZelEventLoop_getDispatchInteractiveAttribute();
  s.renderScheduled = ZelLogGetElapsedTime();
  s.firstFrame = true;
  s.contentsScale = backingScaleFactor;
  if (callbacks.initCallback) callbacks.initCallback(callbacks.userData, backingScaleFactor);
  s.displayRefresh = ZelDisplayRefresh_make(this);
  ZelRetain(s.displayRefresh);
  s.lastProfileLoggedTime = ZelLogGetTime();
}

ZelGraphicsLayer::~ZelGraphicsLayer() {
  close();
  State &s = *state_;
  // A frame still running may be waiting for the main thread: let it through.
  if (!ZelDispatch_waitServingMainQueue([&] { return s.blocksInFlight == 0; }, 10)) {
    ZEL_LOG("Warning: A window's frame is still being drawn; its OpenGL objects are left.");
    return;
  }
  // Nothing can show the last surface any more.
  s.giveBackSurface();
  s.destroyGl();
}

ZelGlPixelFormat *ZelGraphicsLayer::copyPixelFormat() { return ZelGlContext_makePlatformPixelFormat(false, false, -1); }

void ZelGraphicsLayer::setContentsScale(float scale) { state_->contentsScale = scale; }
float ZelGraphicsLayer::contentsScale() const { return state_->contentsScale; }

// The waits for the display link happen outside the lock: on the main thread they run main-queue blocks,
// which may enable, disable or close this layer themselves.
void ZelGraphicsLayer::enableTriggers(void (*requestedFrame)(ZelReal)) {
  State &s = *state_;
  ZelDisplayRefresh source = nullptr;
  bool wasEnabled = false;
  {
    std::lock_guard<std::mutex> lock(s.refreshMutex);
    if (s.closed || !s.displayRefresh) return;
    source = s.displayRefresh;
    ZelRetain(source);
    wasEnabled = s.refreshEnabled;
    s.refreshEnabled = false;
  }
  // Enabling again replaces the trigger; a running link is stopped first.
  if (wasEnabled) ZelDisplayRefresh_disableTriggers(source);
  {
    std::lock_guard<std::mutex> lock(s.refreshMutex);
    if (!s.closed && !s.refreshEnabled && s.displayRefresh == source) {
      ZelDisplayRefresh_enableTriggers(source, requestedFrame, nullptr);
      s.refreshEnabled = true;
    }
  }
  ZelRelease(source);
}

void ZelGraphicsLayer::disableTriggers() {
  State &s = *state_;
  ZelDisplayRefresh source = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.refreshMutex);
    // A second disable would wait for a link that no longer runs.
    if (!s.refreshEnabled) return;
    s.refreshEnabled = false;
    source = s.displayRefresh;
    ZelRetain(source);
  }
  ZelDisplayRefresh_disableTriggers(source);
  ZelRelease(source);
}

void ZelGraphicsLayer::close() {
  State &s = *state_;
  if (s.closed.exchange(true)) return;
  // A frame that is calling the owner finishes first (it may be waiting for the main thread); later ones
  // see the layer closed.
  if (!ZelDispatch_waitServingMainQueue([&] { return !s.callingOwner; }, 10))
    ZEL_LOG("Warning: A window's frame is still calling its owner after it has closed.");
  // Released while running, the source's link would call into freed memory.
  disableTriggers();
  ZelDisplayRefresh source = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.refreshMutex);
    std::swap(source, s.displayRefresh);
  }
  // The last release waits for the link's thread to end.
  if (source) ZelRelease(source);
}

bool ZelGraphicsLayer::isClosed() const { return state_->closed; }

void ZelGraphicsLayer::recordCurrentSurface(std::function<void(ZelIoSurface)> record) {
  auto s = state_;
  if (s->closed || !record) return;
  s->onDrawQueue([s, record] {
    if (s->ioSurface && !s->closed) record(s->ioSurface);
  });
}

bool ZelGraphicsLayer::viewport(ZelGraphicsLayerViewport &out) const {
  std::lock_guard<std::mutex> lock(state_->viewportMutex);
  out = state_->viewport;
  return state_->hasViewport;
}

unsigned long ZelGraphicsLayer::framesShown() const { return state_->framesShown; }

ZelGraphicsLayer::Presentation ZelGraphicsLayer::presentation() const { return state_->presentation; }

// ---- The window content made of the layer -------------------------------------------------------------------

namespace {

class LayerContent final : public ZelGraphicsWindowContent {
 public:
  LayerContent(ZelGraphicsWindow *window, const ZelGraphicsWindowCallbacks &callbacks, float scale)
      : layer(window, callbacks, scale) {}
  void draw() override { layer.draw(); }
  void enableDisplayRefresh(void (*requestedFrame)(ZelReal)) override { layer.enableTriggers(requestedFrame); }
  void disableDisplayRefresh() override { layer.disableTriggers(); }
  void setContentsScale(float scale) override { layer.setContentsScale(scale); }
  void close() override { layer.close(); }
  void setNeedsDisplay() override { layer.setNeedsDisplay(); }
  void presentAgain() override { layer.presentAgain(); }
  void viewDidChangeBackingProperties() override { layer.viewDidChangeBackingProperties(); }
  void recordCurrentSurface(std::function<void(ZelIoSurface)> record) override {
    layer.recordCurrentSurface(std::move(record));
  }
  bool getViewport(ZelWindowRect &pixels) const override {
    ZelGraphicsLayerViewport v;
    if (!layer.viewport(v)) return false;
    pixels = {v.x, v.y, v.width, v.height};
    return true;
  }
  ZelGraphicsLayer layer;
};

}  // namespace

std::unique_ptr<ZelGraphicsWindowContent> ZelGraphicsLayer_makeContent(ZelGraphicsWindow *window,
                                                                     const ZelGraphicsWindowCallbacks &callbacks,
                                                                     float backingScaleFactor) {
  return std::make_unique<LayerContent>(window, callbacks, backingScaleFactor);
}

void ZelGraphicsLayer_setSharedMemoryPresentation(bool use) { useSharedMemory = use; }

ZelGraphicsLayer *ZelGraphicsLayer_ofWindow(ZelGraphicsWindow *window) {
  if (!window) return nullptr;
  auto *content = dynamic_cast<LayerContent *>(window->content());
  return content ? &content->layer : nullptr;
}
