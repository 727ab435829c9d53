#pragma once
// Helpers for tests of texts: a holder that owns one reference, and reading results as strings.

#include <cstdlib>
#include <string>

#include "platform/heap/ZelHeap.h"
#include "type/ZelText.h"

// Makes a text from a literal (nullptr stays NULL) and holds it for the scope.
class HeldText {
 public:
  explicit HeldText(const char *s) : text_(s ? ZelText_make(s) : nullptr) { ZelRetain(text_); }
  ~HeldText() { ZelRelease(text_); }
  HeldText(const HeldText &) = delete;
  HeldText &operator=(const HeldText &) = delete;
  operator ZelText() const { return text_; }

 private:
  ZelText text_;
};

// A registered result read as a string ("(null)" for NULL); the result is released, which frees it
// unless something else holds it.
inline std::string took(ZelText t) {
  if (!t) return "(null)";
  ZelRetain(t);
  std::string s = t;
  ZelRelease(t);
  return s;
}

// A malloc'd result read as a string and freed.
inline std::string freed(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}
