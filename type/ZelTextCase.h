#pragma once
// The case changes of ZelText_changeCase.

#include <stdint.h>

struct json_object;
typedef const struct ZelList_ZelTextCase_struct *ZelList_ZelTextCase;

enum ZelTextCase : int32_t {
  ZelTextCase_LowercaseAll = 0,
  ZelTextCase_UppercaseAll = 1,
  ZelTextCase_UppercaseFirstLetterWord = 2,
  ZelTextCase_UppercaseFirstLetterSentence = 3,
};

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelTextCase__moduleDetails;

ZelTextCase ZelTextCase_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelTextCase_getJsonProblem(struct json_object *js);
struct json_object *ZelTextCase_getJson(ZelTextCase value);
ZelTextCase ZelTextCase_makeFromString(const char *text);
char *ZelTextCase_getString(ZelTextCase value);
char *ZelTextCase_getSummary(ZelTextCase value);
void ZelTextCase_retain(ZelTextCase value);
void ZelTextCase_release(ZelTextCase value);
// A new list: lower, upper, word, sentence.
ZelList_ZelTextCase ZelTextCase_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
