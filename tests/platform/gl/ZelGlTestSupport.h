#pragma once
// Drawing and reading back on the shared context, for the GL tests.

#include <stdint.h>

#include <vector>

#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlProgram.h"

namespace zeltest {

// A program drawing the uniform `color` (premultiplied) over the attribute `position` (clip space).
inline ZelGlProgram colourProgram(ZelGlContextRef context) {
  GLuint vs = ZelGlShader_use(context, GL_VERTEX_SHADER,
                              "#version 120\nattribute vec2 position;\n"
                              "void main() { gl_Position = vec4(position, 0., 1.); }\n",
                              nullptr);
  GLuint fs = ZelGlShader_use(context, GL_FRAGMENT_SHADER,
                              "#version 120\nuniform vec4 color;\nvoid main() { gl_FragColor = color; }\n", nullptr);
  return ZelGlProgram_use(context, "test colour", vs, 0, fs, 0, 1, nullptr);
}

// Draws `count` vertices of (x, y) pairs with `mode` through `program` (already current, uniforms set).
inline void drawVertices(ZelGlProgram program, GLenum mode, const std::vector<float> &xy) {
  GLuint vao = 0, buffer = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(xy.size() * sizeof(float)), xy.data(), GL_STREAM_DRAW);
  GLint position = glGetAttribLocation(program.programName, "position");
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(mode, 0, static_cast<GLsizei>(xy.size() / 2));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vao);
}

inline const std::vector<float> kFullQuad = {-1, -1, 1, -1, -1, 1, 1, 1};

// Runs `draw` with the texture as the colour target of a cleared framebuffer of its size.
template <class Draw>
void renderInto(GLuint texture, GLenum target, int width, int height, Draw draw) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  draw();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

inline void fillWithColour(ZelGlContextRef context, GLuint texture, GLenum target, int width, int height, float r,
                           float g, float b, float a) {
  ZelGlProgram program = colourProgram(context);
  renderInto(texture, target, width, height, [&] {
    glUseProgram(program.programName);
    glUniform4f(ZelGlProgram_getUniformLocation(program, "color"), r, g, b, a);
    drawVertices(program, GL_TRIANGLE_STRIP, kFullQuad);
    glUseProgram(0);
  });
}

// The texture's level 0 as BGRA bytes, bottom row first.
inline std::vector<uint8_t> readBgra(GLuint texture, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  glGetTextureImage(texture, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size()), pixels.data());
  return pixels;
}

inline GLenum drainErrors() {
  GLenum first = glGetError();
  while (glGetError() != GL_NO_ERROR) {
  }
  return first;
}

}  // namespace zeltest
