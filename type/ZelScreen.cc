#include "type/ZelScreen.h"

#include <cstdio>
#include <cstring>

#include "library/ZelScreenCommon.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelScreen.h"

const char *ZelScreen__moduleDetails =
    "{\n"
    "  \"title\" : \"Screen\",\n"
    "  \"description\" : \"Information about a display screen.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelInteger\", \"ZelPoint2d\", \"ZelScreenCommon\", \"ZelText\" ]\n"
    "}";

namespace {

const char *const typeNames[] = {"active", "primary", "secondary", "match-id", "match-name"};

ZelScreen unrealized(ZelScreenType type, ZelInteger id, ZelText name) {
  ZelScreen s = ZelScreen_makeFromName(name);
  s.type = type;
  s.id = id;
  return s;
}

}  // namespace

extern "C" ZelScreen ZelScreen_makeFromJson(json_object *js) {
  ZelScreenType type = ZelScreenType_Active;
  json_object *o = nullptr;
  if (json_object_object_get_ex(js, "type", &o) && json_object_is_type(o, json_type_string)) {
    std::string_view t = zelJsonView(o);
    for (int i = 0; i < 5; ++i)
      if (t == typeNames[i]) type = i;
  }
  ZelInteger id = json_object_object_get_ex(js, "id", &o) ? ZelInteger_makeFromJson(o) : -1;
  ZelText name = json_object_object_get_ex(js, "name", &o) ? ZelText_makeFromJson(o) : ZelText_make("");
  return unrealized(type, id, name);
}

extern "C" char *ZelScreen_getJsonProblem(json_object *js) {
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("a screen is an object, not ") + zelJsonKindName(js));
  int type = ZelScreenType_Active;
  json_object *o = nullptr;
  if (json_object_object_get_ex(js, "type", &o)) {
    type = -1;
    if (json_object_is_type(o, json_type_string))
      for (int i = 0; i < 5; ++i)
        if (zelJsonView(o) == typeNames[i]) type = i;
    if (type < 0)
      return zelJsonProblemTake("\"type\": " + zelJsonQuote(o) +
                                " is not one of active, primary, secondary, match-id, match-name");
  }
  // A missing "id" reads as -1 (no display has it) and a missing "name" as the empty text, which every
  // display's name contains: both are screens the reader knows.
  std::string why = zelJsonMemberProblem(js, "id", ZelInteger_getJsonProblem);
  if (why.empty()) why = zelJsonMemberProblem(js, "name", ZelText_getJsonProblem);
  return zelJsonProblemTake(why);
}

extern "C" json_object *ZelScreen_getJson(ZelScreen value) {
  json_object *js = json_object_new_object();
  // A type outside the five writes no "type", which reads back as the active screen.
  if (value.type < 0 || value.type > 4) return js;
  json_object_object_add(js, "type", json_object_new_string(typeNames[value.type]));
  if (value.type == ZelScreenType_MatchId) json_object_object_add(js, "id", ZelInteger_getJson(value.id));
  if (value.type == ZelScreenType_MatchName) json_object_object_add(js, "name", ZelText_getJson(value.name));
  return js;
}

extern "C" ZelScreen ZelScreen_makeFromString(const char *text) { return zelMakeFromString(text, ZelScreen_makeFromJson); }

extern "C" char *ZelScreen_getString(ZelScreen value) { return zelGetString(value, ZelScreen_getJson); }

extern "C" char *ZelScreen_getSummary(ZelScreen value) {
  const char *name = value.name ? value.name : "";
  if (value.isRealized)
    return ZelText_format("<div>Screen \"%s\"</div><div>%lld x %lld points</div><div>%lld x %lld DPI</div>", name,
                          (long long)value.width, (long long)value.height, (long long)value.dpiHorizontal,
                          (long long)value.dpiVertical);
  switch (value.type) {
    case ZelScreenType_Active: return strdup("The screen with the active window.");
    case ZelScreenType_Primary: return strdup("The primary screen (with the menu bar).");
    case ZelScreenType_Secondary: return strdup("A secondary screen.");
    case ZelScreenType_MatchId: return ZelText_format("Screen #%lld", (long long)value.id);
    case ZelScreenType_MatchName: return ZelText_format("The first screen whose name contains \"%s\"", name);
    default: return strdup("Unknown");
  }
}

extern "C" bool ZelScreen_areEqual(ZelScreen a, ZelScreen b) {
  return a.id == b.id && ZelText_areEqual(a.name, b.name) && a.isRealized == b.isRealized &&
         ZelPoint2d_areEqual(a.topLeft, b.topLeft) && a.width == b.width && a.height == b.height &&
         a.dpiHorizontal == b.dpiHorizontal && a.dpiVertical == b.dpiVertical;
}

extern "C" bool ZelScreen_isLessThan(ZelScreen a, ZelScreen b) { return a.id < b.id; }

extern "C" void ZelScreen_retain(ZelScreen value) { ZelText_retain(value.name); }
extern "C" void ZelScreen_release(ZelScreen value) { ZelText_release(value.name); }

extern "C" bool ZelScreen_realize(ZelScreen screen, ZelScreen *realizedScreen) {
  if (screen.isRealized) {
    *realizedScreen = screen;
    realizedScreen->name = ZelText_make(screen.name);
    return true;
  }
  switch (screen.type) {
    case ZelScreenType_Active: *realizedScreen = ZelScreen_getActive(); return true;
    case ZelScreenType_Primary: *realizedScreen = ZelScreen_getPrimary(); return true;
    case ZelScreenType_Secondary: *realizedScreen = ZelScreen_getSecondary(); return true;
    case ZelScreenType_MatchId:
    case ZelScreenType_MatchName: break;
    default: return false;
  }

  ZelList_ZelScreen screens = ZelScreen_getList();
  ZelList_ZelScreen_retain(screens);
  bool found = false;
  const char *wanted = screen.name ? screen.name : "";
  unsigned long count = ZelListGetCount_ZelScreen(screens);
  for (unsigned long i = 1; i <= count && !found; ++i) {
    ZelScreen s = ZelListGetValue_ZelScreen(screens, i);
    bool match = screen.type == ZelScreenType_MatchId ? s.id == screen.id
                                                       : strstr(s.name ? s.name : "", wanted) != nullptr;
    if (!match) continue;
    *realizedScreen = s;
    realizedScreen->type = ZelScreenType_MatchId;
    realizedScreen->name = ZelText_make(s.name);
    found = true;
  }
  ZelList_ZelScreen_release(screens);
  return found;
}
