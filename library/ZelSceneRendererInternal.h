#pragma once
// The scene renderer's record and its internal functions, shared by its drawing half, the fisheye and
// vignette extension and the tests.

#include <map>
#include <utility>
#include <vector>

#include "library/ZelSceneRenderer.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "type/list/ZelList_ZelSceneObject.h"

// One drawn object's GL side.
struct ZelSceneRendererInternal_object {
  GLuint vertexArray = 0;
  uint32_t isText = 0;
  ZelShader shaderOverride = nullptr;  // retained; for texts the shared text shader
};

// An entry of the draw lists.
struct ZelSceneRenderer_TreeRenderState {
  ZelSceneObject sceneObject;  // not retained: the drawn tree holds it
  ZelSceneRendererInternal_object *object;
  float modelviewMatrix[16];  // the object's world matrix
};

// The GL state the renderer has set, so that unchanged state costs no call.
struct ZelSceneRendererGlState {
  bool depthMask;
  bool depthTest;
  bool cullFace;
  GLenum cullFaceMode;
  GLenum blendSourceRgb, blendDestinationRgb, blendSourceAlpha, blendDestinationAlpha;
  GLenum blendEquationRgb, blendEquationAlpha;
  bool alphaToCoverage;
  bool alphaToOne;
};

struct ZelSceneRendererInternal {
  ZelDispatchSemaphore semaphore;
  unsigned int viewportWidth = 0, viewportHeight = 0;
  float backingScaleFactor = 1;
  ZelSceneObject pendingRootSceneObject = nullptr;
  bool pendingRootSet = false;
  bool rootChanged = false;
  ZelSceneObject rootSceneObject = nullptr;
  bool hasRootSceneObject = false;
  ZelShader textShader = nullptr;
  std::vector<ZelSceneRenderer_TreeRenderState> opaqueList, transparentList;
  bool depthBufferUsed = false;
  std::map<std::pair<ZelMesh, ZelShader>, GLuint> vertexArrays;
  ZelShader vignetteShader = nullptr;
  ZelSceneObject vignetteQuad = nullptr;
  ZelSceneRendererInternal_object vignetteObject;
  float projectionMatrix[16] = {};
  float cameraMatrixInverse[16] = {};
  ZelText cameraName = nullptr;
  ZelSceneObject camera = nullptr;
  ZelBoolean stereoEyeFlag = 0;
  ZelColor ambientColor = {};
  float ambientBrightness = 0;
  ZelList_ZelSceneObject pointLights = nullptr, spotLights = nullptr;
  int32_t rendererId = 0;
  ZelSceneRendererGlState glState = {};
  GLuint renderbuffers[2] = {};
  GLuint framebuffers[2] = {};
  // What each renderbuffer's storage was last given (samples, format, width, height), so that a render of
  // the same kind reuses it instead of reallocating it.
  GLint renderbufferStorage[2][4] = {};
};

extern "C" {
void ZelSceneRenderer_findCameraOrDefault(ZelSceneRenderer renderer);
void ZelSceneRenderer_regenerateProjectionMatrixInternal(ZelSceneRenderer renderer);
bool ZelSceneRenderer_renderInternal(ZelSceneRenderer renderer, ZelGlContextRef context, GLuint *colorTexture,
                                     GLenum textureTarget, GLenum internalFormat, int sampleCount,
                                     GLuint *depthTexture, ZelBoolean invertDepth);
void ZelSceneRenderer_draw(ZelSceneRenderer renderer, ZelGlContextRef context);
bool ZelSceneRenderer_uploadSceneObject(ZelSceneRenderer renderer, ZelSceneObject sceneObject,
                                        ZelSceneRendererInternal_object *object, ZelGlContextRef context,
                                        bool cacheable);
void ZelSceneRenderer_drawSceneObjects(ZelSceneRenderer renderer, ZelGlContextRef context,
                                       const std::vector<ZelSceneRenderer_TreeRenderState> &list);
void ZelSceneRenderer_drawSceneObject(ZelSceneObject sceneObject, ZelSceneRendererInternal_object *object,
                                      const float *projectionMatrix, float *modelviewMatrix,
                                      ZelSceneRenderer renderer, ZelGlContextRef context);
// Writes the light's index and the suffix at `position`; false (nothing written) from index 20 on.
bool ZelSceneRenderer_addUniformSuffix(char *position, unsigned int index, const char *suffix);
void ZelSceneRenderer_cleanupRenderLists(ZelSceneRenderer renderer);
void ZelSceneRenderer_cleanupMeshShaderItems(ZelSceneRenderer renderer, ZelGlContextRef context);
void ZelSceneRenderer_checkDataBounds(ZelGlContextRef context, ZelMesh mesh, GLint attribute);
}

namespace zel::scenerenderer {
// The video memory a render needs, in bytes.
uint64_t memoryNeeded(unsigned int w, unsigned int h, GLenum internalFormat, bool depth, int samples,
                      const char *glRenderer);
// The text image's parameters for a text object drawn with the model-view matrix.
struct TextSizing {
  ZelFont font;  // shares the object's font name
  float verticalScale;
  float rotation;
  float wrapWidth;
};
TextSizing textSizing(ZelSceneObject text, const float *modelviewMatrix, unsigned int viewportWidth,
                      float backingScaleFactor);
// The one depth format of renderbuffers and textures, so that depth resolves match.
constexpr GLenum kDepthFormat = GL_DEPTH_COMPONENT24;
}  // namespace zel::scenerenderer
