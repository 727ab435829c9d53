#pragma once
// Resizes by an integer ratio on the CPU, giving the bytes the software rasteriser gives when it draws the
// resize shader (bilinear, clamped to the edge, on its general path): each output pixel is the lerp of the
// two texels nearest its sample point with the weight in 256ths, across first, each lerp rounded to 8 bits,
// then down. A 2:1 reduction is then the rounded average of a pair, a 1:2 enlargement (a + 3b + 2) >> 2.
// No GL here: pixels in, pixels out, 4 bytes each (any channel order, every channel alike).

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

namespace zel::resize::exact {

// One axis: `in` texels shown on output pixels [first, end), a whole number of pixels per texel (up) or of
// texels per pixel (down).
struct Axis {
  long in = 0;
  long first = 0, end = 0;
  long up = 1, down = 1;
  // For output pixel first + i: the texels it lerps and the second one's weight (of 256).
  std::vector<int32_t> a, b;
  std::vector<uint16_t> w;
};

// The plan for `in` texels over output pixels [first, end), or none when the ratio is not a whole number
// either way (or the weights would not be exact in 256ths: an enlargement by other than a power of two).
std::optional<Axis> planAxis(long in, long first, long end);

// The texels [*from, *to) that output pixels [o0, o1) (inside the axis's span) read.
void inputSpan(const Axis &axis, long o0, long o1, long *from, long *to);

// Output pixels [x0, x1) x [y0, y1) (inside both spans) into `out` (row y0 first, `outStride` bytes a row),
// from `in`, which holds texels from (inX, inY) on (inside what inputSpan gives, `inStride` bytes a row).
// `opaque` makes every alpha (the fourth byte) 0xff. `scratch` is reused between calls.
void resize(const Axis &across, const Axis &down, const uint8_t *in, size_t inStride, long inX, long inY,
            uint8_t *out, size_t outStride, long x0, long x1, long y0, long y1, bool opaque,
            std::vector<uint8_t> &scratch);

// The same one pixel and one lerp at a time: what the vector forms must give.
void resizeScalar(const Axis &across, const Axis &down, const uint8_t *in, size_t inStride, long inX, long inY,
                  uint8_t *out, size_t outStride, long x0, long x1, long y0, long y1, bool opaque);

}  // namespace zel::resize::exact
