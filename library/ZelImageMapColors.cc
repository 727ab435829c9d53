#include "library/ZelImageMapColors.h"

#include <cstdlib>

#include "library/ZelImageRenderer.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelShader.h"

const char *ZelImageMapColors__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelImageMapColors\",\n"
    "  \"dependencies\" : [ \"ZelImageRenderer\" ]\n"
    "}";

namespace {

// The brightness of the unpremultiplied colour (0 for a transparent pixel, which has none) picks a
// place on the strip, kept half a pixel inside its ends.
const char *const kMapColorsFragment = "#version 120\n"
                                       R"GLSL(uniform float gradientCount;
uniform float amount;
uniform sampler2D image;
uniform sampler2D gradientStrip;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 o = texture2D(image, fragmentTextureCoordinate);
	vec3 c3 = o.a > 0. ? o.rgb / o.a : vec3(0.);
	float lum = 0.299 * c3.r + 0.587 * c3.g + 0.114 * c3.b;
	float g = (1. / gradientCount) / 2.;
	lum = lum * (1. - 2. * g) + g;
	vec4 c = texture2D(gradientStrip, vec2(clamp(lum, g, 1. - g), 0.5));
	gl_FragColor = mix(o, c, amount) * o.a;
}
)GLSL";

uint8_t truncatedByte(float v) {
  float b = v * 255;
  if (!(b > 0)) return 0;
  return b >= 255 ? 255 : static_cast<uint8_t>(b);
}

}  // namespace

extern "C" ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, ZelReal amount) {
  unsigned long n = ZelListGetCount_ZelColor(colors);
  // No colours to map to (a NULL list reads as empty): nothing changes.
  if (!image || n == 0) return image;

  uint8_t *bytes = static_cast<uint8_t *>(malloc(n * 4));
  if (!bytes) return nullptr;
  const ZelColor *c = ZelListGetData_ZelColor(colors);
  for (unsigned long i = 0; i < n; ++i) {
    bytes[i * 4] = truncatedByte(c[i].a * c[i].b);
    bytes[i * 4 + 1] = truncatedByte(c[i].a * c[i].g);
    bytes[i * 4 + 2] = truncatedByte(c[i].a * c[i].r);
    bytes[i * 4 + 3] = truncatedByte(c[i].a);
  }
  ZelImage strip =
      ZelImage_makeFromBuffer(bytes, GL_BGRA, n, 1, ZelImageColorDepth_8, [](void *p) { free(p); });
  if (!strip) {
    free(bytes);
    return nullptr;
  }

  ZelShader shader = ZelShader_make("Map Image Colors Shader");
  ZelShader_addSource(shader, 0, nullptr, nullptr, kMapColorsFragment);
  ZelShader_retain(shader);
  ZelShader_setUniform_ZelImage(shader, "image", image);
  ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip);
  ZelShader_setUniform_ZelReal(shader, "gradientCount", static_cast<ZelReal>(n));
  ZelShader_setUniform_ZelReal(shader, "amount", amount);
  ZelImage result =
      ZelImageRenderer_render(shader, image->pixelsWide, image->pixelsHigh, ZelImage_getColorDepth(image));
  ZelShader_release(shader);
  return result;
}
