// The shape and gradient shaders, and the gradient strip.

#include "type/ZelShaderShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "type/ZelRealClamp.h"
#include "type/ZelShader.h"
#include "type/ZelShaderShapeSources.h"
#include "type/ZelShaderSources.h"
#include "type/list/ZelList_ZelColor.h"

using namespace zel::shader::source;

namespace {

// NaN reads as 0.
ZelReal unitClamp(ZelReal v) { return zel::real::clamped(v, 0, 1); }

ZelShader makeTriangleShader(const char *name, const char *fragmentSource, float objectScale) {
  ZelShader s = ZelShader_make(name);
  ZelShader_addSource(s, 0, nullptr, nullptr, fragmentSource);
  s->objectScale = objectScale;
  return s;
}

// One channel of a strip pixel: truncated toward zero, clamped to a byte; NaN gives 0.
uint8_t stripByte(double v) { return static_cast<uint8_t>(zel::real::clamped(std::trunc(v * 255), 0, 255)); }

const char *roundedRectangleFragment() {
  static const std::string text =
      std::string(kRoundedRectangleDeclarations) + kRoundedRectangleDistance + kRoundedRectangleMain;
  return text.c_str();
}

const char *roundedRectangleTrackFragment() {
  static const std::string text =
      std::string(kRoundedRectangleTrackDeclarations) + kRoundedRectangleDistance + kRoundedRectangleTrackMain;
  return text.c_str();
}

}  // namespace

extern "C" ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness) {
  ZelShader s = ZelShader_make("Circle Shader");
  ZelShader_addSource(s, 5, kCameraVertex, kPointGeometry, kCircleFragment);
  ZelShader_setExpectedOutputPrimitiveCount(s, 5, 2);
  ZelShader_addSource(s, 3, kCameraVertex, kLineGeometry, kCircleFragment);
  ZelShader_setExpectedOutputPrimitiveCount(s, 3, 2);
  ZelShader_addSource(s, 0, nullptr, nullptr, kCircleFragment);
  s->objectScale = 0.5f;
  ZelShader_setUniform_ZelColor(s, "color", color);
  ZelShader_setUniform_ZelReal(s, "sharpness", unitClamp(sharpness));
  return s;
}

extern "C" ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor outlineColor, float outlineThickness) {
  ZelShader s = makeTriangleShader("Checkmark Shader", kCheckmarkFragment, 1);
  ZelShader_setUniform_ZelColor(s, "color", color);
  ZelShader_setUniform_ZelColor(s, "lineColor", outlineColor);
  ZelShader_setUniform_ZelReal(s, "thickness", outlineThickness);
  return s;
}

extern "C" ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
                                                               ZelReal aspect) {
  ZelShader s = makeTriangleShader("Rounded Rectangle Shader", roundedRectangleFragment(), 0.5f);
  ZelShader_setUniform_ZelColor(s, "color", color);
  ZelShader_setUniform_ZelReal(s, "sharpness", unitClamp(sharpness));
  ZelShader_setUniform_ZelReal(s, "roundness", unitClamp(roundness));
  ZelShader_setUniform_ZelReal(s, "aspect", aspect);
  return s;
}

extern "C" ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
                                                                    ZelReal sharpness, ZelReal roundness,
                                                                    ZelReal aspect, bool isHorizontal,
                                                                    ZelReal progress) {
  ZelShader s = makeTriangleShader("Rounded Rectangle Track Shader", roundedRectangleTrackFragment(), 0.5f);
  ZelShader_setUniform_ZelColor(s, "backgroundColor", backgroundColor);
  ZelShader_setUniform_ZelColor(s, "activeColor", activeColor);
  ZelShader_setUniform_ZelReal(s, "sharpness", unitClamp(sharpness));
  ZelShader_setUniform_ZelReal(s, "roundness", unitClamp(roundness));
  ZelShader_setUniform_ZelReal(s, "aspect", aspect);
  ZelShader_setUniform_ZelBoolean(s, "isHorizontal", isHorizontal);
  ZelShader_setUniform_ZelReal(s, "progress", progress);
  return s;
}

extern "C" ZelShader ZelShader_makeLinearGradientShader(void) {
  return makeTriangleShader("Linear Gradient Shader", kLinearGradientFragment, 1);
}

extern "C" ZelShader ZelShader_makeRadialGradientShader(void) {
  return makeTriangleShader("Radial Gradient Shader", kRadialGradientFragment, 1);
}

extern "C" void ZelShader_setGradientStrip(ZelShader shader, ZelList_ZelColor colors) {
  if (!shader) return;
  unsigned long n = ZelListGetCount_ZelColor(colors);
  ZelImage strip = nullptr;
  unsigned long width = 0;
  // An empty list has no strip (its width would be negative); the fragment stage then draws nothing.
  if (n > 0) {
    width = 16 * n - 15;
    bool opaque = ZelColor_areAllOpaque(colors);
    unsigned long bytesPerPixel = opaque ? 3 : 4;
    uint8_t *bytes = static_cast<uint8_t *>(malloc(width * bytesPerPixel));
    if (!bytes) return;
    for (unsigned long k = 0; k < width; ++k) {
      unsigned long p = k / 16 + 1;
      ZelColor c1 = ZelListGetValue_ZelColor(colors, p);
      ZelColor c2 = ZelListGetValue_ZelColor(colors, p + 1);
      double s = static_cast<double>(k % 16) * 0.0625;
      double a1 = c1.a, a2 = c2.a;
      double a = s * a2 + (1 - s) * a1;
      double divisor = a;
      if (std::fabs(divisor) < 1e-6) divisor = std::signbit(divisor) ? -1e-6 : 1e-6;
      auto channel = [&](double x1, double x2) { return (x2 * a2 * s + x1 * a1 * (1 - s)) / divisor * a; };
      uint8_t *px = bytes + k * bytesPerPixel;
      px[0] = stripByte(channel(c1.b, c2.b));
      px[1] = stripByte(channel(c1.g, c2.g));
      px[2] = stripByte(channel(c1.r, c2.r));
      if (!opaque) px[3] = stripByte(a);
    }
    strip = ZelImage_makeFromBuffer(bytes, opaque ? GL_BGR : GL_BGRA, width, 1, ZelImageColorDepth_8,
                                    [](void *pixels) { free(pixels); });
    if (!strip) {
      free(bytes);
      width = 0;
      n = 0;
    }
  }
  ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip);
  ZelShader_setUniform_ZelReal(shader, "inputColorCount", static_cast<ZelReal>(n));
  ZelShader_setUniform_ZelReal(shader, "stripColorCount", static_cast<ZelReal>(width));
}

extern "C" void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
                                                        ZelPoint2d end, ZelReal aspect, ZelReal noiseAmount) {
  if (!shader) return;
  ZelShader_setGradientStrip(shader, colors);
  ZelShader_setUniform_ZelPoint2d(shader, "start", ZelPoint2d{(start.x + 1) * 0.5f, (start.y + 1) * 0.5f});
  ZelShader_setUniform_ZelPoint2d(shader, "end", ZelPoint2d{(end.x + 1) * 0.5f, (end.y + 1) * 0.5f});
  ZelShader_setUniform_ZelReal(shader, "aspect", 1 / aspect);
  ZelShader_setUniform_ZelReal(shader, "noiseAmount", std::max(0., noiseAmount / 10));
}

extern "C" void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
                                                        ZelReal radius, ZelReal width, ZelReal height,
                                                        ZelReal noiseAmount) {
  if (!shader) return;
  ZelShader_setGradientStrip(shader, colors);
  ZelShader_setUniform_ZelPoint2d(shader, "center", ZelPoint2d{(center.x + 1) * 0.5f, (center.y + 1) * 0.5f});
  ZelShader_setUniform_ZelReal(shader, "radius", radius > 0 ? radius * 0.5 : 0);
  float w = static_cast<float>(width);
  ZelShader_setUniform_ZelPoint2d(shader, "scale", ZelPoint2d{1, static_cast<float>(height / w)});
  ZelShader_setUniform_ZelReal(shader, "noiseAmount", std::max(0., noiseAmount / 10));
}
