#pragma once
// The one place where a y coordinate or a row order turns over. The tree keeps five conventions (see
// docs/conventions.md): window and screen points y up from the primary screen's bottom-left corner, X11 root
// and window pixels y down from the top-left, capture crops with their origin at the display's bottom-left
// but rows counted top-down, images, textures and frames bottom row first, and the window-less mouse y down.
// Each conversion between two of them is one of these.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace zel::flip {

// A position in the span [origin, origin + extent) measured from its other edge: the y-up reading of a
// y-down position and back. For a box, pass its far edge (y + height) to get its near edge.
template <class T>
constexpr T mirror(T origin, T extent, T y) {
  return origin + extent - y;
}

// Row `row` of `rows`, counted from the other end (a top-down index as a bottom-up one and back).
template <class T>
constexpr T row(T rows, T row) {
  return rows - 1 - row;
}

// Turns `rows` rows of `rowBytes` bytes each (`stride` apart) upside down in place.
inline void reverseRows(uint8_t *pixels, size_t rowBytes, size_t stride, size_t rows) {
  std::vector<uint8_t> spare(rowBytes);
  for (size_t y = 0; y < rows / 2; ++y) {
    uint8_t *a = pixels + y * stride, *b = pixels + row(rows, y) * stride;
    memcpy(spare.data(), a, rowBytes);
    memcpy(a, b, rowBytes);
    memcpy(b, spare.data(), rowBytes);
  }
}

}  // namespace zel::flip
