// Shaders the system builds itself.

#include <mutex>

#include "platform/heap/ZelHeap.h"
#include "type/ZelShaderInternal.h"

namespace {

// Points and lines: camera-space position, normal, texture coordinate and colour for the geometry stage.
const char *kCameraVertexSource =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    "uniform mat4 modelviewMatrix; uniform bool hasVertexColors; "
    "attribute vec3 position; attribute vec3 normal; attribute vec2 textureCoordinate; attribute vec4 vertexColor; "
    "varying vec3 geometryPosition; varying vec3 geometryNormal; varying vec2 geometryTextureCoordinate; "
    "varying vec4 geometryVertexColor; "
    "void main() { "
    "geometryPosition = (cameraMatrixInverse * modelviewMatrix * vec4(position, 1.)).xyz; "
    "geometryNormal = (cameraMatrixInverse * modelviewMatrix * vec4(normal, 0.)).xyz; "
    "geometryTextureCoordinate = textureCoordinate; "
    "geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.); "
    "gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n";
const char *kPointGeometrySource = "#version 120\n\n#include \"trianglePoint.glsl\"\n";
const char *kLineGeometrySource = "#version 120\n\n#include \"triangleLine.glsl\"\n";

// A checkerboard of 8 x 8 squares over the texture coordinates.
const char *kCheckerFragmentSourceA =
    "#version 120\n"
    "uniform vec4 blah; varying vec3 fragmentPosition; varying vec3 fragmentNormal; "
    "varying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor; "
    "void main() { gl_FragColor = blah; vec2 t = fragmentTextureCoordinate; "
    "vec3 color0 = vec3(1. - t.x, t.y, 1.); vec3 color1 = vec3(0.75 - t.x, t.y - 0.25, 0.75); "
    "vec2 w = fwidth(t) * 8.; vec2 c = fract(t * 8.); "
    "vec2 p = smoothstep(vec2(0.5), w + 0.5, c) + (1. - smoothstep(vec2(0.), w, c + 0.00001)); "
    "gl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.); }\n";
// The same for triangles, darker on back faces.
const char *kCheckerFragmentSourceB =
    "#version 120\n"
    "uniform vec4 blah; varying vec2 fragmentTextureCoordinate; "
    "void main() { gl_FragColor = blah; vec2 t = fragmentTextureCoordinate; "
    "vec3 color0 = vec3(1. - t.x, t.y, 1.); vec3 color1 = vec3(0.75 - t.x, t.y - 0.25, 0.75); "
    "if (!gl_FrontFacing) { color0 *= 0.25; color1 *= 0.25; } "
    "vec2 w = fwidth(t) * 8.; vec2 c = fract(t * 8.); "
    "vec2 p = smoothstep(vec2(0.5), w + 0.5, c) + (1. - smoothstep(vec2(0.), w, c)); "
    "gl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.); }\n";

void makePermanent(const void *p, const char *label) {
  ZelRegisterSingletonF(p, "type/ZelShaderShaders", __LINE__, "ZelShader_makeDefaultShader", label);
}

}  // namespace

extern "C" ZelShader ZelShader_makeDefaultShader(void) {
  static std::once_flag once;
  static ZelShader shader = nullptr;
  std::call_once(once, [] {
    ZelShader s = ZelShader_make("Default Shader (Checkerboard)");
    ZelShader_addSource(s, 5, kCameraVertexSource, kPointGeometrySource, kCheckerFragmentSourceA);
    ZelShader_setExpectedOutputPrimitiveCount(s, 5, 2);
    ZelShader_addSource(s, 3, kCameraVertexSource, kLineGeometrySource, kCheckerFragmentSourceA);
    ZelShader_setExpectedOutputPrimitiveCount(s, 3, 2);
    ZelShader_addSource(s, 0, nullptr, nullptr, kCheckerFragmentSourceB);
    ZelShader_setUniform_ZelColor(s, "blah", ZelColor{42, 42, 42, 42});

    makePermanent(s, "defaultShader");
    makePermanent(s->name, "defaultShader->name");
    makePermanent(s->pointProgram.vertexSource, "defaultShader->pointProgram.vertexSource");
    makePermanent(s->pointProgram.geometrySource, "defaultShader->pointProgram.geometrySource");
    makePermanent(s->pointProgram.fragmentSource, "defaultShader->pointProgram.fragmentSource");
    makePermanent(s->lineProgram.vertexSource, "defaultShader->lineProgram.vertexSource");
    makePermanent(s->lineProgram.geometrySource, "defaultShader->lineProgram.geometrySource");
    makePermanent(s->lineProgram.fragmentSource, "defaultShader->lineProgram.fragmentSource");
    makePermanent(s->triangleProgram.vertexSource, "defaultShader->triangleProgram.vertexSource");
    makePermanent(s->triangleProgram.fragmentSource, "defaultShader->triangleProgram.fragmentSource");
    makePermanent(s->uniforms[0].name, "defaultShader->uniforms[0].name");
    makePermanent(s->uniforms[0].type, "defaultShader->uniforms[0].type");
    shader = s;
  });
  return shader;
}
