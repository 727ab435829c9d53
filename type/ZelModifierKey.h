#pragma once
// The modifier key that a keyboard or mouse listener requires, and its test against an event's flags.
//
// Event modifier flags use one layout everywhere, whatever the input layer: shift 0x20000, control 0x40000,
// option 0x80000 and command 0x100000 (caps lock 0x10000 and the function key 0x800000 beside them). The
// X11 key and pointer layers translate X modifier state into this layout before any listener sees it:
// ShiftMask gives shift, ControlMask control, Mod1Mask (Alt) option and Mod4Mask (Super) command.

#include <stdbool.h>
#include <stdint.h>

struct json_object;

enum ZelModifierKey : int32_t {
  ZelModifierKey_Any = 0xffff,
  ZelModifierKey_Command = 16,
  ZelModifierKey_Option = 8,
  ZelModifierKey_Control = 4,
  ZelModifierKey_Shift = 2,
  ZelModifierKey_None = 0,
};

// The event-flag bits.
enum : uint64_t {
  ZelModifierKey_flagCapsLock = 0x10000,
  ZelModifierKey_flagShift = 0x20000,
  ZelModifierKey_flagControl = 0x40000,
  ZelModifierKey_flagOption = 0x80000,
  ZelModifierKey_flagCommand = 0x100000,
  ZelModifierKey_flagFunction = 0x800000,
};

typedef const struct ZelList_ZelModifierKey_struct *ZelList_ZelModifierKey;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelModifierKey__moduleDetails;

// A name outside the table, and JSON that is not a string, read as any.
ZelModifierKey ZelModifierKey_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelModifierKey_getJsonProblem(struct json_object *js);
struct json_object *ZelModifierKey_getJson(ZelModifierKey value);
ZelModifierKey ZelModifierKey_makeFromString(const char *text);
char *ZelModifierKey_getString(ZelModifierKey value);
char *ZelModifierKey_getSummary(ZelModifierKey value);
void ZelModifierKey_retain(ZelModifierKey value);
void ZelModifierKey_release(ZelModifierKey value);
// A new list of every value in table order.
ZelList_ZelModifierKey ZelModifierKey_getAllowedValues(void);

// Any always matches; shift, control, option and command match when their flag is set, whatever the
// others; none matches when none of those four flags is set; every other value never matches.
bool ZelModifierKey_doMacEventFlagsMatch(uint64_t eventFlags, ZelModifierKey modifierKey);

#ifdef __cplusplus
}
#endif
