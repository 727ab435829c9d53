#pragma once
// A display screen: either a description of the wanted screen (the active, primary or secondary one, one
// with a given display id, the first one whose name contains a text) or, once realized, one display with
// its name, position, size in points and resolution.

#include <stdbool.h>
#include <stdint.h>

#include "type/ZelInteger.h"
#include "type/ZelPoint2d.h"
#include "type/ZelText.h"

struct json_object;

typedef int32_t ZelScreenType;
enum : ZelScreenType {
  ZelScreenType_Active = 0,
  ZelScreenType_Primary = 1,
  ZelScreenType_Secondary = 2,
  ZelScreenType_MatchId = 3,
  ZelScreenType_MatchName = 4,
};

// Passed by value; whoever keeps one retains its name with ZelScreen_retain.
typedef struct ZelScreen {
  ZelScreenType type;
  ZelInteger id;             // display id for match-id and realized screens; -1 when none
  ZelInteger glDisplayMask;  // the display's OpenGL display mask when realized; -1 otherwise
  ZelText name;              // display name when realized; the text to look for in match-name
  bool isRealized;
  ZelPoint2d topLeft;  // in points, global display space (realized only)
  ZelInteger width;
  ZelInteger height;
  ZelInteger dpiHorizontal;
  ZelInteger dpiVertical;
} ZelScreen;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelScreen__moduleDetails;

ZelScreen ZelScreen_makeFromJson(struct json_object *js);
// Why the JSON does not read as a screen (malloc'd), or NULL: null, or an object with a known "type" (or
// none) whose "id" and "name", each optional, read as an integer and a text.
char *ZelScreen_getJsonProblem(struct json_object *js);
struct json_object *ZelScreen_getJson(ZelScreen value);
ZelScreen ZelScreen_makeFromString(const char *text);
char *ZelScreen_getString(ZelScreen value);
char *ZelScreen_getSummary(ZelScreen value);
bool ZelScreen_areEqual(ZelScreen a, ZelScreen b);
bool ZelScreen_isLessThan(ZelScreen a, ZelScreen b);
void ZelScreen_retain(ZelScreen value);
void ZelScreen_release(ZelScreen value);

// Fills `realizedScreen` with the display the description names; false (and `realizedScreen` untouched)
// when none does. The result's name is a new text.
bool ZelScreen_realize(ZelScreen screen, ZelScreen *realizedScreen);

// A match-name description holding `name` itself (not copied, not retained).
static inline ZelScreen ZelScreen_makeFromName(ZelText name) {
  ZelScreen s;
  s.type = ZelScreenType_MatchName;
  s.id = -1;
  s.glDisplayMask = -1;
  s.name = name;
  s.isRealized = false;
  s.topLeft.x = 0;
  s.topLeft.y = 0;
  s.width = 0;
  s.height = 0;
  s.dpiHorizontal = 0;
  s.dpiVertical = 0;
  return s;
}

#ifdef __cplusplus
}
#endif
