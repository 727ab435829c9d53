#pragma once
// The lenient JSON reading that the three point types share.

#include <json-c/json.h>

#include <cstdio>

#include "type/ZelReal.h"

// Fills `c[0..n)` (already zero) from a JSON array, a comma-separated text scanned with `scanFormat`, or
// an object keyed "x"/"X", "y"/"Y", "z"/"Z", "w"/"W". Keyed values go through ZelReal's reader when
// `keysAsReal`, otherwise through json-c's plain double reading.
inline void zelPointReadJson(json_object *js, float *c, int n, const char *scanFormat, bool keysAsReal) {
  if (json_object_is_type(js, json_type_array)) {
    int count = static_cast<int>(json_object_array_length(js));
    for (int i = 0; i < n && i < count; ++i)
      c[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(js, i)));
    return;
  }
  if (json_object_is_type(js, json_type_string)) {
    const char *text = json_object_get_string(js);
    switch (n) {
      case 2: sscanf(text, scanFormat, &c[0], &c[1]); break;
      case 3: sscanf(text, scanFormat, &c[0], &c[1], &c[2]); break;
      default: sscanf(text, scanFormat, &c[0], &c[1], &c[2], &c[3]); break;
    }
    return;
  }
  static const char *const lower[] = {"x", "y", "z", "w"};
  static const char *const upper[] = {"X", "Y", "Z", "W"};
  for (int i = 0; i < n; ++i) {
    json_object *v = nullptr;
    if (!json_object_object_get_ex(js, lower[i], &v) && !json_object_object_get_ex(js, upper[i], &v)) continue;
    c[i] = static_cast<float>(keysAsReal ? ZelReal_makeFromJson(v) : json_object_get_double(v));
  }
}

// Lexicographic: the first component that is less on either side decides.
inline bool zelPointIsLessThan(const float *a, const float *b, int n) {
  for (int i = 0; i < n; ++i) {
    if (ZelReal_isLessThan(a[i], b[i])) return true;
    if (ZelReal_isLessThan(b[i], a[i])) return false;
  }
  return false;
}

inline bool zelPointAreEqual(const float *a, const float *b, int n) {
  for (int i = 0; i < n; ++i)
    if (!ZelReal_areEqual(a[i], b[i])) return false;
  return true;
}
