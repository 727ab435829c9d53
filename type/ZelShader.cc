#include "type/ZelShader.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelLiveHandles.h"
#include "type/ZelShaderInternal.h"
#include "type/ZelTypeModule.h"

using namespace zel::shader;

const char *ZelShader__moduleDetails =
    "{\n"
    "  \"title\" : \"Graphics Shader\",\n"
    "  \"description\" : \"A graphics shader program, specifying how to render a 3D object.\",\n"
    "  \"keywords\" : [ \"glsl\", \"fragment\", \"vertex\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelColor\", \"ZelImage\", \"ZelInteger\", \"ZelMesh\", \"ZelPoint2d\", \"ZelPoint3d\", "
    "\"ZelPoint4d\", \"ZelReal\", \"ZelText\", \"ZelTime\", \"ZelList_ZelBoolean\", \"ZelList_ZelInteger\", "
    "\"ZelList_ZelImage\", \"ZelList_ZelColor\", \"ZelList_ZelPoint2d\", \"ZelList_ZelPoint3d\", "
    "\"ZelList_ZelPoint4d\", \"ZelList_ZelReal\", \"ZelList_ZelText\", \"ZelGlContext\", \"ZelGlPool\", "
    "\"OpenGL.framework\" ]\n"
    "}";

namespace {

// The vertex stages installed when a program is given none.
const char *kDefaultVertexSource =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    "uniform mat4 modelviewMatrix; attribute vec3 position; attribute vec2 textureCoordinate; "
    "varying vec2 fragmentTextureCoordinate; "
    "void main() { fragmentTextureCoordinate = textureCoordinate; "
    "gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n";
const char *kDefaultVertexColorSource =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    "uniform mat4 modelviewMatrix; attribute vec3 position; attribute vec2 textureCoordinate; "
    "attribute vec4 vertexColor; uniform bool hasVertexColors; "
    "varying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor; "
    "void main() { fragmentTextureCoordinate = textureCoordinate; "
    "fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.); "
    "gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n";

ZelLiveHandles &liveShaders() {
  static ZelLiveHandles *live = new ZelLiveHandles;
  return *live;
}

ZelText retainedText(const char *text) {
  ZelText t = ZelText_make(text);
  ZelRetain(t);
  return t;
}

bool isEmpty(const char *text) { return !text || !*text; }

using UniformValue = decltype(ZelShaderUniform::value);

// Writes one entry of the table. `handle` is the value's reference-counted handle (or NULL); the table
// holds it. What the entry held before is released after the lock is given back, since releasing an image
// may enter a GL block, which comes before the shader's lock.
void setEntry(ZelShader shader, const char *name, const char *type, UniformValue value, const void *handle) {
  if (!shader || !name) {
    // Frees a copy made for the call; a caller's value keeps its holders.
    ZelRetain(handle);
    ZelRelease(handle);
    return;
  }
  ZelRetain(handle);
  ZelText newType = retainedText(type);
  ZelText newName = retainedText(name);
  const void *oldValue = nullptr;
  ZelText oldType = nullptr;
  bool appended = false;

  {
    ShaderLock held(shader);
    ZelShaderUniform *entry = nullptr;
    for (uint32_t i = 0; i < shader->uniformCount; ++i)
      if (strcmp(shader->uniforms[i].name, name) == 0) {
        entry = &shader->uniforms[i];
        break;
      }
    if (entry) {
      oldType = entry->type;
      oldValue = handleOf(*entry);
      entry->type = newType;
      entry->value = value;
    } else {
      auto *grown = static_cast<ZelShaderUniform *>(
          realloc(shader->uniforms, sizeof(ZelShaderUniform) * (shader->uniformCount + 1)));
      if (grown) {
        shader->uniforms = grown;
        ZelShaderUniform &e = shader->uniforms[shader->uniformCount++];
        e.name = newName;
        e.type = newType;
        e.value = value;
        e.compiledTextureTarget = 0;
        appended = true;
      } else {
        oldType = newType;
        oldValue = handle;
      }
    }
  }

  if (!appended) ZelRelease(newName);
  ZelRelease(oldValue);
  ZelRelease(oldType);
}

void setList(ZelShader shader, const char *name, const char *type, const void *list) {
  UniformValue v{};
  v.list = list;
  setEntry(shader, name, type, v, list);
}

void setMatrix(ZelShader shader, const char *name, const char *type, const float *matrix, size_t count) {
  if (!matrix) return;
  float *copy = static_cast<float *>(malloc(sizeof(float) * count));
  if (!copy) return;
  memcpy(copy, matrix, sizeof(float) * count);
  ZelRegister(copy, free);
  UniformValue v{};
  v.matrix = copy;
  setEntry(shader, name, type, v, copy);
}

}  // namespace

extern "C" ZelShader ZelShader_make(const char *name) {
  ZelShader shader = new ZelShader_struct{};
  shader->name = retainedText(name);
  shader->pointProgram.expectedOutputPrimitiveCount = 1;
  shader->lineProgram.expectedOutputPrimitiveCount = 1;
  shader->triangleProgram.expectedOutputPrimitiveCount = 1;
  shader->objectScale = 1;
  shader->lock = ZelDispatchSemaphore_create(1);
  liveShaders().add(shader);
  ZelRegisterF(shader, ZelShader_free, "type/ZelShader", __LINE__, __func__, "t");
  return shader;
}

extern "C" void ZelShader_addSource(ZelShader shader, unsigned int elementAssemblyMethod, const char *vertexSource,
                                    const char *geometrySource, const char *fragmentSource) {
  if (!shader) return;
  const char *vertex = vertexSource;
  if (isEmpty(vertex))
    vertex = fragmentSource && strstr(fragmentSource, "fragmentVertexColor") ? kDefaultVertexColorSource
                                                                             : kDefaultVertexSource;
  ZelText newVertex = retainedText(vertex);
  ZelText newGeometry = isEmpty(geometrySource) ? nullptr : retainedText(geometrySource);
  ZelText newFragment = isEmpty(fragmentSource) ? nullptr : retainedText(fragmentSource);
  ZelText oldVertex, oldGeometry = nullptr, oldFragment = nullptr;

  {
    ShaderLock held(shader);
    ZelShaderProgram &p = programFor(shader, elementAssemblyMethod);
    oldVertex = p.vertexSource;
    p.vertexSource = newVertex;
    if (newGeometry) oldGeometry = p.geometrySource, p.geometrySource = newGeometry;
    if (newFragment) oldFragment = p.fragmentSource, p.fragmentSource = newFragment;
  }

  ZelRelease(oldVertex);
  ZelRelease(oldGeometry);
  ZelRelease(oldFragment);
}

extern "C" ZelShader ZelShader_makeFromFile(const ZelShaderFile *file) {
  if (!file) return nullptr;
  ZelShader shader = ZelShader_make(file->name().c_str());
  ZelShader_addSource(shader, 0, file->expandedVertexSource().c_str(), file->expandedGeometrySource().c_str(),
                      file->expandedFragmentSource().c_str());
  return shader;
}

extern "C" ZelShader ZelShader_make_ZelShader(ZelShader shader) {
  return shader ? shader : ZelShader_makeDefaultShader();
}

extern "C" void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod,
                                                          int64_t count) {
  if (!shader) return;
  ShaderLock held(shader);
  programFor(shader, elementAssemblyMethod).expectedOutputPrimitiveCount = static_cast<uint32_t>(count);
}

extern "C" void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod,
                                                           bool mayChange) {
  if (!shader) return;
  ShaderLock held(shader);
  programFor(shader, elementAssemblyMethod).mayChangeOutputPrimitiveCount = mayChange;
}

extern "C" unsigned int ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader,
                                                                  unsigned int elementAssemblyMethod) {
  if (!shader) return 0;
  ShaderLock held(shader);
  return programFor(shader, elementAssemblyMethod).expectedOutputPrimitiveCount;
}

extern "C" bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, unsigned int elementAssemblyMethod) {
  if (!shader) return false;
  ShaderLock held(shader);
  return programFor(shader, elementAssemblyMethod).mayChangeOutputPrimitiveCount;
}

extern "C" bool ZelShader_isTransformFeedback(ZelShader shader) {
  if (!shader) return false;
  ShaderLock held(shader);
  return !shader->pointProgram.fragmentShaderName && !shader->lineProgram.fragmentShaderName &&
         !shader->triangleProgram.fragmentShaderName;
}

extern "C" void ZelShader_setTransparent(ZelShader shader, bool isTransparent) {
  if (shader) shader->isTransparent = isTransparent;
}

extern "C" void ZelShader_setUniform_ZelImage(ZelShader shader, const char *name, ZelImage image) {
  UniformValue v{};
  v.image = image;
  setEntry(shader, name, "ZelImage", v, image);
}

extern "C" void ZelShader_setUniform_ZelBoolean(ZelShader shader, const char *name, ZelBoolean value) {
  UniformValue v{};
  v.boolean = value;
  setEntry(shader, name, "ZelBoolean", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelInteger(ZelShader shader, const char *name, ZelInteger value) {
  UniformValue v{};
  v.integer = value;
  setEntry(shader, name, "ZelInteger", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelReal(ZelShader shader, const char *name, ZelReal value) {
  UniformValue v{};
  v.real = value;
  setEntry(shader, name, "ZelReal", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelPoint2d(ZelShader shader, const char *name, ZelPoint2d value) {
  UniformValue v{};
  v.point2d = value;
  setEntry(shader, name, "ZelPoint2d", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelPoint3d(ZelShader shader, const char *name, ZelPoint3d value) {
  UniformValue v{};
  v.point3d = value;
  setEntry(shader, name, "ZelPoint3d", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelPoint4d(ZelShader shader, const char *name, ZelPoint4d value) {
  UniformValue v{};
  v.point4d = value;
  setEntry(shader, name, "ZelPoint4d", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelColor(ZelShader shader, const char *name, ZelColor value) {
  UniformValue v{};
  v.color = {value.r * value.a, value.g * value.a, value.b * value.a, value.a};
  setEntry(shader, name, "ZelColor", v, nullptr);
}

extern "C" void ZelShader_setUniform_ZelList_ZelBoolean(ZelShader shader, const char *name, ZelList_ZelBoolean value) {
  setList(shader, name, "ZelList_ZelBoolean", value);
}
extern "C" void ZelShader_setUniform_ZelList_ZelInteger(ZelShader shader, const char *name, ZelList_ZelInteger value) {
  setList(shader, name, "ZelList_ZelInteger", value);
}
extern "C" void ZelShader_setUniform_ZelList_ZelReal(ZelShader shader, const char *name, ZelList_ZelReal value) {
  setList(shader, name, "ZelList_ZelReal", value);
}
extern "C" void ZelShader_setUniform_ZelList_ZelPoint2d(ZelShader shader, const char *name, ZelList_ZelPoint2d value) {
  setList(shader, name, "ZelList_ZelPoint2d", value);
}
extern "C" void ZelShader_setUniform_ZelList_ZelPoint3d(ZelShader shader, const char *name, ZelList_ZelPoint3d value) {
  setList(shader, name, "ZelList_ZelPoint3d", value);
}
extern "C" void ZelShader_setUniform_ZelList_ZelPoint4d(ZelShader shader, const char *name, ZelList_ZelPoint4d value) {
  setList(shader, name, "ZelList_ZelPoint4d", value);
}

extern "C" void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, const char *name, ZelList_ZelColor value) {
  ZelList_ZelColor copy = ZelListCopy_ZelColor(value);
  ZelColor *colors = ZelListGetData_ZelColor(copy);
  for (unsigned long i = 0, n = ZelListGetCount_ZelColor(copy); i < n; ++i) {
    ZelColor &c = colors[i];
    c = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
  }
  setList(shader, name, "ZelList_ZelColor", copy);
}

extern "C" void ZelShader_setUniform_mat2(ZelShader shader, const char *name, const float *matrix) {
  setMatrix(shader, name, "mat2", matrix, 4);
}
extern "C" void ZelShader_setUniform_mat3(ZelShader shader, const char *name, const float *matrix) {
  setMatrix(shader, name, "mat3", matrix, 9);
}
extern "C" void ZelShader_setUniform_mat4(ZelShader shader, const char *name, const float *matrix) {
  setMatrix(shader, name, "mat4", matrix, 16);
}

extern "C" ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, const char *name) {
  if (!shader || !name) return nullptr;
  ShaderLock held(shader);
  for (uint32_t i = 0; i < shader->uniformCount; ++i) {
    const ZelShaderUniform &u = shader->uniforms[i];
    if (typeIs(u, "ZelImage") && strcmp(u.name, name) == 0) return u.value.image;
  }
  return nullptr;
}

extern "C" ZelImage ZelShader_getFirstImage(ZelShader shader) {
  if (!shader) return nullptr;
  ShaderLock held(shader);
  for (uint32_t i = 0; i < shader->uniformCount; ++i)
    if (typeIs(shader->uniforms[i], "ZelImage")) return shader->uniforms[i].value.image;
  return nullptr;
}

extern "C" bool ZelShader_isOpaque(ZelShader shader) {
  if (!shader) return true;
  if (shader->isTransparent) return false;
  bool opaque = true;
  ShaderLock held(shader);
  for (uint32_t i = 0; i < shader->uniformCount && opaque; ++i) {
    const ZelShaderUniform &u = shader->uniforms[i];
    if (typeIs(u, "ZelColor"))
      opaque = u.value.color.a >= 1;
    else if (typeIs(u, "ZelList_ZelColor"))
      opaque = ZelColor_areAllOpaque(static_cast<ZelList_ZelColor>(u.value.list));
    else if (typeIs(u, "ZelReal") && strcmp(u.name, "alpha") == 0)
      opaque = !(u.value.real < 1);
    else if (typeIs(u, "ZelImage") && u.value.image)
      opaque = !ZelGlTexture_formatHasAlphaChannel(u.value.image->glInternalFormat);
  }
  return opaque;
}

extern "C" bool ZelShader_isPopulated(ZelShader shader) {
  return shader && shader != ZelShader_makeDefaultShader();
}

extern "C" ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelImage image, ZelPoint2d point) {
  double aspect = image && image->pixelsWide
                      ? static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide)
                      : 1;
  return ZelPoint2d{static_cast<float>(point.x * 0.5 + 0.5), static_cast<float>(point.y * 0.5 / aspect + 0.5)};
}

extern "C" ZelReal ZelShader_samplerSizeFromZelSize(ZelReal size) { return size / 2; }

extern "C" ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d point,
                                                                               ZelInteger pixelsWide,
                                                                               ZelInteger pixelsHigh) {
  return ZelPoint2d{static_cast<float>(point.x * pixelsWide), static_cast<float>(point.y * pixelsHigh)};
}

extern "C" json_object *ZelShader_getJson(ZelShader shader) {
  if (!shader) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer",
                         json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(shader))));
  return js;
}

extern "C" json_object *ZelShader_getInterprocessJson(ZelShader shader) { return ZelShader_getJson(shader); }

extern "C" ZelShader ZelShader_makeFromJson(json_object *js) {
  if (!js) return nullptr;
  json_object *o;
  if (!json_object_object_get_ex(js, "pointer", &o)) return ZelShader_makeDefaultShader();
  ZelShader shader = reinterpret_cast<ZelShader>(static_cast<intptr_t>(json_object_get_int64(o)));
  if (shader && !liveShaders().contains(shader)) {
    ZEL_LOG("Error: No shader at %p.", static_cast<void *>(shader));
    return nullptr;
  }
  return shader;
}

extern "C" char *ZelShader_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("a shader is an object, not ") + zelJsonKindName(js));
  json_object *o = nullptr;
  if (!json_object_object_get_ex(js, "pointer", &o)) return nullptr;
  if (!json_object_is_type(o, json_type_int)) return zelJsonProblemTake("\"pointer\" is not an integer");
  ZelShader shader = reinterpret_cast<ZelShader>(static_cast<intptr_t>(json_object_get_int64(o)));
  if (!shader || liveShaders().contains(shader)) return nullptr;
  char why[64];
  snprintf(why, sizeof why, "no shader at %p", static_cast<void *>(shader));
  return strdup(why);
}

extern "C" ZelShader ZelShader_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelShader_makeFromJson);
}

extern "C" char *ZelShader_getString(ZelShader shader) { return zelGetString(shader, ZelShader_getJson); }

extern "C" char *ZelShader_getInterprocessString(ZelShader shader) {
  return zelGetString(shader, ZelShader_getInterprocessJson);
}

extern "C" char *ZelShader_getSummary(ZelShader shader) {
  return strdup(shader ? (shader->name ? shader->name : "") : "No shader");
}

extern "C" void ZelShader_retain(ZelShader shader) { ZelRetain(shader); }
extern "C" void ZelShader_release(ZelShader shader) { ZelRelease(shader); }

extern "C" void ZelShader_free(void *p) {
  ZelShader shader = static_cast<ZelShader>(p);
  liveShaders().remove(shader);
  ZelRelease(shader->name);
  for (ZelShaderProgram *program : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram}) {
    ZelRelease(program->vertexSource);
    ZelRelease(program->geometrySource);
    ZelRelease(program->fragmentSource);
  }
  for (uint32_t i = 0; i < shader->uniformCount; ++i) {
    ZelShaderUniform &u = shader->uniforms[i];
    ZelRelease(u.name);
    ZelRelease(handleOf(u));
    ZelRelease(u.type);
  }
  free(shader->uniforms);
  ZelRelease(shader->colorBufferImage);
  ZelRelease(shader->depthBufferImage);
  delete shader;
}
