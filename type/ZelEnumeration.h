#pragma once
// What every enumeration module shares: a table of values, each with its JSON name and its summary, in the
// order the allowed values are listed. Lookups search the table by value, so a value outside it (a
// negative one included) always meets the fallback, never a neighbouring entry.

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <span>

struct ZelEnumerationEntry {
  int32_t value;
  const char *name;
  const char *summary;
};

struct ZelEnumeration {
  std::span<const ZelEnumerationEntry> values;
  int32_t defaultValue;
  const char *fallbackName;     // written for a value outside the table
  const char *fallbackSummary;
  std::span<const ZelEnumerationEntry> aliases = {};  // further names accepted on input only
};

// The value whose name is exactly the JSON string's text (case matters); the default for any other JSON.
int32_t zelEnumerationMakeFromJson(const ZelEnumeration &e, json_object *js);
// Why the JSON is no name of the enumeration (malloc'd), or NULL when it is one (an alias included).
char *zelEnumerationGetJsonProblem(const ZelEnumeration &e, json_object *js);
// The table entry of a value, or NULL.
const ZelEnumerationEntry *zelEnumerationFind(const ZelEnumeration &e, int32_t value);
// The value's name (or the fallback name) as a new JSON string.
json_object *zelEnumerationGetJson(const ZelEnumeration &e, int32_t value);
// The value's summary (or the fallback summary), allocated for the caller.
char *zelEnumerationGetSummary(const ZelEnumeration &e, int32_t value);

// A new list of every value in table order, made with the list module's create and append.
template <class List, class T>
List zelEnumerationGetAllowedValues(const ZelEnumeration &e, List (*create)(), void (*append)(List, T)) {
  List list = create();
  for (const ZelEnumerationEntry &entry : e.values) append(list, static_cast<T>(entry.value));
  return list;
}
