#pragma once
// The keys the keyboard monitors ask for, as the desktop's global shortcuts (the key source's road on a
// Wayland desktop, where no program hears every key): one shortcut per key and held modifier, named by a
// stable id, described for the desktop's user and given a preferred trigger in the form of the desktop's
// shortcut settings ("SHIFT+space": CTRL, ALT, SHIFT, LOGO, then the key's keysym on a US layout, since
// the trigger names a physical key as the Mac code does).

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/ZelKeySource.h"

struct ZelKeyShortcutInfo {
  std::string id;           // "key-49-shift"
  std::string description;  // "Shift+Space"
  std::string trigger;      // "SHIFT+space"
};

// What the desktop is asked to bind for the shortcut; nothing for a key no trigger can name (no key code,
// a modifier key itself, a code without a key) or a modifier other than one of shift, control, option
// and command (or none).
std::optional<ZelKeyShortcutInfo> ZelKeyShortcut_describe(const ZelKeyShortcut &shortcut);
// The shortcut of an id that ZelKeyShortcut_describe gave; nothing for any other text.
std::optional<ZelKeyShortcut> ZelKeyShortcut_fromId(const std::string &id);

// The key event a press (Activated) or release (Deactivated) of the shortcut stands for: key down or
// key up of its key, with its modifier's flag; a press while it is held is a repeat.
ZelKeyEvent ZelKeyShortcut_event(const ZelKeyShortcut &shortcut, bool pressed, bool isARepeat);
