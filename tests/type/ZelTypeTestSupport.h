#pragma once
// Small helpers shared by the value-type tests.

#include <json-c/json.h>

#include <cstdlib>
#include <string>

// Takes ownership of a malloc'd text.
inline std::string zelTake(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Parses JSON text (json-c's lenient reader, as the modules use it).
class ZelJson {
 public:
  explicit ZelJson(const char *text) : js_(json_tokener_parse(text)) {}
  ~ZelJson() { json_object_put(js_); }
  ZelJson(const ZelJson &) = delete;
  ZelJson &operator=(const ZelJson &) = delete;
  json_object *get() const { return js_; }

 private:
  json_object *js_;
};
