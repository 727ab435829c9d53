#pragma once
// The JSON plumbing that every value-type module shares: the text forms are the JSON forms written and
// parsed by json-c, and the module-details texts are constant JSON objects.

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

// Parses `text` (NULL or not JSON reads as NULL) and hands the result to `makeFromJson`.
template <class T>
T zelMakeFromString(const char *text, T (*makeFromJson)(json_object *)) {
  json_object *js = text ? json_tokener_parse(text) : nullptr;
  T value = makeFromJson(js);
  json_object_put(js);
  return value;
}

// Plain JSON text (no spaces, no line breaks), allocated for the caller, who frees it. Releases `js`.
inline char *zelJsonTakeString(json_object *js) {
  char *s = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
  json_object_put(js);
  return s;
}

template <class T>
char *zelGetString(T value, json_object *(*getJson)(T)) {
  return zelJsonTakeString(getJson(value));
}

// The JSON text of any value: a string's contents, otherwise its serialised form ("null" for NULL).
inline const char *zelJsonText(json_object *js) {
  return js ? json_object_get_string(js) : "null";
}
