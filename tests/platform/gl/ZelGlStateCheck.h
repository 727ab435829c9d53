#pragma once
// The GL state a caller may have set, read back with glGet, to check that a call leaves it as it found it;
// and a caller's transfer state of unusual values (pixel store, pixel buffers, bindings) for calls to meet.
// Both run on a thread inside ZelGlContext_perform.

#include <map>
#include <string>
#include <vector>

#include "platform/gl/ZelGl.h"

namespace zeltest {

using GlState = std::map<std::string, std::vector<GLint>>;

inline GlState readGlState() {
  GlState state;
  auto get = [&](const char *name, GLenum query, int count = 1) {
    std::vector<GLint> v(static_cast<size_t>(count));
    glGetIntegerv(query, v.data());
    state[name] = v;
  };
#define ZEL_GET(query, ...) get(#query, query, ##__VA_ARGS__)
  ZEL_GET(GL_ACTIVE_TEXTURE);
  ZEL_GET(GL_CURRENT_PROGRAM);
  ZEL_GET(GL_VERTEX_ARRAY_BINDING);
  ZEL_GET(GL_ARRAY_BUFFER_BINDING);
  ZEL_GET(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  ZEL_GET(GL_PIXEL_PACK_BUFFER_BINDING);
  ZEL_GET(GL_PIXEL_UNPACK_BUFFER_BINDING);
  ZEL_GET(GL_DRAW_FRAMEBUFFER_BINDING);
  ZEL_GET(GL_READ_FRAMEBUFFER_BINDING);
  ZEL_GET(GL_RENDERBUFFER_BINDING);
  ZEL_GET(GL_VIEWPORT, 4);
  ZEL_GET(GL_SCISSOR_BOX, 4);
  ZEL_GET(GL_PACK_ALIGNMENT);
  ZEL_GET(GL_PACK_ROW_LENGTH);
  ZEL_GET(GL_PACK_SKIP_ROWS);
  ZEL_GET(GL_PACK_SKIP_PIXELS);
  ZEL_GET(GL_UNPACK_ALIGNMENT);
  ZEL_GET(GL_UNPACK_ROW_LENGTH);
  ZEL_GET(GL_UNPACK_SKIP_ROWS);
  ZEL_GET(GL_UNPACK_SKIP_PIXELS);
  ZEL_GET(GL_BLEND_SRC_RGB);
  ZEL_GET(GL_BLEND_DST_RGB);
  ZEL_GET(GL_BLEND_SRC_ALPHA);
  ZEL_GET(GL_BLEND_DST_ALPHA);
  ZEL_GET(GL_BLEND_EQUATION_RGB);
  ZEL_GET(GL_DEPTH_WRITEMASK);
#undef ZEL_GET
  for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_CULL_FACE})
    state["enabled " + std::to_string(cap)] = {glIsEnabled(cap)};
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int unit = 0; unit < 4; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    std::vector<GLint> bound(2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound[0]);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound[1]);
    state["unit " + std::to_string(unit) + " 2D, rectangle"] = bound;
  }
  glActiveTexture(static_cast<GLenum>(active));
  return state;
}

// Unusual transfer state a careless call would trip on or lose: odd pixel-store values, bound pixel
// buffers, unit 3 active with textures of its own. Put back to the defaults when it ends.
class PlantedGlState {
 public:
  PlantedGlState() {
    for (GLenum p : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) glPixelStorei(p, 8);
    for (GLenum p : {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH}) glPixelStorei(p, 7);
    for (GLenum p : {GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS})
      glPixelStorei(p, 1);
    glGenBuffers(2, buffers_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[0]);
    glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers_[1]);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    glGenTextures(2, textures_);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, textures_[0]);
    glBindTexture(GL_TEXTURE_RECTANGLE, textures_[1]);
  }
  ~PlantedGlState() {
    for (GLenum p : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) glPixelStorei(p, 4);
    for (GLenum p : {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_UNPACK_SKIP_ROWS,
                     GL_PACK_SKIP_PIXELS, GL_UNPACK_SKIP_PIXELS})
      glPixelStorei(p, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(2, buffers_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDeleteTextures(2, textures_);
    glActiveTexture(GL_TEXTURE0);
  }
  PlantedGlState(const PlantedGlState &) = delete;
  PlantedGlState &operator=(const PlantedGlState &) = delete;

 private:
  GLuint buffers_[2] = {}, textures_[2] = {};
};

}  // namespace zeltest
