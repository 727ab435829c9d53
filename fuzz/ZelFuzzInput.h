#pragma once
// Helpers shared by the fuzz targets.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "platform/heap/ZelHeapTesting.h"

namespace zel::fuzz {

// Log lines are still formatted (that is read too) but kept out of the fuzzer's output.
inline const bool kLogCaptured = (ZelLog_setCapture(true), true);

// The input after its first byte as a NUL-terminated text (the readers take C strings); the first byte
// picks which reader of the family runs.
struct Input {
  uint8_t selector = 0;
  std::string text;
  ~Input() { free(ZelLog_takeCaptured()); }
  Input(const uint8_t *data, size_t size) {
    if (size > 0) {
      selector = data[0];
      text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    }
  }
};

// Frees what a reader's getString or getSummary handed out.
inline void drop(char *text) { free(text); }

}  // namespace zel::fuzz
