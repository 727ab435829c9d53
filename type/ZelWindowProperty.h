#pragma once
// One setting that a composition sends to a graphics window: its title, full screen (on which screen), its
// position or size, its aspect ratio or the removal of the aspect-ratio lock, whether it is resizable, the
// cursor shown over it, or a user-interface interaction. A tagged record: `type` says which members count.

#include <stdbool.h>
#include <stdint.h>

#include "type/ZelBoolean.h"
#include "type/ZelCoordinateUnit.h"
#include "type/ZelCursor.h"
#include "type/ZelInteger.h"
#include "type/ZelInteraction.h"
#include "type/ZelReal.h"
#include "type/ZelScreen.h"
#include "type/ZelText.h"

struct json_object;

typedef int32_t ZelWindowPropertyType;
enum : ZelWindowPropertyType {
  ZelWindowProperty_Unknown = -1,
  ZelWindowProperty_Title = 0,
  ZelWindowProperty_FullScreen = 1,
  ZelWindowProperty_Position = 2,
  ZelWindowProperty_Size = 3,
  ZelWindowProperty_AspectRatio = 4,
  ZelWindowProperty_AspectRatioReset = 5,
  ZelWindowProperty_Resizable = 6,
  ZelWindowProperty_Cursor = 7,
  ZelWindowProperty_Interaction = 8,
};

// Passed and stored by value; whoever keeps one retains its two texts (title, screen name) with
// ZelWindowProperty_retain. Members outside the type are zero or none, except: `screen` is the default
// screen (type -1, id -1, GL mask -1, no name), `unit` is -1 when none was given (counts as points),
// `cursor` is -1 and `interaction` is zero with interaction type -1.
typedef struct ZelWindowProperty {
  ZelWindowPropertyType type;
  ZelText title;
  ZelBoolean fullScreen;
  ZelScreen screen;
  ZelCoordinateUnit unit;
  ZelInteger left;
  ZelInteger top;
  ZelInteger width;
  ZelInteger height;
  ZelReal aspectRatio;
  ZelBoolean resizable;
  ZelCursor cursor;
  ZelInteraction interaction;
} ZelWindowProperty;

typedef const struct ZelList_ZelWindowProperty_struct *ZelList_ZelWindowProperty;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelWindowProperty__moduleDetails;

// Never fails: NULL, a non-object or an object without a known key gives type -1.
ZelWindowProperty ZelWindowProperty_makeFromJson(struct json_object *js);
struct json_object *ZelWindowProperty_getJson(ZelWindowProperty value);
ZelWindowProperty ZelWindowProperty_makeFromString(const char *text);
char *ZelWindowProperty_getString(ZelWindowProperty value);
char *ZelWindowProperty_getSummary(ZelWindowProperty value);
void ZelWindowProperty_retain(ZelWindowProperty value);
void ZelWindowProperty_release(ZelWindowProperty value);

// A new list (count zero) of every property of `list` whose type is `type`, in list order.
ZelList_ZelWindowProperty ZelWindowProperty_getPropertiesWithType(ZelList_ZelWindowProperty list,
                                                                  ZelWindowPropertyType type);

#ifdef __cplusplus
}
#endif
