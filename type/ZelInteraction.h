#pragma once
// One pointing device's interaction with an on-screen object: where it is, whether its button is held,
// where the latest press began, and what the latest update was, with a click count for multiple clicks.

#include <stdbool.h>

#include "type/ZelInteger.h"
#include "type/ZelInteractionType.h"
#include "type/ZelPoint2d.h"
#include "type/ZelUuid.h"

struct json_object;

typedef struct ZelInteraction {
  ZelUuid uuid;              // the device or object
  ZelPoint2d position;       // the latest position
  bool isPressed;
  ZelInteractionType type;   // what the latest update was
  ZelPoint2d origin;         // where the latest press happened
  double timestamp;          // ZelLogGetTime of the latest press; -1 when there was none
  ZelInteger clickCount;     // clicks in the current series
} ZelInteraction;

typedef const struct ZelList_ZelInteraction_struct *ZelList_ZelInteraction;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelInteraction__moduleDetails;

// Missing keys keep the starting record: a fresh UUID, (0, 0), not pressed, none, timestamp -1, 0 clicks.
ZelInteraction ZelInteraction_makeFromJson(struct json_object *js);
// Why the JSON does not read as an interaction (malloc'd), or NULL: an object whose members, each
// optional, read as their types.
char *ZelInteraction_getJsonProblem(struct json_object *js);
struct json_object *ZelInteraction_getJson(ZelInteraction value);
ZelInteraction ZelInteraction_makeFromString(const char *text);
char *ZelInteraction_getString(ZelInteraction value);
char *ZelInteraction_getSummary(ZelInteraction value);
void ZelInteraction_retain(ZelInteraction value);
void ZelInteraction_release(ZelInteraction value);
// Positions, pressed state, type, origin and timestamp; the UUID and the click count are not compared.
bool ZelInteraction_areEqual(ZelInteraction a, ZelInteraction b);
// A strict weak order for sorting lists: type, pressed state, position, origin, timestamp, click count,
// then the UUID's bytes; NaN sorts after every number.
bool ZelInteraction_isLessThan(ZelInteraction a, ZelInteraction b);

// Turns a button and position sample into the next event (move, press, release, click, drag start, drag,
// drag finish); true when the interaction changed.
bool ZelInteraction_update(bool isPressed, ZelInteraction *interaction, ZelPoint2d position);
// Replaces the clock that ZelInteraction_update reads (ZelLogGetTime); NULL restores it. For tests.
void ZelInteraction_setClock(double (*clock)(void));

// Seconds within which a second press continues a click series.
double ZelMouseUtility_getDoubleClickInterval(void);

#ifdef __cplusplus
}
#endif
