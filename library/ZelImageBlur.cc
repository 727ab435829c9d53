#include "library/ZelImageBlur.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "library/ZelImageRenderer.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelRealClamp.h"

const char *ZelImageBlur__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelImageBlur\",\n"
    "  \"dependencies\" : [ \"ZelImageRenderer\", \"ZelInteger\", \"ZelReal\" ]\n"
    "}";

namespace {

// What both blur stages share: the samplers and sizes, the weight lookup, the sample outside the source
// (transparent in the border that expanded bounds add) and the mapping of the output's texture
// coordinate onto the source inside that border.
#define ZEL_BLUR_COMMON                                                                                   \
  "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"ZelGlslRandom.glsl\" \n"                    \
  "#include \"ZelGlslHsl.glsl\" "                                                                          \
  "uniform sampler2D texture;\n"                                                                           \
  "uniform sampler2D gaussianWeights;\n"                                                                   \
  "uniform sampler2D mask;\n"                                                                              \
  "uniform float aspectRatio;\n"                                                                           \
  "uniform float width;\n"                                                                                 \
  "uniform float height;\n"                                                                                \
  "uniform float inset;\n"                                                                                 \
  "uniform float quality;\n"                                                                               \
  "uniform bool hasMask;\n"                                                                                \
  "varying vec2 fragmentTextureCoordinate;\n"                                                              \
  "vec4 sampleAt(vec2 uv)\n"                                                                               \
  "{\n"                                                                                                    \
  "\tif (inset > 0. && (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.))\n"                              \
  "\t\treturn vec4(0.);\n"                                                                                 \
  "\treturn ZelGlsl_sample(texture, uv);\n"                                                                \
  "}\n"                                                                                                    \
  "vec2 sourceCoordinate()\n"                                                                              \
  "{\n"                                                                                                    \
  "\tvec2 uv = fragmentTextureCoordinate;\n"                                                               \
  "\tuv.x = (uv.x - inset / width) * width / (width - 2. * inset);\n"                                      \
  "\tuv.y = (uv.y - inset / height) * height / (height - 2. * inset);\n"                                   \
  "\treturn uv;\n"                                                                                         \
  "}\n"                                                                                                    \
  "float maskLightness(vec2 uv)\n"                                                                         \
  "{\n"                                                                                                    \
  "\treturn ZelGlsl_rgbToHsl(texture2D(mask, uv).rgb).z;\n"                                                \
  "}\n"

const char *const kBlurFragment = ZEL_BLUR_COMMON R"GLSL(uniform bool radial;
uniform bool zoom;
uniform int gaussianWeightCount;
uniform int symmetry;
uniform vec2 center;
uniform vec2 direction;
float weight(int i)
{
	return texture2D(gaussianWeights, vec2((float(i) + 0.5) / float(gaussianWeightCount), 0.5)).r;
}
vec2 rotated(vec2 v, float angle)
{
	float c = cos(angle);
	float s = sin(angle);
	return vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}
void main()
{
	vec2 uv = sourceCoordinate();
	vec2 dir = direction;
	if (zoom)
		dir *= uv - center;
	float s = 1.;
	if (hasMask)
	{
		s = maskLightness(uv);
		dir *= s;
	}
	int iterations = int(ceil(float(gaussianWeightCount) * quality));
	vec2 fuzz = vec2(0.);
	if (quality < 0.75)
	{
		fuzz = ZelGlsl_random2D2D(uv);
		if (symmetry == 0)
			fuzz *= 0.5;
		else if (symmetry == 1)
			fuzz *= -0.5;
		else
			fuzz -= vec2(0.5);
		fuzz *= dir * float(gaussianWeightCount) * 2. / (1. + float(iterations));
	}
	vec4 sum = weight(0) * sampleAt(uv + fuzz);
	float weightSum = weight(0);
	vec2 n = uv - center;
	n.y /= aspectRatio;
	float d = distance(uv, center) * direction.x * s;
	for (int i = 1; i < iterations; ++i)
	{
		int j = int(float(i) / quality);
		float w = weight(j);
		if (symmetry == 0 || symmetry == 2)
		{
			vec2 p = uv + dir * float(j);
			if (radial)
			{
				p = rotated(n, float(j) * d);
				p.y *= aspectRatio;
				p += center;
			}
			sum += w * sampleAt(p + fuzz);
			weightSum += w;
		}
		if (symmetry == 1 || symmetry == 2)
		{
			vec2 p = uv - dir * float(j);
			if (radial)
			{
				p = rotated(n, -float(j) * d);
				p.y *= aspectRatio;
				p += center;
			}
			sum += w * sampleAt(p + fuzz);
			weightSum += w;
		}
	}
	gl_FragColor = sum / weightSum;
}
)GLSL";

const char *const kDiscBlurFragment = ZEL_BLUR_COMMON R"GLSL(uniform float radius;
void main()
{
	float delta = fwidth(fragmentTextureCoordinate.x) * width / 2.;
	vec2 uv = sourceCoordinate();
	float r = radius;
	if (hasMask)
		r *= maskLightness(uv);
	vec2 fuzz = vec2(0.);
	if (quality < 0.75)
		fuzz = (ZelGlsl_random2D2D(uv) - vec2(0.5)) * (0.75 - quality) * r / vec2(width, height) / 0.75;
	int p = int(ceil(r * quality));
	vec4 sum = vec4(0.);
	float weightSum = 0.;
	for (int x = 0; x <= p; ++x)
		for (int y = 0; y <= p; ++y)
		{
			float f = smoothstep(r + delta, r - delta, length(vec2(float(x), float(y)) / quality));
			vec2 o = vec2((float(x) / quality) / width, (float(y) / quality) / height);
			sum += f * sampleAt(uv + o + fuzz);
			weightSum += f;
			if (x > 0)
			{
				sum += f * sampleAt(uv + vec2(-o.x, o.y) + fuzz);
				weightSum += f;
			}
			if (y > 0)
			{
				sum += f * sampleAt(uv + vec2(o.x, -o.y) + fuzz);
				weightSum += f;
			}
			if (x > 0 && y > 0)
			{
				sum += f * sampleAt(uv - o + fuzz);
				weightSum += f;
			}
		}
	gl_FragColor = sum / weightSum;
}
)GLSL";

#undef ZEL_BLUR_COMMON

constexpr size_t kMaximumWeightCount = 16384;

// Holds a new image (or shader) for the scope of a call.
template <class T>
struct Held {
  T value;
  explicit Held(T v) : value(v) { ZelRetain(value); }
  ~Held() { ZelRelease(value); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
};

struct Frame {
  unsigned long inset, wide, high;
};

// The output frame: grown by the table's reach on every side with expanded bounds.
Frame frameFor(ZelImage image, unsigned long weightCount, bool expandBounds) {
  unsigned long inset = expandBounds && weightCount ? weightCount - 1 : 0;
  return {inset, image->pixelsWide + 2 * inset, image->pixelsHigh + 2 * inset};
}

// The uniforms every pass of the blur shader takes from the call.
void setBlurUniforms(ZelShader s, ZelImage image, ZelImage mask, ZelImage weights, unsigned long weightCount,
                     const Frame &frame, double quality) {
  ZelShader_setUniform_ZelReal(s, "inset", static_cast<ZelReal>(frame.inset));
  ZelShader_setUniform_ZelReal(s, "width", static_cast<ZelReal>(frame.wide));
  ZelShader_setUniform_ZelReal(s, "height", static_cast<ZelReal>(frame.high));
  ZelShader_setUniform_ZelImage(s, "texture", image);
  ZelShader_setUniform_ZelImage(s, "mask", mask);
  ZelShader_setUniform_ZelBoolean(s, "hasMask", mask != nullptr);
  ZelShader_setUniform_ZelImage(s, "gaussianWeights", weights);
  ZelShader_setUniform_ZelInteger(s, "gaussianWeightCount", static_cast<ZelInteger>(weightCount));
  ZelShader_setUniform_ZelReal(s, "quality", zel::real::clamped(quality, 0, 1));
}

// A render that takes the source image's wrap mode.
ZelImage renderKeepingWrapMode(ZelShader s, ZelImage image, const Frame &frame) {
  ZelImage result = ZelImageRenderer_render(s, frame.wide, frame.high, ZelImage_getColorDepth(image));
  if (result) ZelImage_setWrapMode(result, ZelImage_getWrapMode(image));
  return result;
}

ZelImage weightImage(const std::vector<float> &weights) {
  if (weights.empty()) return nullptr;
  size_t bytes = weights.size() * sizeof(float);
  float *pixels = static_cast<float *>(malloc(bytes));
  if (!pixels) return nullptr;
  memcpy(pixels, weights.data(), bytes);
  ZelImage image = ZelImage_makeFromBuffer(pixels, GL_LUMINANCE, weights.size(), 1, ZelImageColorDepth_32,
                                           [](void *p) { free(p); });
  if (!image) free(pixels);
  return image;
}

}  // namespace

std::vector<float> zel::blur::weights(int shape, double radius) {
  std::vector<float> w;
  // A NaN radius (or a NaN scale factor behind it) weighs as radius 0, an infinite one as the largest finite.
  if (std::isnan(radius)) radius = 0;
  radius = std::clamp(radius, -DBL_MAX, DBL_MAX);
  if (shape == ZelImageBlur_Gaussian) {
    double k = 1 / (radius * 0.6 * std::sqrt(2.));
    // The threshold is absolute, so a radius of about 1696 pixels or more gives a single weight.
    double previous = 1;
    for (int i = 0; previous > 0.1 / 255 && w.size() < kMaximumWeightCount; ++i) {
      double weight = (std::erf(k * (i + 0.5)) - std::erf(k * (i - 0.5))) / 2;
      w.push_back(static_cast<float>(weight));
      previous = weight;
    }
  } else if (shape == ZelImageBlur_Linear) {
    double x = radius * 1.4 + 1;
    double count = zel::real::clamped(std::ceil(x), 0, kMaximumWeightCount);
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) w.push_back(static_cast<float>(1 - i / x));
  } else {
    double count = zel::real::clamped(std::ceil(radius + 1), 0, kMaximumWeightCount);
    w.assign(static_cast<size_t>(count), 1.f);
    double fraction = radius - std::floor(radius);
    if (!w.empty()) w.back() = fraction == 0 ? 1.f : static_cast<float>(fraction);
  }
  return w;
}

extern "C" ZelImageBlur ZelImageBlur_make(void) {
  ZelImageBlur blur = new ZelImageBlur_struct;
  blur->blurShader = ZelShader_make("Blur Shader");
  ZelShader_addSource(blur->blurShader, 0, nullptr, nullptr, kBlurFragment);
  ZelShader_retain(blur->blurShader);
  blur->discBlurShader = ZelShader_make("Disc Blur Shader");
  ZelShader_addSource(blur->discBlurShader, 0, nullptr, nullptr, kDiscBlurFragment);
  ZelShader_retain(blur->discBlurShader);
  ZelRegister(blur, ZelImageBlur_free);
  return blur;
}

extern "C" void ZelImageBlur_free(void *p) {
  ZelImageBlur blur = static_cast<ZelImageBlur>(p);
  ZelShader_release(blur->blurShader);
  ZelShader_release(blur->discBlurShader);
  delete blur;
}

extern "C" ZelImage ZelImageBlur_calculateWeights(int shape, double radius) {
  return weightImage(zel::blur::weights(shape, radius));
}

extern "C" ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, int shape, double radius,
                                      double quality, bool expandBounds) {
  if (!image) return nullptr;
  if (!(radius >= 0.0001)) return image;  // NaN too
  if (!blur) return nullptr;
  double pixelRadius = image->scaleFactor * radius;
  std::vector<float> table = zel::blur::weights(shape, pixelRadius);
  Held<ZelImage> weights(weightImage(table));
  Frame frame = frameFor(image, table.size(), expandBounds);

  if (shape == ZelImageBlur_Disc) {
    ZelShader s = blur->discBlurShader;
    ZelShader_setUniform_ZelReal(s, "inset", static_cast<ZelReal>(frame.inset));
    ZelShader_setUniform_ZelReal(s, "width", static_cast<ZelReal>(frame.wide));
    ZelShader_setUniform_ZelReal(s, "height", static_cast<ZelReal>(frame.high));
    ZelShader_setUniform_ZelImage(s, "texture", image);
    ZelShader_setUniform_ZelImage(s, "mask", mask);
    ZelShader_setUniform_ZelBoolean(s, "hasMask", mask != nullptr);
    // The radius bounds the disc's loops: NaN draws as 0, and no radius reaches past the weight count bound.
    ZelShader_setUniform_ZelReal(s, "radius", zel::real::clamped(pixelRadius, 0, kMaximumWeightCount));
    ZelShader_setUniform_ZelReal(s, "quality", zel::real::clamped(quality, 0.01, 1));
    return renderKeepingWrapMode(s, image, frame);
  }

  ZelShader s = blur->blurShader;
  setBlurUniforms(s, image, mask, weights.value, table.size(), frame, quality);
  ZelShader_setUniform_ZelBoolean(s, "radial", false);
  ZelShader_setUniform_ZelInteger(s, "symmetry", 2);
  ZelShader_setUniform_ZelBoolean(s, "zoom", false);
  ZelShader_setUniform_ZelPoint2d(s, "direction", ZelPoint2d{1.f / static_cast<float>(image->pixelsWide), 0});
  Held<ZelImage> firstPass(renderKeepingWrapMode(s, image, frame));
  if (!firstPass.value) return nullptr;
  ZelShader_setUniform_ZelReal(s, "inset", 0);
  ZelShader_setUniform_ZelImage(s, "texture", firstPass.value);
  ZelShader_setUniform_ZelPoint2d(s, "direction", ZelPoint2d{0, 1.f / static_cast<float>(frame.high)});
  ZelImage result = renderKeepingWrapMode(s, image, frame);
  // The object keeps its uniforms, but not this call's intermediate image.
  ZelShader_setUniform_ZelImage(s, "texture", nullptr);
  return result;
}

extern "C" ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, int shape,
                                                   double radius, double quality, double angle, bool symmetric,
                                                   bool expandBounds) {
  if (!image) return nullptr;
  if (!(radius >= 0.0001)) return image;  // NaN too
  if (!blur) return nullptr;
  if (shape == ZelImageBlur_Disc) shape = ZelImageBlur_Box;
  std::vector<float> table = zel::blur::weights(shape, image->scaleFactor * radius);
  Held<ZelImage> weights(weightImage(table));
  Frame frame = frameFor(image, table.size(), expandBounds);
  ZelShader s = blur->blurShader;
  setBlurUniforms(s, image, mask, weights.value, table.size(), frame, quality);
  ZelShader_setUniform_ZelBoolean(s, "radial", false);
  ZelShader_setUniform_ZelInteger(s, "symmetry", symmetric ? 2 : 1);
  ZelShader_setUniform_ZelBoolean(s, "zoom", false);
  double a = angle * M_PI / 180;
  ZelShader_setUniform_ZelPoint2d(s, "direction",
                                  ZelPoint2d{static_cast<float>(std::cos(a) / static_cast<double>(image->pixelsWide)),
                                             static_cast<float>(std::sin(a) / static_cast<double>(image->pixelsHigh))});
  return renderKeepingWrapMode(s, image, frame);
}

extern "C" ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, int shape,
                                              ZelPoint2d center, double radius, double quality, double dispersion,
                                              int direction, bool expandBounds) {
  if (!image) return nullptr;
  if (!(radius >= 0.0001)) return image;  // NaN too
  if (!blur) return nullptr;
  bool spinning = dispersion == 1;
  double pixelRadius = image->scaleFactor * radius;
  std::vector<float> table = zel::blur::weights(shape, spinning ? pixelRadius * 2 : pixelRadius);
  Held<ZelImage> weights(weightImage(table));
  Frame frame = frameFor(image, table.size(), expandBounds);
  ZelShader s = blur->blurShader;
  setBlurUniforms(s, image, mask, weights.value, table.size(), frame, quality);
  ZelShader_setUniform_ZelBoolean(s, "radial", spinning);
  ZelShader_setUniform_ZelInteger(s, "symmetry", direction);
  ZelShader_setUniform_ZelBoolean(s, "zoom", true);
  ZelShader_setUniform_ZelPoint2d(s, "center", ZelShader_samplerCoordinatesFromZelCoordinates(image, center));
  float step = 1.f / static_cast<float>(image->pixelsWide);
  ZelShader_setUniform_ZelPoint2d(s, "direction", ZelPoint2d{step, step});
  return renderKeepingWrapMode(s, image, frame);
}

extern "C" ZelImage ZelImage_blur(ZelImage image, double radius) {
  ZelImageBlur blur = ZelImageBlur_make();
  ZelRetain(blur);
  ZelImage result = ZelImageBlur_blur(blur, image, nullptr, ZelImageBlur_Gaussian, radius, 1, false);
  ZelRelease(blur);
  return result;
}
