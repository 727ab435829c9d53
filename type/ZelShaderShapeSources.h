#pragma once
// The fragment stages of the shape and gradient shaders (GLSL 1.20, in the text form of the other
// built-in sources). t is the quad's texture coordinate, 0 to 1.

namespace zel::shader::source {

// A disc of diameter 0.5 around the centre, its edge softened by 1 - sharpness.
inline constexpr const char *kCircleFragment =
    "#version 120\n"
    R"GLSL(uniform vec4 color;
uniform float sharpness;
varying vec2 fragmentTextureCoordinate;
void main()
{
	float d = distance(fragmentTextureCoordinate, vec2(0.5));
	float delta = fwidth(d);
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, 2. * d));
}
)GLSL";

// A checkmark polygon filled with color (even-odd rule, from a ray that starts at (0, 0.5)) and
// outlined with lineColor.
inline constexpr const char *kCheckmarkFragment =
    "#version 120\n"
    R"GLSL(uniform vec4 color;
uniform vec4 lineColor;
uniform float thickness;
varying vec2 fragmentTextureCoordinate;
bool crosses(vec2 p0, vec2 p1, vec2 p2, vec2 p3)
{
	vec2 s1 = p1 - p0;
	vec2 s2 = p3 - p2;
	float d = -s2.x * s1.y + s1.x * s2.y;
	float s = (-s1.y * (p0.x - p2.x) + s1.x * (p0.y - p2.y)) / d;
	float u = (s2.x * (p0.y - p2.y) - s2.y * (p0.x - p2.x)) / d;
	return s >= 0. && s <= 1. && u >= 0. && u <= 1.;
}
float edgeLine(vec2 p, vec2 q, vec2 t)
{
	float a = length(p - t);
	float b = length(q - t);
	float c = length(p - q);
	if (a >= c || b >= c)
		return 0.;
	float h = (a + b + c) / 2.;
	float dist = 2. / c * sqrt(max(0., h * (h - a) * (h - b) * (h - c)));
	return mix(1., 0., smoothstep(0.5 * thickness, 1.5 * thickness, dist));
}
void main()
{
	vec2 t = fragmentTextureCoordinate;
	vec2 v[6];
	v[0] = vec2(0., 0.47);
	v[1] = vec2(0.175, 0.66);
	v[2] = vec2(0.37, 0.46);
	v[3] = vec2(0.82, 0.9);
	v[4] = vec2(1., 0.72);
	v[5] = vec2(0.37, 0.1);
	int crossings = 0;
	float line = 0.;
	for (int i = 0; i < 6; ++i)
	{
		vec2 p = v[i];
		vec2 q = v[i == 5 ? 0 : i + 1];
		if (crosses(vec2(0., 0.5), t, p, q))
			++crossings;
		line = max(line, edgeLine(p, q, t));
	}
	bool inside = mod(float(crossings), 2.) > 0.5;
	gl_FragColor = mix(inside ? color : vec4(0.), lineColor, line);
}
)GLSL";

// The distance of t from the rounded rectangle spanning 0.25..0.75, in diameters of its corners (0.5 on
// the edge); shared by the rounded-rectangle and track stages.
inline constexpr const char *kRoundedRectangleDistance =
    R"GLSL(uniform float sharpness;
uniform float roundness;
uniform float aspect;
varying vec2 fragmentTextureCoordinate;
float roundedRectangleDistance(vec2 t, out float diameter)
{
	float r2 = min(aspect, max(1. - sharpness, roundness));
	diameter = max(r2 / 2., 0.001);
	float radius = diameter / 2.;
	vec2 r = vec2(radius / aspect, radius);
	bool corner = false;
	vec2 k = vec2(0.);
	if (t.x > 0.75 - r.x)
	{
		if (t.y > 0.75 - r.y) { k = vec2(0.75 - r.x, 0.75 - r.y); corner = true; }
		else if (t.y < 0.25 + r.y) { k = vec2(0.75 - r.x, 0.25 + r.y); corner = true; }
	}
	else if (t.x < 0.25 + r.x)
	{
		if (t.y > 0.75 - r.y) { k = vec2(0.25 + r.x, 0.75 - r.y); corner = true; }
		else if (t.y < 0.25 + r.y) { k = vec2(0.25 + r.x, 0.25 + r.y); corner = true; }
	}
	if (corner)
		return distance((t - k) * vec2(aspect, 1.) + k, k) / diameter;
	float f = 1. - (1. - sharpness) * (1. - sharpness);
	if (aspect < 1.)
		f = 1. / f;
	float n = (t.x - 0.5) * f;
	float dist;
	if (t.y < 0.5 + n)
		dist = t.y > 0.5 - n ? (t.x - (0.75 - r.x)) * aspect : (0.25 + r.y) - t.y;
	else
		dist = t.y > 0.5 - n ? t.y - (0.75 - r.y) : ((0.25 + r.x) - t.x) * aspect;
	return dist / diameter;
}
)GLSL";

// Each of the next two stages is its declarations, then kRoundedRectangleDistance, then its main function.
inline constexpr const char *kRoundedRectangleDeclarations = "#version 120\nuniform vec4 color;\n";
inline constexpr const char *kRoundedRectangleMain =
    R"GLSL(void main()
{
	vec2 t = fragmentTextureCoordinate;
	float diameter;
	float dist = roundedRectangleDistance(t, diameter);
	float delta = fwidth(t.y) / diameter / 2.;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));
}
)GLSL";

// A rounded rectangle filled with activeColor up to progress (0..1 along its length), backgroundColor
// after it.
inline constexpr const char *kRoundedRectangleTrackDeclarations =
    "#version 120\n"
    R"GLSL(uniform vec4 backgroundColor;
uniform vec4 activeColor;
uniform bool isHorizontal;
uniform float progress;
)GLSL";
inline constexpr const char *kRoundedRectangleTrackMain =
    R"GLSL(void main()
{
	vec2 t = fragmentTextureCoordinate;
	float diameter;
	float dist = roundedRectangleDistance(t, diameter);
	float delta = fwidth(dist) / 2.;
	if (delta > 0.1)
		delta = 0.;
	float val = isHorizontal ? t.x : t.y;
	val = (clamp(val, 0.25, 0.75) - 0.25) / 0.5;
	vec4 color = val < progress ? activeColor : backgroundColor;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));
}
)GLSL";

// From a position x along the gradient (0 at its first colour, 1 at its last) to the strip's colour:
// eased between neighbouring colours, with noise. Without colours (a count of 0) nothing is drawn. x is
// clamped to 0..1 first, which changes nothing but keeps an infinite x (a radius of 0) out of floor and
// fract; a single colour needs no easing (and would divide by 0).
#define ZEL_GRADIENT_FRAGMENT(declarations, position)                                                      \
  "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"ZelGlslRandom.glsl\" "                       \
  "uniform sampler2D gradientStrip;\n"                                                                      \
  "uniform float inputColorCount;\n"                                                                        \
  "uniform float stripColorCount;\n"                                                                        \
  "uniform float noiseAmount;\n"                                                                            \
  declarations                                                                                             \
  "varying vec2 fragmentTextureCoordinate;\n"                                                               \
  "void main()\n"                                                                                           \
  "{\n"                                                                                                     \
  "\tvec2 t = fragmentTextureCoordinate;\n"                                                                 \
  "\tif (inputColorCount < 1.)\n"                                                                           \
  "\t{\n"                                                                                                   \
  "\t\tgl_FragColor = vec4(0.);\n"                                                                          \
  "\t\treturn;\n"                                                                                           \
  "\t}\n"                                                                                                   \
  position                                                                                                 \
  "\tx = clamp(x, 0., 1.);\n"                                                                               \
  "\tfloat n = inputColorCount;\n"                                                                          \
  "\tif (n > 1.5)\n"                                                                                        \
  "\t{\n"                                                                                                   \
  "\t\tx = x * (n - 1.);\n"                                                                                 \
  "\t\tx = floor(x) + smoothstep(0., 1., fract(x));\n"                                                      \
  "\t\tx = x / (n - 1.);\n"                                                                                 \
  "\t}\n"                                                                                                   \
  "\tfloat w = (1. / stripColorCount) / 2.;\n"                                                              \
  "\tx = x * (1. - 2. * w) + w;\n"                                                                          \
  "\tvec4 color = ZelGlsl_sample(gradientStrip, vec2(clamp(x, w, 1. - w), 0.5));\n"                         \
  "\tZelGlsl_discardInvisible(color.a);\n"                                                                  \
  "\tcolor.rgb += (ZelGlsl_random2D3D(t) - 0.5) * noiseAmount;\n"                                           \
  "\tgl_FragColor = color;\n"                                                                               \
  "}\n"

// Along the line from start to end, in a space whose y is scaled by aspect around the centre.
inline constexpr const char *kLinearGradientFragment = ZEL_GRADIENT_FRAGMENT(
    "uniform vec2 start;\nuniform vec2 end;\nuniform float aspect;\n",
    "\tvec2 c = vec2(t.x, (t.y - 0.5) * aspect + 0.5);\n"
    "\tvec2 p = c;\n"
    "\tvec2 se = end - start;\n"
    "\tif (start != end)\n"
    "\t\tp = start + se * dot(c - start, se) / dot(se, se);\n"
    "\tfloat x = dot(p - start, se) > 0. ? distance(start, p) / distance(start, end) : 0.;\n");

// Outwards from center, radius being the distance of the last colour.
inline constexpr const char *kRadialGradientFragment = ZEL_GRADIENT_FRAGMENT(
    "uniform vec2 center;\nuniform float radius;\nuniform vec2 scale;\n",
    "\tfloat x = radius > 0. ? distance(center * scale, t * scale) / radius : 1.;\n");

#undef ZEL_GRADIENT_FRAGMENT

}  // namespace zel::shader::source
