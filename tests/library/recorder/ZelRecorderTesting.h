#pragma once
// Surfaces of the shared context for the recorder tests: the top half red, the bottom half blue.

#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"

namespace zeltest {

inline ZelIoSurface twoToneSurface(unsigned long width, unsigned long height) {
  ZelIoSurface surface = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    GLuint texture = 0;
    surface = ZelIoSurfacePool_use(context, width, height, &texture);
    if (!surface) return;
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
    glEnable(GL_SCISSOR_TEST);
    GLsizei half = (GLsizei)height / 2;
    glScissor(0, 0, (GLsizei)width, half);  // GL rows go upwards: the bottom half
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, half, (GLsizei)width, (GLsizei)height - half);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glFlush();
  });
  return surface;
}

inline void giveBack(ZelIoSurface surface) {
  if (surface) ZelIoSurfacePool_disuse(surface, false);
}

}  // namespace zeltest
