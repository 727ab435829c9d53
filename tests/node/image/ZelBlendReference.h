#pragma once
// The blend modes computed on the CPU in double precision, for comparing with what the GPU draws.

#include <algorithm>
#include <cmath>

namespace zeltest::blend {

struct Rgba {
  double r, g, b, a;
};
struct Rgb {
  double r, g, b;
};

inline double linearDodge(double b, double f) { return std::min(b + f, 1.); }
inline double linearBurn(double b, double f) { return std::max(b + f - 1, 0.); }
inline double divide(double b, double f) { return f == 0 ? 0 : b / f; }
inline double linearLight(double b, double f) { return f < 0.5 ? linearBurn(b, 2 * f) : linearDodge(b, 2 * (f - 0.5)); }
inline double screen(double b, double f) { return 1 - (1 - b) * (1 - f); }
inline double overlay(double b, double f) { return b < 0.5 ? 2 * b * f : 1 - 2 * (1 - b) * (1 - f); }
inline double softLight(double b, double f) {
  return f < 0.5 ? 2 * b * f + b * b * (1 - 2 * f) : std::sqrt(b) * (2 * f - 1) + 2 * b * (1 - f);
}
inline double colorDodge(double b, double f) { return f == 1 ? 1 : std::min(b / (1 - f), 1.); }
inline double colorBurn(double b, double f) { return f == 0 ? 0 : std::max(1 - (1 - b) / f, 0.); }
inline double vividLight(double b, double f) { return f < 0.5 ? colorBurn(b, 2 * f) : colorDodge(b, 2 * (f - 0.5)); }
inline double pinLight(double b, double f) { return f < 0.5 ? std::min(b, 2 * f) : std::max(b, 2 * (f - 0.5)); }
inline double hardMix(double b, double f) { return vividLight(b, f) < 0.5 ? 0 : 1; }
inline double power(double b, double f) { return b > 0 ? std::pow(b, f) : (f > 0 ? 0 : 1); }

// Hue, saturation, lightness, each 0..1.
inline Rgb rgbToHsl(Rgb c) {
  double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  double l = (mx + mn) / 2, d = mx - mn;
  if (d <= 0) return {0, 0, l};
  double s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  double h;
  if (mx == c.r)
    h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
  else if (mx == c.g)
    h = (c.b - c.r) / d + 2;
  else
    h = (c.r - c.g) / d + 4;
  return {h / 6, s, l};
}
inline double hueToChannel(double p, double q, double t) {
  t -= std::floor(t);
  if (t < 1. / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2. / 3) return p + (q - p) * (2. / 3 - t) * 6;
  return p;
}
inline Rgb hslToRgb(Rgb hsl) {
  double h = hsl.r, s = hsl.g, l = hsl.b;
  if (s <= 0) return {l, l, l};
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  return {hueToChannel(p, q, h + 1. / 3), hueToChannel(p, q, h), hueToChannel(p, q, h - 1. / 3)};
}

template <class F>
Rgb perChannel(Rgb b, Rgb f, F op) {
  return {op(b.r, f.r), op(b.g, f.g), op(b.b, f.b)};
}

inline Rgb blendColors(int mode, Rgb b, Rgb f, double fgAlpha) {
  auto lightness = [](Rgb c) { return rgbToHsl(c).b; };
  switch (mode) {
    case 1: return {b.r * f.r, b.g * f.g, b.b * f.b};
    case 2: return perChannel(b, f, [](double x, double y) { return std::min(x, y); });
    case 3: return lightness(b) < lightness(f) ? b : f;
    case 4: return perChannel(b, f, [](double x, double y) { return x + y - 1; });
    case 5: return perChannel(b, f, colorBurn);
    case 6: return perChannel(b, f, screen);
    case 7: return perChannel(b, f, [](double x, double y) { return std::max(x, y); });
    case 8: return lightness(b) > lightness(f) ? b : f;
    case 9: return perChannel(b, f, [](double x, double y) { return x + y; });
    case 10:
      return perChannel(b, f, [&](double x, double y) {
        double q = 1 - y * fgAlpha;
        return q > 0 ? x / q : 1.;
      });
    case 11: return perChannel(b, f, overlay);
    case 12: return perChannel(b, f, softLight);
    case 13: return perChannel(b, f, [](double x, double y) { return overlay(y, x); });
    case 14: return perChannel(b, f, vividLight);
    case 15: return perChannel(b, f, linearLight);
    case 16: return perChannel(b, f, pinLight);
    case 17: return perChannel(b, f, hardMix);
    case 18: return perChannel(b, f, [](double x, double y) { return std::fabs(x - y); });
    case 19: return perChannel(b, f, [](double x, double y) { return x + y - 2 * x * y; });
    case 20: return perChannel(b, f, [](double x, double y) { return x - y; });
    case 21: return perChannel(b, f, divide);
    case 22: {
      Rgb hb = rgbToHsl(b), hf = rgbToHsl(f);
      return hslToRgb({hf.r, hb.g, hb.b});
    }
    case 23: {
      Rgb hb = rgbToHsl(b), hf = rgbToHsl(f);
      return hslToRgb({hb.r, hf.g, hb.b});
    }
    case 24: {
      Rgb hb = rgbToHsl(b), hf = rgbToHsl(f);
      return hslToRgb({hf.r, hf.g, hb.b});
    }
    case 25: {
      Rgb hb = rgbToHsl(b), hf = rgbToHsl(f);
      return hslToRgb({hb.r, hb.g, hf.b});
    }
    case 26: return perChannel(b, f, power);
    default: return f;
  }
}

// One output pixel, premultiplied, from premultiplied inputs.
inline Rgba blendPixel(int mode, Rgba bg, Rgba fg, double opacity, bool replaceOpacity) {
  auto unpremultiply = [](Rgba &c) {
    if (c.a > 0) {
      c.r /= c.a;
      c.g /= c.a;
      c.b /= c.a;
    }
  };
  unpremultiply(bg);
  unpremultiply(fg);
  fg.a *= opacity;
  Rgb c = blendColors(mode, {bg.r, bg.g, bg.b}, {fg.r, fg.g, fg.b}, fg.a);
  c = {std::clamp(c.r, 0., 1.), std::clamp(c.g, 0., 1.), std::clamp(c.b, 0., 1.)};
  double fa = fg.a, ba = bg.a;
  if (replaceOpacity) {
    c = {fg.r + (c.r - fg.r) * ba, fg.g + (c.g - fg.g) * ba, fg.b + (c.b - fg.b) * ba};
    return {c.r * fa + bg.r * ba * (1 - fa), c.g * fa + bg.g * ba * (1 - fa), c.b * fa + bg.b * ba * (1 - fa),
            fa + ba * (1 - fa)};
  }
  return {c.r * fa * ba + bg.r * ba * (1 - fa), c.g * fa * ba + bg.g * ba * (1 - fa),
          c.b * fa * ba + bg.b * ba * (1 - fa), ba};
}

}  // namespace zeltest::blend
