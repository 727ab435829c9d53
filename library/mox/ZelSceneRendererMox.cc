#include "library/mox/ZelSceneRendererMox.h"

#include <algorithm>

#include "platform/gl/ZelGlScope.h"
#include "platform/heap/ZelHeap.h"

namespace {
const char *kVignetteFragment = R"GLSL(#version 120
uniform vec2 viewportSize;
uniform float innerRadius;
uniform float outerRadius;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;

void main()
{
	vec2 c = fragmentTextureCoordinate;
	c.y = (c.y - 0.5) * viewportSize.y / viewportSize.x + 0.5;
	float dist = distance(c, vec2(0.5, 0.5));
	gl_FragColor = vec4(0., 0., 0., smoothstep(innerRadius, outerRadius, dist));
}
)GLSL";

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}  // namespace

extern "C" void ZelSceneRendererMox_generateFisheyeProjectionMatrix(ZelSceneRenderer r) {
  ZelSceneObject c = r->camera;
  float n = ZelSceneObject_getCameraDistanceMin(c), f = ZelSceneObject_getCameraDistanceMax(c);
  float aspect = static_cast<float>(r->viewportWidth) / static_cast<float>(r->viewportHeight);
  float a = ZelSceneObject_getCameraFieldOfView(c) / 180.f;
  float *P = r->projectionMatrix;
  P[0] = 1 / a;
  P[5] = aspect / a;
  P[10] = -2 / (f - n);
  P[14] = -(n + f) / (f - n);
  P[15] = 1;
}

extern "C" void ZelSceneRendererMox_init(ZelSceneRenderer r, ZelGlContextRef context) {
  ZEL_GL_ASSERT_INSIDE_BLOCK();
  r->vignetteShader = nullptr;
  r->vignetteQuad = nullptr;
  r->vignetteShader = ZelShader_make("Fisheye Vignette Shader");
  ZelRetain(r->vignetteShader);
  ZelShader_addSource(r->vignetteShader, 0, nullptr, nullptr, kVignetteFragment);
  r->vignetteQuad = ZelSceneObject_makeQuad(r->vignetteShader, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 2, 2);
  ZelRetain(r->vignetteQuad);
  ZelSceneRenderer_uploadSceneObject(r, r->vignetteQuad, &r->vignetteObject, context, false);
}

// The darkening grows from nothing at the inner radius to black at the outer one, both measured from the
// centre in viewport widths: the vignette width is the outer circle's diameter, and its sharpness narrows
// the band between them (sharpness 1 gives a hard edge).
extern "C" void ZelSceneRendererMox_drawVignette(ZelSceneRenderer r, ZelGlContextRef context) {
  ZelSceneObject camera = r->camera;
  float outer = std::max(ZelSceneObject_getCameraVignetteWidth(camera) * 0.5f, 0.f);
  float sharpness = std::clamp(ZelSceneObject_getCameraVignetteSharpness(camera), 0.f, 1.f);
  float inner = std::min(outer * sharpness, outer - 1e-4f);

  ZelShader shader = r->vignetteShader;
  ZelShader_setUniform_ZelPoint2d(shader, "viewportSize",
                                  ZelPoint2d{static_cast<float>(r->viewportWidth), static_cast<float>(r->viewportHeight)});
  ZelShader_setUniform_ZelReal(shader, "innerRadius", inner);
  ZelShader_setUniform_ZelReal(shader, "outerRadius", outer);
  ZelGlProgram program;
  if (!ZelShader_activate(shader, ZelMesh_IndividualTriangles, context, &program)) {
    ZEL_LOG("Shader activation failed.");
    return;
  }
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, kIdentity);
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, kIdentity);
  // The quad's own transform makes it 2 x 2: the whole viewport without projection.
  float modelview[16];
  ZelTransform_getMatrix(ZelSceneObject_getTransform(r->vignetteQuad), modelview);
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, modelview);
  glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
  ZelMesh mesh = ZelSceneObject_getMesh(r->vignetteQuad);
  {
    zel::gl::VertexArrayBinding vertexArray(r->vignetteObject.vertexArray);
    unsigned int vertexCount = 0, buffer = 0, elementCount = 0, elementBuffer = 0;
    unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
    ZelMesh_getGPUBuffers(mesh, &vertexCount, &buffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                          &elementCount, &elementBuffer);
    GLsizei n = static_cast<GLsizei>(ZelMesh_getCompleteElementCount(mesh));
    if (elementCount)
      glDrawElements(ZelMesh_getGlMode(mesh), n, GL_UNSIGNED_INT, nullptr);
    else
      glDrawArrays(ZelMesh_getGlMode(mesh), 0, n);
  }
  ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, context);
}
