#pragma once
// One row of a grabbed frame on its way to a texture: each 4-byte pixel's top byte (the pad or alpha byte
// of a little-endian BGRx word) made 0xff and, for a frame in R, G, B order, the first and third bytes
// swapped, so that the row is opaque BGRA. The whole frame's upload goes through this, so it runs with the
// widest vectors the CPU has.

#include <stddef.h>
#include <stdint.h>

namespace zel::capture {

// `width` pixels from `from` (any alignment) to `to` (any alignment); the two must not overlap.
void opaqueRow(const uint8_t *from, uint8_t *to, size_t width, bool swapRedBlue);

// The same, one pixel at a time: what the vector forms must give, byte for byte.
void opaqueRowScalar(const uint8_t *from, uint8_t *to, size_t width, bool swapRedBlue);

// Which form opaqueRow takes on this CPU: "avx2" or "sse2" ("scalar" off x86-64).
const char *opaqueRowKind();
// Test hook: true makes opaqueRow take the SSE2 form even where AVX2 is there (false restores the CPU's).
void opaqueRowForceSse2(bool force);

}  // namespace zel::capture
