#include "type/ZelSyphonServerDescription.h"

#include "type/ZelBoolean.h"
#include "type/ZelTypeModule.h"

const char *ZelSyphonServerDescription__moduleDetails =
    "{\n"
    "  \"title\" : \"Syphon Server\",\n"
    "  \"description\" : \"Syphon Server information.\",\n"
    "  \"keywords\" : [ \"syphon\", \"server\", \"pipe\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelText\" ]\n"
    "}";

namespace {

ZelText textAt(json_object *js, const char *key) {
  json_object *o = nullptr;
  if (!json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, key, &o)) return nullptr;
  return ZelText_makeFromJson(o);
}

void addText(json_object *js, const char *key, ZelText text) {
  if (text) json_object_object_add(js, key, ZelText_getJson(text));
}

const char *orUnknown(ZelText text) { return ZelText_isEmpty(text) ? "(unknown)" : text; }

}  // namespace

extern "C" ZelSyphonServerDescription ZelSyphonServerDescription_make(ZelText serverUUID, ZelText serverName,
                                                                      ZelText applicationName, bool useWildcard) {
  return ZelSyphonServerDescription{serverUUID, serverName, applicationName, useWildcard};
}

extern "C" ZelSyphonServerDescription ZelSyphonServerDescription_makeFromJson(json_object *js) {
  json_object *o = nullptr;
  bool useWildcard = json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, "useWildcard", &o) &&
                     ZelBoolean_makeFromJson(o);
  return ZelSyphonServerDescription_make(textAt(js, "serverUUID"), textAt(js, "serverName"),
                                         textAt(js, "applicationName"), useWildcard);
}

extern "C" json_object *ZelSyphonServerDescription_getJson(ZelSyphonServerDescription value) {
  json_object *js = json_object_new_object();
  addText(js, "serverUUID", value.serverUUID);
  addText(js, "serverName", value.serverName);
  addText(js, "applicationName", value.applicationName);
  json_object_object_add(js, "useWildcard", json_object_new_boolean(value.useWildcard));
  return js;
}

extern "C" ZelSyphonServerDescription ZelSyphonServerDescription_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelSyphonServerDescription_makeFromJson);
}

extern "C" char *ZelSyphonServerDescription_getString(ZelSyphonServerDescription value) {
  return zelGetString(value, ZelSyphonServerDescription_getJson);
}

extern "C" char *ZelSyphonServerDescription_getSummary(ZelSyphonServerDescription value) {
  return ZelText_format("Syphon server \"%s\" in application \"%s\"<br>UUID: %s", orUnknown(value.serverName),
                        orUnknown(value.applicationName), orUnknown(value.serverUUID));
}

extern "C" bool ZelSyphonServerDescription_areEqual(ZelSyphonServerDescription a, ZelSyphonServerDescription b) {
  return ZelText_areEqual(a.serverUUID, b.serverUUID) && ZelText_areEqual(a.serverName, b.serverName) &&
         ZelText_areEqual(a.applicationName, b.applicationName) && a.useWildcard == b.useWildcard;
}

extern "C" bool ZelSyphonServerDescription_isLessThan(ZelSyphonServerDescription a, ZelSyphonServerDescription b) {
  const ZelText fa[] = {a.serverUUID, a.serverName, a.applicationName};
  const ZelText fb[] = {b.serverUUID, b.serverName, b.applicationName};
  for (int i = 0; i < 3; ++i) {
    if (ZelText_isLessThan(fa[i], fb[i])) return true;
    if (ZelText_isLessThan(fb[i], fa[i])) return false;
  }
  return !a.useWildcard && b.useWildcard;
}

extern "C" void ZelSyphonServerDescription_retain(ZelSyphonServerDescription value) {
  ZelText_retain(value.serverUUID);
  ZelText_retain(value.serverName);
  ZelText_retain(value.applicationName);
}

extern "C" void ZelSyphonServerDescription_release(ZelSyphonServerDescription value) {
  ZelText_release(value.serverUUID);
  ZelText_release(value.serverName);
  ZelText_release(value.applicationName);
}
