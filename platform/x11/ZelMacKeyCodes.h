#pragma once
// Virtual key codes of the Mac keyboard, the layout-independent codes that keys are known by above the
// X layer, matched to XKB key names (the physical key positions of any X keycode set): "AC01" is the key
// right of Caps Lock, which is code 0, "SPCE" is 49, "AE01" is 18.

#include <stdint.h>

#include <span>

// The code of an X key that has no Mac counterpart (above every code that names a key).
constexpr uint16_t ZelMacKeyCodeNone = 0xffff;

struct ZelMacKeyCodeName {
  const char *xkbName;
  uint16_t code;
};

// Every (XKB key name, Mac code) pair; a code may have several names (aliases of one position).
std::span<const ZelMacKeyCodeName> ZelMacKeyCode_getTable();

// The Mac code of an XKB key name, or ZelMacKeyCodeNone.
uint16_t ZelMacKeyCode_fromXkbName(const char *xkbName);
