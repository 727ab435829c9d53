// Compiling a shader's programs, activating them with every uniform of the table and the built-in ones,
// and deactivating them.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelShaderInternal.h"

using namespace zel::shader;

ZelDispatchSemaphore *ZelShaderContext_semaphore = nullptr;
// Never freed: GL blocks may still reach it while the process exits.
std::unordered_map<ZelGlContextRef, GLuint> &ZelShaderContextMap = *new std::unordered_map<ZelGlContextRef, GLuint>;
GLuint ZelShader_perlinTexture = 0;
GLuint ZelShader_gradTexture = 0;

namespace {

std::once_flag gContextSemaphoreOnce;

ZelDispatchSemaphore &contextSemaphore() {
  std::call_once(gContextSemaphoreOnce, [] {
    ZelShaderContext_semaphore = new ZelDispatchSemaphore(ZelDispatchSemaphore_create(1));
  });
  return *ZelShaderContext_semaphore;
}

__attribute__((constructor)) void makeContextSemaphoreAtLoad() { ZelShaderContext_init(); }

bool isEmpty(const char *text) { return !text || !*text; }

GLint locationOf(const ZelGlProgram &program, const std::string &name) {
  return ZelGlProgram_getUniformLocation(program, name.c_str());
}

void warnUndeclared(ZelShader shader, const char *name) {
  if (ZelIsDebugEnabled())
    ZEL_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
            shader->name, name);
}

GLuint compileStage(ZelShader shader, const char *source, ZelShaderFile::Stage stage, GLenum type,
                    ZelGlContextRef context, ZelShaderIssues *issues) {
  std::string text = source;
  ZelShader_replaceImageMacros(shader, text, stage, issues);
  return ZelGlShader_use(context, type, text.c_str(), issues);
}

// Ken Perlin's reference permutation (Improved Noise, 2002).
const unsigned char kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The 16 gradient directions of 3D noise.
const signed char kGradients3[16][3] = {{0, 1, 1},  {0, 1, -1},  {0, -1, 1},  {0, -1, -1}, {1, 0, 1},  {1, 0, -1},
                                        {-1, 0, 1}, {-1, 0, -1}, {1, 1, 0},   {1, -1, 0},  {-1, 1, 0}, {-1, -1, 0},
                                        {1, 0, -1}, {-1, 0, -1}, {0, -1, 1},  {0, 1, 1}};

// The 32 edge directions of a four-dimensional cube: the zero component at position 0, 1, 2, 3 in turn, the
// other three taking every sign pattern from (+,+,+) to (-,-,-).
void gradient4(unsigned index, int g[4]) {
  unsigned zero = index / 8, signs = index % 8;
  for (unsigned c = 0, other = 0; c < 4; ++c) {
    if (c == zero) {
      g[c] = 0;
      continue;
    }
    g[c] = (signs >> (2 - other)) & 1 ? -1 : 1;
    ++other;
  }
}

// One of the noise textures, made on the active unit, bound to GL_TEXTURE_2D.
GLuint makeNoiseTexture(ZelGlContextRef context, bool perlin) {
  GLuint texture = ZelGlTexturePool_use(context, ZelGlTexturePool_NameOnly, GL_TEXTURE_2D, GL_RGBA, 256, 256,
                                        GL_BGRA, nullptr);
  if (!texture) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  std::vector<unsigned char> texels(256 * 256 * 4);
  for (unsigned i = 0; i < 256; ++i)
    for (unsigned j = 0; j < 256; ++j) {
      unsigned v = kPermutation[(kPermutation[i] + j) % 256];
      unsigned char *t = &texels[(i * 256 + j) * 4];  // blue, green, red, alpha
      if (perlin) {
        const signed char *g = kGradients3[v % 16];
        t[2] = static_cast<unsigned char>(64 * g[0] + 64);
        t[1] = static_cast<unsigned char>(64 * g[1] + 64);
        t[0] = static_cast<unsigned char>(64 * g[2] + 64);
        t[3] = static_cast<unsigned char>(v);
      } else {
        int g[4];
        gradient4(v % 32, g);
        t[2] = static_cast<unsigned char>(64 * g[0] + 64);
        t[1] = static_cast<unsigned char>(64 * g[1] + 64);
        t[0] = static_cast<unsigned char>(64 * g[2] + 64);
        t[3] = static_cast<unsigned char>(64 * g[3] + 64);
      }
    }
  {
    // The texels come from client memory in tight rows, whatever unpack state the caller left.
    zel::gl::PixelTransfer rows(GL_PIXEL_UNPACK_BUFFER, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

std::once_flag gPerlinOnce, gGradOnce;

// Binds a noise texture to the next unit when the program declares it.
void bindNoise(const ZelGlProgram &program, ZelGlContextRef context, const char *uniform, std::once_flag &once,
               GLuint &texture, bool perlin, int &unit) {
  GLint location = locationOf(program, uniform);
  if (location == -1) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  std::call_once(once, [&] { texture = makeNoiseTexture(context, perlin); });
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(location, unit);
  ++unit;
}

// Copies the colour of the current draw framebuffer (0, 0, w, h) into the texture bound on the active unit,
// resolving a multisampled framebuffer through a blit.
void copyColour(GLuint texture, GLint w, GLint h) {
  const GLint sampleBuffers = zel::gl::getInteger(GL_SAMPLE_BUFFERS);
  const auto drawFramebuffer = static_cast<GLuint>(zel::gl::getInteger(GL_DRAW_FRAMEBUFFER_BINDING));
  zel::gl::FramebufferBinding read(GL_READ_FRAMEBUFFER, drawFramebuffer);
  if (sampleBuffers && drawFramebuffer) {
    GLuint resolve = 0;
    glGenFramebuffers(1, &resolve);
    {
      zel::gl::FramebufferBinding draw(GL_DRAW_FRAMEBUFFER, resolve);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      glReadBuffer(GL_COLOR_ATTACHMENT0);
      glDrawBuffer(GL_COLOR_ATTACHMENT0);
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    glDeleteFramebuffers(1, &resolve);
  } else {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, w, h, 0);
  }
}

// Copies the depth of the current draw framebuffer into the texture bound on the active unit. A multisampled
// depth buffer is resolved first into a single-sampled one of its own format (a depth blit needs matching
// formats), which is then copied and converted.
void copyDepth(GLint w, GLint h) {
  const GLint sampleBuffers = zel::gl::getInteger(GL_SAMPLE_BUFFERS);
  const GLint drawFramebuffer = zel::gl::getInteger(GL_DRAW_FRAMEBUFFER_BINDING);
  GLint objectType = GL_NONE, objectName = 0;
  if (drawFramebuffer) {
    glGetNamedFramebufferAttachmentParameteriv(static_cast<GLuint>(drawFramebuffer), GL_DEPTH_ATTACHMENT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &objectType);
    // A framebuffer without depth has nothing to copy; the copy then reads as the far plane.
    if (objectType == GL_NONE) {
      const GLfloat far = 1;
      GLint texture = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
      glClearTexImage(static_cast<GLuint>(texture), 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
      return;
    }
    glGetNamedFramebufferAttachmentParameteriv(static_cast<GLuint>(drawFramebuffer), GL_DEPTH_ATTACHMENT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &objectName);
  }
  if (sampleBuffers && drawFramebuffer) {
    GLint format = GL_DEPTH_COMPONENT24;
    if (objectType == GL_RENDERBUFFER)
      glGetNamedRenderbufferParameteriv(static_cast<GLuint>(objectName), GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    else
      glGetTextureLevelParameteriv(static_cast<GLuint>(objectName), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    GLuint resolve = 0, depth = 0;
    glCreateRenderbuffers(1, &depth);
    glNamedRenderbufferStorage(depth, static_cast<GLenum>(format), w, h);
    glCreateFramebuffers(1, &resolve);
    glNamedFramebufferRenderbuffer(resolve, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBlitNamedFramebuffer(static_cast<GLuint>(drawFramebuffer), resolve, 0, 0, w, h, 0, 0, w, h,
                           GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    {
      zel::gl::FramebufferBinding read(GL_READ_FRAMEBUFFER, resolve);
      glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, w, h, 0);
    }
    glDeleteFramebuffers(1, &resolve);
    glDeleteRenderbuffers(1, &depth);
  } else {
    zel::gl::FramebufferBinding read(GL_READ_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, w, h, 0);
  }
}

// Uploads one list entry whose array the program declares at `location`.
void uploadList(const ZelShaderUniform &u, GLint location, unsigned long &count) {
  const char *type = u.type;
  if (strcmp(type, "ZelList_ZelBoolean") == 0 || strcmp(type, "ZelList_ZelInteger") == 0) {
    bool isBoolean = strcmp(type, "ZelList_ZelBoolean") == 0;
    std::vector<GLint> values;
    if (isBoolean) {
      auto l = static_cast<ZelList_ZelBoolean>(u.value.list);
      count = ZelListGetCount_ZelBoolean(l);
      const ZelBoolean *d = ZelListGetData_ZelBoolean(l);
      for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<GLint>(d[i]));
    } else {
      auto l = static_cast<ZelList_ZelInteger>(u.value.list);
      count = ZelListGetCount_ZelInteger(l);
      const ZelInteger *d = ZelListGetData_ZelInteger(l);
      for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<GLint>(d[i]));
    }
    glUniform1iv(location, static_cast<GLsizei>(count), values.data());
  } else if (strcmp(type, "ZelList_ZelReal") == 0) {
    auto l = static_cast<ZelList_ZelReal>(u.value.list);
    count = ZelListGetCount_ZelReal(l);
    const ZelReal *d = ZelListGetData_ZelReal(l);
    std::vector<GLfloat> values(d, d + count);
    glUniform1fv(location, static_cast<GLsizei>(count), values.data());
  } else if (strcmp(type, "ZelList_ZelPoint2d") == 0) {
    auto l = static_cast<ZelList_ZelPoint2d>(u.value.list);
    count = ZelListGetCount_ZelPoint2d(l);
    const ZelPoint2d *d = ZelListGetData_ZelPoint2d(l);
    std::vector<GLfloat> values;
    for (unsigned long i = 0; i < count; ++i) values.insert(values.end(), {d[i].x, d[i].y});
    glUniform2fv(location, static_cast<GLsizei>(count), values.data());
  } else if (strcmp(type, "ZelList_ZelPoint3d") == 0) {
    auto l = static_cast<ZelList_ZelPoint3d>(u.value.list);
    count = ZelListGetCount_ZelPoint3d(l);
    const ZelPoint3d *d = ZelListGetData_ZelPoint3d(l);
    std::vector<GLfloat> values;
    for (unsigned long i = 0; i < count; ++i) values.insert(values.end(), {d[i].x, d[i].y, d[i].z});
    glUniform3fv(location, static_cast<GLsizei>(count), values.data());
  } else if (strcmp(type, "ZelList_ZelPoint4d") == 0) {
    auto l = static_cast<ZelList_ZelPoint4d>(u.value.list);
    count = ZelListGetCount_ZelPoint4d(l);
    const ZelPoint4d *d = ZelListGetData_ZelPoint4d(l);
    std::vector<GLfloat> values;
    for (unsigned long i = 0; i < count; ++i) values.insert(values.end(), {d[i].x, d[i].y, d[i].z, d[i].w});
    glUniform4fv(location, static_cast<GLsizei>(count), values.data());
  } else if (strcmp(type, "ZelList_ZelColor") == 0) {
    auto l = static_cast<ZelList_ZelColor>(u.value.list);
    count = ZelListGetCount_ZelColor(l);
    const ZelColor *d = ZelListGetData_ZelColor(l);
    std::vector<GLfloat> values;
    for (unsigned long i = 0; i < count; ++i) values.insert(values.end(), {d[i].r, d[i].g, d[i].b, d[i].a});
    glUniform4fv(location, static_cast<GLsizei>(count), values.data());
  } else {
    count = 0;
    ZEL_LOG("Error: Unknown type %s for '%s'", type, u.name);
  }
}

// Sets one entry of the table; an image entry the program declares takes the next texture unit.
void uploadUniform(ZelShader shader, const ZelGlProgram &program, const ZelShaderUniform &u, int &unit,
                   bool &colorBufferGiven) {
  std::string name = u.name;
  if (strncmp(u.type, "ZelList_", 8) == 0) {
    GLint location = locationOf(program, name + "[0]");
    if (location == -1) {
      warnUndeclared(shader, u.name);
      return;
    }
    unsigned long count = 0;
    uploadList(u, location, count);
    GLint length = locationOf(program, "_" + name + "_length");
    if (length != -1) glUniform1i(length, static_cast<GLint>(count));
    return;
  }

  bool isImage = typeIs(u, "ZelImage");
  if (isImage && u.value.image) {
    ZelImage image = u.value.image;
    GLint rect = locationOf(program, "_" + name + "_imgRect");
    if (rect != -1) {
      if (image->glTextureTarget == GL_TEXTURE_2D)
        glUniform4f(rect, 0, 0, 1, 1);
      else
        glUniform4f(rect, 0, 0, static_cast<GLfloat>(image->pixelsWide), static_cast<GLfloat>(image->pixelsHigh));
    }
    GLint size = locationOf(program, "_" + name + "_imgSize");
    if (size != -1)
      glUniform2f(size, static_cast<GLfloat>(image->pixelsWide), static_cast<GLfloat>(image->pixelsHigh));
    GLint flip = locationOf(program, "_" + name + "_flip");
    if (flip != -1) glUniform1i(flip, 0);
  }

  GLint location = locationOf(program, name);
  if (location == -1) {
    warnUndeclared(shader, u.name);
    return;
  }
  if (isImage) {
    glActiveTexture(GL_TEXTURE0 + unit);
    if (u.value.image) {
      glBindTexture(static_cast<GLenum>(u.value.image->glTextureTarget), u.value.image->glTextureName);
    } else {
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    glUniform1i(location, unit);
    if (name == "colorBuffer") colorBufferGiven = true;
    ++unit;
  } else if (typeIs(u, "ZelBoolean")) {
    glUniform1i(location, static_cast<GLint>(u.value.boolean));
  } else if (typeIs(u, "ZelInteger")) {
    glUniform1i(location, static_cast<GLint>(u.value.integer));
  } else if (typeIs(u, "ZelReal")) {
    glUniform1f(location, static_cast<GLfloat>(u.value.real));
  } else if (typeIs(u, "ZelPoint2d")) {
    glUniform2f(location, u.value.point2d.x, u.value.point2d.y);
  } else if (typeIs(u, "ZelPoint3d")) {
    glUniform3f(location, u.value.point3d.x, u.value.point3d.y, u.value.point3d.z);
  } else if (typeIs(u, "ZelPoint4d")) {
    glUniform4f(location, u.value.point4d.x, u.value.point4d.y, u.value.point4d.z, u.value.point4d.w);
  } else if (typeIs(u, "ZelColor")) {
    glUniform4f(location, u.value.color.r, u.value.color.g, u.value.color.b, u.value.color.a);
  } else if (typeIs(u, "mat2")) {
    glUniformMatrix2fv(location, 1, GL_FALSE, u.value.matrix);
  } else if (typeIs(u, "mat3")) {
    glUniformMatrix3fv(location, 1, GL_FALSE, u.value.matrix);
  } else if (typeIs(u, "mat4")) {
    glUniformMatrix4fv(location, 1, GL_FALSE, u.value.matrix);
  } else {
    ZEL_LOG("Error: Unknown type %s for '%s'", u.type, u.name);
  }
}

// Copies the framebuffer into a pooled texture on the next unit, held by the shader until deactivation.
ZelImage framebufferCopy(ZelGlContextRef context, const ZelGlProgram &program, const char *uniform, bool depth,
                         GLint w, GLint h, int &unit) {
  glActiveTexture(GL_TEXTURE0 + unit);
  GLenum internalFormat = depth ? GL_DEPTH_COMPONENT16 : GL_RGBA;
  GLuint texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat,
                                        static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                        depth ? GL_DEPTH_COMPONENT : GL_BGRA, nullptr);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (texture) {
    if (depth)
      copyDepth(w, h);
    else
      copyColour(texture, w, h);
  }
  ZelImage image = ZelImage_make(texture, internalFormat, static_cast<unsigned long>(w), static_cast<unsigned long>(h));
  ZelRetain(image);
  glUniform1i(locationOf(program, uniform), unit);
  ++unit;
  return image;
}

}  // namespace

bool zel::shader::dateUniform(ZelTime time, float out[4]) {
  ZelInteger year, month, day, hour, minute;
  ZelReal second;
  if (!ZelTime_getComponents(time, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second))
    return false;
  out[0] = static_cast<float>(year);
  out[1] = static_cast<float>(month);
  out[2] = static_cast<float>(day);
  out[3] = static_cast<float>((static_cast<double>(hour) * 60 + static_cast<double>(minute)) * 60 + second);
  return true;
}

extern "C" void ZelShaderContext_init(void) { contextSemaphore(); }

extern "C" bool ZelShader_ensureUploaded(ZelShader shader, unsigned int elementAssemblyMethod,
                                         ZelGlContextRef context, ZelShaderIssues *issues) {
  ZEL_GL_ASSERT_INSIDE_BLOCK();
  if (!shader) return false;
  ZelShaderProgram &p = programFor(shader, elementAssemblyMethod);
  if (p.program.programName) {
    bool targetChanged = false;
    for (uint32_t i = 0; i < shader->uniformCount && !targetChanged; ++i) {
      const ZelShaderUniform &u = shader->uniforms[i];
      targetChanged = typeIs(u, "ZelImage") && u.value.image && u.compiledTextureTarget &&
                      u.value.image->glTextureTarget != u.compiledTextureTarget;
    }
    if (!targetChanged) return true;
  }
  if (!p.vertexSource || p.compileAttempted) return false;
  p.compileAttempted = true;

  p.vertexShaderName = compileStage(shader, p.vertexSource, ZelShaderFile::Vertex, GL_VERTEX_SHADER, context, issues);
  if (!p.vertexShaderName) return false;
  if (!isEmpty(p.geometrySource)) {
    p.geometryShaderName =
        compileStage(shader, p.geometrySource, ZelShaderFile::Geometry, GL_GEOMETRY_SHADER_EXT, context, issues);
    if (!p.geometryShaderName) return false;
  }
  if (!isEmpty(p.fragmentSource)) {
    p.fragmentShaderName =
        compileStage(shader, p.fragmentSource, ZelShaderFile::Fragment, GL_FRAGMENT_SHADER, context, issues);
    if (!p.fragmentShaderName) return false;
  }
  p.program = ZelGlProgram_use(context, shader->name, p.vertexShaderName, p.geometryShaderName, p.fragmentShaderName,
                               static_cast<int>(elementAssemblyMethod), p.expectedOutputPrimitiveCount, issues);
  return p.program.programName != 0;
}

extern "C" bool ZelShader_upload(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context,
                                 ZelShaderIssues *issues) {
  if (!shader) return false;
  bool uploaded = false;
  // The GL lock comes before the shader's.
  ZelGlContext_perform([&](ZelGlContextRef) {
    ShaderLock held(shader);
    uploaded = ZelShader_ensureUploaded(shader, elementAssemblyMethod, context, issues);
  });
  return uploaded;
}

extern "C" bool ZelShader_getAttributeLocations(ZelShader shader, unsigned int elementAssemblyMethod,
                                                ZelGlContextRef context, int32_t *positionLocation,
                                                int32_t *normalLocation, int32_t *textureCoordinateLocation,
                                                int32_t *colorLocation) {
  if (!shader) return false;
  bool found = false;
  ZelGlContext_perform([&](ZelGlContextRef) {
    ShaderLock held(shader);
    if (ZelShader_ensureUploaded(shader, elementAssemblyMethod, context, nullptr)) {
      GLuint program = programFor(shader, elementAssemblyMethod).program.programName;
      if (positionLocation) *positionLocation = glGetAttribLocation(program, "position");
      if (normalLocation) *normalLocation = glGetAttribLocation(program, "normal");
      if (textureCoordinateLocation) *textureCoordinateLocation = glGetAttribLocation(program, "textureCoordinate");
      if (colorLocation) *colorLocation = glGetAttribLocation(program, "vertexColor");
      found = true;
    }
  });
  return found;
}

extern "C" bool ZelShader_activate(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context,
                                   ZelGlProgram *outProgram) {
  if (!shader) return false;
  bool activated = false;
  ZelGlContext_perform([&](ZelGlContextRef) {
    lock(shader);
    if (!ZelShader_ensureUploaded(shader, elementAssemblyMethod, context, nullptr)) {
      ZEL_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name,
              methodName(elementAssemblyMethod));
      unlock(shader);
      return;
    }
    const ZelGlProgram program = programFor(shader, elementAssemblyMethod).program;

    bool switchNeeded = true;
    {
      SemaphoreScope mapLock(contextSemaphore());
      auto it = ZelShaderContextMap.find(context);
      if (it == ZelShaderContextMap.end()) {
        ZelShaderContextMap[context] = program.programName;
      } else if (it->second == program.programName) {
        switchNeeded = false;
      } else {
        it->second = program.programName;
      }
    }
    // Code that made another program current without a reset must not leave this one drawing with it.
    if (!switchNeeded) {
      GLint current = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &current);
      switchNeeded = static_cast<GLuint>(current) != program.programName;
    }
    if (switchNeeded) {
      if (ZelIsDebugEnabled()) {
        glValidateProgram(program.programName);
        GLint length = 0;
        glGetProgramiv(program.programName, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
          std::vector<char> log(static_cast<size_t>(length) + 1);
          glGetProgramInfoLog(program.programName, length, nullptr, log.data());
          ZEL_LOG("%s", log.data());
        }
      }
      glUseProgram(program.programName);
    }

    int unit = 0;
    bool colorBufferGiven = false;
    for (uint32_t i = 0; i < shader->uniformCount; ++i)
      uploadUniform(shader, program, shader->uniforms[i], unit, colorBufferGiven);

    bindNoise(program, context, "perlinTexture", gPerlinOnce, ZelShader_perlinTexture, true, unit);
    bindNoise(program, context, "gradTexture", gGradOnce, ZelShader_gradTexture, false, unit);

    bool wantsColour = !colorBufferGiven && locationOf(program, "colorBuffer") != -1;
    bool wantsDepth = locationOf(program, "depthBuffer") != -1;
    if (wantsColour || wantsDepth) {
      GLint viewport[4] = {0, 0, 0, 0};
      glGetIntegerv(GL_VIEWPORT, viewport);
      if (wantsColour)
        shader->colorBufferImage = framebufferCopy(context, program, "colorBuffer", false, viewport[2], viewport[3], unit);
      if (wantsDepth)
        shader->depthBufferImage = framebufferCopy(context, program, "depthBuffer", true, viewport[2], viewport[3], unit);
    }
    glActiveTexture(GL_TEXTURE0);

    double now = ZelLogGetElapsedTime();
    GLint timeDelta = locationOf(program, "TIMEDELTA");
    if (timeDelta != -1) glUniform1f(timeDelta, static_cast<GLfloat>(now - shader->lastActivationTime));
    shader->lastActivationTime = now;

    GLint date = locationOf(program, "DATE");
    float dateValue[4];
    if (date != -1 && dateUniform(ZelTime_getCurrent(), dateValue)) glUniform4fv(date, 1, dateValue);

    GLint frameIndex = locationOf(program, "FRAMEINDEX");
    if (frameIndex != -1) glUniform1i(frameIndex, static_cast<GLint>(shader->activationCount));
    ++shader->activationCount;

    if (outProgram) *outProgram = program;
    activated = true;
  });
  return activated;
}

extern "C" void ZelShader_deactivate(ZelShader shader, unsigned int elementAssemblyMethod, ZelGlContextRef context) {
  if (!shader) return;
  ZelGlContext_perform([&](ZelGlContextRef) {
    if (!ZelShader_ensureUploaded(shader, elementAssemblyMethod, context, nullptr)) return;
    const ZelGlProgram program = programFor(shader, elementAssemblyMethod).program;
    // The units as activation handed them out.
    int unit = 0;
    bool colorBufferGiven = false;
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
      const ZelShaderUniform &u = shader->uniforms[i];
      if (!typeIs(u, "ZelImage") || locationOf(program, u.name) == -1) continue;
      glActiveTexture(GL_TEXTURE0 + unit);
      if (u.value.image) glBindTexture(static_cast<GLenum>(u.value.image->glTextureTarget), 0);
      if (strcmp(u.name, "colorBuffer") == 0) colorBufferGiven = true;
      ++unit;
    }
    for (const char *noise : {"perlinTexture", "gradTexture"}) {
      if (locationOf(program, noise) == -1) continue;
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, 0);
      ++unit;
    }
    bool copiedColour = !colorBufferGiven && locationOf(program, "colorBuffer") != -1;
    bool copiedDepth = locationOf(program, "depthBuffer") != -1;
    for (auto [copied, copy] : {std::pair{copiedColour, &shader->colorBufferImage},
                                std::pair{copiedDepth, &shader->depthBufferImage}}) {
      if (copied) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        ++unit;
      }
      ZelRelease(*copy);
      *copy = nullptr;
    }
    glActiveTexture(GL_TEXTURE0);
    unlock(shader);
  });
}

extern "C" void ZelShader_resetContext(ZelGlContextRef context) {
  SemaphoreScope mapLock(contextSemaphore());
  auto it = ZelShaderContextMap.find(context);
  if (it != ZelShaderContextMap.end()) {
    it->second = 0;
    glUseProgram(0);
  }
}
