// The interprocess form of images: sending an image as a shared surface, and the resolvers that put a
// received surface into the caller's textures or onto its framebuffer.

#include "type/ZelImageInterprocess.h"

#include <EGL/egl.h>
#include <json-c/json.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "library/ZelImageRenderer.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlProgram.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImage.h"
#include "type/ZelShader.h"
#include "type/ZelTypeModule.h"

namespace {

// What the JSON names; false when a key is missing.
struct Named {
  uint32_t id = 0;
  int64_t wide = 0, high = 0;
};

bool readNamed(json_object *js, Named &n, bool &hasSize) {
  hasSize = false;
  json_object *id, *wide, *high;
  if (!js || !json_object_is_type(js, json_type_object)) return false;
  bool hasWide = json_object_object_get_ex(js, "pixelsWide", &wide);
  bool hasHigh = json_object_object_get_ex(js, "pixelsHigh", &high);
  if (hasWide) n.wide = json_object_get_int64(wide);
  if (hasHigh) n.high = json_object_get_int64(high);
  hasSize = hasWide && hasHigh;
  if (!hasSize || !json_object_object_get_ex(js, "ioSurface", &id)) return false;
  n.id = static_cast<uint32_t>(json_object_get_int64(id));
  return true;
}

// Sizes a surface can have.
bool plausibleSize(const Named &n) { return n.wide > 0 && n.high > 0 && n.wide <= 65535 && n.high <= 65535; }

ZelSurfaceRef lookUp(uint32_t id) {
  ZelSurfaceRef surface = ZelSurface_lookup(id, nullptr);
  if (!surface) ZEL_LOG("Error: IOSurfaceLookup(%d) failed.", static_cast<int>(id));
  return surface;
}

// Gives the texture bound to GL_TEXTURE_RECTANGLE the surface's pixels; false (logged) on failure.
bool bindSurface(ZelSurfaceRef surface, unsigned long wide, unsigned long high) {
  ZelSurfaceError e =
      ZelSurface_texImage2D(surface, GL_TEXTURE_RECTANGLE, GL_RGBA, static_cast<GLsizei>(wide),
                            static_cast<GLsizei>(high), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0);
  if (e == ZelSurfaceError_none) return true;
  ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", ZelSurface_errorString(e));
  return false;
}

// Binds a texture to the rectangle target of the active unit for the scope.
struct RectangleBinding : zel::gl::TextureBinding {
  explicit RectangleBinding(GLuint texture) : TextureBinding(GL_TEXTURE_RECTANGLE, texture) {}
};

// ---- The blit program ---------------------------------------------------------------------------------

const float quadPositionsAndTextureCoordinates[24] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1,
                                                      1,  1,  1, 1, -1, 1, 0, 1, 1,  -1, 1, 0};
static_assert(sizeof quadPositionsAndTextureCoordinates == 96);

const char *const kVertex150 = R"GLSL(#version 150
in vec2 position;
in vec2 textureCoordinate;
out vec2 fragmentTextureCoordinate;
void main()
{
	fragmentTextureCoordinate = textureCoordinate;
	gl_Position = vec4(position, 0., 1.);
}
)GLSL";

const char *const kFragment150 = R"GLSL(#version 150
uniform sampler2DRect receiveTexture;
uniform vec4 receiveTextureOffsetAndSize;
in vec2 fragmentTextureCoordinate;
out vec4 FragColor;
void main()
{
	FragColor = texture(receiveTexture, receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw);
}
)GLSL";

const char *const kVertex120 = R"GLSL(#version 120
attribute vec2 position;
attribute vec2 textureCoordinate;
varying vec2 fragmentTextureCoordinate;
void main()
{
	fragmentTextureCoordinate = textureCoordinate;
	gl_Position = vec4(position, 0., 1.);
}
)GLSL";

const char *const kFragment120 = R"GLSL(#version 120
uniform sampler2DRect receiveTexture;
uniform vec4 receiveTextureOffsetAndSize;
varying vec2 fragmentTextureCoordinate;
void main()
{
	gl_FragColor = texture2DRect(receiveTexture, receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw);
}
)GLSL";

// Vertex arrays belong to one context and the caller's context need not share objects with any other, so
// each context gets its own program, buffer and vertex array, made on its first draw.
struct Blit {
  bool openGL32Core = false;
  GLuint program = 0, vertexArray = 0, buffer = 0;
  GLint receiveTextureOffsetAndSizeUniform = -1;
};

std::mutex blitMutex;
std::map<EGLContext, Blit> &blits() {
  static auto *m = new std::map<EGLContext, Blit>;
  return *m;
}

// The blit of the current context; program 0 when it could not be made (logged).
Blit blitForCurrentContext(ZelGlContextRef context) {
  std::lock_guard<std::mutex> lock(blitMutex);
  EGLContext current = eglGetCurrentContext();
  auto it = blits().find(current);
  // A context made after another one's end may get its handle again: start over when the names are gone.
  if (it != blits().end() && glIsProgram(it->second.program) && glIsVertexArray(it->second.vertexArray))
    return it->second;
  if (it != blits().end()) blits().erase(it);

  Blit b;
  b.openGL32Core = ZelGlContext_isOpenGL32Core(context);
  GLuint vertex = CompileShader(context, GL_VERTEX_SHADER, b.openGL32Core ? kVertex150 : kVertex120);
  GLuint fragment = CompileShader(context, GL_FRAGMENT_SHADER, b.openGL32Core ? kFragment150 : kFragment120);
  if (!vertex || !fragment) {  // logged by the compile
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return Blit{};
  }
  b.program = glCreateProgram();
  glAttachShader(b.program, vertex);
  glAttachShader(b.program, fragment);
  glLinkProgram(b.program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(b.program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = "";
    glGetProgramInfoLog(b.program, sizeof log, nullptr, log);
    ZEL_LOG("Error: Couldn't link the interprocess image program: %s", log);
    glDeleteProgram(b.program);
    return Blit{};
  }

  glGenVertexArrays(1, &b.vertexArray);
  glGenBuffers(1, &b.buffer);
  zel::gl::ProgramBinding programBinding;
  zel::gl::VertexArrayBinding vertexArrayBinding(b.vertexArray);
  zel::gl::BufferBinding bufferBinding(GL_ARRAY_BUFFER, b.buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quadPositionsAndTextureCoordinates, quadPositionsAndTextureCoordinates,
               GL_STATIC_DRAW);
  ZelGlPool_logVRAMAllocated(sizeof quadPositionsAndTextureCoordinates);
  GLint position = glGetAttribLocation(b.program, "position");
  GLint textureCoordinate = glGetAttribLocation(b.program, "textureCoordinate");
  GLint receiveTexture = glGetUniformLocation(b.program, "receiveTexture");
  b.receiveTextureOffsetAndSizeUniform = glGetUniformLocation(b.program, "receiveTextureOffsetAndSize");
  glUseProgram(b.program);
  glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 2, GL_FLOAT, GL_FALSE, 16,
                        reinterpret_cast<const void *>(8));
  glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
  glUniform1i(receiveTexture, 0);
  blits()[current] = b;
  return b;
}

// The state the draw changes, put back when it ends: the program, the vertex array, the array buffer,
// the active unit and unit 0's rectangle texture.
struct DrawState {
  zel::gl::ProgramBinding program;
  zel::gl::VertexArrayBinding vertexArray;
  zel::gl::BufferBinding buffer{GL_ARRAY_BUFFER};
  zel::gl::ActiveTexture unit{GL_TEXTURE0};
  zel::gl::TextureBinding texture{GL_TEXTURE_RECTANGLE};
};

}  // namespace

extern "C" GLuint CompileShader(ZelGlContextRef, GLenum shaderType, const char *source) {
  return ZelGlShader_compile(shaderType, source, nullptr);
}

extern "C" json_object *ZelImage_getInterprocessJson(ZelImage image) {
  if (!image) return nullptr;
  if (image->glTextureTarget != GL_TEXTURE_2D && image->glTextureTarget != GL_TEXTURE_RECTANGLE) return nullptr;
  unsigned long id = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    ZelShader shader = image->glTextureTarget == GL_TEXTURE_RECTANGLE
                           ? ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, false)
                           : ZelShader_makeUnlitAlphaPassthruImageShader(image, false);
    ZelShader_retain(shader);
    id = ZelImageRenderer_draw_internal(shader, image->pixelsWide, image->pixelsHigh, ZelImage_getColorDepth(image),
                                        true, true, 0, nullptr);
    glFlush();
    ZelShader_release(shader);
  });
  if (!id) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "ioSurface", json_object_new_int(static_cast<int32_t>(id)));
  json_object_object_add(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(image->pixelsWide)));
  json_object_object_add(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(image->pixelsHigh)));
  json_object_object_add(js, "scaleFactor", json_object_new_double(image->scaleFactor));
  return js;
}

extern "C" char *ZelImage_getInterprocessString(ZelImage image) {
  return zelGetString(image, ZelImage_getInterprocessJson);
}

GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(json_object *js,
                                                                       const ZelImageTextureProvider &provider,
                                                                       unsigned int *outPixelsWide,
                                                                       unsigned int *outPixelsHigh,
                                                                       ZelSurfaceRef *outIOSurface) {
  if (outIOSurface) *outIOSurface = nullptr;
  Named n;
  bool hasSize;
  bool complete = readNamed(js, n, hasSize);
  if (outPixelsWide) *outPixelsWide = static_cast<unsigned int>(n.wide);
  if (outPixelsHigh) *outPixelsHigh = static_cast<unsigned int>(n.high);
  if (!complete || !plausibleSize(n) || !provider) return 0;
  GLuint texture = provider(static_cast<unsigned int>(n.wide), static_cast<unsigned int>(n.high));
  if (!texture) return 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    RectangleBinding binding(texture);
    ZelSurfaceRef surface = lookUp(n.id);
    if (outIOSurface) *outIOSurface = surface;
    if (!surface) return;
    if (bindSurface(surface, static_cast<unsigned long>(n.wide), static_cast<unsigned long>(n.high))) glFlush();
    // Without an out parameter nobody would signal the surface; this reader is done with it.
    if (!outIOSurface) {
      ZelIoSurfacePool_signal(surface);
      ZelSurface_release(surface);
    }
  });
  return texture;
}

extern "C" bool ZelImage_resolveInterprocessJsonUsingClientTexture(json_object *js, GLuint textureName,
                                                                   unsigned long textureWidth,
                                                                   unsigned long textureHeight,
                                                                   ZelSurfaceRef *outIOSurface) {
  if (outIOSurface) *outIOSurface = nullptr;
  Named n;
  bool hasSize;
  if (!textureName || !readNamed(js, n, hasSize) || !plausibleSize(n) || !textureWidth || !textureHeight)
    return false;
  bool ok = false;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    ZelSurfaceRef surface = lookUp(n.id);
    if (outIOSurface) *outIOSurface = surface;
    if (!surface) return;
    auto wide = static_cast<unsigned long>(n.wide), high = static_cast<unsigned long>(n.high);
    if (wide == textureWidth && high == textureHeight) {
      RectangleBinding binding(textureName);
      ok = bindSurface(surface, wide, high);
    } else {
      ZelShader_resetContext(context);
      {
        RectangleBinding binding(textureName);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, static_cast<GLsizei>(textureWidth),
                     static_cast<GLsizei>(textureHeight), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      }
      GLuint framebuffer = 0;
      glGenFramebuffers(1, &framebuffer);
      {
        zel::gl::FramebufferBinding binding(GL_FRAMEBUFFER, framebuffer);
        zel::gl::Box viewport(GL_VIEWPORT, 0, 0, static_cast<GLsizei>(textureWidth),
                              static_cast<GLsizei>(textureHeight));
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, textureName, 0);
        // The new storage has no defined contents; the blit blends onto transparent black.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ok = ZelImage_resolveInterprocessJsonOntoFramebufferInternal(surface, context, wide, high, false);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
      }
      glDeleteFramebuffers(1, &framebuffer);
    }
    glFlush();
    if (!outIOSurface) {
      ZelIoSurfacePool_signal(surface);
      ZelSurface_release(surface);
    }
  });
  return ok;
}

extern "C" bool ZelImage_resolveInterprocessJsonOntoFramebuffer(json_object *js, ZelGlContextRef context, bool flip) {
  Named n;
  bool hasSize;
  if (!readNamed(js, n, hasSize) || !plausibleSize(n)) return false;
  ZelSurfaceRef surface = lookUp(n.id);
  if (!surface) return false;
  bool ok = ZelImage_resolveInterprocessJsonOntoFramebufferInternal(surface, context, static_cast<unsigned long>(n.wide),
                                                                    static_cast<unsigned long>(n.high), flip);
  ZelIoSurfacePool_signal(surface);
  ZelSurface_release(surface);
  return ok;
}

extern "C" bool ZelImage_resolveInterprocessJsonOntoFramebufferInternal(ZelSurfaceRef surface,
                                                                        ZelGlContextRef context,
                                                                        unsigned long pixelsWide,
                                                                        unsigned long pixelsHigh, bool flip) {
  if (!surface || eglGetCurrentContext() == EGL_NO_CONTEXT) return false;
  Blit blit = blitForCurrentContext(context);
  if (!blit.program) return false;

  DrawState state;
  // A texture of the current context (the caller's need not share the pool's).
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  if (ZelSurface_texImage2D(surface, GL_TEXTURE_RECTANGLE, GL_RGBA, static_cast<GLsizei>(pixelsWide),
                            static_cast<GLsizei>(pixelsHigh), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                            0) != ZelSurfaceError_none) {
    ZEL_LOG("Error: Couldn't allocate texture.");
    _ZGL(context, __FILE__, __LINE__, __func__);
    glDeleteTextures(1, &texture);
    return false;
  }
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glUseProgram(blit.program);
  glBindVertexArray(blit.vertexArray);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  float vw = static_cast<float>(viewport[2]), vh = static_cast<float>(viewport[3]);
  // Pixel for pixel, centred horizontally, from the bottom row (or the top row when flipped).
  glUniform4f(blit.receiveTextureOffsetAndSizeUniform, (static_cast<float>(pixelsWide) - vw) * 0.5f, flip ? vh : 0,
              vw, flip ? -vh : vh);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  glDeleteTextures(1, &texture);
  return true;
}
