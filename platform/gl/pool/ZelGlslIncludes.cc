// The GLSL files that shader sources may include. Each is guarded, so that a stage may include a file
// more than once (directly and through another file). The vertex and fragment helpers are GLSL 1.20; the
// geometry files are GLSL 1.50 (geometry stages are compiled as "#version 150 compatibility").

#include <cstring>

#include "platform/gl/pool/ZelGlProgram.h"

namespace {

// Projection of the scene renderer: world positions through the inverse camera matrix into the camera's
// space, then through the projection, or through the fisheye lens when the camera is a fisheye camera.
const char *kProjection = R"GLSL(#ifndef ZEL_GLSL_PROJECTION
#define ZEL_GLSL_PROJECTION
uniform mat4 projectionMatrix;
uniform mat4 cameraMatrixInverse;
uniform bool useFisheyeProjection;

// A camera-space position in clip space. The fisheye lens maps the angle from the view axis linearly to
// the distance from the image centre: a point at half the field of view lands on the image's edge
// (projectionMatrix[0][0] and [1][1] scale by field of view and aspect; [2][2] and [3][2] give the depth
// range from the distance to the camera).
vec4 ZelGlsl_projectCameraPosition(vec4 c)
{
	if (!useFisheyeProjection)
		return projectionMatrix * c;
	vec3 p = c.xyz / c.w;
	float d = length(p);
	if (d <= 0.)
		return vec4(0., 0., -1., 1.);
	float angle = acos(clamp(-p.z / d, -1., 1.));
	float r = length(p.xy);
	vec2 direction = r > 0. ? p.xy / r : vec2(0.);
	vec2 xy = direction * (angle / 1.5707963267948966);
	return vec4(xy.x * projectionMatrix[0][0], xy.y * projectionMatrix[1][1],
				projectionMatrix[2][2] * -d + projectionMatrix[3][2], 1.);
}

vec4 ZelGlsl_projectPosition(vec4 position)
{
	return ZelGlsl_projectCameraPosition(cameraMatrixInverse * position);
}

vec4 ZelGlsl_projectPosition(vec3 position)
{
	return ZelGlsl_projectPosition(vec4(position, 1.));
}
#endif
)GLSL";

// Sampling premultiplied images, and dropping fragments that would not show.
const char *kAlpha = R"GLSL(#ifndef ZEL_GLSL_ALPHA
#define ZEL_GLSL_ALPHA
vec4 ZelGlsl_sample(sampler2D image, vec2 coordinate)
{
	return texture2D(image, coordinate);
}

vec4 ZelGlsl_sampleRect(sampler2DRect image, vec2 pixelCoordinate)
{
	return texture2DRect(image, pixelCoordinate);
}

// Below half a step of an 8-bit channel, a fragment changes nothing it is blended onto.
void ZelGlsl_discardInvisible(float alpha)
{
	if (alpha < 0.5 / 255.)
		discard;
}
#endif
)GLSL";

// Hue, saturation and lightness, each 0 to 1, in that order.
const char *kHsl = R"GLSL(#ifndef ZEL_GLSL_HSL
#define ZEL_GLSL_HSL
vec3 ZelGlsl_rgbToHsl(vec3 c)
{
	float maxC = max(max(c.r, c.g), c.b);
	float minC = min(min(c.r, c.g), c.b);
	float l = (maxC + minC) * 0.5;
	float delta = maxC - minC;
	if (delta <= 0.)
		return vec3(0., 0., l);
	float s = l < 0.5 ? delta / (maxC + minC) : delta / (2. - maxC - minC);
	float h;
	if (maxC == c.r)
		h = (c.g - c.b) / delta + (c.g < c.b ? 6. : 0.);
	else if (maxC == c.g)
		h = (c.b - c.r) / delta + 2.;
	else
		h = (c.r - c.g) / delta + 4.;
	return vec3(h / 6., s, l);
}

float ZelGlsl_hueToChannel(float p, float q, float t)
{
	t = fract(t);
	if (t < 1. / 6.)
		return p + (q - p) * 6. * t;
	if (t < 0.5)
		return q;
	if (t < 2. / 3.)
		return p + (q - p) * (2. / 3. - t) * 6.;
	return p;
}

vec3 ZelGlsl_hslToRgb(vec3 hsl)
{
	if (hsl.y <= 0.)
		return vec3(hsl.z);
	float q = hsl.z < 0.5 ? hsl.z * (1. + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
	float p = 2. * hsl.z - q;
	return vec3(ZelGlsl_hueToChannel(p, q, hsl.x + 1. / 3.),
				ZelGlsl_hueToChannel(p, q, hsl.x),
				ZelGlsl_hueToChannel(p, q, hsl.x - 1. / 3.));
}
#endif
)GLSL";

// Uniformly spread pseudo-random values in 0..1 from a 2D seed; the same seed gives the same values.
const char *kRandom = R"GLSL(#ifndef ZEL_GLSL_RANDOM
#define ZEL_GLSL_RANDOM
float ZelGlsl_random2D1D(vec2 seed)
{
	return fract(sin(dot(seed, vec2(41.37, 289.11)) + 3.1) * 24634.6345);
}

vec2 ZelGlsl_random2D2D(vec2 seed)
{
	return vec2(ZelGlsl_random2D1D(seed), ZelGlsl_random2D1D(seed + vec2(17.23, 5.71)));
}

vec3 ZelGlsl_random2D3D(vec2 seed)
{
	return vec3(ZelGlsl_random2D2D(seed), ZelGlsl_random2D1D(seed + vec2(-3.39, 29.13)));
}
#endif
)GLSL";

// The light model of lit shaders, over the lights the scene renderer sets. calculateLighting reads the
// fragment's world position from the varying `fragmentPosition`, which the including stage declares.
const char *kLighting = R"GLSL(#ifndef ZEL_GLSL_LIGHTING
#define ZEL_GLSL_LIGHTING
struct ZelGlslPointLight
{
	vec4 color;
	float brightness;
	vec3 position;
	float range;
	float sharpness;
};

struct ZelGlslSpotLight
{
	vec4 color;
	float brightness;
	vec3 position;
	vec3 direction;
	float cone;
	float range;
	float sharpness;
};

uniform vec4 ambientColor;
uniform float ambientBrightness;
uniform int pointLightCount;
uniform ZelGlslPointLight pointLights[20];
uniform int spotLightCount;
uniform ZelGlslSpotLight spotLights[20];
uniform vec3 cameraPosition;

// 1 up to the inner edge, 0 beyond the outer edge, easing in between.
float ZelGlsl_edgeFalloff(float x, float inner, float outer)
{
	if (x <= inner)
		return 1.;
	if (x >= outer)
		return 0.;
	float t = (x - inner) / (outer - inner);
	return 1. - t * t * (3. - 2. * t);
}

// A light's range reaches full strength up to range × sharpness; a range of 0 or less reaches everywhere.
float ZelGlsl_rangeFalloff(float distance, float range, float sharpness)
{
	if (range <= 0.)
		return 1.;
	return ZelGlsl_edgeFalloff(distance, range * clamp(sharpness, 0., 1.), range);
}

void ZelGlsl_addLight(vec3 toLight, vec3 light, vec3 normal, vec3 toEye, float specularPower,
					  inout vec3 diffuse, inout vec3 specular)
{
	float lambert = dot(normal, toLight);
	if (lambert <= 0.)
		return;
	diffuse += light * lambert;
	vec3 halfway = normalize(toLight + toEye);
	specular += light * pow(max(dot(normal, halfway), 0.), specularPower);
}

void ZelGlsl_calculateLighting(vec3 position, float specularPower, vec3 normal,
							   inout vec3 ambient, inout vec3 diffuse, inout vec3 specular)
{
	vec3 n = normalize(normal);
	vec3 toEye = normalize(cameraPosition - position);
	ambient += ambientColor.rgb * ambientBrightness;
	for (int i = 0; i < 20; ++i)
	{
		if (i >= pointLightCount)
			break;
		vec3 d = pointLights[i].position - position;
		float distance = length(d);
		vec3 toLight = distance > 0. ? d / distance : n;
		float strength = pointLights[i].brightness
			* ZelGlsl_rangeFalloff(distance, pointLights[i].range, pointLights[i].sharpness);
		ZelGlsl_addLight(toLight, pointLights[i].color.rgb * strength, n, toEye, specularPower, diffuse, specular);
	}
	for (int i = 0; i < 20; ++i)
	{
		if (i >= spotLightCount)
			break;
		vec3 d = spotLights[i].position - position;
		float distance = length(d);
		vec3 toLight = distance > 0. ? d / distance : n;
		float halfCone = spotLights[i].cone * 0.5;
		float angle = acos(clamp(dot(-toLight, normalize(spotLights[i].direction)), -1., 1.));
		float strength = spotLights[i].brightness
			* ZelGlsl_rangeFalloff(distance, spotLights[i].range, spotLights[i].sharpness)
			* ZelGlsl_edgeFalloff(angle, halfCone * clamp(spotLights[i].sharpness, 0., 1.), halfCone);
		ZelGlsl_addLight(toLight, spotLights[i].color.rgb * strength, n, toEye, specularPower, diffuse, specular);
	}
}

#define calculateLighting(specularPower, normal, ambient, diffuse, specular) \
	ZelGlsl_calculateLighting(fragmentPosition, specularPower, normal, ambient, diffuse, specular)
#endif
)GLSL";

// The geometry stage that draws each point as a square facing the camera, primitiveHalfSize scene units
// from its centre to each side, with texture coordinates 0..1 over the square.
const char *kTrianglePoint = R"GLSL(#ifndef ZEL_GLSL_TRIANGLE_POINT
#define ZEL_GLSL_TRIANGLE_POINT
uniform mat4 projectionMatrix;
uniform float primitiveHalfSize;

in vec3 geometryPosition[];
in vec3 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];

out vec3 fragmentPosition;
out vec3 fragmentNormal;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;

void ZelGlsl_emitPointCorner(vec2 offset, vec2 textureCoordinate)
{
	gl_Position = gl_in[0].gl_Position + projectionMatrix * vec4(offset, 0., 0.);
	fragmentPosition = geometryPosition[0] + vec3(offset, 0.);
	fragmentNormal = geometryNormal[0];
	fragmentTextureCoordinate = textureCoordinate;
	fragmentVertexColor = geometryVertexColor[0];
	EmitVertex();
}

void main()
{
	float h = primitiveHalfSize;
	ZelGlsl_emitPointCorner(vec2(-h, -h), vec2(0., 0.));
	ZelGlsl_emitPointCorner(vec2( h, -h), vec2(1., 0.));
	ZelGlsl_emitPointCorner(vec2(-h,  h), vec2(0., 1.));
	ZelGlsl_emitPointCorner(vec2( h,  h), vec2(1., 1.));
	EndPrimitive();
}
#endif
)GLSL";

// The geometry stage that draws each line as a band primitiveHalfSize scene units to either side,
// perpendicular to the line as it appears on screen; texture coordinate x runs along the line, y across.
const char *kTriangleLine = R"GLSL(#ifndef ZEL_GLSL_TRIANGLE_LINE
#define ZEL_GLSL_TRIANGLE_LINE
uniform mat4 projectionMatrix;
uniform float primitiveHalfSize;

in vec3 geometryPosition[];
in vec3 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];

out vec3 fragmentPosition;
out vec3 fragmentNormal;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;

void ZelGlsl_emitLineCorner(int end, vec2 offset, vec2 textureCoordinate)
{
	gl_Position = gl_in[end].gl_Position + projectionMatrix * vec4(offset, 0., 0.);
	fragmentPosition = geometryPosition[end] + vec3(offset, 0.);
	fragmentNormal = geometryNormal[end];
	fragmentTextureCoordinate = textureCoordinate;
	fragmentVertexColor = geometryVertexColor[end];
	EmitVertex();
}

void main()
{
	vec4 a = gl_in[0].gl_Position;
	vec4 b = gl_in[1].gl_Position;
	// On screen, x and y units differ by the aspect ratio, which the projection's scales give.
	float aspect = projectionMatrix[0][0] != 0. ? projectionMatrix[1][1] / projectionMatrix[0][0] : 1.;
	vec2 d = (b.xy / b.w - a.xy / a.w) * vec2(aspect, 1.);
	float len = sqrt(dot(d, d));
	vec2 across = len > 0. ? vec2(-d.y, d.x) / len : vec2(0., 1.);
	vec2 offset = across * primitiveHalfSize;
	ZelGlsl_emitLineCorner(0,  offset, vec2(0., 1.));
	ZelGlsl_emitLineCorner(0, -offset, vec2(0., 0.));
	ZelGlsl_emitLineCorner(1,  offset, vec2(1., 1.));
	ZelGlsl_emitLineCorner(1, -offset, vec2(1., 0.));
	EndPrimitive();
}
#endif
)GLSL";

// Per-vertex tangents and bitangents of a triangle from its texture coordinates, each orthogonal to the
// vertex's normal (for normal maps).
const char *kTangent = R"GLSL(#ifndef ZEL_GLSL_TANGENT
#define ZEL_GLSL_TANGENT
struct ZelGlslTangent_In
{
	vec3 position[3];
	vec3 normal[3];
	vec2 textureCoordinate[3];
};

struct ZelGlslTangent_Out
{
	vec3 tangent[3];
	vec3 bitangent[3];
};

void ZelGlsl_calculateTangent(in ZelGlslTangent_In triangle, out ZelGlslTangent_Out basis)
{
	vec3 e1 = triangle.position[1] - triangle.position[0];
	vec3 e2 = triangle.position[2] - triangle.position[0];
	vec2 d1 = triangle.textureCoordinate[1] - triangle.textureCoordinate[0];
	vec2 d2 = triangle.textureCoordinate[2] - triangle.textureCoordinate[0];
	float det = d1.x * d2.y - d2.x * d1.y;
	float r = abs(det) > 1e-12 ? 1. / det : 0.;
	vec3 t = (e1 * d2.y - e2 * d1.y) * r;
	vec3 b = (e2 * d1.x - e1 * d2.x) * r;
	for (int k = 0; k < 3; ++k)
	{
		vec3 n = normalize(triangle.normal[k]);
		vec3 tk = t - n * dot(n, t);
		if (dot(tk, tk) < 1e-12)
			tk = abs(n.x) < 0.9 ? cross(n, vec3(1., 0., 0.)) : cross(n, vec3(0., 1., 0.));
		tk = normalize(tk);
		vec3 bk = cross(n, tk);
		if (dot(bk, b) < 0.)
			bk = -bk;
		basis.tangent[k] = tk;
		basis.bitangent[k] = bk;
	}
}
#endif
)GLSL";

// Gradient noise in three dimensions, summed over octaves: two independent values in -1..1.
const char *kNoise3D = R"GLSL(#ifndef ZEL_GLSL_NOISE3D
#define ZEL_GLSL_NOISE3D
vec3 ZelGlsl_noiseGradient(vec3 cell)
{
	vec3 h = vec3(dot(cell, vec3(41.3, 289.1, 97.7)),
				  dot(cell, vec3(163.9, 17.3, 251.1)),
				  dot(cell, vec3(223.7, 131.9, 59.3)));
	return normalize(fract(sin(h) * 24634.6345) * 2. - 1. + vec3(1e-6));
}

float ZelGlsl_gradientNoise3D(vec3 p)
{
	vec3 cell = floor(p);
	vec3 f = p - cell;
	vec3 u = f * f * f * (f * (f * 6. - 15.) + 10.);
	float n000 = dot(ZelGlsl_noiseGradient(cell + vec3(0., 0., 0.)), f - vec3(0., 0., 0.));
	float n100 = dot(ZelGlsl_noiseGradient(cell + vec3(1., 0., 0.)), f - vec3(1., 0., 0.));
	float n010 = dot(ZelGlsl_noiseGradient(cell + vec3(0., 1., 0.)), f - vec3(0., 1., 0.));
	float n110 = dot(ZelGlsl_noiseGradient(cell + vec3(1., 1., 0.)), f - vec3(1., 1., 0.));
	float n001 = dot(ZelGlsl_noiseGradient(cell + vec3(0., 0., 1.)), f - vec3(0., 0., 1.));
	float n101 = dot(ZelGlsl_noiseGradient(cell + vec3(1., 0., 1.)), f - vec3(1., 0., 1.));
	float n011 = dot(ZelGlsl_noiseGradient(cell + vec3(0., 1., 1.)), f - vec3(0., 1., 1.));
	float n111 = dot(ZelGlsl_noiseGradient(cell + vec3(1., 1., 1.)), f - vec3(1., 1., 1.));
	float x00 = mix(n000, n100, u.x), x10 = mix(n010, n110, u.x);
	float x01 = mix(n001, n101, u.x), x11 = mix(n011, n111, u.x);
	return clamp(mix(mix(x00, x10, u.y), mix(x01, x11, u.y), u.z) * 1.5, -1., 1.);
}

// levels octaves (1 to 16); each one's amplitude is the last one's times roughness, its frequency the
// last one's times spacing. The sum is scaled back to -1..1.
vec2 snoise3D2DFractal(vec3 coordinate, int levels, float roughness, float spacing)
{
	vec2 sum = vec2(0.);
	float amplitude = 1.;
	float total = 0.;
	vec3 p = coordinate;
	for (int i = 0; i < 16; ++i)
	{
		if (i >= levels)
			break;
		sum += amplitude * vec2(ZelGlsl_gradientNoise3D(p), ZelGlsl_gradientNoise3D(p + vec3(19.1, 47.3, 3.7)));
		total += amplitude;
		amplitude *= roughness;
		p *= spacing;
	}
	return total > 0. ? sum / total : sum;
}
#endif
)GLSL";

struct Include {
  const char *name;
  const char *text;
};

const Include kIncludes[] = {
    {"ZelGlslProjection.glsl", kProjection}, {"ZelGlslAlpha.glsl", kAlpha},     {"ZelGlslHsl.glsl", kHsl},
    {"ZelGlslRandom.glsl", kRandom},         {"lighting.glsl", kLighting},      {"trianglePoint.glsl", kTrianglePoint},
    {"triangleLine.glsl", kTriangleLine},    {"ZelGlslTangent.glsl", kTangent}, {"noise3D.glsl", kNoise3D},
};

}  // namespace

const char *ZelShaderFile::getInclude(const char *name) {
  if (!name) return nullptr;
  for (const Include &i : kIncludes)
    if (strcmp(i.name, name) == 0) return i.text;
  return nullptr;
}
