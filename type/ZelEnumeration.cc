#include "type/ZelEnumeration.h"

#include <cstdlib>
#include <cstring>

int32_t zelEnumerationMakeFromJson(const ZelEnumeration &e, json_object *js) {
  if (!json_object_is_type(js, json_type_string)) return e.defaultValue;
  const char *text = json_object_get_string(js);
  for (const ZelEnumerationEntry &entry : e.values)
    if (strcmp(text, entry.name) == 0) return entry.value;
  for (const ZelEnumerationEntry &entry : e.aliases)
    if (strcmp(text, entry.name) == 0) return entry.value;
  return e.defaultValue;
}

const ZelEnumerationEntry *zelEnumerationFind(const ZelEnumeration &e, int32_t value) {
  for (const ZelEnumerationEntry &entry : e.values)
    if (entry.value == value) return &entry;
  return nullptr;
}

json_object *zelEnumerationGetJson(const ZelEnumeration &e, int32_t value) {
  const ZelEnumerationEntry *entry = zelEnumerationFind(e, value);
  return json_object_new_string(entry ? entry->name : e.fallbackName);
}

char *zelEnumerationGetSummary(const ZelEnumeration &e, int32_t value) {
  const ZelEnumerationEntry *entry = zelEnumerationFind(e, value);
  return strdup(entry ? entry->summary : e.fallbackSummary);
}
