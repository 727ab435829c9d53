#pragma once
// The JSON plumbing that every value-type module shares: the text forms are the JSON forms written and
// parsed by json-c, and the module-details texts are constant JSON objects.

#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ZelJsonNumbers.h"

// Parses `text` (NULL or not JSON reads as NULL) and hands the result to `makeFromJson`. An integer beyond
// 64 bits arrives as the real it is (platform/ZelJsonNumbers.h), not clamped.
template <class T>
T zelMakeFromString(const char *text, T (*makeFromJson)(json_object *)) {
  std::string widened;
  text = zel::json::widenIntegers(text, widened);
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

// The same with its length. A JSON string may hold a NUL ("\u0000"), where its C string would end.
inline std::string_view zelJsonView(json_object *js) {
  if (!json_object_is_type(js, json_type_string)) return zelJsonText(js);
  return {json_object_get_string(js), static_cast<size_t>(json_object_get_string_len(js))};
}

// Whether the JSON is a string that holds a NUL: no text of ours can, so reading it as a C string would
// quietly keep only what comes before.
inline bool zelJsonHasNul(json_object *js) {
  return json_object_is_type(js, json_type_string) && zelJsonView(js).find('\0') != std::string_view::npos;
}

// ---- Whether JSON reads as a value ------------------------------------------------------------------
// The readers are lenient: what they cannot read becomes the type's fallback. A type's `getJsonProblem`
// says why a JSON value would not read (malloc'd text, or NULL when it reads), so that a caller taking
// values from outside can refuse one instead of quietly storing the fallback.

#include <string>

// The name json-c gives the value's kind ("null" for NULL).
inline const char *zelJsonKindName(json_object *js) { return json_type_to_name(json_object_get_type(js)); }

// The value as compact JSON text, cut short, for a reason that quotes it.
inline std::string zelJsonQuote(json_object *js) {
  std::string text = js ? json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)
                        : "null";
  return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// `why` for the caller to free, or NULL when it is empty.
inline char *zelJsonProblemTake(const std::string &why) { return why.empty() ? nullptr : strdup(why.c_str()); }

// A problem function's reason as a string (empty when the value reads).
inline std::string zelJsonProblemOf(char *(*problem)(json_object *), json_object *js) {
  char *why = problem(js);
  std::string out = why ? why : "";
  free(why);
  return out;
}

// The reason for a string that holds a NUL.
inline std::string zelJsonNulProblem(json_object *js) { return zelJsonQuote(js) + " holds a NUL, which no text can"; }

// A number's text is read as the C library reads it (strtold: white space first, then a sign, decimal or
// hexadecimal digits with a point and an exponent, or "inf" or "nan"), and must end where its number does.
// Gives why a JSON string is no such text, or an empty string with the number in `out`.
inline std::string zelJsonNumberTextProblem(json_object *js, long double *out) {
  std::string text(zelJsonView(js));  // strtold stops at a NUL, which the JSON string may hold inside
  char *end = nullptr;
  *out = strtold(text.c_str(), &end);
  size_t read = static_cast<size_t>(end - text.c_str());
  if (read == 0) return zelJsonQuote(js) + " is not a number";
  if (read != text.size()) return zelJsonQuote(js) + " is not a number: the text goes on after its number";
  return "";
}

// What the JSON library's double conversion reads (the numbers of scene objects and transforms): a number,
// or a text that is one number and nothing else ("inf" and "nan" among them).
inline char *zelJsonDoubleProblem(json_object *js) {
  if (json_object_is_type(js, json_type_int) || json_object_is_type(js, json_type_double)) return nullptr;
  if (!json_object_is_type(js, json_type_string))
    return zelJsonProblemTake(std::string("a number is needed, not ") + zelJsonKindName(js));
  long double v;
  return zelJsonProblemTake(zelJsonNumberTextProblem(js, &v));
}

// The problem of an object's member when it is there, prefixed with its name.
inline std::string zelJsonMemberProblem(json_object *object, const char *member, char *(*problem)(json_object *)) {
  json_object *v = nullptr;
  if (!json_object_object_get_ex(object, member, &v)) return "";
  std::string why = zelJsonProblemOf(problem, v);
  return why.empty() ? why : std::string("\"") + member + "\": " + why;
}

// A list's JSON: null (no list) or an array whose every item reads as the element type.
inline std::string zelJsonListProblem(json_object *js, char *(*itemProblem)(json_object *)) {
  if (!js) return "";
  if (!json_object_is_type(js, json_type_array)) return std::string("a list is an array, not ") + zelJsonKindName(js);
  for (size_t i = 0; i < json_object_array_length(js); ++i) {
    std::string why = zelJsonProblemOf(itemProblem, json_object_array_get_idx(js, i));
    if (!why.empty()) return "item " + std::to_string(i + 1) + ": " + why;
  }
  return "";
}
