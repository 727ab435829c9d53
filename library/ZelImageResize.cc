#include "library/ZelImageResize.h"

#include <cstdlib>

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

// An image over the whole output: drawn without a clear first and with no test per pixel, and an opaque one
// gives alpha 1 itself, so the output's alpha needs no mask. Together about half of the software
// rasteriser's draw from UHD to 1080p.
const char *kResizeCoveringFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D texture;
uniform float opaque;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 colour = ZelGlsl_sample(texture, fragmentTextureCoordinate);
	gl_FragColor = vec4(colour.rgb, max(colour.a, opaque));
}
)GLSL";

// The largest side a rendered image can have: the GL's limit, and never more than a surface's.
ZelInteger largestSide() {
  static const ZelInteger side = [] {
    GLint limit = 0;
    ZelGlContext_perform([&](ZelGlContextRef) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit); });
    return static_cast<ZelInteger>(limit > 0 && limit < 65535 ? limit : 65535);
  }();
  return side;
}

ZelShader makeShader(const char *name, const char *fragmentSource) {
  ZelShader shader = ZelShader_make(name);
  ZelShader_addSource(shader, 0, nullptr, nullptr, fragmentSource);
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
  resizer->shaderCovering = makeShader("Resize Image Shader (Covering)", kResizeCoveringFragment);
  resizer->kept = new zel::resize::Kept;
  return resizer;
}

extern "C" void ZelImageResize_free(void *p) {
  auto *resizer = static_cast<ZelImageResize>(p);
  ZelShader_release(resizer->shader);
  ZelShader_release(resizer->shaderRect);
  ZelShader_release(resizer->shaderCovering);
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

  const bool covering = scale.x == 1 && scale.y == 1 && offset.x == 0 && offset.y == 0 &&
                        image->glTextureTarget == GL_TEXTURE_2D;
  ZelShader shader;
  if (covering) {
    shader = resizer->shaderCovering;
  } else if (image->glTextureTarget == GL_TEXTURE_RECTANGLE) {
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
  if (!covering) {
    ZelShader_setUniform_ZelPoint2d(shader, "scale", scale);
    ZelShader_setUniform_ZelPoint2d(shader, "offset", offset);
  }
  // Bars must stay transparent whatever the image's alpha, so the output of "fit" always has an alpha
  // channel; the other modes cover every pixel and keep the image's format.
  const bool bars = sizingMode == ZelSizingMode_Fit && (scale.x != 1 || scale.y != 1);
  ZelShader_setTransparent(shader, bars);
  // The output is opaque exactly when the renderer would keep its alpha at 1.
  if (covering) ZelShader_setUniform_ZelReal(shader, "opaque", ZelShader_isOpaque(shader) ? 1 : 0);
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
  setup.covering = covering;
  setup.scale[0] = scale.x, setup.scale[1] = scale.y;
  setup.offset[0] = offset.x, setup.offset[1] = offset.y;
  const GLenum outputFormat =
      ZelImageColorDepth_getGlInternalFormat(ZelShader_isOpaque(shader) ? GL_BGR : GL_BGRA, depth);
  ZelImage resized = zel::resize::redrawChanged(*resizer->kept, setup, image, outputFormat);
  if (!resized)
    resized = (covering ? ZelImageRenderer_renderCovering : ZelImageRenderer_render)(
        shader, static_cast<unsigned long>(width), static_cast<unsigned long>(height), depth);
  zel::resize::keepOutput(*resizer->kept, setup, image, resized);
  zel::resize::describeOutput(*resizer->kept, setup, image, resized);
  // An opaque image fitted with bars has alpha 0 only in the bars, which are transparent black: a blend can
  // copy such a background as it is.
  if (resized && bars && !ZelGlTexture_formatHasAlphaChannel(image->glInternalFormat))
    ZelGlTexture_markClearWhereTransparent(resized->glTextureName);
  remember(resizer, resized ? image : nullptr, resized, sizingMode, width, height);
  return resized;
}
