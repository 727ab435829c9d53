#include "type/ZelUuid.h"

#include <uuid/uuid.h>

#include <cstdio>

#include "type/ZelTypeModule.h"

const char *ZelUuid__moduleDetails =
    "{\n"
    "  \"title\" : \"UUID\",\n"
    "  \"description\" : \"Universally Unique Identifier.\",\n"
    "  \"keywords\" : [ \"unique\", \"id\", \"identifier\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelText\", \"ZelList_ZelUuid\" ]\n"
    "}";

static_assert(sizeof(ZelUuid) == sizeof(uuid_t));

extern "C" ZelUuid ZelUuid_make(void) {
  ZelUuid u;
  uuid_generate(u.bytes);
  return u;
}

extern "C" ZelUuid ZelUuid_makeFromJson(json_object *js) {
  ZelUuid u = {};
  if (!json_object_is_type(js, json_type_array)) return u;
  size_t n = json_object_array_length(js);
  for (size_t i = 0; i < 16 && i < n; ++i)
    u.bytes[i] = static_cast<uint8_t>(json_object_get_int(json_object_array_get_idx(js, i)) & 0xff);
  return u;
}

extern "C" json_object *ZelUuid_getJson(ZelUuid value) {
  json_object *js = json_object_new_array_ext(16);
  for (uint8_t b : value.bytes) json_object_array_add(js, json_object_new_int(b));
  return js;
}

extern "C" ZelUuid ZelUuid_makeFromString(const char *text) { return zelMakeFromString(text, ZelUuid_makeFromJson); }
extern "C" char *ZelUuid_getString(ZelUuid value) { return zelGetString(value, ZelUuid_getJson); }

extern "C" char *ZelUuid_getSummary(ZelUuid value) {
  const uint8_t *b = value.bytes;
  char *s = nullptr;
  if (asprintf(&s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
               b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]) < 0)
    return nullptr;
  return s;
}

extern "C" void ZelUuid_retain(ZelUuid) {}
extern "C" void ZelUuid_release(ZelUuid) {}
