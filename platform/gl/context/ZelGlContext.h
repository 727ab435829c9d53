#pragma once
// The one shared OpenGL context of the process. Every GL call of the system runs inside a block handed to
// ZelGlContext_perform, from any thread; blocks are serialised by a recursive lock, and a block that starts
// another one (on the same thread) runs it inline. The context is current only while the outermost block
// runs, so it never stays bound to a thread that is not using it.
//
// Lock order: the GL lock, then a shader's lock, then the shader module's context semaphore, then the pool
// mutexes. Code holding a lock that comes later in this order must not enter a block (use
// ZelGlContext_tryPerform), and no block may wait for the main thread.
//
// The context is created on first use and never destroyed.
//
// The GL state rule, the one every user of the context follows:
// 1. Between blocks the context holds the between-frames state: depth test off, depth writes on, back faces
//    culled (GL_CULL_FACE on, GL_BACK), blending on with premultiplied-alpha factors (GL_ONE,
//    GL_ONE_MINUS_SRC_ALPHA for colour and alpha) and additive equations, alpha-to-coverage and
//    alpha-to-one off. The context starts with it, every block leaves it so, and code may rely on it
//    without setting it again.
// 2. A block that needs other values of that state changes them through a scoped guard
//    (platform/gl/ZelGlScope.h), or through a cache of its own that puts the values back before the block
//    ends (the scene renderer's per-object state).
// 3. Every other piece of state a block changes and a later block could notice (bindings, the active unit,
//    the viewport and scissor box, the pixel store) is changed through a scoped guard, which puts the
//    previous value back on every path out.
// 4. What no later block reads before setting it itself (clear values, the depth function and range) is set
//    by its user before each use.
// A caller that sets another value of that state for the blocks it runs next (a blend for the image
// renderer, say) puts it back after them. Debug and sanitizer builds check rule 1 when each outermost block
// ends and log a changed state with the stack.

#include <EGL/egl.h>
#include <stdint.h>

#include <functional>

#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelChecked.h"

// A GL context as the graphics code passes it around. The shared context is one of these; a window's own
// context may be described by another (its entry in the shader module's program map is then its own).
struct ZelGlContextObject {
  EGLDisplay display;
  EGLContext context;
  EGLConfig config;
  bool openGL32Core;
};
typedef ZelGlContextObject *ZelGlContextRef;

using ZelGlContextBlock = std::function<void(ZelGlContextRef)>;

// EGL attribute lists of the configuration and context that the shared context uses, for callers that
// make contexts of their own (a window on the X11 platform display).
struct ZelGlPixelFormat {
  EGLint configAttributes[32];
  EGLint contextAttributes[16];
  int displayMask;
};

extern "C" {

// Runs the block with the shared context current and returns after it. When the context cannot be
// created, logs once and does not run the block.
extern "C++" void ZelGlContext_perform(const ZelGlContextBlock &block);
// Like perform, but only when the GL lock can be had at once (always on a thread already inside a
// block). Returns whether the block ran.
extern "C++" bool ZelGlContext_tryPerform(const ZelGlContextBlock &block);
// True while the calling thread runs a perform block.
bool ZelGlContext_isInsideBlock(void);
// Returns once the GL has carried out every command submitted so far, without holding the GL lock while
// it waits, so that other threads go on submitting work meanwhile. Inside a block it returns at once: the
// lock cannot be let go there, and the caller's own reads wait as they would have.
void ZelGlContext_waitForSubmittedWork(void);
// Logs the caller and its stack and aborts when the calling thread is not inside a perform block. Through
// ZEL_GL_ASSERT_INSIDE_BLOCK, for functions whose header says they run inside a GL block.
void ZelGlContext_assertInsideBlock(const char *file, unsigned int line, const char *function);
// True when the shared context's display is on the X11 platform (DISPLAY named a server when the context
// was made), so that contexts of windows on that display can share with it.
bool ZelGlContext_isOnX11Platform(void);

bool ZelGlContext_isOpenGL32Core(ZelGlContextRef context);
// GL_MAX_SAMPLES of the context (1 when unknown).
int ZelGlContext_getMaximumSupportedMultisampling(ZelGlContextRef context);
// The renderer id the platform's context would report: the software renderer's for Mesa's software
// rasterisers, 0 for any other renderer. Constant for the process.
uint32_t ZelGlContext_getRendererId(ZelGlContextRef context);
// A pixel format describing the shared context's configuration; the caller releases it.
ZelGlPixelFormat *ZelGlContext_makePlatformPixelFormat(bool useDepthBuffer, bool useMultisampling, int displayMask);
void ZelGlPixelFormat_release(ZelGlPixelFormat *pixelFormat);

// Logs every pending GL error of the context with the caller's position.
void _ZGL(ZelGlContextRef context, const char *file, unsigned int line, const char *function);
}

// Debug and sanitizer builds check it (ZEL_CHECKED); release builds trust the caller.
#ifdef ZEL_CHECKED
#define ZEL_GL_ASSERT_INSIDE_BLOCK() ZelGlContext_assertInsideBlock(__FILE__, __LINE__, __func__)
#else
#define ZEL_GL_ASSERT_INSIDE_BLOCK() ((void)0)
#endif
