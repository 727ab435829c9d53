#pragma once
// The stage sources of the system's own shaders (GLSL 1.20; geometry stages in GLSL 1.50 syntax, which
// the GL pool compiles as a compatibility-profile geometry stage). A source with includes puts the rest
// of its text on the last directive's line.

namespace zel::shader::source {

// ---- Vertex stages -------------------------------------------------------------------------------------

// Points and lines of unlit shaders: camera-space positions and normals for the geometry stage.
inline constexpr const char *kCameraVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec3 geometryPosition;
varying vec3 geometryNormal;
varying vec2 geometryTextureCoordinate;
varying vec4 geometryVertexColor;
void main()
{
	geometryPosition = (cameraMatrixInverse * modelviewMatrix * vec4(position, 1.)).xyz;
	geometryNormal = (cameraMatrixInverse * modelviewMatrix * vec4(normal, 0.)).xyz;
	geometryTextureCoordinate = textureCoordinate;
	geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)GLSL";

// Points and lines of lit shaders: world-space positions and unit normals for the geometry stage.
inline constexpr const char *kLitVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec3 geometryPosition;
varying vec3 geometryNormal;
varying vec2 geometryTextureCoordinate;
varying vec4 geometryVertexColor;
void main()
{
	geometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	geometryNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);
	geometryTextureCoordinate = textureCoordinate;
	geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(geometryPosition);
}
)GLSL";

// Points and lines of the frosted-glass shader: as the lit stage, the normal left as it is.
inline constexpr const char *kFrostedVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec3 geometryPosition;
varying vec3 geometryNormal;
varying vec2 geometryTextureCoordinate;
varying vec4 geometryVertexColor;
void main()
{
	geometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	geometryNormal = (modelviewMatrix * vec4(normal, 0.)).xyz;
	geometryTextureCoordinate = textureCoordinate;
	geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(geometryPosition);
}
)GLSL";

inline constexpr const char *kUnlitColorTriangleVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec4 vertexColor;
varying vec4 fragmentVertexColor;
void main()
{
	gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
}
)GLSL";

inline constexpr const char *kLitColorTriangleVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec4 vertexColor;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec4 fragmentVertexColor;
void main()
{
	fragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	fragmentNormal = (modelviewMatrix * vec4(normal, 0.)).xyz;
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(fragmentPosition);
}
)GLSL";

inline constexpr const char *kLitImageTriangleVertex =
    "#version 120\n\n#include \"ZelGlslProjection.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	fragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	fragmentNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);
	fragmentTextureCoordinate = textureCoordinate;
	fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(fragmentPosition);
}
)GLSL";

// ---- Geometry stages -----------------------------------------------------------------------------------

inline constexpr const char *kPointGeometry = "#version 120\n\n#include \"trianglePoint.glsl\"";
inline constexpr const char *kLineGeometry = "#version 120\n\n#include \"triangleLine.glsl\"";

// Triangles of the details shader: each vertex gets the basis from its texture plane to world space.
inline constexpr const char *kTangentGeometry =
    "#version 120\n\n#include \"ZelGlslTangent.glsl\" "
    R"GLSL(uniform mat4 modelviewMatrix;
in vec3 geometryPosition[];
in vec3 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];
out vec3 fragmentPosition;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;
out mat3 vertexPlaneToWorld;
void main()
{
	ZelGlslTangent_In triangle;
	for (int i = 0; i < 3; ++i)
	{
		triangle.position[i] = geometryPosition[i];
		triangle.normal[i] = geometryNormal[i];
		triangle.textureCoordinate[i] = geometryTextureCoordinate[i];
	}
	ZelGlslTangent_Out basis;
	ZelGlsl_calculateTangent(triangle, basis);
	for (int i = 0; i < 3; ++i)
	{
		gl_Position = gl_in[i].gl_Position;
		fragmentPosition = geometryPosition[i];
		fragmentTextureCoordinate = geometryTextureCoordinate[i];
		fragmentVertexColor = geometryVertexColor[i];
		vertexPlaneToWorld = mat3(normalize((modelviewMatrix * vec4(basis.tangent[i], 0.)).xyz),
								  normalize((modelviewMatrix * -vec4(basis.bitangent[i], 0.)).xyz),
								  normalize((modelviewMatrix * vec4(geometryNormal[i], 0.)).xyz));
		EmitVertex();
	}
	EndPrimitive();
}
)GLSL";

// ---- Fragment stages -----------------------------------------------------------------------------------

// The checkerboard of the default shader; A for points and lines, B (darker on back faces) for triangles.
inline constexpr const char *kCheckerFragmentA =
    "#version 120\n"
    R"GLSL(uniform vec4 blah;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	gl_FragColor = blah;
	vec2 t = fragmentTextureCoordinate;
	float frequency = 8.;
	vec3 color0 = vec3(1. - t.x, t.y, 1.);
	vec3 color1 = vec3(0.75 - t.x, t.y - 0.25, 0.75);
	vec2 w = fwidth(t) * frequency;
	vec2 c = fract(t * frequency);
	vec2 p = smoothstep(vec2(0.5), w + 0.5, c) + (1. - smoothstep(vec2(0.), w, c + 0.00001));
	gl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.);
}
)GLSL";

inline constexpr const char *kCheckerFragmentB =
    "#version 120\n"
    R"GLSL(uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;
void main()
{
	gl_FragColor = blah;
	vec2 t = fragmentTextureCoordinate;
	float frequency = 8.;
	vec3 color0 = vec3(1. - t.x, t.y, 1.);
	vec3 color1 = vec3(0.75 - t.x, t.y - 0.25, 0.75);
	if (!gl_FrontFacing)
	{
		color0 *= 0.25;
		color1 *= 0.25;
	}
	vec2 w = fwidth(t) * frequency;
	vec2 c = fract(t * frequency);
	vec2 p = smoothstep(vec2(0.5), w + 0.5, c) + (1. - smoothstep(vec2(0.), w, c));
	gl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.);
}
)GLSL";

inline constexpr const char *kUnlitImageFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D texture;
uniform float alpha;
uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	gl_FragColor = blah;
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kUnlitImageFragmentPrimitive =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D texture;
uniform float alpha;
uniform vec4 blah;
varying vec3 fragmentPosition;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	gl_FragColor = blah;
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kPassthroughFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D texture;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kPassthroughFlippedFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2D texture;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sample(texture, vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y));
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kRectangleFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2DRect texture;
uniform float alpha;
uniform vec2 textureSize;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sampleRect(texture, fragmentTextureCoordinate * textureSize) * alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kRectanglePassthroughFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2DRect texture;
uniform vec2 textureSize;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sampleRect(texture, fragmentTextureCoordinate * textureSize);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kRectanglePassthroughFlippedFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" "
    R"GLSL(uniform sampler2DRect texture;
uniform vec2 textureSize;
varying vec2 fragmentTextureCoordinate;
void main()
{
	vec4 color = ZelGlsl_sampleRect(texture,
		vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y) * textureSize);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
)GLSL";

inline constexpr const char *kColorFragment =
    "#version 120\n"
    R"GLSL(uniform vec4 color;
varying vec4 fragmentVertexColor;
void main()
{
	gl_FragColor = color * fragmentVertexColor;
}
)GLSL";

inline constexpr const char *kLitColorFragment =
    "#version 120\n\n#include \"lighting.glsl\" "
    R"GLSL(uniform vec4 diffuseColor;
uniform vec4 specularColor;
uniform float specularPower;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec4 fragmentVertexColor;
void main()
{
	vec3 ambient = vec3(0.);
	vec3 diffuse = vec3(0.);
	vec3 specular = vec3(0.);
	calculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);
	ambient *= diffuseColor.rgb * fragmentVertexColor.rgb;
	diffuse *= diffuseColor.rgb * fragmentVertexColor.rgb;
	specular *= specularColor.rgb * specularColor.a;
	gl_FragColor = vec4(ambient + diffuse + specular, diffuseColor.a * fragmentVertexColor.a);
}
)GLSL";

inline constexpr const char *kLitImageFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"lighting.glsl\" "
    R"GLSL(uniform sampler2D texture;
uniform float alpha;
uniform vec4 specularColor;
uniform float specularPower;
varying vec3 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
	ZelGlsl_discardInvisible(color.a);
	vec3 ambient = vec3(0.);
	vec3 diffuse = vec3(0.);
	vec3 specular = vec3(0.);
	calculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);
	ambient *= color.rgb;
	diffuse *= color.rgb;
	specular *= specularColor.rgb * specularColor.a;
	gl_FragColor = vec4(ambient + diffuse + specular, color.a);
}
)GLSL";

// The details fragment: the normal image's normal, turned into world space by the tangent stage's basis.
inline constexpr const char *kDetailsFragment =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"lighting.glsl\" "
    R"GLSL(uniform sampler2D texture;
uniform float alpha;
uniform sampler2D specularImage;
uniform sampler2D normalImage;
uniform vec4 blah;
varying vec3 fragmentPosition;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
varying mat3 vertexPlaneToWorld;
void main()
{
	gl_FragColor = blah;
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * alpha;
	ZelGlsl_discardInvisible(color.a);
	vec4 s = texture2D(specularImage, fragmentTextureCoordinate);
	float power = 1. / (1.0001 - s.a);
	vec4 t = texture2D(normalImage, fragmentTextureCoordinate);
	vec3 n = normalize(vec3(2. * t.r - 1., 2. * t.g - 1., t.b));
	vec3 ambient = vec3(0.);
	vec3 diffuse = vec3(0.);
	vec3 specular = vec3(0.);
	calculateLighting(power, vertexPlaneToWorld * n, ambient, diffuse, specular);
	ambient *= color.rgb * fragmentVertexColor.rgb;
	diffuse *= color.rgb * fragmentVertexColor.rgb;
	specular *= s.rgb * s.a;
	gl_FragColor = vec4(ambient + diffuse + specular, color.a * fragmentVertexColor.a);
}
)GLSL";

// Frosted glass: the framebuffer behind the fragment, displaced by noise, one channel per offset.
#define ZEL_FROSTED_FRAGMENT(TINT)                                                                             \
  "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"noise3D.glsl\" "                                \
  "uniform sampler2D colorBuffer;\n"                                                                           \
  "uniform vec2 viewportSize;\n"                                                                               \
  "uniform float aspectRatio;\n"                                                                               \
  "uniform vec4 color;\n"                                                                                      \
  "uniform vec2 noisePosition;\n"                                                                              \
  "uniform float noiseTime;\n"                                                                                 \
  "uniform float noiseAmount;\n"                                                                               \
  "uniform float noiseScale;\n"                                                                                \
  "uniform float chromaticAberration;\n"                                                                       \
  "uniform int iterations;\n"                                                                                  \
  "uniform int levels;\n"                                                                                      \
  "uniform float roughness;\n"                                                                                 \
  "uniform float spacing;\n"                                                                                   \
  "varying vec2 fragmentTextureCoordinate;\n"                                                                  \
  "varying vec4 fragmentVertexColor;\n"                                                                        \
  "void main()\n"                                                                                              \
  "{\n"                                                                                                        \
  "\tvec2 t = fragmentTextureCoordinate;\n"                                                                    \
  "\tvec2 view = gl_FragCoord.xy / viewportSize;\n"                                                            \
  "\tvec4 acc = vec4(0.);\n"                                                                                   \
  "\tfor (int i = 0; i < iterations; ++i)\n"                                                                   \
  "\t{\n"                                                                                                      \
  "\t\tvec3 q = vec3(t.x - 0.5 - noisePosition.x + float(i), (t.y - 0.5 - noisePosition.y) / aspectRatio, "    \
  "noiseTime);\n"                                                                                              \
  "\t\tq.xy *= noiseScale;\n"                                                                                  \
  "\t\tvec2 o = snoise3D2DFractal(q, levels, roughness, spacing);\n"                                           \
  "\t\tacc += ZelGlsl_sample(colorBuffer, view + o * noiseAmount * (1. - chromaticAberration / 3.))"           \
  " * vec4(1., 0., 0., 1. / 3.)\n"                                                                             \
  "\t\t\t+ ZelGlsl_sample(colorBuffer, view + o * noiseAmount) * vec4(0., 1., 0., 1. / 3.)\n"                  \
  "\t\t\t+ ZelGlsl_sample(colorBuffer, view + o * noiseAmount * (1. + chromaticAberration / 3.))"              \
  " * vec4(0., 0., 1., 1. / 3.);\n"                                                                            \
  "\t}\n"                                                                                                      \
  "\tvec4 c = acc / float(iterations);\n"                                                                      \
  "\tif (c.a > 0.)\n"                                                                                          \
  "\t\tc.rgb /= c.a;\n"                                                                                        \
  "\tc *= " TINT ";\n"                                                                                         \
  "\tc.rgb = clamp(c.rgb, 0., 1.);\n"                                                                          \
  "\tc.rgb *= c.a;\n"                                                                                          \
  "\tgl_FragColor = c;\n"                                                                                      \
  "}\n"

inline constexpr const char *kFrostedFragmentPrimitive = ZEL_FROSTED_FRAGMENT("color");
inline constexpr const char *kFrostedFragmentTriangle = ZEL_FROSTED_FRAGMENT("color * fragmentVertexColor");
#undef ZEL_FROSTED_FRAGMENT

}  // namespace zel::shader::source
