#include "library/ZelImageResize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "library/ZelImageRenderer.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImageSharing.h"
#include "type/ZelRealClamp.h"

const char *ZelImageResize__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelImageResize\",\n"
    "  \"dependencies\" : [ \"ZelImageRenderer\" ]\n"
    "}";

namespace {

// uv runs over the image where it is drawn; outside it (the bars of "fit") the output is transparent.
const char *kResizeFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D texture;
uniform vec2 scale;
uniform vec2 offset;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec2 uv = (fragmentTextureCoordinate - offset) * scale;
	if (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)
		gl_FragColor = vec4(0.);
	else
		gl_FragColor = ZelGlsl_sample(texture, uv);
}
)GLSL";

const char *kResizeRectFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2DRect texture;
uniform vec2 scale;
uniform vec2 offset;
uniform vec2 textureSize;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec2 uv = (fragmentTextureCoordinate - offset) * scale;
	if (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)
		gl_FragColor = vec4(0.);
	else
		gl_FragColor = ZelGlsl_sampleRect(texture, uv * textureSize);
}
)GLSL";

// The fast forms of the two above for a 2D image: the part of the output that shows the image is drawn
// alone (the renderer clears the bars), each vertex carrying the texture coordinate the shaders above
// compute there, so the fragment has no test to make.
const char *kResizePlainVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform vec2 textureScale;
uniform vec2 textureOffset;
attribute vec3 position;
attribute vec2 textureCoordinate;
varying vec2 fragmentTextureCoordinate;
void main()
{
	fragmentTextureCoordinate = textureCoordinate * textureScale + textureOffset;
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Only samples and writes: the one kind of shader the software rasteriser runs on its linear path, several
// times cheaper than its general one. That path's pixels depend on where the drawn box starts, so an
// output drawn with it is always drawn whole.
const char *kResizePlainFragment = R"GLSL(#version 120
uniform sampler2D texture;
varying vec2 fragmentTextureCoordinate;
void main()
{
	gl_FragColor = texture2D(texture, fragmentTextureCoordinate);
}
)GLSL";

// Gives alpha 1 itself where the output is opaque, and runs on the rasteriser's general path, whose pixels
// are the same however the draw is cut: an output drawn with it can be drawn again in part.
const char *kResizeRedrawableFragment = R"GLSL(#version 120
uniform sampler2D texture;
uniform float opaque;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 colour = texture2D(texture, fragmentTextureCoordinate);
	gl_FragColor = vec4(colour.rgb, max(colour.a, opaque));
}
)GLSL";

// Of n output pixels along one axis, the span [first, end) whose centres the shaders above map inside the
// image, uv = ((i + 0.5) / n - offset) * scale in [0, 1]; with the texture coordinates at the span's two
// ends. None when a centre lies within a hundredth of a pixel of the image's edge (there the GPU's
// rounding decides which side it falls on), or when no centre is inside.
struct Span {
  unsigned long first, end;
  float scale, offset;  // uv = t * scale + offset for t from 0 to 1 across the span
};
std::optional<Span> spanInside(float offset, float scale, ZelInteger n) {
  if (!std::isfinite(offset) || !std::isfinite(scale) || scale <= 0) return std::nullopt;
  const double size = static_cast<double>(n);
  const double near = static_cast<double>(offset) * size;                       // uv 0, in pixels
  const double far = (static_cast<double>(offset) + 1 / static_cast<double>(scale)) * size;  // uv 1
  for (double edge : {near, far}) {
    const double centre = std::round(edge - 0.5);
    if (centre >= 0 && centre < size && std::fabs(edge - 0.5 - centre) < 0.01) return std::nullopt;
  }
  const double first = std::max(0.0, std::ceil(near - 0.5)), end = std::min(size, std::floor(far - 0.5) + 1);
  if (!(first < end)) return std::nullopt;
  Span span{static_cast<unsigned long>(first), static_cast<unsigned long>(end), 0, 0};
  span.scale = static_cast<float>((end - first) / size * static_cast<double>(scale));
  span.offset = static_cast<float>((first / size - static_cast<double>(offset)) * static_cast<double>(scale));
  return span;
}

std::atomic<bool> plainDraws{true};
bool fastPathOff() { return !plainDraws.load(std::memory_order_relaxed); }

// The largest side a rendered image can have: the GL's limit, and never more than a surface's.
ZelInteger largestSide() {
  static const ZelInteger side = [] {
    GLint limit = 0;
    ZelGlContext_perform([&](ZelGlContextRef) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit); });
    return static_cast<ZelInteger>(limit > 0 && limit < 65535 ? limit : 65535);
  }();
  return side;
}

ZelShader makeShader(const char *name, const char *fragmentSource, const char *vertexSource = nullptr) {
  ZelShader shader = ZelShader_make(name);
  ZelShader_addSource(shader, 0, vertexSource, nullptr, fragmentSource);
  ZelShader_retain(shader);
  return shader;
}

void remember(ZelImageResize resizer, ZelImage image, ZelImage resized, ZelSizingMode sizingMode, ZelInteger width,
              ZelInteger height) {
  // Images of its own on the textures: the caller may free the ones it gave and got at once.
  ZelImage keptImage = ZelImage_makeSharingTexels(image), keptResized = ZelImage_makeSharingTexels(resized);
  ZelRetain(keptImage);
  ZelRetain(keptResized);
  ZelRelease(resizer->lastImage);
  ZelRelease(resizer->lastResized);
  resizer->lastImage = keptImage;
  resizer->lastResized = keptResized;
  resizer->lastSizingMode = sizingMode;
  resizer->lastWidth = width;
  resizer->lastHeight = height;
}

}  // namespace

extern "C" ZelImageResize ZelImageResize_make(void) {
  auto *resizer = static_cast<ZelImageResize>(calloc(1, sizeof(ZelImageResizeInternal)));
  ZelRegister(resizer, ZelImageResize_free);
  resizer->shader = makeShader("Resize Image Shader", kResizeFragment);
  resizer->shaderRect = makeShader("Resize Image Shader (Rect)", kResizeRectFragment);
  resizer->shaderPlain = makeShader("Resize Image Shader (Plain)", kResizePlainFragment, kResizePlainVertex);
  resizer->shaderRedrawable =
      makeShader("Resize Image Shader (Plain, Redrawable)", kResizeRedrawableFragment, kResizePlainVertex);
  resizer->kept = new zel::resize::Kept;
  return resizer;
}

extern "C" void ZelImageResize_free(void *p) {
  auto *resizer = static_cast<ZelImageResize>(p);
  ZelShader_release(resizer->shader);
  ZelShader_release(resizer->shaderRect);
  ZelShader_release(resizer->shaderPlain);
  ZelShader_release(resizer->shaderRedrawable);
  ZelRelease(resizer->lastImage);
  ZelRelease(resizer->lastResized);
  delete resizer->kept;
  free(resizer);
}

extern "C" ZelImage ZelImageResize_resize(ZelImage image, ZelImageResize resizer, ZelSizingMode sizingMode,
                                          ZelInteger width, ZelInteger height) {
  if (!image || !resizer) return nullptr;
  const float pw = static_cast<float>(image->pixelsWide);
  const float ph = static_cast<float>(image->pixelsHigh);

  if (sizingMode == ZelSizingMode_Proportional) {
    float w = pw, h = ph;
    if (pw > static_cast<float>(width)) {
      h = static_cast<float>(zel::real::truncated<ZelInteger>(ph * (static_cast<float>(width) / pw)));
      w = static_cast<float>(width);
    }
    if (h > static_cast<float>(height)) {
      // A height the width already cut to 0 divides by 0 here: the conversion saturates.
      w = static_cast<float>(zel::real::truncated<ZelInteger>(w * (static_cast<float>(height) / h)));
      h = static_cast<float>(height);
    }
    width = zel::real::truncated<ZelInteger>(w);
    height = zel::real::truncated<ZelInteger>(h);
  }
  // Sizes the pool cannot give end in NULL there; negative ones are refused here.
  if (width <= 0 || height <= 0) return nullptr;
  if (width > largestSide() || height > largestSide()) {
    if (width != resizer->refusedWidth || height != resizer->refusedHeight)
      ZEL_LOG("Error: Can't resize an image to %lldx%lld (sides must be at most %lld).", static_cast<long long>(width),
              static_cast<long long>(height), static_cast<long long>(largestSide()));
    resizer->refusedWidth = width, resizer->refusedHeight = height;
    return nullptr;
  }
  resizer->refusedWidth = resizer->refusedHeight = 0;
  if (resizer->lastResized && ZelImage_sharesTexels(image, resizer->lastImage) &&
      sizingMode == resizer->lastSizingMode && width == resizer->lastWidth && height == resizer->lastHeight)
    return ZelImage_makeSharingTexels(resizer->lastResized);

  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float rw = W / pw, rh = H / ph;
  ZelPoint2d scale = {1, 1}, offset = {0, 0};
  if (sizingMode == ZelSizingMode_Fit) {
    if (rh > rw && H > rw * ph) {
      scale = {1, H / (rw * ph)};
      offset = {0, (H - rw * ph) * 0.5f / H};
    } else {
      scale = {W / (rh * pw), 1};
      offset = {(W - rh * pw) * 0.5f / W, 0};
    }
  } else if (sizingMode == ZelSizingMode_Fill) {
    if (rw > rh) {
      scale = {1, H / (rw * ph)};
      offset = {0, (H - rw * ph) * 0.5f / H};
    } else {
      scale = {W / (pw * rh), 1};
      offset = {(W - pw * rh) * 0.5f / W, 0};
    }
  }

  // The plain draw wherever it gives the pixels of the shaders above: an 8-bit 2D image (the rasteriser's
  // fast path reads no other) whose edges lie clear of the output's pixel centres.
  std::optional<Span> across, down;
  if (image->glTextureTarget == GL_TEXTURE_2D && ZelImage_getColorDepth(image) == ZelImageColorDepth_8 &&
      !fastPathOff()) {
    across = spanInside(offset.x, scale.x, width);
    if (across) down = spanInside(offset.y, scale.y, height);
  }
  const bool plain = across && down;
  // The shader of the image's target holds the image, scale and offset either way: they are the resize's.
  ZelShader shader;
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE) {
    shader = resizer->shaderRect;
    ZelShader_setUniform_ZelPoint2d(shader, "textureSize", ZelPoint2d{pw, ph});
  } else if (image->glTextureTarget == GL_TEXTURE_2D) {
    shader = resizer->shader;
  } else {
    char *name = ZelGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
    ZEL_LOG("Error: Unknown texture target %s.", name);
    free(name);
    return nullptr;
  }
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelPoint2d(shader, "scale", scale);
  ZelShader_setUniform_ZelPoint2d(shader, "offset", offset);
  // Bars must stay transparent whatever the image's alpha, so the output of "fit" always has an alpha
  // channel; the other modes cover every pixel and keep the image's format.
  const bool bars = sizingMode == ZelSizingMode_Fit && (scale.x != 1 || scale.y != 1);
  ZelShader_setTransparent(shader, bars);
  ZelImageRendererPart part{0, 0, static_cast<unsigned long>(width), static_cast<unsigned long>(height)};
  // An enlarged frame takes the linear path, drawn whole: there that path saves the most, and a change
  // spreads over more output pixels. A frame kept at its size or made smaller stays redrawable in part.
  const bool linear = plain && static_cast<double>(width) * static_cast<double>(height) >
                                   static_cast<double>(pw) * static_cast<double>(ph);
  if (plain) {
    shader = linear ? resizer->shaderPlain : resizer->shaderRedrawable;
    ZelShader_setUniform_ZelImage(shader, "texture", image);
    ZelShader_setUniform_ZelPoint2d(shader, "textureScale", ZelPoint2d{across->scale, down->scale});
    ZelShader_setUniform_ZelPoint2d(shader, "textureOffset", ZelPoint2d{across->offset, down->offset});
    ZelShader_setTransparent(shader, bars);
    if (!linear) ZelShader_setUniform_ZelReal(shader, "opaque", ZelShader_isOpaque(shader) ? 1 : 0);
    part = {across->first, down->first, across->end - across->first, down->end - down->first};
  }
  const ZelImageColorDepth depth = ZelImage_getColorDepth(image);
  // A frame that changed in a few places is drawn again only there, into an earlier output.
  zel::resize::Setup setup;
  setup.inputWide = image->pixelsWide;
  setup.inputHigh = image->pixelsHigh;
  setup.inputTarget = image->glTextureTarget;
  setup.inputFormat = image->glInternalFormat;
  setup.sizingMode = sizingMode;
  setup.width = width;
  setup.height = height;
  setup.depth = depth;
  setup.shader = shader;
  setup.plain = plain;
  setup.redrawable = !linear;
  setup.part[0] = part.x, setup.part[1] = part.y, setup.part[2] = part.width, setup.part[3] = part.height;
  setup.scale[0] = scale.x, setup.scale[1] = scale.y;
  setup.offset[0] = offset.x, setup.offset[1] = offset.y;
  const GLenum outputFormat =
      ZelImageColorDepth_getGlInternalFormat(ZelShader_isOpaque(shader) ? GL_BGR : GL_BGRA, depth);
  ZelImage resized = zel::resize::redrawChanged(*resizer->kept, setup, image, outputFormat);
  if (!resized)
    resized = plain ? ZelImageRenderer_renderPart(shader, static_cast<unsigned long>(width),
                                                  static_cast<unsigned long>(height), depth, &part)
                    : ZelImageRenderer_render(shader, static_cast<unsigned long>(width),
                                              static_cast<unsigned long>(height), depth);
  zel::resize::keepOutput(*resizer->kept, setup, image, resized);
  zel::resize::describeOutput(*resizer->kept, setup, image, resized);
  // An opaque image fitted with bars has alpha 0 only in the bars, which are transparent black: a blend can
  // copy such a background as it is.
  if (resized && bars && !ZelGlTexture_formatHasAlphaChannel(image->glInternalFormat))
    ZelGlTexture_markClearWhereTransparent(resized->glTextureName);
  remember(resizer, resized ? image : nullptr, resized, sizingMode, width, height);
  return resized;
}

extern "C" void ZelImageResize_setPlainDraws(bool allowed) { plainDraws.store(allowed); }
