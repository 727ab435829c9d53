#pragma once
// Scoped guards for GL state, the way code follows the GL state rule (platform/gl/context/ZelGlContext.h).
// Each reads one binding or value when made, sets the given one if any, and puts the read one back when
// its scope ends, on every path out. Made and ended on a thread with the context current. A binding the
// scope deletes must not be the one a guard will put back.

#include "platform/gl/ZelGl.h"

namespace zel::gl {

inline GLint getInteger(GLenum query) {
  GLint value = 0;
  glGetIntegerv(query, &value);
  return value;
}

// The query that reads the texture bound to `target` on the active unit.
inline GLenum textureBindingQuery(GLenum target) {
  switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_2D_ARRAY: return GL_TEXTURE_BINDING_2D_ARRAY;
    default: return GL_TEXTURE_BINDING_2D;
  }
}

inline GLenum bufferBindingQuery(GLenum target) {
  switch (target) {
    case GL_ELEMENT_ARRAY_BUFFER: return GL_ELEMENT_ARRAY_BUFFER_BINDING;
    case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
    case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
    default: return GL_ARRAY_BUFFER_BINDING;
  }
}

class Scope {
 public:
  Scope() = default;
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};

// The texture bound to a target on the active unit.
class TextureBinding : Scope {
 public:
  explicit TextureBinding(GLenum target) : target_(target), previous_(getInteger(textureBindingQuery(target))) {}
  TextureBinding(GLenum target, GLuint texture) : TextureBinding(target) { glBindTexture(target, texture); }
  ~TextureBinding() { glBindTexture(target_, static_cast<GLuint>(previous_)); }

 private:
  GLenum target_;
  GLint previous_;
};

// The buffer bound to a target. The element array binding belongs to the bound vertex array.
class BufferBinding : Scope {
 public:
  explicit BufferBinding(GLenum target) : target_(target), previous_(getInteger(bufferBindingQuery(target))) {}
  BufferBinding(GLenum target, GLuint buffer) : BufferBinding(target) { glBindBuffer(target, buffer); }
  ~BufferBinding() { glBindBuffer(target_, static_cast<GLuint>(previous_)); }

 private:
  GLenum target_;
  GLint previous_;
};

// The draw framebuffer, the read one, or both (GL_FRAMEBUFFER).
class FramebufferBinding : Scope {
 public:
  explicit FramebufferBinding(GLenum target)
      : target_(target),
        draw_(target == GL_READ_FRAMEBUFFER ? 0 : getInteger(GL_DRAW_FRAMEBUFFER_BINDING)),
        read_(target == GL_DRAW_FRAMEBUFFER ? 0 : getInteger(GL_READ_FRAMEBUFFER_BINDING)) {}
  FramebufferBinding(GLenum target, GLuint framebuffer) : FramebufferBinding(target) {
    glBindFramebuffer(target, framebuffer);
  }
  ~FramebufferBinding() {
    if (target_ != GL_READ_FRAMEBUFFER) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    if (target_ != GL_DRAW_FRAMEBUFFER) glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
  }

 private:
  GLenum target_;
  GLint draw_, read_;
};

// A name that one query reads and one call sets.
template <GLenum Query, void (*Set)(GLuint)>
class NameBinding : Scope {
 public:
  NameBinding() : previous_(getInteger(Query)) {}
  explicit NameBinding(GLuint name) : NameBinding() { Set(name); }
  ~NameBinding() { Set(static_cast<GLuint>(previous_)); }

 private:
  GLint previous_;
};

inline void setActiveTexture(GLuint unit) { glActiveTexture(unit); }
inline void setRenderbuffer(GLuint renderbuffer) { glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer); }
inline void setProgram(GLuint program) { glUseProgram(program); }
inline void setVertexArray(GLuint vertexArray) { glBindVertexArray(vertexArray); }

// The active texture unit.
using ActiveTexture = NameBinding<GL_ACTIVE_TEXTURE, setActiveTexture>;
// The bound renderbuffer.
using RenderbufferBinding = NameBinding<GL_RENDERBUFFER_BINDING, setRenderbuffer>;
// The current program.
using ProgramBinding = NameBinding<GL_CURRENT_PROGRAM, setProgram>;
// The bound vertex array.
using VertexArrayBinding = NameBinding<GL_VERTEX_ARRAY_BINDING, setVertexArray>;

// One integer pixel-store parameter (GL_PACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, ...).
class PixelStore : Scope {
 public:
  explicit PixelStore(GLenum parameter) : parameter_(parameter), previous_(getInteger(parameter)) {}
  PixelStore(GLenum parameter, GLint value) : PixelStore(parameter) { glPixelStorei(parameter, value); }
  ~PixelStore() { glPixelStorei(parameter_, previous_); }

 private:
  GLenum parameter_;
  GLint previous_;
};

// One transfer between memory and a texture, a read (GL_PIXEL_PACK_BUFFER) or a write
// (GL_PIXEL_UNPACK_BUFFER): rows of the given alignment and row length (0: as wide as the image), none
// skipped, through the given pixel buffer (0: client memory), whatever pixel store the caller left.
class PixelTransfer : Scope {
 public:
  PixelTransfer(GLenum target, GLint alignment, GLint rowLength = 0, GLuint buffer = 0)
      : buffer_(target, buffer),
        alignment_(packs(target) ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, alignment),
        rowLength_(packs(target) ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, rowLength),
        skipRows_(packs(target) ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, 0),
        skipPixels_(packs(target) ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, 0) {}

 private:
  static bool packs(GLenum target) { return target == GL_PIXEL_PACK_BUFFER; }
  BufferBinding buffer_;
  PixelStore alignment_, rowLength_, skipRows_, skipPixels_;
};

// Whether a capability (GL_BLEND, GL_SCISSOR_TEST, ...) is enabled.
class Capability : Scope {
 public:
  explicit Capability(GLenum capability) : capability_(capability), wasEnabled_(glIsEnabled(capability)) {}
  Capability(GLenum capability, bool enabled) : Capability(capability) {
    if (enabled)
      glEnable(capability);
    else
      glDisable(capability);
  }
  ~Capability() {
    if (wasEnabled_)
      glEnable(capability_);
    else
      glDisable(capability_);
  }

 private:
  GLenum capability_;
  GLboolean wasEnabled_;
};

// The viewport, or the scissor box (GL_SCISSOR_BOX).
class Box : Scope {
 public:
  explicit Box(GLenum query = GL_VIEWPORT) : query_(query) { glGetIntegerv(query, previous_); }
  Box(GLenum query, GLint x, GLint y, GLsizei w, GLsizei h) : Box(query) { set(query, x, y, w, h); }
  ~Box() { set(query_, previous_[0], previous_[1], previous_[2], previous_[3]); }

 private:
  static void set(GLenum query, GLint x, GLint y, GLsizei w, GLsizei h) {
    if (query == GL_SCISSOR_BOX)
      glScissor(x, y, w, h);
    else
      glViewport(x, y, w, h);
  }
  GLenum query_;
  GLint previous_[4] = {};
};

// Which colour channels draws and clears write.
class ColorMask : Scope {
 public:
  ColorMask(bool red, bool green, bool blue, bool alpha) {
    glGetBooleanv(GL_COLOR_WRITEMASK, previous_);
    glColorMask(red, green, blue, alpha);
  }
  ~ColorMask() { glColorMask(previous_[0], previous_[1], previous_[2], previous_[3]); }

 private:
  GLboolean previous_[4] = {};
};

}  // namespace zel::gl
