#pragma once
// Surfaces of the shared context for the recorder tests: two-toned (the top half red, the bottom half
// blue) or of one colour.

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"

namespace zeltest {

// A pooled surface, drawn by `paint` with a framebuffer of it bound.
template <typename Paint>
ZelIoSurface paintedSurface(unsigned long width, unsigned long height, Paint paint) {
  ZelIoSurface surface = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    GLuint texture = 0;
    surface = ZelIoSurfacePool_use(context, width, height, &texture);
    if (!surface) return;
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
    paint();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glFlush();
  });
  return surface;
}

inline ZelIoSurface twoToneSurface(unsigned long width, unsigned long height) {
  return paintedSurface(width, height, [&] {
    glEnable(GL_SCISSOR_TEST);
    GLsizei half = (GLsizei)height / 2;
    glScissor(0, 0, (GLsizei)width, half);  // GL rows go upwards: the bottom half
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, half, (GLsizei)width, (GLsizei)height - half);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  });
}

// A surface of one colour.
inline ZelIoSurface solidSurface(unsigned long width, unsigned long height, float r, float g, float b) {
  return paintedSurface(width, height, [&] {
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  });
}

inline void giveBack(ZelIoSurface surface) {
  if (surface) ZelIoSurfacePool_disuse(surface, false);
}

}  // namespace zeltest
