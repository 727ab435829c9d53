#pragma once
// Images from test pixels, and drawing a shader over a quad into a pooled texture, for the GL tests.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/platform/gl/ZelGlTestSupport.h"
#include "type/ZelImage.h"
#include "type/ZelShader.h"

namespace zeltest {

// A new image from a copy of the bytes (the image frees the copy).
inline ZelImage imageFromBytes(const void *bytes, size_t size, GLenum format, unsigned long w, unsigned long h,
                               ZelImageColorDepth depth = ZelImageColorDepth_8, unsigned long bytesPerRow = 0) {
  void *copy = malloc(size);
  memcpy(copy, bytes, size);
  ZelImage image =
      ZelImage_makeFromBufferWithStride(copy, format, w, h, bytesPerRow, depth, [](void *p) { free(p); });
  if (!image) free(copy);
  return image;
}

// A pooled 2D texture to draw into; give it back with ZelGlTexturePool_disuse.
inline GLuint targetTexture(int w, int h, GLenum internalFormat = GL_RGBA) {
  GLuint t = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    t = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat, w, h, GL_BGRA, nullptr);
  });
  return t;
}

inline void giveBack(GLuint texture, int w, int h, GLenum internalFormat = GL_RGBA) {
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat, w, h, texture);
}

// Draws the shader's triangle program over the quad (-1..1, texture coordinates 0..1) into the current
// framebuffer; false when activation fails. Runs inside a GL block.
inline bool drawQuad(ZelShader shader, ZelGlContextRef context) {
  ZelGlProgram program;
  if (!ZelShader_activate(shader, 0, context, &program)) return false;
  GLint position = glGetAttribLocation(program.programName, "position");
  GLint textureCoordinate = glGetAttribLocation(program.programName, "textureCoordinate");
  const float vertices[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
  GLuint vao = 0, buffer = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 20, nullptr);
  if (textureCoordinate != -1) {
    glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
    glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 2, GL_FLOAT, GL_FALSE, 20,
                          reinterpret_cast<void *>(12));
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vao);
  ZelShader_deactivate(shader, 0, context);
  return true;
}

// Draws the shader into a new w x h RGBA texture and returns its BGRA bytes (empty when activation fails).
inline std::vector<uint8_t> render(ZelShader shader, int w, int h) {
  std::vector<uint8_t> pixels;
  GLuint target = targetTexture(w, h);
  ZelGlContext_perform([&](ZelGlContextRef c) {
    bool drawn = false;
    renderInto(target, GL_TEXTURE_2D, w, h, [&] { drawn = drawQuad(shader, c); });
    if (drawn) pixels = readBgra(target, w, h);
  });
  giveBack(target, w, h);
  return pixels;
}

// A shader whose triangle program has the default vertex stage and this fragment stage.
inline ZelShader fragmentShader(const char *name, const char *fragmentSource) {
  ZelShader s = ZelShader_make(name);
  ZelShader_addSource(s, 0, nullptr, nullptr, fragmentSource);
  return s;
}

inline const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The matrices that the default vertex stage projects with, all identity.
inline void setIdentityProjection(ZelShader s) {
  ZelShader_setUniform_mat4(s, "modelviewMatrix", kIdentity);
  ZelShader_setUniform_mat4(s, "cameraMatrixInverse", kIdentity);
  ZelShader_setUniform_mat4(s, "projectionMatrix", kIdentity);
}

}  // namespace zeltest
