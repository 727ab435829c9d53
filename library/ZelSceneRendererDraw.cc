// The per-frame half of the scene renderer: the draw lists, the vertex arrays, each object's uniforms and
// GL state, and text objects' images.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "library/ZelCglPixelFormat.h"
#include "library/ZelImageText.h"
#include "library/ZelSceneRendererInternal.h"
#include "library/ZelSceneText.h"
#include "library/mox/ZelSceneRendererMox.h"
#include "platform/app/ZelApp.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelRealClamp.h"

namespace {

struct BlendRow {
  bool depthTest;
  GLenum sourceRgb, destinationRgb, sourceAlpha, destinationAlpha;
  GLenum equationRgb, equationAlpha;
};

const BlendRow kNormal = {true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
                          GL_FUNC_ADD};

const BlendRow &blendRowFor(ZelBlendMode mode) {
  static const BlendRow multiply = {false, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                    GL_FUNC_ADD, GL_FUNC_ADD};
  static const BlendRow darker = {false, GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_MIN, GL_FUNC_ADD};
  static const BlendRow lighter = {false, GL_ZERO, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_MAX, GL_FUNC_ADD};
  static const BlendRow dodge = {false, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD};
  static const BlendRow subtract = {false,          GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                    GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD};
  switch (static_cast<int>(mode)) {
    case 0: return kNormal;
    case 1: return multiply;
    case 2: return darker;
    case 7: return lighter;
    case 9: return dodge;
    case 20: return subtract;
    default: {
      // The other modes have no fixed-function form: they blend as normal, without the depth test, and say
      // so once.
      static const BlendRow other = {false,       GL_ONE,     GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                     GL_FUNC_ADD, GL_FUNC_ADD};
      static std::atomic<bool> logged{false};
      if (!logged.exchange(true))
        ZEL_LOG("Warning: the scene renderer draws blend mode %d (and every other mode it has no blending for) as "
                "normal.",
                static_cast<int>(mode));
      return other;
    }
  }
}

// glState changes: a GL call only where the cached value differs.
void setCap(bool &cached, bool wanted, GLenum cap) {
  if (cached == wanted) return;
  if (wanted)
    glEnable(cap);
  else
    glDisable(cap);
  cached = wanted;
}

void setDepthMask(ZelSceneRendererGlState &s, bool wanted) {
  if (s.depthMask == wanted) return;
  glDepthMask(wanted ? GL_TRUE : GL_FALSE);
  s.depthMask = wanted;
}

void setBlend(ZelSceneRendererGlState &s, const BlendRow &row) {
  if (s.blendSourceRgb != row.sourceRgb || s.blendDestinationRgb != row.destinationRgb ||
      s.blendSourceAlpha != row.sourceAlpha || s.blendDestinationAlpha != row.destinationAlpha) {
    glBlendFuncSeparate(row.sourceRgb, row.destinationRgb, row.sourceAlpha, row.destinationAlpha);
    s.blendSourceRgb = row.sourceRgb;
    s.blendDestinationRgb = row.destinationRgb;
    s.blendSourceAlpha = row.sourceAlpha;
    s.blendDestinationAlpha = row.destinationAlpha;
  }
  if (s.blendEquationRgb != row.equationRgb || s.blendEquationAlpha != row.equationAlpha) {
    glBlendEquationSeparate(row.equationRgb, row.equationAlpha);
    s.blendEquationRgb = row.equationRgb;
    s.blendEquationAlpha = row.equationAlpha;
  }
}

// The between-frames state of the GL state rule (platform/gl/context/ZelGlContext.h), which every draw starts
// from and restoreState puts back.
ZelSceneRendererGlState frameStartState() {
  return ZelSceneRendererGlState{true,
                                 false,
                                 true,
                                 GL_BACK,
                                 GL_ONE,
                                 GL_ONE_MINUS_SRC_ALPHA,
                                 GL_ONE,
                                 GL_ONE_MINUS_SRC_ALPHA,
                                 GL_FUNC_ADD,
                                 GL_FUNC_ADD,
                                 false,
                                 false};
}

void restoreState(ZelSceneRendererGlState &s) {
  setDepthMask(s, true);
  setCap(s.depthTest, false, GL_DEPTH_TEST);
  setCap(s.cullFace, true, GL_CULL_FACE);
  if (s.cullFaceMode != GL_BACK) {
    glCullFace(GL_BACK);
    s.cullFaceMode = GL_BACK;
  }
  setBlend(s, kNormal);
  setCap(s.alphaToCoverage, false, GL_SAMPLE_ALPHA_TO_COVERAGE);
  setCap(s.alphaToOne, false, GL_SAMPLE_ALPHA_TO_ONE);
}

float gamma(float c) { return static_cast<float>(std::pow(static_cast<double>(c), 2.2)); }

void setGammaColor(GLint location, ZelColor c) {
  double a = c.a;
  glUniform4f(location, static_cast<float>(std::pow(double(c.r), 2.2) * a),
              static_cast<float>(std::pow(double(c.g), 2.2) * a), static_cast<float>(std::pow(double(c.b), 2.2) * a),
              c.a);
}

bool isTextToDraw(ZelSceneObject so) {
  return ZelSceneObject_getType(so) == ZelSceneObjectSubType_Text && !ZelText_isEmpty(ZelSceneObject_getText(so));
}

void firstVertex(ZelMesh mesh, float &x, float &y) {
  unsigned int n = 0;
  float *positions = nullptr;
  ZelMesh_getCPUBuffers(mesh, &n, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  x = n && positions ? positions[0] : 0;
  y = n && positions ? positions[1] : 0;
}

void rebuild(ZelSceneRenderer r, ZelGlContextRef context) {
  if (r->hasRootSceneObject) {
    ZelSceneRenderer_cleanupRenderLists(r);
    ZelSceneRenderer_cleanupMeshShaderItems(r, context);
    ZelRelease(r->rootSceneObject);
    ZelRelease(r->pointLights);
    ZelRelease(r->spotLights);
    r->pointLights = r->spotLights = nullptr;
  }
  r->rootSceneObject = r->pendingRootSceneObject;
  ZelRetain(r->rootSceneObject);
  r->hasRootSceneObject = true;
  ZelSceneRenderer_findCameraOrDefault(r);
  ZelPoint3d cameraPosition = ZelSceneObject_getTranslation(r->camera);

  // Strict pre-order: an object, then its children (in order), then its later siblings. Without a depth
  // buffer this is the draw order.
  struct Work {
    ZelSceneObject object;
    float matrix[16];
  };
  std::deque<Work> work;
  Work first{r->rootSceneObject, {}};
  ZelTransform_getMatrix(ZelTransform_makeIdentity(), first.matrix);
  if (first.object) work.push_back(first);
  while (!work.empty()) {
    Work w = work.front();
    work.pop_front();
    ZelSceneRenderer_TreeRenderState entry{w.object, new ZelSceneRendererInternal_object, {}};
    float own[16];
    ZelTransform_getMatrix(ZelSceneObject_getTransform(w.object), own);
    ZelTransform_multiplyMatrices4x4(own, w.matrix, entry.modelviewMatrix);
    if (ZelSceneRenderer_uploadSceneObject(r, w.object, entry.object, context, true)) {
      ZelShader shader = ZelSceneObject_getShader(w.object);
      if (r->depthBufferUsed && shader && !ZelShader_isOpaque(shader))
        r->transparentList.push_back(entry);
      else
        r->opaqueList.push_back(entry);
    } else {
      ZelRelease(entry.object->shaderOverride);
      delete entry.object;
    }
    ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(w.object);
    unsigned long count = ZelListGetCount_ZelSceneObject(children);
    ZelSceneObject *data = ZelListGetData_ZelSceneObject(children);
    for (unsigned long i = count; i-- > 0;) {
      if (!data[i]) continue;  // a list may hold NULL layers
      Work child{data[i], {}};
      ZelTransform_copyMatrix4x4(entry.modelviewMatrix, child.matrix);
      work.push_front(child);
    }
  }

  if (r->depthBufferUsed) {
    auto distance = [&](const ZelSceneRenderer_TreeRenderState &e) {
      return ZelPoint3d_distance(cameraPosition,
                                 ZelPoint3d{e.modelviewMatrix[12], e.modelviewMatrix[13], e.modelviewMatrix[14]});
    };
    std::stable_sort(r->opaqueList.begin(), r->opaqueList.end(),
                     [&](const auto &a, const auto &b) { return distance(a) < distance(b); });
    std::stable_sort(r->transparentList.begin(), r->transparentList.end(),
                     [&](const auto &a, const auto &b) { return distance(a) > distance(b); });
  }

  ZelSceneObject_findLights(r->rootSceneObject, &r->ambientColor, &r->ambientBrightness, &r->pointLights,
                            &r->spotLights);
  ZelRetain(r->pointLights);
  ZelRetain(r->spotLights);
  r->rootChanged = false;
}

// Sets one light's uniforms; `name` holds the prefix, `position` points just past it.
void setLightUniforms(ZelGlProgram program, char *name, char *position, unsigned int index, ZelSceneObject light,
                      bool spot) {
  auto location = [&](const char *suffix) {
    return ZelSceneRenderer_addUniformSuffix(position, index, suffix) ? ZelGlProgram_getUniformLocation(program, name)
                                                                      : -1;
  };
  if (index >= 20) return;
  setGammaColor(location("].color"), ZelSceneObject_getLightColor(light));
  glUniform1f(location("].brightness"), gamma(ZelSceneObject_getLightBrightness(light)));
  ZelPoint3d p = ZelSceneObject_getTranslation(light);
  glUniform3f(location("].position"), p.x, p.y, p.z);
  if (spot) {
    ZelPoint3d d = ZelTransform_getDirection(ZelSceneObject_getTransform(light));
    glUniform3f(location("].direction"), d.x, d.y, d.z);
    glUniform1f(location("].cone"), ZelSceneObject_getLightCone(light));
  }
  glUniform1f(location("].range"), ZelSceneObject_getLightRange(light));
  glUniform1f(location("].sharpness"), ZelSceneObject_getLightSharpness(light));
}

void setLights(ZelGlProgram program, const char *prefix, const char *countName, ZelList_ZelSceneObject lights,
               bool spot) {
  GLint countLocation = ZelGlProgram_getUniformLocation(program, countName);
  if (countLocation == -1) return;
  unsigned long count = ZelListGetCount_ZelSceneObject(lights);
  glUniform1i(countLocation, static_cast<GLint>(count));
  char name[27];
  size_t prefixLength = strlen(prefix);
  memcpy(name, prefix, prefixLength);
  ZelSceneObject *data = ZelListGetData_ZelSceneObject(lights);
  for (unsigned long i = 0; i < count && i < 20; ++i)
    setLightUniforms(program, name, name + prefixLength, static_cast<unsigned int>(i), data[i], spot);
}

}  // namespace

extern "C" bool ZelSceneRenderer_addUniformSuffix(char *position, unsigned int index, const char *suffix) {
  if (index >= 20) return false;
  if (index >= 10) {
    *position++ = '1';
    index -= 10;
  }
  *position++ = static_cast<char>('0' + index);
  strcpy(position, suffix);
  return true;
}

zel::scenerenderer::TextSizing zel::scenerenderer::textSizing(ZelSceneObject text, const float *modelviewMatrix,
                                                              unsigned int viewportWidth, float s) {
  TextSizing t{ZelSceneObject_getTextFont(text), 1, 0, ZelSceneObject_getTextWrapWidth(text)};
  if (!ZelSceneObject_shouldTextScaleWithScene(text)) return t;
  double factor = static_cast<double>(viewportWidth) / (static_cast<double>(ZelGraphicsWindowDefaultWidth) * s);
  t.font.pointSize *= factor;
  t.wrapWidth = static_cast<float>(t.wrapWidth * factor);
  ZelTransform decomposed = ZelTransform_makeFromMatrix4x4(modelviewMatrix);
  t.font.pointSize *= decomposed.scale.x;
  t.wrapWidth *= decomposed.scale.x;
  t.verticalScale = decomposed.scale.y / decomposed.scale.x;
  t.rotation = ZelTransform_getEuler(decomposed).z;
  return t;
}

extern "C" void ZelSceneRenderer_cleanupRenderLists(ZelSceneRenderer r) {
  for (auto *list : {&r->opaqueList, &r->transparentList}) {
    for (auto &e : *list) {
      ZelRelease(e.object->shaderOverride);
      delete e.object;
    }
    list->clear();
  }
}

extern "C" void ZelSceneRenderer_cleanupMeshShaderItems(ZelSceneRenderer r, ZelGlContextRef) {
  for (auto &item : r->vertexArrays) glDeleteVertexArrays(1, &item.second);
  r->vertexArrays.clear();
}

extern "C" bool ZelSceneRenderer_uploadSceneObject(ZelSceneRenderer r, ZelSceneObject so,
                                                   ZelSceneRendererInternal_object *object, ZelGlContextRef context,
                                                   bool cacheable) {
  object->isText = 0;
  object->shaderOverride = nullptr;
  if (!so) return false;
  if (isTextToDraw(so)) {
    object->isText = 1;
    if (!r->textShader) {
      r->textShader = ZelShader_makeUnlitImageShader(nullptr, 1.0);
      ZelRetain(r->textShader);
    }
    object->shaderOverride = r->textShader;
    ZelRetain(object->shaderOverride);
  }
  ZelShader shader = object->shaderOverride ? object->shaderOverride : ZelSceneObject_getShader(so);
  ZelMesh mesh = ZelSceneObject_getMesh(so);
  if (!shader || !mesh) return false;
  if (cacheable) {
    auto found = r->vertexArrays.find({mesh, shader});
    if (found != r->vertexArrays.end()) {
      object->vertexArray = found->second;
      return true;
    }
  }

  int32_t position = -1, normal = -1, textureCoordinate = -1, color = -1;
  if (!ZelShader_getAttributeLocations(shader, ZelMesh_getElementAssemblyMethod(mesh), context, &position, &normal,
                                       &textureCoordinate, &color))
    ZEL_LOG("Error: Couldn't fetch the shader's attribute locations.");
  unsigned int vertexCount = 0, buffer = 0, elementCount = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  ZelMesh_getGPUBuffers(mesh, &vertexCount, &buffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);

  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  {
    zel::gl::VertexArrayBinding vertexArrayBinding(vertexArray);
    zel::gl::BufferBinding arrayBuffer(GL_ARRAY_BUFFER, buffer);
    // Attributes the program lacks (location below 0) are left alone.
    auto point = [](int32_t location, GLint components, unsigned long offset) {
      glEnableVertexAttribArray(static_cast<GLuint>(location));
      glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE,
                            static_cast<GLsizei>(components * sizeof(float)), reinterpret_cast<const void *>(offset));
    };
    if (position >= 0) point(position, 3, 0);
    if (normalOffset && normal >= 0) point(normal, 3, normalOffset);
    if (textureCoordinateOffset && textureCoordinate >= 0) point(textureCoordinate, 2, textureCoordinateOffset);
    if (colorOffset && color >= 0) point(color, 4, colorOffset);
    // The element buffer is the vertex array's own binding.
    if (elementCount) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
  }
  object->vertexArray = vertexArray;
  if (cacheable) r->vertexArrays[{mesh, shader}] = vertexArray;
  return true;
}

extern "C" void ZelSceneRenderer_drawSceneObjects(ZelSceneRenderer r, ZelGlContextRef context,
                                                  const std::vector<ZelSceneRenderer_TreeRenderState> &list) {
  for (const auto &entry : list) {
    float modelview[16];
    ZelTransform_copyMatrix4x4(entry.modelviewMatrix, modelview);
    ZelSceneRenderer_drawSceneObject(entry.sceneObject, entry.object, r->projectionMatrix, modelview, r, context);
  }
}

extern "C" void ZelSceneRenderer_drawSceneObject(ZelSceneObject so, ZelSceneRendererInternal_object *object,
                                                 const float *projectionMatrix, float *modelviewMatrix,
                                                 ZelSceneRenderer r, ZelGlContextRef context) {
  const bool realSizeOrText = ZelSceneObject_isRealSize(so) || object->isText;
  ZelShader shader = object->shaderOverride ? object->shaderOverride : ZelSceneObject_getShader(so);
  if (!shader) return;

  if (isTextToDraw(so)) {
    float s = r->backingScaleFactor;
    auto t = zel::scenerenderer::textSizing(so, modelviewMatrix, r->viewportWidth, s);
    ZelImage image =
        ZelImage_makeText(ZelSceneObject_getText(so), t.font, s, t.verticalScale, t.rotation, t.wrapWidth, nullptr);
    ZelPoint2d offset = ZelSceneText_getAnchorOffset(so, static_cast<int32_t>(r->viewportWidth),
                                                     zel::real::truncated<int32_t>(s), t.verticalScale, t.rotation);
    modelviewMatrix[12] += offset.x;
    modelviewMatrix[13] += offset.y;
    ZelShader_setUniform_ZelImage(shader, "texture", image);
  }

  ZelMesh mesh = ZelSceneObject_getMesh(so);
  if (!mesh) return;
  ZelImage texture = ZelShader_getUniform_ZelImage(shader, "texture");
  if (realSizeOrText && !texture) return;

  const unsigned int method = ZelMesh_getElementAssemblyMethod(mesh);
  const bool debugging = ZelIsDebugEnabled();
  int32_t positionLocation = -1;
  if (debugging && !ZelShader_getAttributeLocations(shader, method, context, &positionLocation, nullptr, nullptr,
                                                    nullptr))
    ZEL_LOG("Error: Couldn't fetch the 'position' attribute, needed to check data bounds.");

  ZelGlProgram program;
  if (!ZelShader_activate(shader, method, context, &program)) {
    ZEL_LOG("Shader activation failed.");
    return;
  }

  const bool fisheye = ZelSceneObject_getType(r->camera) == ZelSceneObjectSubType_FisheyeCamera;
  auto found = [&](const char *name) { return ZelGlProgram_getUniformLocation(program, name); };
  glUniformMatrix4fv(found("projectionMatrix"), 1, GL_FALSE, projectionMatrix);
  if (GLint l = found("useFisheyeProjection"); l != -1) glUniform1i(l, fisheye ? 1 : 0);
  if (realSizeOrText) {
    float billboard[16], vx = 0, vy = 0;
    firstVertex(mesh, vx, vy);
    ZelTransform_getBillboardMatrix(texture->pixelsWide, texture->pixelsHigh, texture->scaleFactor,
                                    ZelSceneObject_shouldPreservePhysicalSize(so), modelviewMatrix[12],
                                    modelviewMatrix[13], r->viewportWidth, r->viewportHeight, r->backingScaleFactor,
                                    vx, vy, billboard);
    glUniformMatrix4fv(found("modelviewMatrix"), 1, GL_FALSE, billboard);
  } else
    glUniformMatrix4fv(found("modelviewMatrix"), 1, GL_FALSE, modelviewMatrix);
  if (GLint l = found("cameraMatrixInverse"); l != -1) glUniformMatrix4fv(l, 1, GL_FALSE, r->cameraMatrixInverse);
  if (GLint l = found("cameraPosition"); l != -1) {
    ZelPoint3d c = ZelSceneObject_getTranslation(r->camera);
    glUniform3f(l, c.x, c.y, c.z);
  }
  if (GLint l = found("aspectRatio"); l != -1)
    glUniform1f(l, static_cast<float>(r->viewportWidth) / static_cast<float>(r->viewportHeight));
  if (GLint l = found("viewportSize"); l != -1)
    glUniform2f(l, static_cast<float>(r->viewportWidth), static_cast<float>(r->viewportHeight));
  if (GLint l = found("ambientColor"); l != -1) setGammaColor(l, r->ambientColor);
  if (GLint l = found("ambientBrightness"); l != -1) glUniform1f(l, gamma(r->ambientBrightness));
  setLights(program, "pointLights[", "pointLightCount", r->pointLights, false);
  setLights(program, "spotLights[", "spotLightCount", r->spotLights, true);

  ZelSceneRendererGlState &state = r->glState;
  setDepthMask(state, !shader->isTransparent);
  setCap(state.alphaToCoverage, false, GL_SAMPLE_ALPHA_TO_COVERAGE);
  setCap(state.alphaToOne, false, GL_SAMPLE_ALPHA_TO_ONE);
  const BlendRow &row = blendRowFor(ZelSceneObject_getBlendMode(so));
  setCap(state.depthTest, row.depthTest, GL_DEPTH_TEST);
  setBlend(state, row);

  zel::gl::VertexArrayBinding vertexArray(object->vertexArray);
  unsigned int vertexCount = 0, buffer = 0, elementCount = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  ZelMesh_getGPUBuffers(mesh, &vertexCount, &buffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);
  if (GLint l = found("hasTextureCoordinates"); l != -1) glUniform1i(l, textureCoordinateOffset != 0);
  if (GLint l = found("hasVertexColors"); l != -1) glUniform1i(l, colorOffset != 0);
  if (GLint l = found("primitiveHalfSize"); l != -1)
    glUniform1f(l, static_cast<float>(ZelMesh_getPrimitiveSize(mesh) * 0.5));

  GLenum cullMode = ZelMesh_getFaceCullingGL(mesh);
  bool cull = cullMode != 0 && !shader->isTransparent;
  setCap(state.cullFace, cull, GL_CULL_FACE);
  if (cull && state.cullFaceMode != cullMode) {
    glCullFace(cullMode);
    state.cullFaceMode = cullMode;
  }

  if (debugging && positionLocation != -1) {
    _ZGL(context, __FILE__, __LINE__, __func__);
    ZelSceneRenderer_checkDataBounds(context, mesh, positionLocation);
  }

  unsigned long n = ZelMesh_getCompleteElementCount(mesh);
  GLenum mode = ZelMesh_getGlMode(mesh);
  if (elementCount)
    glDrawElements(mode, static_cast<GLsizei>(n), GL_UNSIGNED_INT, nullptr);
  else if (vertexCount)
    glDrawArrays(mode, 0, static_cast<GLsizei>(n));

  ZelShader_deactivate(shader, method, context);
}

extern "C" void ZelSceneRenderer_draw(ZelSceneRenderer r, ZelGlContextRef context) {
  if (!r->pendingRootSet && !r->hasRootSceneObject) return;
  if (r->rootChanged) rebuild(r, context);
  r->glState = frameStartState();
  ZelSceneRenderer_regenerateProjectionMatrixInternal(r);

  ZelSceneRenderer_drawSceneObjects(r, context, r->opaqueList);
  if (!r->transparentList.empty()) ZelSceneRenderer_drawSceneObjects(r, context, r->transparentList);

  restoreState(r->glState);
  if (ZelSceneObject_getType(r->camera) == ZelSceneObjectSubType_FisheyeCamera)
    ZelSceneRendererMox_drawVignette(r, context);
  glFlush();

  if (ZelIsDebugEnabled()) {
    int32_t id = static_cast<int32_t>(ZelGlContext_getRendererId(context));
    if (id != r->rendererId) {
      char *name = ZelCglRenderer_getText(static_cast<uint32_t>(id));
      ZEL_LOG("OpenGL context %p's renderer changed to %s", static_cast<void *>(context), name);
      free(name);
      r->rendererId = id;
    }
  }
}

extern "C" void ZelSceneRenderer_checkDataBounds(ZelGlContextRef context, ZelMesh mesh, GLint attribute) {
  GLint enabled = 0;
  glGetVertexAttribiv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  if (enabled != 1) {
    ZEL_LOG("Error: Vertex attrib array isn't enabled.");
    return;
  }
  unsigned int vertexCount = 0, buffer = 0, elementCount = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  ZelMesh_getGPUBuffers(mesh, &vertexCount, &buffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);
  GLint binding = 0;
  glGetVertexAttribiv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
  if (static_cast<unsigned int>(binding) != buffer)
    ZEL_LOG("Error: GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING (%d) doesn't match submesh's VBO (%d).", binding, buffer);
  GLint arrayBinding = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
  if (arrayBinding)
    ZEL_LOG("Error: GL_ARRAY_BUFFER_BINDING is %d (it should probably be 0, since we're using a VAO).", arrayBinding);
  if (elementCount) {
    GLint elementBinding = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
    if (!elementBinding)
      ZEL_LOG("Error: GL_ELEMENT_ARRAY_BUFFER_BINDING is 0 (it should be nonzero, since we're trying to draw "
              "elements).");
  }
  GLint bufferSize = 0;
  {
    zel::gl::BufferBinding arrayBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
  }
  if (bufferSize < 4) ZEL_LOG("Error: combinedBuffer is unrealistically small (%d bytes).", bufferSize);

  GLint stride = 0, size = 0, type = 0;
  void *pointer = nullptr;
  glGetVertexAttribiv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  glGetVertexAttribiv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
  glGetVertexAttribPointerv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  int64_t bytesPerComponent = 0;
  if (type == GL_FLOAT || type == GL_UNSIGNED_INT)
    bytesPerComponent = 4;
  else {
    char *name = ZelGl_stringForConstant(static_cast<GLenum>(type));
    ZEL_LOG("Error: Unknown combinedBuffer type %s.", name);
    free(name);
    return;
  }
  if (!stride) stride = static_cast<GLint>(size * bytesPerComponent);

  int64_t smallest = 0, largest = static_cast<int64_t>(vertexCount) - 1;
  if (elementCount) {
    unsigned int elementBufferSize = ZelMesh_getElementBufferSize(mesh);
    if (elementBufferSize != elementCount * 4) ZEL_LOG("Error: elementBufferSize doesn't match elementCount.");
    std::vector<uint32_t> elements(elementBufferSize / 4);
    if (!elements.empty()) {
      glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(elements.size() * 4), elements.data());
      smallest = *std::min_element(elements.begin(), elements.end());
      largest = *std::max_element(elements.begin(), elements.end());
    }
  }
  int64_t offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
  int64_t start = offset + smallest * stride;
  int64_t end = offset + largest * stride + size * bytesPerComponent;
  if (start < 0) ZEL_LOG("Error: start < 0");
  if (end < 0) ZEL_LOG("Error: end < 0");
  if (start > end) ZEL_LOG("Error: start > end");
  if (end > bufferSize) ZEL_LOG("Error: end > combinedBufferSize");
  _ZGL(context, __FILE__, __LINE__, __func__);
}
