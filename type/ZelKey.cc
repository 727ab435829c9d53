#include "type/ZelKey.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/app/ZelApp.h"
#include "platform/x11/ZelKeyLayout.h"
#include "type/ZelEnumeration.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelKey.h"

const char *ZelKey__moduleDetails =
    "{\n"
    "  \"title\" : \"Key\",\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelText\", \"ZelList_ZelKey\", \"Carbon.framework\" ],\n"
    "}";

namespace {

struct KeyRow {
  ZelKey key;
  const char *name;
  int code;  // the virtual key code; -1 for none
};

constexpr KeyRow kKeys[] = {
    {ZelKey_Any, "any", -1},
    {ZelKey_A, "A", 0},
    {ZelKey_S, "S", 1},
    {ZelKey_D, "D", 2},
    {ZelKey_F, "F", 3},
    {ZelKey_H, "H", 4},
    {ZelKey_G, "G", 5},
    {ZelKey_Z, "Z", 6},
    {ZelKey_X, "X", 7},
    {ZelKey_C, "C", 8},
    {ZelKey_V, "V", 9},
    {ZelKey_B, "B", 11},
    {ZelKey_Q, "Q", 12},
    {ZelKey_W, "W", 13},
    {ZelKey_E, "E", 14},
    {ZelKey_R, "R", 15},
    {ZelKey_Y, "Y", 16},
    {ZelKey_T, "T", 17},
    {ZelKey_Digit1, "1", 18},
    {ZelKey_Digit2, "2", 19},
    {ZelKey_Digit3, "3", 20},
    {ZelKey_Digit4, "4", 21},
    {ZelKey_Digit6, "6", 22},
    {ZelKey_Digit5, "5", 23},
    {ZelKey_Equal, "Equal", 24},
    {ZelKey_Digit9, "9", 25},
    {ZelKey_Digit7, "7", 26},
    {ZelKey_Minus, "Minus", 27},
    {ZelKey_Digit8, "8", 28},
    {ZelKey_Digit0, "0", 29},
    {ZelKey_RightBracket, "RightBracket", 30},
    {ZelKey_O, "O", 31},
    {ZelKey_U, "U", 32},
    {ZelKey_LeftBracket, "LeftBracket", 33},
    {ZelKey_I, "I", 34},
    {ZelKey_P, "P", 35},
    {ZelKey_L, "L", 37},
    {ZelKey_J, "J", 38},
    {ZelKey_Quote, "Quote", 39},
    {ZelKey_K, "K", 40},
    {ZelKey_Semicolon, "Semicolon", 41},
    {ZelKey_Backslash, "Backslash", 42},
    {ZelKey_Comma, "Comma", 43},
    {ZelKey_Slash, "Slash", 44},
    {ZelKey_N, "N", 45},
    {ZelKey_M, "M", 46},
    {ZelKey_Period, "Period", 47},
    {ZelKey_Grave, "Grave", 50},
    {ZelKey_KeypadDecimal, "KeypadDecimal", 65},
    {ZelKey_KeypadMultiply, "KeypadMultiply", 67},
    {ZelKey_KeypadPlus, "KeypadPlus", 69},
    {ZelKey_KeypadClear, "KeypadClear", 71},
    {ZelKey_KeypadDivide, "KeypadDivide", 75},
    {ZelKey_KeypadEnter, "KeypadEnter", 76},
    {ZelKey_KeypadMinus, "KeypadMinus", 78},
    {ZelKey_KeypadEquals, "KeypadEquals", 81},
    {ZelKey_Keypad0, "Keypad0", 82},
    {ZelKey_Keypad1, "Keypad1", 83},
    {ZelKey_Keypad2, "Keypad2", 84},
    {ZelKey_Keypad3, "Keypad3", 85},
    {ZelKey_Keypad4, "Keypad4", 86},
    {ZelKey_Keypad5, "Keypad5", 87},
    {ZelKey_Keypad6, "Keypad6", 88},
    {ZelKey_Keypad7, "Keypad7", 89},
    {ZelKey_Keypad8, "Keypad8", 91},
    {ZelKey_Keypad9, "Keypad9", 92},
    {ZelKey_Return, "Return", 36},
    {ZelKey_Tab, "Tab", 48},
    {ZelKey_Space, "Space", 49},
    {ZelKey_Delete, "Delete", 51},
    {ZelKey_Escape, "Escape", 53},
    {ZelKey_Command, "Command", 55},
    {ZelKey_Shift, "Shift", 56},
    {ZelKey_CapsLock, "CapsLock", 57},
    {ZelKey_Option, "Option", 58},
    {ZelKey_Control, "Control", 59},
    {ZelKey_RightShift, "RightShift", 60},
    {ZelKey_RightOption, "RightOption", 61},
    {ZelKey_RightControl, "RightControl", 62},
    {ZelKey_Function, "Function", 63},
    {ZelKey_F17, "F17", 64},
    {ZelKey_VolumeUp, "VolumeUp", 72},
    {ZelKey_VolumeDown, "VolumeDown", 73},
    {ZelKey_Mute, "Mute", 74},
    {ZelKey_F18, "F18", 79},
    {ZelKey_F19, "F19", 80},
    {ZelKey_F20, "F20", 90},
    {ZelKey_F5, "F5", 96},
    {ZelKey_F6, "F6", 97},
    {ZelKey_F7, "F7", 98},
    {ZelKey_F3, "F3", 99},
    {ZelKey_F8, "F8", 100},
    {ZelKey_F9, "F9", 101},
    {ZelKey_F11, "F11", 103},
    {ZelKey_F13, "F13", 105},
    {ZelKey_F16, "F16", 106},
    {ZelKey_F14, "F14", 107},
    {ZelKey_F10, "F10", 109},
    {ZelKey_F12, "F12", 111},
    {ZelKey_F15, "F15", 113},
    {ZelKey_Help, "Help", 114},
    {ZelKey_Home, "Home", 115},
    {ZelKey_PageUp, "PageUp", 116},
    {ZelKey_ForwardDelete, "ForwardDelete", 117},
    {ZelKey_F4, "F4", 118},
    {ZelKey_End, "End", 119},
    {ZelKey_F2, "F2", 120},
    {ZelKey_PageDown, "PageDown", 121},
    {ZelKey_F1, "F1", 122},
    {ZelKey_LeftArrow, "LeftArrow", 123},
    {ZelKey_RightArrow, "RightArrow", 124},
    {ZelKey_DownArrow, "DownArrow", 125},
    {ZelKey_UpArrow, "UpArrow", 126},
    {ZelKey_Yen, "Yen", 93},
    {ZelKey_Underscore, "Underscore", 94},
    {ZelKey_KeypadComma, "KeypadComma", 95},
    {ZelKey_Eisu, "Eisu", 102},
    {ZelKey_Kana, "Kana", 104},
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The names for the JSON forms (summaries come from the layout, not from this table).
struct Names {
  ZelEnumerationEntry entries[kKeyCount];
  constexpr Names() : entries() {
    for (int i = 0; i < kKeyCount; ++i) entries[i] = {kKeys[i].key, kKeys[i].name, kKeys[i].name};
  }
};
constexpr Names kNames;
constexpr ZelEnumeration kEnumeration{kNames.entries, ZelKey_Any, "", ""};

// The key of every virtual key code up to 126; 0 (any) where no key has the code.
struct CodeTable {
  ZelKey keys[127];
  constexpr CodeTable() : keys() {
    for (int i = 0; i < kKeyCount; ++i)
      if (kKeys[i].code >= 0) keys[kKeys[i].code] = kKeys[i].key;
  }
};
constexpr CodeTable kCodes;

bool isKey(ZelKey value) { return value >= 0 && value < kKeyCount; }

// Keys whose typed characters depend on the layout.
bool isLayoutKey(ZelKey value) { return (value >= 1 && value <= 65) || (value >= 113 && value <= 117); }
bool isKeypadKey(ZelKey value) { return (value >= 48 && value <= 65) || value == ZelKey_KeypadComma; }

}  // namespace

extern "C" ZelKey ZelKey_makeFromJson(json_object *js) {
  return static_cast<ZelKey>(zelEnumerationMakeFromJson(kEnumeration, js));
}
extern "C" char *ZelKey_getJsonProblem(json_object *js) { return zelEnumerationGetJsonProblem(kEnumeration, js); }
extern "C" json_object *ZelKey_getJson(ZelKey value) { return zelEnumerationGetJson(kEnumeration, value); }
extern "C" ZelKey ZelKey_makeFromString(const char *text) { return zelMakeFromString(text, ZelKey_makeFromJson); }
extern "C" char *ZelKey_getString(ZelKey value) { return zelGetString(value, ZelKey_getJson); }
extern "C" void ZelKey_retain(ZelKey) {}
extern "C" void ZelKey_release(ZelKey) {}

extern "C" ZelList_ZelKey ZelKey_getAllowedValues(void) {
  return zelEnumerationGetAllowedValues(kEnumeration, ZelListCreate_ZelKey, ZelListAppendValue_ZelKey);
}

extern "C" ZelKey ZelKey_makeFromMacVirtualKeyCode(uint16_t keyCode) {
  return keyCode < 127 ? kCodes.keys[keyCode] : ZelKey_Any;
}

extern "C" bool ZelKey_doesMacVirtualKeyCodeMatch(uint16_t keyCode, ZelKey key) {
  return key == ZelKey_Any || key == ZelKey_makeFromMacVirtualKeyCode(keyCode);
}

extern "C" char *ZelKey_getCharactersForMacVirtualKeyCode(uint16_t keyCode, uint64_t modifierFlags,
                                                          uint32_t *deadKeyState) {
  char *characters = nullptr;
  ZelApp_executeOnMainThread([&] {
    std::optional<std::string> typed = ZelKeyLayout_getCharacters(keyCode, modifierFlags, deadKeyState);
    if (typed) characters = strdup(typed->c_str());
  });
  return characters;
}

extern "C" char *ZelKey_getSummary(ZelKey value) {
  if (isKey(value) && isLayoutKey(value)) {
    uint32_t deadKeyState = 0;
    char *characters = ZelKey_getCharactersForMacVirtualKeyCode(kKeys[value].code, 0, &deadKeyState);
    bool failed = !characters || !characters[0] ||
                  (!characters[1] && static_cast<signed char>(characters[0]) <= 32);
    if (!failed) {
      if (!isKeypadKey(value)) return characters;
      std::string summary = std::string("Keypad ") + characters;
      free(characters);
      return strdup(summary.c_str());
    }
    free(characters);
  }
  switch (value) {
    case ZelKey_KeypadClear: return strdup("Keypad Clear");
    case ZelKey_KeypadEnter: return strdup("Keypad Enter");
    case ZelKey_KeypadComma: return strdup("Keypad ,");
    default: return strdup(isKey(value) ? kKeys[value].name : "");
  }
}
