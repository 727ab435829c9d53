#pragma once
// One key of a Mac keyboard, whatever the keyboard layout: converted to and from the layout-independent
// virtual key codes, written to JSON by a fixed English name, and summarised as what the current layout
// types for it.

#include <stdbool.h>
#include <stdint.h>

struct json_object;

enum ZelKey : int32_t {
  ZelKey_Any = 0,
  ZelKey_A = 1,
  ZelKey_S = 2,
  ZelKey_D = 3,
  ZelKey_F = 4,
  ZelKey_H = 5,
  ZelKey_G = 6,
  ZelKey_Z = 7,
  ZelKey_X = 8,
  ZelKey_C = 9,
  ZelKey_V = 10,
  ZelKey_B = 11,
  ZelKey_Q = 12,
  ZelKey_W = 13,
  ZelKey_E = 14,
  ZelKey_R = 15,
  ZelKey_Y = 16,
  ZelKey_T = 17,
  ZelKey_Digit1 = 18,
  ZelKey_Digit2 = 19,
  ZelKey_Digit3 = 20,
  ZelKey_Digit4 = 21,
  ZelKey_Digit6 = 22,
  ZelKey_Digit5 = 23,
  ZelKey_Equal = 24,
  ZelKey_Digit9 = 25,
  ZelKey_Digit7 = 26,
  ZelKey_Minus = 27,
  ZelKey_Digit8 = 28,
  ZelKey_Digit0 = 29,
  ZelKey_RightBracket = 30,
  ZelKey_O = 31,
  ZelKey_U = 32,
  ZelKey_LeftBracket = 33,
  ZelKey_I = 34,
  ZelKey_P = 35,
  ZelKey_L = 36,
  ZelKey_J = 37,
  ZelKey_Quote = 38,
  ZelKey_K = 39,
  ZelKey_Semicolon = 40,
  ZelKey_Backslash = 41,
  ZelKey_Comma = 42,
  ZelKey_Slash = 43,
  ZelKey_N = 44,
  ZelKey_M = 45,
  ZelKey_Period = 46,
  ZelKey_Grave = 47,
  ZelKey_KeypadDecimal = 48,
  ZelKey_KeypadMultiply = 49,
  ZelKey_KeypadPlus = 50,
  ZelKey_KeypadClear = 51,
  ZelKey_KeypadDivide = 52,
  ZelKey_KeypadEnter = 53,
  ZelKey_KeypadMinus = 54,
  ZelKey_KeypadEquals = 55,
  ZelKey_Keypad0 = 56,
  ZelKey_Keypad1 = 57,
  ZelKey_Keypad2 = 58,
  ZelKey_Keypad3 = 59,
  ZelKey_Keypad4 = 60,
  ZelKey_Keypad5 = 61,
  ZelKey_Keypad6 = 62,
  ZelKey_Keypad7 = 63,
  ZelKey_Keypad8 = 64,
  ZelKey_Keypad9 = 65,
  ZelKey_Return = 66,
  ZelKey_Tab = 67,
  ZelKey_Space = 68,
  ZelKey_Delete = 69,
  ZelKey_Escape = 70,
  ZelKey_Command = 71,
  ZelKey_Shift = 72,
  ZelKey_CapsLock = 73,
  ZelKey_Option = 74,
  ZelKey_Control = 75,
  ZelKey_RightShift = 76,
  ZelKey_RightOption = 77,
  ZelKey_RightControl = 78,
  ZelKey_Function = 79,
  ZelKey_F17 = 80,
  ZelKey_VolumeUp = 81,
  ZelKey_VolumeDown = 82,
  ZelKey_Mute = 83,
  ZelKey_F18 = 84,
  ZelKey_F19 = 85,
  ZelKey_F20 = 86,
  ZelKey_F5 = 87,
  ZelKey_F6 = 88,
  ZelKey_F7 = 89,
  ZelKey_F3 = 90,
  ZelKey_F8 = 91,
  ZelKey_F9 = 92,
  ZelKey_F11 = 93,
  ZelKey_F13 = 94,
  ZelKey_F16 = 95,
  ZelKey_F14 = 96,
  ZelKey_F10 = 97,
  ZelKey_F12 = 98,
  ZelKey_F15 = 99,
  ZelKey_Help = 100,
  ZelKey_Home = 101,
  ZelKey_PageUp = 102,
  ZelKey_ForwardDelete = 103,
  ZelKey_F4 = 104,
  ZelKey_End = 105,
  ZelKey_F2 = 106,
  ZelKey_PageDown = 107,
  ZelKey_F1 = 108,
  ZelKey_LeftArrow = 109,
  ZelKey_RightArrow = 110,
  ZelKey_DownArrow = 111,
  ZelKey_UpArrow = 112,
  ZelKey_Yen = 113,
  ZelKey_Underscore = 114,
  ZelKey_KeypadComma = 115,
  ZelKey_Eisu = 116,
  ZelKey_Kana = 117,
};
typedef const struct ZelList_ZelKey_struct *ZelList_ZelKey;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelKey__moduleDetails;

// The key whose name is exactly the JSON string (case matters); any for other JSON and unknown names.
ZelKey ZelKey_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelKey_getJsonProblem(struct json_object *js);
// The key's name; the empty string for values outside 0 to 117.
struct json_object *ZelKey_getJson(ZelKey value);
ZelKey ZelKey_makeFromString(const char *text);
char *ZelKey_getString(ZelKey value);
// What the current layout types for the key (with "Keypad " before a keypad key's characters), or the
// key's name where the layout types nothing printable; waits for the main thread.
char *ZelKey_getSummary(ZelKey value);
void ZelKey_retain(ZelKey value);
void ZelKey_release(ZelKey value);
// A new list of 0 to 117 in order.
ZelList_ZelKey ZelKey_getAllowedValues(void);

// The key of a virtual key code, or any for a code that names no key.
ZelKey ZelKey_makeFromMacVirtualKeyCode(uint16_t keyCode);
// True when the key is any or is the key of the code.
bool ZelKey_doesMacVirtualKeyCodeMatch(uint16_t keyCode, ZelKey key);
// What the current layout types for the key code under the event modifier flags, carrying dead keys in
// *deadKeyState; NULL when there is no layout. Runs on the main thread and waits for it. The caller frees.
char *ZelKey_getCharactersForMacVirtualKeyCode(uint16_t keyCode, uint64_t modifierFlags, uint32_t *deadKeyState);

#ifdef __cplusplus
}
#endif
