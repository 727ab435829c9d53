#pragma once
// Helpers shared by the fuzz targets.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "platform/ZelJsonNumbers.h"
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

// A reader of one value type (or of a list of it): makeFromString, then getString on what it made. Each
// expands to a lambda and a comma, for an array of readers.
#define ZEL_FUZZ_VALUE(T)                  \
  [](const char *text) {                   \
    T value = T##_makeFromString(text);    \
    zel::fuzz::drop(T##_getString(value)); \
    T##_release(value);                    \
  },
#define ZEL_FUZZ_LIST(T)                                   \
  [](const char *text) {                                   \
    ZelList_##T list = ZelList_##T##_makeFromString(text); \
    zel::fuzz::drop(ZelList_##T##_getString(list));        \
    ZelList_##T##_release(list);                           \
  },
// A type's check of JSON from outside (getJsonProblem), on the text parsed as JSON.
#define ZEL_FUZZ_PROBLEM(T)                                                        \
  [](const char *text) {                                                           \
    std::string widened;                                                           \
    json_object *js = json_tokener_parse(zel::json::widenIntegers(text, widened)); \
    zel::fuzz::drop(T##_getJsonProblem(js));                                       \
    json_object_put(js);                                                           \
  },
