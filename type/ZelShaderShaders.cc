// Shaders the system builds itself.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/heap/ZelHeap.h"
#include "type/ZelShaderInternal.h"
#include "type/ZelShaderSources.h"

using namespace zel::shader::source;

namespace {

void makePermanent(const void *p, const char *label) {
  ZelRegisterSingletonF(p, "type/ZelShaderShaders", __LINE__, "ZelShader_makeDefaultShader", label);
}

}  // namespace

extern "C" ZelShader ZelShader_makeDefaultShader(void) {
  static std::once_flag once;
  static ZelShader shader = nullptr;
  std::call_once(once, [] {
    ZelShader s = ZelShader_make("Default Shader (Checkerboard)");
    ZelShader_addSource(s, 5, kCameraVertex, kPointGeometry, kCheckerFragmentA);
    ZelShader_setExpectedOutputPrimitiveCount(s, 5, 2);
    ZelShader_addSource(s, 3, kCameraVertex, kLineGeometry, kCheckerFragmentA);
    ZelShader_setExpectedOutputPrimitiveCount(s, 3, 2);
    ZelShader_addSource(s, 0, nullptr, nullptr, kCheckerFragmentB);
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

namespace {

// Fills the point and line programs: the vertex stage, the point or line geometry stage (which emits two
// triangles per primitive) and the fragment stage.
void addPrimitiveSources(ZelShader shader, const char *vertexSource, const char *fragmentSource) {
  ZelShader_addSource(shader, 5, vertexSource, kPointGeometry, fragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, 5, 2);
  ZelShader_addSource(shader, 3, vertexSource, kLineGeometry, fragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, 3, 2);
}

// A deliberate dummy that every stage declaring it writes and then overwrites.
constexpr ZelColor kBlah = {42, 42, 42, 42};

ZelReal specularPower(ZelReal shininess) { return 1. / (1.0001 - shininess); }

ZelPoint2d sizeOf(ZelImage image) {
  return ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)};
}

}  // namespace

extern "C" ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha) {
  ZelShader s = ZelShader_make("Image Shader (Unlit)");
  addPrimitiveSources(s, kCameraVertex, kUnlitImageFragmentPrimitive);
  ZelShader_addSource(s, 0, nullptr, nullptr, kUnlitImageFragment);
  ZelShader_setUniform_ZelImage(s, "texture", image);
  ZelShader_setUniform_ZelReal(s, "alpha", alpha);
  ZelShader_setUniform_ZelColor(s, "blah", kBlah);
  return s;
}

extern "C" ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flipped) {
  ZelShader s = ZelShader_make("Image Shader (Unlit, AlphaPassthru)");
  ZelShader_addSource(s, 0, nullptr, nullptr, flipped ? kPassthroughFlippedFragment : kPassthroughFragment);
  ZelShader_setUniform_ZelImage(s, "texture", image);
  return s;
}

extern "C" ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha) {
  if (!image) return nullptr;
  ZelShader s = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
  ZelShader_addSource(s, 0, nullptr, nullptr, kRectangleFragment);
  ZelShader_setUniform_ZelImage(s, "texture", image);
  ZelShader_setUniform_ZelReal(s, "alpha", alpha);
  ZelShader_setUniform_ZelPoint2d(s, "textureSize", sizeOf(image));
  return s;
}

extern "C" ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flipped) {
  if (!image) return nullptr;
  ZelShader s = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      flipped ? kRectanglePassthroughFlippedFragment : kRectanglePassthroughFragment);
  ZelShader_setUniform_ZelImage(s, "texture", image);
  ZelShader_setUniform_ZelPoint2d(s, "textureSize", sizeOf(image));
  return s;
}

extern "C" ZelShader ZelShader_makeUnlitColorShader(ZelColor color) {
  ZelShader s = ZelShader_make("Color Shader (Unlit)");
  addPrimitiveSources(s, kCameraVertex, kColorFragment);
  ZelShader_addSource(s, 0, kUnlitColorTriangleVertex, nullptr, kColorFragment);
  ZelShader_setUniform_ZelColor(s, "color", color);
  return s;
}

extern "C" ZelShader ZelShader_makeLitColorShader(ZelColor color, ZelColor highlightColor, ZelReal shininess) {
  ZelShader s = ZelShader_make("Color Shader (Lit)");
  addPrimitiveSources(s, kCameraVertex, kLitColorFragment);
  ZelShader_addSource(s, 0, kLitColorTriangleVertex, nullptr, kLitColorFragment);
  ZelShader_setUniform_ZelColor(s, "diffuseColor", color);
  ZelShader_setUniform_ZelColor(s, "specularColor", highlightColor);
  ZelShader_setUniform_ZelReal(s, "specularPower", specularPower(shininess));
  return s;
}

extern "C" ZelShader ZelShader_make_ZelColor(ZelColor color) {
  return ZelShader_makeLitColorShader(color, ZelColor{1, 1, 1, 1}, 0.9);
}

extern "C" ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor,
                                                  ZelReal shininess) {
  if (!image) return nullptr;
  ZelShader s = ZelShader_make("Image Shader (Lit)");
  addPrimitiveSources(s, kLitVertex, kLitImageFragment);
  ZelShader_addSource(s, 0, kLitImageTriangleVertex, nullptr, kLitImageFragment);
  ZelShader_setUniform_ZelImage(s, "texture", image);
  ZelShader_setUniform_ZelReal(s, "alpha", alpha);
  ZelShader_setUniform_ZelColor(s, "specularColor", highlightColor);
  ZelShader_setUniform_ZelReal(s, "specularPower", specularPower(shininess));
  return s;
}

extern "C" ZelShader ZelShader_make_ZelImage(ZelImage image) {
  return ZelShader_makeLitImageShader(image, 1, ZelColor{1, 1, 1, 1}, 0.9);
}

extern "C" ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, ZelImage specularImage, ZelImage normalImage,
                                                         ZelReal alpha) {
  if (!image || !specularImage || !normalImage) return nullptr;
  ZelShader s = ZelShader_make("Image Details Shader (Lit)");
  addPrimitiveSources(s, kLitVertex, kDetailsFragment);
  ZelShader_addSource(s, 0, kLitVertex, kTangentGeometry, kDetailsFragment);
  ZelShader_setUniform_ZelImage(s, "texture", image);
  ZelShader_setUniform_ZelReal(s, "alpha", alpha);
  ZelShader_setUniform_ZelImage(s, "specularImage", specularImage);
  ZelShader_setUniform_ZelImage(s, "normalImage", normalImage);
  ZelShader_setUniform_ZelColor(s, "blah", kBlah);
  return s;
}

extern "C" ZelShader ZelShader_makeFrostedGlassShader(void) {
  ZelShader s = ZelShader_make("Frosted Glass Shader");
  addPrimitiveSources(s, kFrostedVertex, kFrostedFragmentPrimitive);
  ZelShader_addSource(s, 0, nullptr, nullptr, kFrostedFragmentTriangle);
  ZelShader_setTransparent(s, true);
  return s;
}

extern "C" void ZelShader_setFrostedGlassShaderValues(ZelShader shader, ZelColor color, ZelReal brightness,
                                                      ZelPoint2d noisePosition, ZelReal noiseTime,
                                                      ZelReal noiseAmount, ZelReal noiseScale,
                                                      ZelReal chromaticAberration, ZelInteger levels,
                                                      ZelInteger iterations, ZelReal roughness, ZelReal spacing,
                                                      float aspectRatio) {
  if (!shader) return;
  ZelShader_setUniform_ZelPoint4d(
      shader, "color",
      ZelPoint4d{static_cast<float>(static_cast<double>(color.r) * brightness),
                 static_cast<float>(static_cast<double>(color.g) * brightness),
                 static_cast<float>(static_cast<double>(color.b) * brightness), color.a});
  ZelShader_setUniform_ZelPoint2d(
      shader, "noisePosition",
      ZelPoint2d{(noisePosition.x + 1) * 0.5f, (noisePosition.y + 1) * 0.5f * aspectRatio});
  ZelShader_setUniform_ZelReal(shader, "noiseTime", noiseTime);
  ZelShader_setUniform_ZelReal(shader, "noiseAmount", std::max(0., noiseAmount / 10));
  ZelReal s = noiseScale;
  if (std::fabs(s) < 1e-6) s = std::signbit(s) ? -1e-6 : 1e-6;
  ZelShader_setUniform_ZelReal(shader, "noiseScale", 1 / s);
  ZelShader_setUniform_ZelReal(shader, "chromaticAberration", std::clamp(chromaticAberration, 0., 2.));
  ZelShader_setUniform_ZelInteger(shader, "iterations", iterations > 0 ? iterations : 1);
  ZelShader_setUniform_ZelInteger(shader, "levels", levels > 0 ? levels : 1);
  ZelShader_setUniform_ZelReal(shader, "roughness", roughness);
  ZelShader_setUniform_ZelReal(shader, "spacing", spacing);
}
