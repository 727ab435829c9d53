#include "type/ZelFont.h"

#include <cstdio>
#include <cstdlib>

#include "type/ZelTypeModule.h"

const char *ZelFont__moduleDetails =
    "{\n"
    "  \"title\" : \"Font\",\n"
    "  \"description\" : \"A font description: family, style, point size, underline.\",\n"
    "  \"keywords\" : [ \"text\", \"style\", \"bold\", \"italic\", \"sans\", \"serif\", \"monospace\", "
    "\"kerning\", \"spacing\", \"double-space\", \"alignment\", \"left\", \"center\", \"right\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelColor\", \"ZelHorizontalAlignment\", \"ZelInteger\", "
    "\"ZelReal\", \"ZelText\" ]\n"
    "}";

extern "C" ZelFont ZelFont_make(ZelText fontName, double pointSize, ZelBoolean underline, ZelColor color,
                                ZelHorizontalAlignment alignment, double characterSpacing, double lineSpacing) {
  return ZelFont{fontName, pointSize, underline, color, alignment, characterSpacing, lineSpacing};
}

extern "C" ZelFont ZelFont_makeDefault(void) {
  return ZelFont{nullptr, 18, 0, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1};
}

// Each key on its own; an absent key keeps the reading default (0 points, left-aligned), which is not the
// default font.
extern "C" ZelFont ZelFont_makeFromJson(json_object *js) {
  ZelFont font = {nullptr, 0, 0, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1, 1};
  json_object *v = nullptr;
  if (json_object_object_get_ex(js, "fontName", &v)) font.fontName = ZelText_makeFromJson(v);
  if (json_object_object_get_ex(js, "pointSize", &v)) font.pointSize = ZelReal_makeFromJson(v);
  if (json_object_object_get_ex(js, "underline", &v)) font.underline = ZelBoolean_makeFromJson(v);
  if (json_object_object_get_ex(js, "color", &v)) font.color = ZelColor_makeFromJson(v);
  if (json_object_object_get_ex(js, "alignment", &v)) font.alignment = ZelHorizontalAlignment_makeFromJson(v);
  if (json_object_object_get_ex(js, "characterSpacing", &v)) font.characterSpacing = ZelReal_makeFromJson(v);
  if (json_object_object_get_ex(js, "lineSpacing", &v)) font.lineSpacing = ZelReal_makeFromJson(v);
  return font;
}

extern "C" char *ZelFont_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("a font is an object, not ") + zelJsonKindName(js));
  struct Member {
    const char *name;
    char *(*problem)(json_object *);
  };
  const Member members[] = {{"fontName", ZelText_getJsonProblem},
                            {"pointSize", ZelReal_getJsonProblem},
                            {"underline", ZelBoolean_getJsonProblem},
                            {"color", ZelColor_getJsonProblem},
                            {"alignment", ZelHorizontalAlignment_getJsonProblem},
                            {"characterSpacing", ZelReal_getJsonProblem},
                            {"lineSpacing", ZelReal_getJsonProblem}};
  for (const Member &m : members)
    if (std::string why = zelJsonMemberProblem(js, m.name, m.problem); !why.empty()) return zelJsonProblemTake(why);
  return nullptr;
}

extern "C" json_object *ZelFont_getJson(ZelFont font) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "fontName", ZelText_getJson(font.fontName));
  json_object_object_add(js, "pointSize", ZelReal_getJson(font.pointSize));
  json_object_object_add(js, "underline", ZelBoolean_getJson(font.underline));
  json_object_object_add(js, "color", ZelColor_getJson(font.color));
  json_object_object_add(js, "alignment", ZelHorizontalAlignment_getJson(font.alignment));
  json_object_object_add(js, "characterSpacing", ZelReal_getJson(font.characterSpacing));
  json_object_object_add(js, "lineSpacing", ZelReal_getJson(font.lineSpacing));
  return js;
}

extern "C" ZelFont ZelFont_makeFromString(const char *text) { return zelMakeFromString(text, ZelFont_makeFromJson); }
extern "C" char *ZelFont_getString(ZelFont value) { return zelGetString(value, ZelFont_getJson); }

extern "C" char *ZelFont_getSummary(ZelFont font) {
  char *color = ZelColor_getShortSummary(font.color);
  char *alignment = ZelHorizontalAlignment_getSummary(font.alignment);
  char *s = nullptr;
  if (asprintf(&s,
               "%s %gpt<ul><li>color %s</li>%s<li>%s-aligned</li><li>character spacing: %g</li>"
               "<li>line spacing: %g</li></ul>",
               font.fontName ? font.fontName : "No font", font.pointSize, color,
               font.underline ? "<li>underlined</li>" : "", alignment, font.characterSpacing,
               font.lineSpacing) < 0)
    s = nullptr;
  free(color);
  free(alignment);
  return s;
}

extern "C" void ZelFont_retain(ZelFont font) { ZelText_retain(font.fontName); }
extern "C" void ZelFont_release(ZelFont font) { ZelText_release(font.fontName); }

extern "C" bool ZelFont_areEqual(ZelFont a, ZelFont b) {
  return ZelText_areEqual(a.fontName, b.fontName) && ZelReal_areEqual(a.pointSize, b.pointSize) &&
         a.underline == b.underline && ZelColor_areEqual(a.color, b.color) && a.alignment == b.alignment &&
         ZelReal_areEqual(a.characterSpacing, b.characterSpacing) && ZelReal_areEqual(a.lineSpacing, b.lineSpacing);
}

namespace {
// -1 when a is less, 1 when b is less, 0 when neither.
template <class T>
int order(bool (*isLessThan)(T, T), T a, T b) {
  return isLessThan(a, b) ? -1 : isLessThan(b, a) ? 1 : 0;
}
}  // namespace

// Field by field in the record's order; the text-image cache is keyed by this order.
extern "C" bool ZelFont_isLessThan(ZelFont a, ZelFont b) {
  int o = order(ZelText_isLessThan, a.fontName, b.fontName);
  if (!o) o = order(ZelReal_isLessThan, a.pointSize, b.pointSize);
  if (!o) o = order(ZelBoolean_isLessThan, a.underline, b.underline);
  if (!o) o = order(ZelColor_isLessThan, a.color, b.color);
  if (!o) o = order(ZelHorizontalAlignment_isLessThan, a.alignment, b.alignment);
  if (!o) o = order(ZelReal_isLessThan, a.characterSpacing, b.characterSpacing);
  if (!o) o = order(ZelReal_isLessThan, a.lineSpacing, b.lineSpacing);
  return o < 0;
}
