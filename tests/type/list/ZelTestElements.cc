#include "tests/type/list/ZelTestElements.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/heap/ZelHeap.h"

long zelCountedComparisons = 0;
bool zelCountedChaos = false;

const char *zelCountedTag(const char *text) {
  char *tag = strdup(text);
  ZelRegister(tag, free);
  return tag;
}

extern "C" ZelCounted ZelCounted_makeFromJson(json_object *js) {
  if (json_object_is_type(js, json_type_string)) return {0, zelCountedTag(json_object_get_string(js))};
  return {json_object_get_int64(js), nullptr};
}

extern "C" json_object *ZelCounted_getJson(ZelCounted c) {
  return c.tag ? json_object_new_string(c.tag) : json_object_new_int64(c.value);
}

extern "C" char *ZelCounted_getSummary(ZelCounted c) { return c.tag ? strdup(c.tag) : nullptr; }
extern "C" void ZelCounted_retain(ZelCounted c) { ZelRetain(c.tag); }
extern "C" void ZelCounted_release(ZelCounted c) { ZelRelease(c.tag); }

extern "C" bool ZelCounted_areEqual(ZelCounted a, ZelCounted b) {
  return a.value == b.value && (a.tag == b.tag || (a.tag && b.tag && !strcmp(a.tag, b.tag)));
}

extern "C" bool ZelCounted_isLessThan(ZelCounted a, ZelCounted b) {
  ++zelCountedComparisons;
  if (zelCountedChaos) return rand() & 1;
  return a.value < b.value;
}

extern "C" json_object *ZelCounted_getInterprocessJson(ZelCounted c) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "id", json_object_new_int64(c.value));
  return js;
}

extern "C" ZelTestLevel ZelTestLevel_makeFromJson(json_object *js) { return json_object_get_int(js); }
extern "C" json_object *ZelTestLevel_getJson(ZelTestLevel v) { return json_object_new_int(v); }
extern "C" char *ZelTestLevel_getSummary(ZelTestLevel v) {
  char *s = nullptr;
  return asprintf(&s, "level %d", v) < 0 ? nullptr : s;
}
