#pragma once
// Reals at the edges: clamping that NaN cannot pass, and conversion to integers without undefined results.

#include <limits>

namespace zel::real {
// v clamped to lo..hi, where NaN lands on lo.
inline double clamped(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
// v truncated toward zero into the integer type I: NaN gives 0, what lies beyond I's range its nearest bound.
template <class I>
I truncated(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}
}  // namespace zel::real
