#include "type/ZelTextCase.h"

#include "type/ZelEnumeration.h"
#include "type/list/ZelList_ZelTextCase.h"
#include "type/ZelTypeModule.h"

const char *ZelTextCase__moduleDetails =
    "{\n"
    "  \"title\" : \"Text Case\",\n"
    "  \"description\" : \"Describes text casing styles.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelList_ZelTextCase\" ]\n"
    "}";

namespace {
constexpr ZelEnumerationEntry kValues[] = {
    {ZelTextCase_LowercaseAll, "lower", "Lowercase all"},
    {ZelTextCase_UppercaseAll, "upper", "Uppercase all"},
    {ZelTextCase_UppercaseFirstLetterWord, "word", "Uppercase first letter of each word"},
    {ZelTextCase_UppercaseFirstLetterSentence, "sentence", "Uppercase first letter of each sentence"},
};
constexpr ZelEnumeration kEnumeration{kValues, ZelTextCase_UppercaseFirstLetterSentence, "sentence",
                                      "Uppercase first letter of each sentence"};
}  // namespace

extern "C" ZelTextCase ZelTextCase_makeFromJson(json_object *js) {
  return static_cast<ZelTextCase>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelTextCase_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelTextCase_getJson(ZelTextCase value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelTextCase ZelTextCase_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelTextCase_makeFromJson);
}
extern "C" char *ZelTextCase_getString(ZelTextCase value) { return zelGetString(value, ZelTextCase_getJson); }
extern "C" char *ZelTextCase_getSummary(ZelTextCase value) { return zelEnumerationGetSummary(kEnumeration, value); }
extern "C" void ZelTextCase_retain(ZelTextCase) {}
extern "C" void ZelTextCase_release(ZelTextCase) {}
extern "C" ZelList_ZelTextCase ZelTextCase_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues<ZelList_ZelTextCase, ZelTextCase>(kEnumeration, ZelListCreate_ZelTextCase,
                                                                          ZelListAppendValue_ZelTextCase);
}
