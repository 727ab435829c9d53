#include "library/ZelImageBlend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "library/ZelImageRenderer.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelShader.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageSharing.h"

const char *ZelImageBlend__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelImageBlend\",\n"
    "  \"dependencies\" : [ \"ZelImageRenderer\" ]\n"
    "}";

struct ZelImageBlendInternal {
  // Texels [x0, x1) x [y0, y1) of an image (rows bottom first); empty when x0 >= x1 or y0 >= y1.
  struct TexelBox {
    unsigned long x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
  };

  ZelShader shader;
  int64_t blendMode;  // the mode the shader was made for, -1 before the first

  // A caption is mostly transparent and stays the same image for many frames: the box of its visible
  // texels is found once per foreground image, and only that part of the frame is blended; the rest is
  // the background, copied.
  ZelImage boundsImage;  // retained: the foreground `bounds` belongs to
  bool boundsKnown;      // false when the foreground could not be read
  TexelBox bounds;
  ZelShader backgroundShader;  // draws the background alone, made when first needed

  // The last blend, as images of the blender's own on its textures: the same texels blended the same way again give the same output,
  // so it shares that output's texture instead of drawing it again.
  struct Last {
    ZelImage background, foreground, blended;
    ZelBlendMode blendMode;
    ZelReal opacity;
    ZelBoolean replaceOpacity;
  } last;

  // The last outputs of blending the visible part, drawn again only where the background changed, and
  // where the caption's opacity did.
  struct Kept;
  Kept *kept;
};

struct ZelImageBlendInternal::Kept {
  // What decides an output's pixels besides the background and the opacity.
  struct Setup {
    ZelImage foreground = nullptr;  // the blender holds it (boundsImage)
    GLuint foregroundTexture = 0;
    int64_t blendMode = -1;
    bool replaceOpacity = false;
    unsigned long width = 0, height = 0;
    GLenum internalFormat = 0, backgroundFormat = 0;
    bool operator==(const Setup &) const = default;
  };
  struct Output {
    GLuint texture;  // 0: the background's own texture, shared
    uint64_t background;
    ZelReal opacity;
    zel::damage::Rect box;  // where the blend was drawn
    uint64_t content;
  };
  Setup setup;
  std::vector<Output> outputs;  // drawn ones held in the GL pool, newest last
  std::deque<Output> made;      // every output of this setup, newest last

  ~Kept() { forget(); }
  void forget() {
    for (const Output &o : outputs) release(o.texture);
    outputs.clear();
    made.clear();
    setup = {};
  }
  static void release(GLuint texture) {
    ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 0, 0, texture);
  }
};

namespace {

// Samples both images un-premultiplied, blends their colours with the mode's blendColors and composites
// the result with the foreground's alpha (times the opacity) over the background.
const char *kCommonBody =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"ZelGlslHsl.glsl\" "
    R"GLSL(uniform sampler2D background;
uniform sampler2D foreground;
uniform float foregroundOpacity;
uniform bool replaceOpacity;
varying vec2 fragmentTextureCoordinate;

float BlendLinearDodgef(float b, float f) { return min(b + f, 1.); }
float BlendLinearBurnf(float b, float f) { return max(b + f - 1., 0.); }
float BlendDividef(float b, float f) { return f == 0. ? 0. : b / f; }
float BlendLightenf(float b, float f) { return max(f, b); }
float BlendDarkenf(float b, float f) { return min(f, b); }
float BlendLinearLightf(float b, float f) { return f < 0.5 ? BlendLinearBurnf(b, 2. * f) : BlendLinearDodgef(b, 2. * (f - 0.5)); }
float BlendScreenf(float b, float f) { return 1. - (1. - b) * (1. - f); }
float BlendOverlayf(float b, float f) { return b < 0.5 ? 2. * b * f : 1. - 2. * (1. - b) * (1. - f); }
float BlendSoftLightf(float b, float f) { return f < 0.5 ? 2. * b * f + b * b * (1. - 2. * f) : sqrt(b) * (2. * f - 1.) + 2. * b * (1. - f); }
float BlendHardLightf(float b, float f) { return BlendOverlayf(f, b); }
float BlendColorDodgef(float b, float f) { return f == 1. ? 1. : min(b / (1. - f), 1.); }
float BlendColorBurnf(float b, float f) { return f == 0. ? 0. : max(1. - (1. - b) / f, 0.); }
float BlendVividLightf(float b, float f) { return f < 0.5 ? BlendColorBurnf(b, 2. * f) : BlendColorDodgef(b, 2. * (f - 0.5)); }
float BlendPinLightf(float b, float f) { return f < 0.5 ? BlendDarkenf(b, 2. * f) : BlendLightenf(b, 2. * (f - 0.5)); }
float BlendHardMixf(float b, float f) { return BlendVividLightf(b, f) < 0.5 ? 0. : 1.; }

vec3 blendColors(vec4 bg, vec4 fg);

void main()
{
	vec2 uv = fragmentTextureCoordinate;
	vec4 bg = ZelGlsl_sample(background, uv);
	if (bg.a > 0.)
		bg.rgb /= bg.a;
	vec4 fg = ZelGlsl_sample(foreground, uv);
	if (fg.a > 0.)
		fg.rgb /= fg.a;
	fg.a *= foregroundOpacity;

	vec3 c = clamp(blendColors(bg, fg), 0., 1.);
	if (replaceOpacity)
	{
		c = mix(fg.rgb, c, bg.a);
		gl_FragColor = vec4(c * fg.a + bg.rgb * bg.a * (1. - fg.a), fg.a + bg.a * (1. - fg.a));
	}
	else
		gl_FragColor = vec4(c * fg.a * bg.a + bg.rgb * bg.a * (1. - fg.a), bg.a);
}

)GLSL";

// blendColors of each mode, in mode order; b and f are the background's and foreground's colours.
const char *const kBlendColors[] = {
    // normal
    "vec3 blendColors(vec4 bg, vec4 fg) { return fg.rgb; }\n",
    // multiply
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb * fg.rgb; }\n",
    // darker-components
    "vec3 blendColors(vec4 bg, vec4 fg) { return min(bg.rgb, fg.rgb); }\n",
    // darker-color
    "vec3 blendColors(vec4 bg, vec4 fg) { return ZelGlsl_rgbToHsl(bg.rgb).z < ZelGlsl_rgbToHsl(fg.rgb).z ? bg.rgb : "
    "fg.rgb; }\n",
    // linear-burn
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb + fg.rgb - 1.; }\n",
    // color-burn
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendColorBurnf(bg.r, fg.r), BlendColorBurnf(bg.g, fg.g), "
    "BlendColorBurnf(bg.b, fg.b)); }\n",
    // screen
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendScreenf(bg.r, fg.r), BlendScreenf(bg.g, fg.g), "
    "BlendScreenf(bg.b, fg.b)); }\n",
    // lighter-components
    "vec3 blendColors(vec4 bg, vec4 fg) { return max(bg.rgb, fg.rgb); }\n",
    // lighter-color
    "vec3 blendColors(vec4 bg, vec4 fg) { return ZelGlsl_rgbToHsl(bg.rgb).z > ZelGlsl_rgbToHsl(fg.rgb).z ? bg.rgb : "
    "fg.rgb; }\n",
    // linear-dodge
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb + fg.rgb; }\n",
    // color-dodge: a foreground that reaches full strength gives white rather than a division by zero.
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 q = 1. - fg.rgb * fg.a; "
    "return vec3(q.r > 0. ? bg.r / q.r : 1., q.g > 0. ? bg.g / q.g : 1., q.b > 0. ? bg.b / q.b : 1.); }\n",
    // overlay
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendOverlayf(bg.r, fg.r), BlendOverlayf(bg.g, fg.g), "
    "BlendOverlayf(bg.b, fg.b)); }\n",
    // soft-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendSoftLightf(bg.r, fg.r), BlendSoftLightf(bg.g, fg.g), "
    "BlendSoftLightf(bg.b, fg.b)); }\n",
    // hard-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendHardLightf(bg.r, fg.r), BlendHardLightf(bg.g, fg.g), "
    "BlendHardLightf(bg.b, fg.b)); }\n",
    // vivid-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendVividLightf(bg.r, fg.r), BlendVividLightf(bg.g, fg.g), "
    "BlendVividLightf(bg.b, fg.b)); }\n",
    // linear-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendLinearLightf(bg.r, fg.r), BlendLinearLightf(bg.g, fg.g), "
    "BlendLinearLightf(bg.b, fg.b)); }\n",
    // pin-light
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendPinLightf(bg.r, fg.r), BlendPinLightf(bg.g, fg.g), "
    "BlendPinLightf(bg.b, fg.b)); }\n",
    // hard-mix
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendHardMixf(bg.r, fg.r), BlendHardMixf(bg.g, fg.g), "
    "BlendHardMixf(bg.b, fg.b)); }\n",
    // difference
    "vec3 blendColors(vec4 bg, vec4 fg) { return abs(bg.rgb - fg.rgb); }\n",
    // exclusion
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb + fg.rgb - 2. * bg.rgb * fg.rgb; }\n",
    // subtract
    "vec3 blendColors(vec4 bg, vec4 fg) { return bg.rgb - fg.rgb; }\n",
    // divide
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendDividef(bg.r, fg.r), BlendDividef(bg.g, fg.g), "
    "BlendDividef(bg.b, fg.b)); }\n",
    // hue
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(f.x, b.y, b.z)); }\n",
    // saturation
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(b.x, f.y, b.z)); }\n",
    // color
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(f.x, f.y, b.z)); }\n",
    // luminosity
    "vec3 blendColors(vec4 bg, vec4 fg) { vec3 b = ZelGlsl_rgbToHsl(bg.rgb); vec3 f = ZelGlsl_rgbToHsl(fg.rgb); "
    "return ZelGlsl_hslToRgb(vec3(b.x, b.y, f.z)); }\n",
    // power: 0 to the power 0 is 1 (the GPU's pow leaves it undefined).
    "float BlendPowerf(float b, float f) { return b > 0. ? pow(b, f) : (f > 0. ? 0. : 1.); }\n"
    "vec3 blendColors(vec4 bg, vec4 fg) { return vec3(BlendPowerf(bg.r, fg.r), BlendPowerf(bg.g, fg.g), "
    "BlendPowerf(bg.b, fg.b)); }\n",
};
static_assert(sizeof(kBlendColors) / sizeof(kBlendColors[0]) == ZelBlendMode_Power + 1);

// What the blend gives where the foreground's alpha is 0, whatever the mode: the background, its colour
// un-premultiplied and premultiplied again as the blend does it.
const char *kBackgroundOnlyFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D background;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 bg = ZelGlsl_sample(background, fragmentTextureCoordinate);
	if (bg.a > 0.)
		bg.rgb /= bg.a;
	gl_FragColor = vec4(bg.rgb * bg.a, bg.a);
}
)GLSL";

using TexelBox = ZelImageBlendInternal::TexelBox;

// Clears and draws inside the box only.
struct ScissorGuard {
  ScissorGuard(GLint x, GLint y, GLsizei w, GLsizei h) : box(GL_SCISSOR_BOX, x, y, w, h) {}
  zel::gl::Capability test{GL_SCISSOR_TEST, true};
  zel::gl::Box box;
};

// The box of the texels whose alpha is above 0 in an 8-bit image, read back from the texture. False when
// it cannot be read.
bool findVisibleTexels(ZelImage image, TexelBox *box) {
  const unsigned long w = image->pixelsWide, h = image->pixelsHigh;
  if (!ZelGlTexture_formatHasAlphaChannel(image->glInternalFormat)) {
    *box = {0, 0, w, h};
    return true;
  }
  std::vector<unsigned char> alpha(static_cast<size_t>(w) * h);
  {
    zel::gl::PixelTransfer rows(GL_PIXEL_PACK_BUFFER, 1);
    while (glGetError() != GL_NO_ERROR) {
    }
    glGetTextureImage(image->glTextureName, 0, GL_ALPHA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(alpha.size()),
                      alpha.data());
    if (glGetError() != GL_NO_ERROR) return false;
  }
  TexelBox found = {w, h, 0, 0};
  for (unsigned long y = 0; y < h; ++y) {
    const unsigned char *row = &alpha[static_cast<size_t>(y) * w];
    const unsigned char *end = row + w;
    const unsigned char *first = std::find_if(row, end, [](unsigned char a) { return a != 0; });
    if (first == end) continue;
    const unsigned char *last = std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(first),
                                             [](unsigned char a) { return a != 0; })
                                    .base();
    found.x0 = std::min(found.x0, static_cast<unsigned long>(first - row));
    found.x1 = std::max(found.x1, static_cast<unsigned long>(last - row));
    found.y0 = std::min(found.y0, y);
    found.y1 = y + 1;
  }
  *box = found;
  return true;
}

// Whether the image's texture has the size its record gives (the reads below rely on it).
bool hasRecordedSize(ZelImage image) {
  GLint w = 0, h = 0;
  glGetTextureLevelParameteriv(image->glTextureName, 0, GL_TEXTURE_WIDTH, &w);
  glGetTextureLevelParameteriv(image->glTextureName, 0, GL_TEXTURE_HEIGHT, &h);
  return static_cast<unsigned long>(w) == image->pixelsWide && static_cast<unsigned long>(h) == image->pixelsHigh;
}

// The output pixels [first, end) along one axis that can sample a texel in [t0, t1) of a foreground of
// `texels` stretched over `pixels` (pixel p samples at (p + 0.5) * texels / pixels - 0.5 and its filter
// reaches one texel either way), widened by two pixels for rounding.
void pixelSpan(unsigned long t0, unsigned long t1, unsigned long texels, unsigned long pixels, long *first,
               long *end) {
  const double k = static_cast<double>(pixels) / static_cast<double>(texels);
  double lo = (static_cast<double>(t0) - 0.5) * k - 0.5, hi = (static_cast<double>(t1) + 0.5) * k - 0.5;
  *first = std::clamp(static_cast<long>(std::floor(lo)) - 2, 0L, static_cast<long>(pixels));
  *end = std::clamp(static_cast<long>(std::ceil(hi)) + 2, 0L, static_cast<long>(pixels));
}

// Whether sampling the foreground only ever reads texels next to the sample point (so that its
// transparent texels stay transparent wherever it is sampled).
bool samplesLocally(ZelImage image) {
  GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0;
  glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_T, &wrapT);
  glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_MAG_FILTER, &magFilter);
  auto filterOk = [](GLint f) { return f == GL_LINEAR || f == GL_NEAREST; };
  return wrapS == GL_CLAMP_TO_EDGE && wrapT == GL_CLAMP_TO_EDGE && filterOk(minFilter) && filterOk(magFilter);
}

// Whether a background's texture holds exactly what the output of that internal format would where the
// foreground is transparent (as a captured frame's does: BGRA with alpha 1, or a fitted one's, whose bars
// are transparent black): then a copy, or the texture itself, gives the output's pixels.
bool storesAsOutput(ZelImage background, GLenum internalFormat) {
  if (internalFormat != GL_RGBA) return false;
  // One with alpha must also be transparent black wherever its alpha is 0.
  if (ZelGlTexture_formatHasAlphaChannel(background->glInternalFormat) &&
      !ZelGlTexture_isClearWhereTransparent(background->glTextureName))
    return false;
  GLint stored = 0;
  glGetTextureLevelParameteriv(background->glTextureName, 0, GL_TEXTURE_INTERNAL_FORMAT, &stored);
  return stored == GL_RGBA;
}

// Copies an 8-bit RGB or RGBA background into an 8-bit texture with alpha, as the blend leaves it where
// the foreground is transparent: read as BGRA (an opaque one with alpha 1, as sampling gives it) into a
// pooled buffer, a pixel of alpha 0 made transparent black, and unpacked from there. Much cheaper for
// the rasteriser than drawing it.
bool copyBackground(ZelGlContextRef context, ZelImage background, GLuint texture) {
  static_assert(std::endian::native == std::endian::little);
  const unsigned long w = background->pixelsWide, h = background->pixelsHigh;
  if (storesAsOutput(background, GL_RGBA)) {
    // A texel copy, without the trip through memory.
    while (glGetError() != GL_NO_ERROR) {
    }
    glCopyImageSubData(background->glTextureName, GL_TEXTURE_2D, 0, 0, 0, 0, texture, GL_TEXTURE_2D, 0, 0, 0, 0,
                       static_cast<GLsizei>(w), static_cast<GLsizei>(h), 1);
    if (glGetError() == GL_NO_ERROR) return true;
  }
  const unsigned long bytes = w * h * 4;
  GLuint buffer = ZelGlPool_use(context, ZelGlPool_ArrayBuffer, bytes);
  if (!buffer) return false;
  ZelGlPool_retain(buffer);
  bool ok;
  {
    zel::gl::PixelTransfer packRows(GL_PIXEL_PACK_BUFFER, 4), unpackRows(GL_PIXEL_UNPACK_BUFFER, 4);
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glGetTextureImage(background->glTextureName, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes),
                      nullptr);
    ok = glGetError() == GL_NO_ERROR;
    if (ok && ZelGlTexture_formatHasAlphaChannel(background->glInternalFormat)) {
      // The blend divides a colour by its alpha only above 0, and multiplies by it again.
      auto *pixels = static_cast<uint32_t *>(glMapNamedBufferRange(buffer, 0, static_cast<GLsizeiptr>(bytes),
                                                                   GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
      if (pixels) {
        for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i)
          if (pixels[i] < 0x01000000u) pixels[i] = 0;  // BGRA in memory: alpha is the top byte
        ok = glUnmapNamedBuffer(buffer) == GL_TRUE;
      } else {
        ok = false;
      }
    }
    if (ok) {
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
      glTextureSubImage2D(texture, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA,
                          GL_UNSIGNED_BYTE, nullptr);
      ok = glGetError() == GL_NO_ERROR;
    }
  }
  ZelGlPool_release(ZelGlPool_ArrayBuffer, bytes, buffer);
  return ok;
}

enum class Outcome { Drawn, Failed, NotApplicable };

// Outputs kept for drawing later frames into: the newest is held downstream meanwhile.
constexpr size_t kKeptOutputs = 3;

// Blends only where the foreground can change the output and fills the rest with the background; the
// pixels are those the full draw gives. NotApplicable when the inputs do not allow it or it would save
// nothing.
Outcome blendVisiblePart(ZelImageBlend instance, ZelImage background, ZelImage foreground, ZelReal opacity,
                         bool replaceOpacity, unsigned long pixelsWide, unsigned long pixelsHigh,
                         ZelImageColorDepth depth, ZelImage *blended, ZelImageBlendInternal::Kept::Output *made) {
  if (background->glTextureTarget != GL_TEXTURE_2D || foreground->glTextureTarget != GL_TEXTURE_2D ||
      !std::isfinite(opacity) || !ZelGlTexture_formatHasAlphaChannel(foreground->glInternalFormat))
    return Outcome::NotApplicable;

  Outcome outcome = Outcome::NotApplicable;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    if (!hasRecordedSize(foreground) || !hasRecordedSize(background) || !samplesLocally(foreground)) return;
    if (instance->boundsImage != foreground) {
      ZelRetain(foreground);
      ZelRelease(instance->boundsImage);
      instance->boundsImage = foreground;
      instance->boundsKnown = findVisibleTexels(foreground, &instance->bounds);
    }
    if (!instance->boundsKnown) return;

    long x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (!instance->bounds.empty() && opacity != 0) {
      pixelSpan(instance->bounds.x0, instance->bounds.x1, foreground->pixelsWide, pixelsWide, &x0, &x1);
      pixelSpan(instance->bounds.y0, instance->bounds.y1, foreground->pixelsHigh, pixelsHigh, &y0, &y1);
    }
    const double part = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
    if (part * 4 > static_cast<double>(pixelsWide) * static_cast<double>(pixelsHigh) * 3) return;

    const GLenum baseFormat = ZelShader_isOpaque(instance->shader) ? GL_BGR : GL_BGRA;
    const GLenum internalFormat = ZelImageColorDepth_getGlInternalFormat(baseFormat, depth);
    const zel::damage::Rect box = x1 > x0 && y1 > y0
                                      ? zel::damage::Rect{static_cast<int>(x0), static_cast<int>(y0),
                                                          static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)}
                                      : zel::damage::Rect{};
    ZelImageBlendInternal::Kept &kept = *instance->kept;
    ZelImageBlendInternal::Kept::Setup setup{instance->boundsImage, foreground->glTextureName, instance->blendMode,
                                             replaceOpacity, pixelsWide, pixelsHigh, internalFormat,
                                             background->glInternalFormat};
    if (!(kept.setup == setup)) {
      kept.forget();
      kept.setup = setup;
    }
    const zel::damage::Damage *changes = ZelImage_getDamage(background);
    if (changes && !changes->content) changes = nullptr;
    // What the output shows, for the changes it carries (made below) and the next frame's redraw.
    auto record = [&](GLuint texture) {
      *made = {texture, changes ? changes->content : 0, opacity, box, 0};
    };
    if ((x1 <= x0 || y1 <= y0) && storesAsOutput(background, internalFormat)) {
      record(0);
      // Nothing of the foreground shows, so the output is the background's texels: share them (an image is
      // never drawn into once made) instead of copying them.
      *blended = ZelImage_make(background->glTextureName, internalFormat, pixelsWide, pixelsHigh);
      if (*blended && ZelShader_getFirstImage(instance->shader))
        (*blended)->scaleFactor = ZelShader_getFirstImage(instance->shader)->scaleFactor;
      outcome = *blended ? Outcome::Drawn : Outcome::Failed;
      return;
    }
    // A frame that changed in a few places: an earlier output nothing else holds gets the background's
    // changes copied in and the blend drawn again where they meet the caption (all of the caption's box
    // when its opacity changed).
    if (changes && storesAsOutput(background, internalFormat)) {
      for (size_t i = kept.outputs.size(); i-- > 0;) {
        ZelImageBlendInternal::Kept::Output &o = kept.outputs[i];
        const std::vector<zel::damage::Rect> *changed = changes->changedSince(o.background);
        if (!changed || ZelGlTexture_getRetainCount(o.texture) != 1) continue;
        std::vector<zel::damage::Rect> rects = *changed;
        if (o.opacity != opacity) rects.push_back(o.box), rects.push_back(box);
        rects = zel::damage::distinct(rects, static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh));
        if (zel::damage::coversMost(rects, static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh))) break;
        while (glGetError() != GL_NO_ERROR) {
        }
        for (const zel::damage::Rect &r : rects)
          glCopyImageSubData(background->glTextureName, GL_TEXTURE_2D, 0, r.x, r.y, 0, o.texture, GL_TEXTURE_2D, 0,
                             r.x, r.y, 0, r.width, r.height, 1);
        bool drawn = glGetError() == GL_NO_ERROR;
        for (const zel::damage::Rect &r : rects) {
          const zel::damage::Rect part = zel::damage::intersection(r, box);
          if (!drawn || part.empty()) continue;
          ScissorGuard scissor(part.x, part.y, part.width, part.height);
          drawn = ZelImageRenderer_draw_internal(instance->shader, pixelsWide, pixelsHigh, depth, false, false,
                                                 o.texture, nullptr) != 0;
        }
        if (!drawn) break;  // drawn whole below; this output is given up
        const GLuint texture = o.texture;
        kept.outputs.erase(kept.outputs.begin() + static_cast<long>(i));
        kept.outputs.push_back({texture, 0, 0, {}, 0});
        record(texture);
        kept.outputs.back() = *made;
        glFlush();
        *blended = ZelImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
        if (*blended && ZelShader_getFirstImage(instance->shader))
          (*blended)->scaleFactor = ZelShader_getFirstImage(instance->shader)->scaleFactor;
        outcome = *blended ? Outcome::Drawn : Outcome::Failed;
        return;
      }
    }
    GLuint texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat,
                                          pixelsWide, pixelsHigh, baseFormat, nullptr);
    if (!texture) {
      outcome = Outcome::Failed;
      return;
    }
    auto giveBack = [&] {
      ZelGlTexture_retain(texture, nullptr, nullptr);
      ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat, pixelsWide, pixelsHigh,
                           texture);
    };

    bool filled = false;
    if ((background->glInternalFormat == GL_RGB || background->glInternalFormat == GL_RGBA) &&
        internalFormat == GL_RGBA)
      filled = copyBackground(context, background, texture);
    if (!filled) {
      if (!instance->backgroundShader) {
        instance->backgroundShader = ZelShader_make("Blend Background");
        ZelShader_addSource(instance->backgroundShader, 0, nullptr, nullptr, kBackgroundOnlyFragment);
        ZelShader_retain(instance->backgroundShader);
      }
      ZelShader_setUniform_ZelImage(instance->backgroundShader, "background", background);
      filled = ZelImageRenderer_draw_internal(instance->backgroundShader, pixelsWide, pixelsHigh, depth, false,
                                              false, texture, nullptr) != 0;
      // The shader keeps no frame alive between events.
      ZelShader_setUniform_ZelImage(instance->backgroundShader, "background", nullptr);
    }
    if (!filled) {
      giveBack();
      return;
    }
    if (x1 > x0 && y1 > y0) {
      // The clear and the draw both stay inside the box, so the rest keeps the background.
      ScissorGuard scissor(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(x1 - x0),
                           static_cast<GLsizei>(y1 - y0));
      if (!ZelImageRenderer_draw_internal(instance->shader, pixelsWide, pixelsHigh, depth, false, false, texture,
                                          nullptr)) {
        giveBack();
        outcome = Outcome::Failed;
        return;
      }
    }
    glFlush();
    record(texture);
    if (changes) {
      // Kept for drawing the next frames into (the oldest goes beyond the limit).
      ZelGlTexture_retain(texture, nullptr, nullptr);
      kept.outputs.push_back(*made);
      if (kept.outputs.size() > kKeptOutputs) {
        ZelImageBlendInternal::Kept::release(kept.outputs.front().texture);
        kept.outputs.erase(kept.outputs.begin());
      }
    }
    *blended = ZelImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
    if (*blended && ZelShader_getFirstImage(instance->shader))
      (*blended)->scaleFactor = ZelShader_getFirstImage(instance->shader)->scaleFactor;
    outcome = Outcome::Drawn;
  });
  return outcome;
}

// The changes a blend of the visible part carries: against each earlier output of the same setup, the
// background's changes since its background, and the caption's box where the opacity differs.
void describeOutput(ZelImageBlend instance, ZelImage background, ZelImage blended,
                    ZelImageBlendInternal::Kept::Output made) {
  ZelImageBlendInternal::Kept &kept = *instance->kept;
  const zel::damage::Damage *changes = ZelImage_getDamage(background);
  auto out = std::make_shared<zel::damage::Damage>();
  out->content = ZelImage_newContent();
  if (changes && changes->content) {
    for (auto it = kept.made.rbegin(); it != kept.made.rend() && out->since.size() < zel::damage::kMostSince; ++it) {
      const std::vector<zel::damage::Rect> *changed = changes->changedSince(it->background);
      if (!changed) continue;
      std::vector<zel::damage::Rect> rects = *changed;
      if (it->opacity != made.opacity) rects.push_back(it->box), rects.push_back(made.box);
      out->since.push_back({it->content, zel::damage::distinct(rects, static_cast<int>(blended->pixelsWide),
                                                               static_cast<int>(blended->pixelsHigh))});
    }
    made.content = out->content;
    kept.made.push_back(made);
    if (kept.made.size() > zel::damage::kMostSince) kept.made.pop_front();
    for (ZelImageBlendInternal::Kept::Output &o : kept.outputs)
      if (o.texture && o.texture == made.texture) o.content = out->content;
  }
  ZelImage_setDamage(blended, out);
}

}  // namespace

std::string ZelImageBlend_getFragmentSource(int blendMode) {
  if (blendMode < 0 || blendMode > ZelBlendMode_Power) blendMode = ZelBlendMode_Normal;
  return std::string(kCommonBody) + kBlendColors[blendMode];
}

extern "C" ZelImageBlend ZelImageBlend_make(void) {
  auto *blender = static_cast<ZelImageBlend>(calloc(1, sizeof(ZelImageBlendInternal)));
  blender->blendMode = -1;
  blender->kept = new ZelImageBlendInternal::Kept;
  ZelRegister(blender, ZelImageBlend_free);
  return blender;
}

namespace {

// Whether an input is the same as last time's (both missing, or the same texels).
bool sameInput(ZelImage image, ZelImage last) { return image ? ZelImage_sharesTexels(image, last) : !last; }

// Keeps a blend's inputs and output as the last one (none when it failed).
void remember(ZelImageBlend blender, ZelImage background, ZelImage foreground, ZelBlendMode blendMode,
              ZelReal opacity, ZelBoolean replaceOpacity, ZelImage blended) {
  ZelImageBlendInternal::Last &last = blender->last;
  // Images of its own on the textures: the caller may free the ones it gave and got at once.
  ZelImage kept[3] = {};
  if (blended) {
    kept[0] = ZelImage_makeSharingTexels(background);
    kept[1] = ZelImage_makeSharingTexels(foreground);
    kept[2] = ZelImage_makeSharingTexels(blended);
  }
  for (ZelImage image : kept) ZelRetain(image);
  for (ZelImage image : {last.background, last.foreground, last.blended}) ZelRelease(image);
  last = {kept[0], kept[1], kept[2], blendMode, opacity, replaceOpacity};
}

}  // namespace

extern "C" void ZelImageBlend_forget(ZelImageBlend blender) {
  if (!blender) return;
  remember(blender, nullptr, nullptr, ZelBlendMode_Normal, 0, false, nullptr);
  if (blender->blendMode >= 0) ZelShader_release(blender->shader);
  blender->shader = nullptr;
  blender->blendMode = -1;
  if (blender->backgroundShader) ZelShader_release(blender->backgroundShader);
  blender->backgroundShader = nullptr;
  if (blender->kept) blender->kept->forget();
  ZelRelease(blender->boundsImage);
  blender->boundsImage = nullptr;
}

extern "C" void ZelImageBlend_free(void *blender) {
  ZelImageBlend_forget(static_cast<ZelImageBlend>(blender));
  delete static_cast<ZelImageBlend>(blender)->kept;
  free(blender);
}

extern "C" ZelImage ZelImageBlend_blend(ZelImageBlend instance, ZelImage background, ZelImage foreground,
                                        ZelBlendMode blendMode, ZelReal foregroundOpacity,
                                        ZelBoolean replaceOpacity) {
  if (!instance || (!background && !foreground)) return nullptr;
  // Unknown modes blend as normal; a negative one would otherwise pass for "no shader yet".
  if (blendMode < 0 || blendMode > ZelBlendMode_Power) blendMode = ZelBlendMode_Normal;

  if (instance->blendMode != blendMode) {
    if (instance->blendMode >= 0) ZelShader_release(instance->shader);
    char *name = ZelBlendMode_getSummary(blendMode);
    instance->shader = ZelShader_make(name);
    free(name);
    ZelShader_addSource(instance->shader, 0, nullptr, nullptr, ZelImageBlend_getFragmentSource(blendMode).c_str());
    ZelShader_retain(instance->shader);
    instance->blendMode = blendMode;
  }

  const ZelImageBlendInternal::Last &last = instance->last;
  if (last.blended && sameInput(background, last.background) && sameInput(foreground, last.foreground) &&
      blendMode == last.blendMode && foregroundOpacity == last.opacity && replaceOpacity == last.replaceOpacity)
    return ZelImage_makeSharingTexels(last.blended);
  ZelImage given[2] = {background, foreground};

  ZelImage sizeSource = background ? background : foreground;
  unsigned long pixelsWide = sizeSource->pixelsWide;
  unsigned long pixelsHigh = sizeSource->pixelsHigh;
  // Depths are numbered by their bits per channel, so the larger value is the deeper one.
  ZelImageColorDepth depth = std::max(background ? ZelImage_getColorDepth(background) : ZelImageColorDepth_8,
                                      foreground ? ZelImage_getColorDepth(foreground) : ZelImageColorDepth_8);

  // A missing image is one transparent pixel, stretched over the output.
  const bool missingBackground = !background, missingForeground = !foreground;
  if (!background) background = ZelImage_makeColorImage(ZelColor{0, 0, 0, 0}, 1, 1);
  if (!foreground) foreground = ZelImage_makeColorImage(ZelColor{0, 0, 0, 0}, 1, 1);
  ZelRetain(background);
  ZelRetain(foreground);

  ZelShader_setUniform_ZelImage(instance->shader, "background", background);
  ZelShader_setUniform_ZelImage(instance->shader, "foreground", foreground);
  ZelShader_setUniform_ZelReal(instance->shader, "foregroundOpacity", foregroundOpacity);
  ZelShader_setUniform_ZelBoolean(instance->shader, "replaceOpacity", replaceOpacity);
  ZelImage blended = nullptr;
  Outcome outcome = Outcome::NotApplicable;
  ZelImageBlendInternal::Kept::Output made{};
  if (depth == ZelImageColorDepth_8 && !missingBackground && !missingForeground)
    outcome = blendVisiblePart(instance, background, foreground, foregroundOpacity, replaceOpacity, pixelsWide,
                               pixelsHigh, depth, &blended, &made);
  if (outcome == Outcome::NotApplicable)
    blended = ZelImageRenderer_render(instance->shader, pixelsWide, pixelsHigh, depth);
  else if (outcome == Outcome::Failed)
    blended = nullptr;
  if (outcome == Outcome::Drawn && blended) describeOutput(instance, background, blended, made);

  remember(instance, given[0], given[1], blendMode, foregroundOpacity, replaceOpacity, blended);
  ZelRelease(background);
  ZelRelease(foreground);
  return blended;
}

