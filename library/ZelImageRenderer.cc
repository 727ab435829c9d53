#include "library/ZelImageRenderer.h"

#include <mutex>
#include <optional>

#include "platform/app/ZelApp.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"

const char *ZelImageRenderer__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelImageRenderer\",\n"
    "  \"dependencies\" : [ \"ZelImage\", \"ZelImageColorDepth\", \"ZelShader\", \"ZelGlContext\", \"ZelGlPool\",\n"
    "                     \"OpenGL.framework\" ]\n"
    "}";

namespace {

// One framebuffer, vertex array and quad buffer for every draw of the process.
struct ZelImageRendererGlobal {
  GLuint framebuffer;
  GLuint vertexArray;
  GLuint quadBuffer;
};

// Four positions (x, y, z, w), then four texture coordinates (u, v, 0, 0): one 4-vertex triangle strip.
const GLfloat quadData[32] = {
    -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,  //
    0,  0,  0, 0, 1, 0,  0, 0, 0,  1, 0, 0, 1, 1, 0, 0,
};
constexpr unsigned long kQuadBytes = sizeof quadData;
static_assert(kQuadBytes == 128);

const GLfloat unityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Made on the first draw. The composition's fini deletes the objects; a draw after that makes them again
// rather than using deleted names.
std::mutex globalMutex;
bool globalReady = false;
bool finiRegistered = false;
ZelImageRendererGlobal global;

// Called inside a GL block (the GL lock comes before the renderer's mutex).
ZelImageRendererGlobal getGlobal(ZelGlContextRef context) {
  std::lock_guard<std::mutex> lock(globalMutex);
  if (!globalReady) {
    glGenVertexArrays(1, &global.vertexArray);
    global.quadBuffer = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, kQuadBytes);
    ZelGlPool_retain(global.quadBuffer);
    glNamedBufferSubData(global.quadBuffer, 0, kQuadBytes, quadData);
    glFlush();
    glGenFramebuffers(1, &global.framebuffer);
    globalReady = true;
    if (!finiRegistered) {
      finiRegistered = true;
      ZelAddCompositionFiniCallback(ZelImageRenderer_fini);
    }
  }
  return global;
}

// The quad is drawn once over a target just cleared to transparent black, so a blend that adds the whole
// fragment (source factors one, adding equations) gives the fragment itself, as no blend does.
bool blendGivesTheFragment() {
  using zel::gl::getInteger;
  if (!glIsEnabled(GL_BLEND)) return true;
  return getInteger(GL_BLEND_SRC_RGB) == GL_ONE && getInteger(GL_BLEND_SRC_ALPHA) == GL_ONE &&
         getInteger(GL_BLEND_EQUATION_RGB) == GL_FUNC_ADD && getInteger(GL_BLEND_EQUATION_ALPHA) == GL_FUNC_ADD;
}

// Such a blend is left off for the draw, which spares the rasteriser reading the target back; any other
// blend stays as it is.
class NeedlessBlendOff {
 public:
  explicit NeedlessBlendOff(bool needless) {
    if (needless && glIsEnabled(GL_BLEND)) blend_.emplace(GL_BLEND, false);
  }

 private:
  std::optional<zel::gl::Capability> blend_;
};

}  // namespace

extern "C" void *ZelImageRenderer_make(void) { return nullptr; }

extern "C" bool ZelImageRenderer_blendGivesTheFragment(void) { return blendGivesTheFragment(); }

namespace {

// A draw of `part` alone (the whole output when NULL).
struct Plain {
  const ZelImageRendererPart *part;
};

// `again`, when given, is a texture of the pool's that an earlier draw of this kind made: it is drawn into as
// that draw did, inside the rectangles only.
struct Again {
  GLuint texture;
  const zel::damage::Rect *rects;
  size_t count;
};

unsigned long draw(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh, ZelImageColorDepth colorDepth,
                   bool outputToIOSurface, bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                   unsigned int *outputInternalFormat, const Plain *plain, const Again *again = nullptr);

ZelImage render(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh, ZelImageColorDepth colorDepth,
                const Plain *plain) {
  if (!pixelsWide || !pixelsHigh) return nullptr;
  unsigned int internalFormat = 0;
  unsigned long texture =
      draw(shader, pixelsWide, pixelsHigh, colorDepth, false, false, 0, &internalFormat, plain);
  if (!texture) return nullptr;
  ZelImage image = ZelImage_make(static_cast<unsigned int>(texture), internalFormat, pixelsWide, pixelsHigh);
  if (image && ZelShader_getFirstImage(shader)) image->scaleFactor = ZelShader_getFirstImage(shader)->scaleFactor;
  return image;
}

}  // namespace

extern "C" ZelImage ZelImageRenderer_render(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                            ZelImageColorDepth colorDepth) {
  return render(shader, pixelsWide, pixelsHigh, colorDepth, nullptr);
}

extern "C" ZelImage ZelImageRenderer_renderPart(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                                ZelImageColorDepth colorDepth, const ZelImageRendererPart *part) {
  if (part && (!part->width || !part->height || part->x > pixelsWide || part->width > pixelsWide - part->x ||
               part->y > pixelsHigh || part->height > pixelsHigh - part->y))
    return nullptr;
  const Plain plain{part};
  return render(shader, pixelsWide, pixelsHigh, colorDepth, &plain);
}

extern "C" ZelImage ZelImageRenderer_draw(void *renderer, ZelShader shader, unsigned long pixelsWide,
                                          unsigned long pixelsHigh, ZelImageColorDepth colorDepth) {
  return ZelImageRenderer_render(shader, pixelsWide, pixelsHigh, colorDepth);
}

extern "C" unsigned long ZelImageRenderer_draw_internal(ZelShader shader, unsigned long pixelsWide,
                                                        unsigned long pixelsHigh, ZelImageColorDepth colorDepth,
                                                        bool outputToIOSurface, bool outputToGlTextureRectangle,
                                                        unsigned int outputToSpecificTexture,
                                                        unsigned int *outputInternalFormat) {
  return draw(shader, pixelsWide, pixelsHigh, colorDepth, outputToIOSurface, outputToGlTextureRectangle,
              outputToSpecificTexture, outputInternalFormat, nullptr);
}

bool ZelImageRenderer_redraw(ZelShader shader, unsigned int texture, unsigned long pixelsWide,
                             unsigned long pixelsHigh, ZelImageColorDepth colorDepth, bool plain,
                             const ZelImageRendererPart *part, const zel::damage::Rect *rects, size_t count) {
  if (!texture || !pixelsWide || !pixelsHigh || (count && !rects)) return false;
  if (part && (!part->width || !part->height || part->x > pixelsWide || part->width > pixelsWide - part->x ||
               part->y > pixelsHigh || part->height > pixelsHigh - part->y))
    return false;
  if (!count) return true;
  const Plain drawn{part};
  const Again again{texture, rects, count};
  return draw(shader, pixelsWide, pixelsHigh, colorDepth, false, false, 0, nullptr, plain ? &drawn : nullptr,
              &again) != 0;
}

namespace {

unsigned long draw(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh, ZelImageColorDepth colorDepth,
                   bool outputToIOSurface, bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                   unsigned int *outputInternalFormat, const Plain *plain, const Again *again) {
  unsigned long result = 0;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    const ZelImageRendererGlobal g = getGlobal(context);
    // A blend that reads what it draws onto needs the output cleared and its alpha masked, plain or not.
    const bool needlessBlend = blendGivesTheFragment();
    const bool drawsOver = plain && needlessBlend;

    GLenum baseFormat = ZelShader_isOpaque(shader) ? GL_BGR : GL_BGRA;
    GLenum target = outputToIOSurface || outputToGlTextureRectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(baseFormat, colorDepth);
    if (outputInternalFormat) *outputInternalFormat = internalFormat;
    // An opaque 8-bit image is stored with alpha, all one: the rasteriser writes such a target at a fraction
    // of the cost of an RGB one, and sampling and reading it back give what an RGB texture would.
    const bool alphaOne = internalFormat == GL_RGB && target == GL_TEXTURE_2D && !outputToIOSurface &&
                          !outputToSpecificTexture;
    const GLenum storedFormat = alphaOne ? GL_RGBA : internalFormat;

    ZelIoSurface surface = nullptr;
    GLuint texture = 0;
    bool fromPool = false;
    if (again)
      texture = again->texture;
    else if (outputToIOSurface)
      surface = ZelIoSurfacePool_use(context, pixelsWide, pixelsHigh, &texture);
    else if (outputToSpecificTexture)
      texture = outputToSpecificTexture;
    else {
      texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, target, storedFormat, pixelsWide,
                                     pixelsHigh, alphaOne ? GL_BGRA : baseFormat, nullptr);
      fromPool = true;
    }
    if (!texture) return;

    auto giveBack = [&] {
      if (surface)
        ZelIoSurfacePool_disuse(surface, false);
      else if (fromPool) {
        ZelGlTexture_retain(texture, nullptr, nullptr);
        ZelGlTexture_release(ZelGlTexturePool_WithStorage, target, storedFormat, pixelsWide, pixelsHigh, texture);
      }
    };

    zel::gl::FramebufferBinding framebuffer(GL_FRAMEBUFFER, g.framebuffer);
    zel::gl::ActiveTexture unit;  // the shader hands out units from 0
    const ZelImageRendererPart whole{0, 0, pixelsWide, pixelsHigh};
    const ZelImageRendererPart part = plain && plain->part ? *plain->part : whole;
    zel::gl::Box viewport(GL_VIEWPORT, static_cast<GLint>(part.x), static_cast<GLint>(part.y),
                          static_cast<GLsizei>(part.width), static_cast<GLsizei>(part.height));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
    // Drawn again: each rectangle cleared and drawn as the whole output was, the rest left as it is.
    std::optional<zel::gl::Capability> scissorTest;
    std::optional<zel::gl::Box> scissorBox;
    if (again) {
      scissorTest.emplace(GL_SCISSOR_TEST, true);
      scissorBox.emplace(GL_SCISSOR_BOX);
    }
    auto scissor = [&](size_t i) {
      const zel::damage::Rect &r = again->rects[i];
      glScissor(r.x, r.y, r.width, r.height);
    };
    const size_t passes = again ? again->count : 1;
    if (!drawsOver) {
      glClearColor(0, 0, 0, alphaOne ? 1 : 0);
      for (size_t i = 0; i < passes; ++i) {
        if (again) scissor(i);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      }
    } else if (!again) {
      // Only what the part leaves (drawn again, the output keeps its own): the rows below and above it,
      // then the columns beside it.
      const GLfloat clear[4] = {0, 0, 0, alphaOne ? 1.f : 0.f};
      auto clearBox = [&](unsigned long x, unsigned long y, unsigned long w, unsigned long h) {
        if (w && h)
          glClearTexSubImage(texture, 0, static_cast<GLint>(x), static_cast<GLint>(y), 0, static_cast<GLsizei>(w),
                             static_cast<GLsizei>(h), 1, GL_RGBA, GL_FLOAT, clear);
      };
      clearBox(0, 0, pixelsWide, part.y);
      clearBox(0, part.y + part.height, pixelsWide, pixelsHigh - part.y - part.height);
      clearBox(0, part.y, part.x, part.height);
      clearBox(part.x + part.width, part.y, pixelsWide - part.x - part.width, part.height);
    }

    int32_t positionAttribute = -1, textureCoordinateAttribute = -1;
    ZelGlProgram program;
    bool ready = ZelShader_getAttributeLocations(shader, 0, context, &positionAttribute, nullptr,
                                                 &textureCoordinateAttribute, nullptr);
    if (!ready) {
      if (ZelIsDebugEnabled()) ZEL_LOG("Error: Failed to get attribute locations.");
    } else if (!(ready = ZelShader_activate(shader, 0, context, &program))) {
      ZEL_LOG("Shader activation failed.");
    }
    if (!ready) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
      giveBack();
      return;
    }

    zel::gl::VertexArrayBinding vertexArray(g.vertexArray);
    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, unityMatrix);
    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, unityMatrix);
    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, unityMatrix);
    glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
    GLint aspectRatio = ZelGlProgram_getUniformLocation(program, "aspectRatio");
    if (aspectRatio != -1)
      glUniform1f(aspectRatio, static_cast<float>(pixelsWide) / static_cast<float>(pixelsHigh));
    GLint viewportSize = ZelGlProgram_getUniformLocation(program, "viewportSize");
    if (viewportSize != -1)
      glUniform2f(viewportSize, static_cast<float>(pixelsWide), static_cast<float>(pixelsHigh));

    zel::gl::BufferBinding quadBuffer(GL_ARRAY_BUFFER, g.quadBuffer);
    if (positionAttribute >= 0) {
      glEnableVertexAttribArray(static_cast<GLuint>(positionAttribute));
      glVertexAttribPointer(static_cast<GLuint>(positionAttribute), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    }
    if (textureCoordinateAttribute >= 0) {
      glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinateAttribute));
      glVertexAttribPointer(static_cast<GLuint>(textureCoordinateAttribute), 4, GL_FLOAT, GL_FALSE, 16,
                            reinterpret_cast<const void *>(64));
    }

    {
      NeedlessBlendOff blendOff(needlessBlend);
      // Alpha stays the one it was cleared to, whatever the shader gives (a plain one gives it itself).
      zel::gl::ColorMask mask(true, true, true, !alphaOne || drawsOver);
      for (size_t i = 0; i < passes; ++i) {
        if (again) scissor(i);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
    }

    if (textureCoordinateAttribute >= 0) glDisableVertexAttribArray(static_cast<GLuint>(textureCoordinateAttribute));
    if (positionAttribute >= 0) glDisableVertexAttribArray(static_cast<GLuint>(positionAttribute));
    ZelShader_deactivate(shader, 0, context);

    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);

    if (surface) {
      result = ZelIoSurfacePool_getId(surface);
      ZelIoSurfacePool_disuse(surface, true);
    } else
      result = texture;
    glFlush();
  });
  return result;
}

}  // namespace

extern "C" void ZelImageRenderer_fini(void) {
  ZelGlContext_perform([](ZelGlContextRef) {
    std::lock_guard<std::mutex> lock(globalMutex);
    if (!globalReady) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, kQuadBytes, global.quadBuffer);
    glDeleteVertexArrays(1, &global.vertexArray);
    glDeleteFramebuffers(1, &global.framebuffer);
    global = {};
    globalReady = false;
  });
}
