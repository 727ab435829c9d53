#include "library/ZelImageResizeExact.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace zel::resize::exact {

namespace {

inline uint8_t lerp(uint32_t a, uint32_t b, uint32_t w) { return uint8_t((a * (256 - w) + b * w + 128) >> 8); }

inline void lerpPixel(const uint8_t *a, const uint8_t *b, uint32_t w, uint8_t *out) {
  for (int c = 0; c < 4; ++c) out[c] = lerp(a[c], b[c], w);
}

long floorDiv(long n, long d) { return n / d - ((n % d != 0) && ((n < 0) != (d < 0))); }

// One row across: output pixels [x0, x1) from the row's texels, which start at texel inX.
void acrossScalar(const Axis &ax, const uint8_t *row, long inX, long x0, long x1, uint8_t *out) {
  for (long o = x0; o < x1; ++o) {
    const size_t i = size_t(o - ax.first);
    lerpPixel(row + (ax.a[i] - inX) * 4, row + (ax.b[i] - inX) * 4, ax.w[i], out + (o - x0) * 4);
  }
}

// 1:1 across: each output pixel its texel (a lerp of weight 0).
void acrossSame(const Axis &ax, const uint8_t *row, long inX, long x0, long x1, uint8_t *out) {
  memcpy(out, row + (ax.a[size_t(x0 - ax.first)] - inX) * 4, size_t(x1 - x0) * 4);
}

void downScalar(const uint8_t *a, const uint8_t *b, uint32_t w, uint8_t *out, long pixels) {
  for (long x = 0; x < pixels * 4; ++x) out[x] = lerp(a[x], b[x], w);
}

void makeOpaque(uint8_t *row, long pixels) {
  for (long x = 0; x < pixels; ++x) row[x * 4 + 3] = 0xff;
}

#if defined(__x86_64__)

// (a * (256 - w) + b * w + 128) >> 8 on eight 16-bit lanes.
inline __m128i lerp16(__m128i a, __m128i b, __m128i wa, __m128i wb) {
  const __m128i half = _mm_set1_epi16(128);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), half), 8);
}

inline __m128i lerp8(__m128i a, __m128i b, __m128i wa, __m128i wb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = lerp16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), wa, wb);
  const __m128i hi = lerp16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), wa, wb);
  return _mm_packus_epi16(lo, hi);
}

// (3 near + far + 2) >> 2, the lerp at a quarter texel (weights 192 and 64 of 256), in bytes: the rounded-up
// average of near and the rounded-down average of the two, which gives the same bytes for every pair.
inline __m128i quarter(__m128i near, __m128i far) {
  const __m128i odd = _mm_and_si128(_mm_xor_si128(near, far), _mm_set1_epi8(1));
  const __m128i down = _mm_sub_epi8(_mm_avg_epu8(near, far), odd);
  return _mm_avg_epu8(near, down);
}

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// 2:1 across: each output pixel the rounded average of a pair, which needs no clamping.
void acrossHalf(const Axis &ax, const uint8_t *row, long inX, long x0, long x1, uint8_t *out) {
  const uint8_t *from = row + (2 * (x0 - ax.first) - inX) * 4;
  long o = x0;
  for (; o + 4 <= x1; o += 4, from += 32, out += 16) {
    const __m128 p = _mm_castsi128_ps(load(from)), q = _mm_castsi128_ps(load(from + 16));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
    store(out, _mm_avg_epu8(even, odd));
  }
  for (; o < x1; ++o, from += 8, out += 4) lerpPixel(from, from + 4, 128, out);
}

// 1:2 across: output 2k is (t[k-1] + 3 t[k] + 2) >> 2, output 2k + 1 is (3 t[k] + t[k+1] + 2) >> 2, clamped at
// the edges (there by the tables).
void acrossDouble(const Axis &ax, const uint8_t *row, long inX, long x0, long x1, uint8_t *out) {
  long o = x0;
  const uint8_t *start = out;
  // Pixels one at a time until an even one whose left texel is inside.
  while (o < x1 && ((o - ax.first) % 2 != 0 || (o - ax.first) / 2 < 1)) {
    acrossScalar(ax, row, inX, o, o + 1, out + (o - x0) * 4);
    ++o;
  }
  // Four texels k..k+3 give outputs 2k..2k+7; they read texels k-1..k+4.
  for (; o + 8 <= x1; o += 8) {
    const long k = (o - ax.first) / 2;
    if (k + 4 > ax.in - 1) break;
    const uint8_t *t = row + (k - inX) * 4;
    const __m128i left = load(t - 4), mid = load(t), right = load(t + 4);
    const __m128i even = quarter(mid, left), odd = quarter(mid, right);
    uint8_t *to = out + (o - x0) * 4;
    store(to, _mm_unpacklo_epi32(even, odd));
    store(to + 16, _mm_unpackhi_epi32(even, odd));
  }
  if (o < x1) acrossScalar(ax, row, inX, o, x1, out + (o - x0) * 4);
  (void)start;
}

void downRow(const uint8_t *a, const uint8_t *b, uint32_t w, uint8_t *out, long pixels, bool opaque) {
  long x = 0;
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
  const __m128i mask = opaque ? alpha : _mm_setzero_si128();
  if (w == 0) {
    for (; x + 4 <= pixels; x += 4) store(out + x * 4, _mm_or_si128(load(a + x * 4), mask));
  } else if (w == 128) {
    for (; x + 4 <= pixels; x += 4) store(out + x * 4, _mm_or_si128(_mm_avg_epu8(load(a + x * 4), load(b + x * 4)), mask));
  } else if (w == 64 || w == 192) {
    const uint8_t *near = w == 64 ? a : b, *far = w == 64 ? b : a;
    for (; x + 4 <= pixels; x += 4)
      store(out + x * 4, _mm_or_si128(quarter(load(near + x * 4), load(far + x * 4)), mask));
  } else {
    const __m128i wa = _mm_set1_epi16(short(256 - w)), wb = _mm_set1_epi16(short(w));
    for (; x + 4 <= pixels; x += 4)
      store(out + x * 4, _mm_or_si128(lerp8(load(a + x * 4), load(b + x * 4), wa, wb), mask));
  }
  downScalar(a + x * 4, b + x * 4, w, out + x * 4, pixels - x);
  if (opaque) makeOpaque(out + x * 4, pixels - x);
}

#else

void acrossHalf(const Axis &ax, const uint8_t *row, long inX, long x0, long x1, uint8_t *out) {
  acrossScalar(ax, row, inX, x0, x1, out);
}
void acrossDouble(const Axis &ax, const uint8_t *row, long inX, long x0, long x1, uint8_t *out) {
  acrossScalar(ax, row, inX, x0, x1, out);
}
void downRow(const uint8_t *a, const uint8_t *b, uint32_t w, uint8_t *out, long pixels, bool opaque) {
  downScalar(a, b, w, out, pixels);
  if (opaque) makeOpaque(out, pixels);
}

#endif

template <class Across, class Down>
void run(const Axis &ax, const Axis &ay, const uint8_t *in, size_t inStride, long inX, long inY, uint8_t *out,
         size_t outStride, long x0, long x1, long y0, long y1, std::vector<uint8_t> &rows, Across across,
         Down down) {
  if (x0 >= x1 || y0 >= y1) return;
  long r0, r1;
  inputSpan(ay, y0, y1, &r0, &r1);
  const long width = x1 - x0;
  const size_t rowBytes = size_t(width) * 4;
  rows.resize(size_t(r1 - r0) * rowBytes);
  for (long r = r0; r < r1; ++r)
    across(ax, in + size_t(r - inY) * inStride, inX, x0, x1, rows.data() + size_t(r - r0) * rowBytes);
  for (long y = y0; y < y1; ++y) {
    const size_t i = size_t(y - ay.first);
    down(rows.data() + size_t(ay.a[i] - r0) * rowBytes, rows.data() + size_t(ay.b[i] - r0) * rowBytes, ay.w[i],
         out + size_t(y - y0) * outStride, width);
  }
}

}  // namespace

std::optional<Axis> planAxis(long in, long first, long end) {
  const long n = end - first;
  if (in <= 0 || first < 0 || n <= 0) return std::nullopt;
  Axis axis;
  axis.in = in;
  axis.first = first;
  axis.end = end;
  if (n >= in && n % in == 0) {
    axis.up = n / in;
    // The weights, (p + 1/2) / up - 1/2 texels on, are whole 256ths only for a power of two.
    if (axis.up & (axis.up - 1) || axis.up > 128) return std::nullopt;
  } else if (n < in && in % n == 0) {
    axis.down = in / n;
  } else {
    return std::nullopt;
  }
  axis.a.resize(size_t(n));
  axis.b.resize(size_t(n));
  axis.w.resize(size_t(n));
  for (long p = 0; p < n; ++p) {
    // The sample point in 256ths of a texel: ((p + 1/2) * in / n - 1/2) * 256, whole by the checks above.
    const long at = floorDiv(128 * (2 * p + 1) * in, n) - 128;
    const long texel = floorDiv(at, 256);
    axis.a[size_t(p)] = int32_t(std::clamp(texel, 0L, in - 1));
    axis.b[size_t(p)] = int32_t(std::clamp(texel + 1, 0L, in - 1));
    axis.w[size_t(p)] = uint16_t(at - texel * 256);
  }
  return axis;
}

void inputSpan(const Axis &axis, long o0, long o1, long *from, long *to) {
  *from = axis.a[size_t(o0 - axis.first)];
  *to = long(axis.b[size_t(o1 - 1 - axis.first)]) + 1;
}

void resize(const Axis &across, const Axis &down, const uint8_t *in, size_t inStride, long inX, long inY,
            uint8_t *out, size_t outStride, long x0, long x1, long y0, long y1, bool opaque,
            std::vector<uint8_t> &scratch) {
  auto downRows = [opaque](const uint8_t *a, const uint8_t *b, uint32_t w, uint8_t *to, long pixels) {
    downRow(a, b, w, to, pixels, opaque);
  };
  if (across.down == 2)
    run(across, down, in, inStride, inX, inY, out, outStride, x0, x1, y0, y1, scratch, acrossHalf, downRows);
  else if (across.up == 2)
    run(across, down, in, inStride, inX, inY, out, outStride, x0, x1, y0, y1, scratch, acrossDouble, downRows);
  else if (across.up == 1 && across.down == 1)
    run(across, down, in, inStride, inX, inY, out, outStride, x0, x1, y0, y1, scratch, acrossSame, downRows);
  else
    run(across, down, in, inStride, inX, inY, out, outStride, x0, x1, y0, y1, scratch, acrossScalar, downRows);
}

void resizeScalar(const Axis &across, const Axis &down, const uint8_t *in, size_t inStride, long inX, long inY,
                  uint8_t *out, size_t outStride, long x0, long x1, long y0, long y1, bool opaque) {
  std::vector<uint8_t> rows;
  run(across, down, in, inStride, inX, inY, out, outStride, x0, x1, y0, y1, rows, acrossScalar,
      [opaque](const uint8_t *a, const uint8_t *b, uint32_t w, uint8_t *to, long pixels) {
        downScalar(a, b, w, to, pixels);
        if (opaque) makeOpaque(to, pixels);
      });
}

}  // namespace zel::resize::exact
