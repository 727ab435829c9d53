#include "library/ZelImageResize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "library/ZelImageRenderer.h"
#include "library/ZelImageResizeExact.h"
#include "platform/gl/ZelGlScope.h"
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
std::atomic<bool> exactResizes{true};
std::atomic<uint64_t> exactCount{0};
std::atomic<bool> exactDrops{false};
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

// Whether the image's texture is sampled as the CPU's exact resize reads it (linear, clamped to its edge,
// level 0 alone and its channels as stored) and the context's blend leaves the shader's pixels as they are.
bool sampledPlainly(ZelImage image) {
  bool plain = false;
  ZelGlContext_perform([&](ZelGlContextRef) {
    GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0, base = -1, swizzle[4] = {0, 0, 0, 0};
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_T, &wrapT);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_BASE_LEVEL, &base);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // A blend that keeps some of what it draws onto changes the shader's pixels.
    plain = ZelImageRenderer_blendGivesTheFragment() && wrapS == GL_CLAMP_TO_EDGE && wrapT == GL_CLAMP_TO_EDGE &&
            minFilter == GL_LINEAR && magFilter == GL_LINEAR && base == 0 && swizzle[0] == GL_RED &&
            swizzle[1] == GL_GREEN && swizzle[2] == GL_BLUE && swizzle[3] == GL_ALPHA;
  });
  return plain;
}

}  // namespace

struct ZelImageResizeExactState {
  zel::resize::exact::Axis across, down;
  std::vector<uint8_t> in, out, scratch;
};

namespace {

using ExactState = ZelImageResizeExactState;

// The exact plan for drawing `image` into output pixels `part`, kept in `state`; false when there is none.
bool planExact(ExactState &state, ZelImage image, const ZelImageRendererPart &part) {
  const long inW = static_cast<long>(image->pixelsWide), inH = static_cast<long>(image->pixelsHigh);
  const long x0 = static_cast<long>(part.x), x1 = x0 + static_cast<long>(part.width);
  const long y0 = static_cast<long>(part.y), y1 = y0 + static_cast<long>(part.height);
  auto same = [](const zel::resize::exact::Axis &a, long in, long first, long end) {
    return a.in == in && a.first == first && a.end == end;
  };
  if (!same(state.across, inW, x0, x1)) {
    auto a = zel::resize::exact::planAxis(inW, x0, x1);
    if (!a) return false;
    state.across = std::move(*a);
  }
  if (!same(state.down, inH, y0, y1)) {
    auto d = zel::resize::exact::planAxis(inH, y0, y1);
    if (!d) return false;
    state.down = std::move(*d);
  }
  return true;
}

// Draws the output pixels of the rectangles (rows bottom first) that lie on the image's part into
// `texture`, read from the image's texture a band at a time.
bool drawExact(ExactState &state, ZelImage image, GLuint texture, const zel::damage::Rect *rects, size_t count,
               bool opaque) {
  namespace ex = zel::resize::exact;
  const ex::Axis &ax = state.across, &ay = state.down;
  bool ok = true;
  ZelGlContext_perform([&](ZelGlContextRef) {
    zel::gl::PixelTransfer pack(GL_PIXEL_PACK_BUFFER, 4);
    zel::gl::PixelTransfer unpack(GL_PIXEL_UNPACK_BUFFER, 4);
    // Errors left by others are not this draw's (a lost context keeps giving one: a few at most).
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    for (size_t i = 0; i < count && ok; ++i) {
      const long x0 = std::max<long>(rects[i].x, ax.first), x1 = std::min<long>(rects[i].right(), ax.end);
      const long y0 = std::max<long>(rects[i].y, ay.first), y1 = std::min<long>(rects[i].top(), ay.end);
      if (x0 >= x1 || y0 >= y1) continue;
      const long width = x1 - x0;
      // Bands whose texels read back and pixels drawn (about 256 KB each) stay in a core's cache for the
      // pass that reads them.
      long ix0, ix1;
      ex::inputSpan(ax, x0, x1, &ix0, &ix1);
      const long band = std::max<long>(1, (1L << 16) / std::max(width, (ix1 - ix0) * ay.down));
      for (long b0 = y0; b0 < y1 && ok; b0 += band) {
        const long b1 = std::min(y1, b0 + band);
        long iy0, iy1;
        ex::inputSpan(ay, b0, b1, &iy0, &iy1);
        const size_t inStride = size_t(ix1 - ix0) * 4, inBytes = inStride * size_t(iy1 - iy0);
        state.in.resize(inBytes);
        state.out.resize(size_t(width) * size_t(b1 - b0) * 4);
        glGetTextureSubImage(image->glTextureName, 0, GLint(ix0), GLint(iy0), 0, GLsizei(ix1 - ix0),
                             GLsizei(iy1 - iy0), 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GLsizei(inBytes),
                             state.in.data());
        ex::resize(ax, ay, state.in.data(), inStride, ix0, iy0, state.out.data(), size_t(width) * 4, x0, x1, b0, b1,
                   opaque, state.scratch);
        glTextureSubImage2D(texture, 0, GLint(x0), GLint(b0), GLsizei(width), GLsizei(b1 - b0), GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, state.out.data());
        ok = glGetError() == GL_NO_ERROR;
      }
    }
    glFlush();
  });
  if (ok) ++exactCount;
  return ok;
}

// A whole output drawn on the CPU: the image on `part`, the rest transparent.
ZelImage renderExact(ExactState &state, ZelImage image, unsigned long width, unsigned long height,
                     GLenum internalFormat, bool opaque, const ZelImageRendererPart &part) {
  GLuint texture = 0;
  // As the renderer stores them: an opaque output with alpha all one.
  const GLenum stored = internalFormat == GL_RGB ? GL_RGBA : internalFormat;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, stored, width, height,
                                   GL_BGRA, nullptr);
    if (texture && (part.x || part.y || part.width != width || part.height != height)) {
      const uint8_t clear[4] = {0, 0, 0, static_cast<uint8_t>(opaque ? 0xff : 0)};
      glClearTexImage(texture, 0, GL_BGRA, GL_UNSIGNED_BYTE, clear);
    }
  });
  if (!texture) return nullptr;
  const zel::damage::Rect whole{static_cast<int>(part.x), static_cast<int>(part.y), static_cast<int>(part.width),
                                static_cast<int>(part.height)};
  ZelImage resized = drawExact(state, image, texture, &whole, 1, opaque)
                         ? ZelImage_make(texture, internalFormat, width, height)
                         : nullptr;
  if (!resized) {
    ZelGlContext_perform([&](ZelGlContextRef) {
      ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, stored, width, height, texture);
    });
    return nullptr;
  }
  resized->scaleFactor = image->scaleFactor;
  return resized;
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
  resizer->exact = new ZelImageResizeExactState;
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
  delete resizer->exact;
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
  // A whole-number ratio over the whole image is drawn on the CPU, in part where the frame changed in part:
  // the general path's bytes at a fraction of the rasteriser's cost. Another enlarged frame takes the
  // linear path, drawn whole: there that path saves the most, and a change spreads over more output
  // pixels. A frame kept at its size or made smaller stays redrawable in part.
  auto whole = [](const Span &s) { return std::fabs(s.scale - 1) <= 0x1p-20f && std::fabs(s.offset) <= 0x1p-20f; };
  const GLenum inputFormat = static_cast<GLenum>(image->glInternalFormat);
  const bool exact = plain && exactResizes.load(std::memory_order_relaxed) && whole(*across) && whole(*down) &&
                     (inputFormat == GL_RGB || inputFormat == GL_RGBA || inputFormat == GL_RGB8 ||
                      inputFormat == GL_RGBA8) &&
                     planExact(*resizer->exact, image,
                               {across->first, down->first, across->end - across->first, down->end - down->first}) &&
                     sampledPlainly(image);
  const bool linear = plain && !exact &&
                      static_cast<double>(width) * static_cast<double>(height) >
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
  setup.exact = exact;
  setup.part[0] = part.x, setup.part[1] = part.y, setup.part[2] = part.width, setup.part[3] = part.height;
  setup.scale[0] = scale.x, setup.scale[1] = scale.y;
  setup.offset[0] = offset.x, setup.offset[1] = offset.y;
  const GLenum outputFormat =
      ZelImageColorDepth_getGlInternalFormat(ZelShader_isOpaque(shader) ? GL_BGR : GL_BGRA, depth);
  ZelImage resized = nullptr;
  if (exact) {
    const bool opaque = ZelShader_isOpaque(shader);
    zel::resize::Draw draw = [&](GLuint texture, const std::vector<zel::damage::Rect> &rects) {
      const size_t dropped = exactDrops.load(std::memory_order_relaxed) && !rects.empty() ? 1 : 0;
      return drawExact(*resizer->exact, image, texture, rects.data() + dropped, rects.size() - dropped, opaque);
    };
    resized = zel::resize::redrawChanged(*resizer->kept, setup, image, outputFormat, draw);
    if (!resized)
      resized = renderExact(*resizer->exact, image, static_cast<unsigned long>(width),
                            static_cast<unsigned long>(height), outputFormat, opaque, part);
  } else {
    resized = zel::resize::redrawChanged(*resizer->kept, setup, image, outputFormat);
  }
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

extern "C" void ZelImageResize_setExactResizes(bool allowed) { exactResizes.store(allowed); }

extern "C" uint64_t ZelImageResize_getExactCount(void) { return exactCount.load(); }

extern "C" void ZelImageResize_setExactDropsTesting(bool drops) { exactDrops.store(drops); }
