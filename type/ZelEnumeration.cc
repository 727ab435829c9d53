#include "type/ZelEnumeration.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "type/ZelTypeModule.h"

namespace {
// The entry named by the whole JSON string (a name with a NUL and more after it is none), or NULL.
const ZelEnumerationEntry *named(const ZelEnumeration &e, json_object *js) {
  if (!json_object_is_type(js, json_type_string)) return nullptr;
  std::string_view text = zelJsonView(js);
  for (const ZelEnumerationEntry &entry : e.values)
    if (text == entry.name) return &entry;
  for (const ZelEnumerationEntry &entry : e.aliases)
    if (text == entry.name) return &entry;
  return nullptr;
}
}  // namespace

int32_t zelEnumerationMakeFromJson(const ZelEnumeration &e, json_object *js) {
  const ZelEnumerationEntry *entry = named(e, js);
  return entry ? entry->value : e.defaultValue;
}

char *zelEnumerationGetJsonProblem(const ZelEnumeration &e, json_object *js) {
  if (!json_object_is_type(js, json_type_string))
    return zelJsonProblemTake(std::string("a name (text) is needed, not ") + zelJsonKindName(js));
  if (named(e, js)) return nullptr;
  std::string why = zelJsonQuote(js) + " is not one of ";
  // A long table (the keys) is not spelt out.
  if (e.values.size() > 12) return zelJsonProblemTake(why + "its " + std::to_string(e.values.size()) + " names");
  for (size_t i = 0; i < e.values.size(); ++i) why += (i ? ", " : "") + std::string(e.values[i].name);
  return zelJsonProblemTake(why);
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
