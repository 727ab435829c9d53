#include "platform/gl/context/ZelCgl.h"

namespace {

// The value an EGL attribute list asks for; `fallback` when it does not name the key.
EGLint requested(const EGLint *list, EGLint key, EGLint fallback) {
  for (int i = 0; list[i] != EGL_NONE; i += 2)
    if (list[i] == key) return list[i + 1];
  return fallback;
}

}  // namespace

extern "C" int32_t ZelCgl_describePixelFormat(const ZelGlPixelFormat *f, int32_t screen, uint32_t attribute,
                                              int32_t *value) {
  if (!f) return ZelCglBadPixelFormat;
  if (!value) return ZelCglBadAddress;
  if (screen != 0) return ZelCglBadValue;
  const EGLint *c = f->configAttributes;
  int32_t v = 0;
  switch (attribute) {
    case 5: v = 1; break;  // double buffer: every window surface swaps
    case 8:                // colour size, alpha included
      v = requested(c, EGL_RED_SIZE, 0) + requested(c, EGL_GREEN_SIZE, 0) + requested(c, EGL_BLUE_SIZE, 0) +
          requested(c, EGL_ALPHA_SIZE, 0);
      break;
    case 11: v = requested(c, EGL_ALPHA_SIZE, 0); break;
    case 12: v = requested(c, EGL_DEPTH_SIZE, 0); break;
    case 13: v = requested(c, EGL_STENCIL_SIZE, 0); break;
    case 55: v = requested(c, EGL_SAMPLE_BUFFERS, 0); break;
    case 56: v = requested(c, EGL_SAMPLES, 0); break;
    case 59: v = requested(c, EGL_SAMPLE_BUFFERS, 0) > 0; break;  // multisample
    case 73: v = requested(c, EGL_CONFIG_CAVEAT, EGL_NONE) != EGL_SLOW_CONFIG; break;  // accelerated
    case 80: v = 1; break;  // window
    case 84: v = f->displayMask; break;
    case 99:  // OpenGL profile: 3.2 core or legacy
      v = requested(f->contextAttributes, EGL_CONTEXT_OPENGL_PROFILE_MASK, 0) == EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
              ? 0x3200
              : 0x1000;
      break;
    default: v = 0; break;
  }
  *value = v;
  return ZelCglNoError;
}

extern "C" const char *ZelCgl_errorString(int32_t error) {
  switch (error) {
    case ZelCglNoError: return "no error";
    case ZelCglBadAttribute: return "invalid pixel format attribute";
    case ZelCglBadProperty: return "invalid renderer property";
    case ZelCglBadPixelFormat: return "invalid pixel format";
    case ZelCglBadRendererInfo: return "invalid renderer info";
    case ZelCglBadContext: return "invalid context";
    case ZelCglBadDrawable: return "invalid drawable";
    case ZelCglBadDisplay: return "invalid graphics device";
    case ZelCglBadState: return "invalid context state";
    case ZelCglBadValue: return "invalid numerical value";
    case ZelCglBadMatch: return "invalid share context";
    case ZelCglBadEnumeration: return "invalid enumerant";
    case ZelCglBadOffScreen: return "invalid offscreen drawable";
    case ZelCglBadFullScreen: return "invalid fullscreen drawable";
    case ZelCglBadWindow: return "invalid window";
    case ZelCglBadAddress: return "invalid pointer";
    case ZelCglBadCodeModule: return "invalid code module";
    case ZelCglBadAlloc: return "invalid memory allocation";
    case ZelCglBadConnection: return "invalid connection to the window server";
    default: return "unknown error";
  }
}
