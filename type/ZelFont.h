#pragma once
// How a text is drawn: font name, size, underline, colour, line alignment, character and line spacing.

#include "type/ZelBoolean.h"
#include "type/ZelColor.h"
#include "type/ZelHorizontalAlignment.h"
#include "type/ZelReal.h"
#include "type/ZelText.h"

struct json_object;

// Copied by value; whoever stores a font retains it (its name), whoever drops it releases it.
typedef struct ZelFont {
  ZelText fontName;  // NULL: no particular font
  double pointSize;
  ZelBoolean underline;
  ZelColor color;
  ZelHorizontalAlignment alignment;
  double characterSpacing;  // 1 is the font's own spacing
  double lineSpacing;       // 1 is the font's own line height
} ZelFont;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelFont__moduleDetails;

ZelFont ZelFont_make(ZelText fontName, double pointSize, ZelBoolean underline, ZelColor color,
                     ZelHorizontalAlignment alignment, double characterSpacing, double lineSpacing);
ZelFont ZelFont_makeDefault(void);
ZelFont ZelFont_makeFromJson(struct json_object *js);
// Why the JSON does not read as a font (malloc'd), or NULL: null, or an object whose members, each
// optional, read as their types.
char *ZelFont_getJsonProblem(struct json_object *js);
struct json_object *ZelFont_getJson(ZelFont value);
ZelFont ZelFont_makeFromString(const char *text);
char *ZelFont_getString(ZelFont value);
char *ZelFont_getSummary(ZelFont value);
void ZelFont_retain(ZelFont value);
void ZelFont_release(ZelFont value);
bool ZelFont_areEqual(ZelFont a, ZelFont b);
bool ZelFont_isLessThan(ZelFont a, ZelFont b);

#ifdef __cplusplus
}
#endif
