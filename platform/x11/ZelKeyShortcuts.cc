#include "platform/x11/ZelKeyShortcuts.h"

#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/x11/ZelKeyLayout.h"
#include "platform/x11/ZelMacKeyCodes.h"

namespace {

constexpr uint64_t flagShift = 0x20000, flagControl = 0x40000, flagOption = 0x80000, flagCommand = 0x100000;

struct Modifier {
  uint64_t flag;
  const char *idPart, *word, *trigger;
};
constexpr Modifier modifiers[] = {
    {0, "", "", ""},
    {flagShift, "-shift", "Shift+", "SHIFT+"},
    {flagControl, "-control", "Control+", "CTRL+"},
    {flagOption, "-option", "Alt+", "ALT+"},
    {flagCommand, "-command", "Super+", "LOGO+"},
};

const Modifier *modifierOf(uint64_t flags) {
  for (const Modifier &m : modifiers)
    if (m.flag == flags) return &m;
  return nullptr;
}

// The keysym name a US layout gives the key at its first level ("space", "1", "a", "Return"), or "".
// Triggers name physical keys, so the user's own layout has no say here.
std::string keysymName(uint16_t code) {
  static std::mutex mutex;
  static xkb_keymap *keymap = nullptr;
  static ZelKeymapCodes *codes = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!keymap) {
    xkb_context *context = ZelKeyLayout_newContext();
    if (!context) return "";
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!keymap) return "";
    codes = new ZelKeymapCodes(keymap);  // kept with the keymap for the process
  }
  if (code >= 128 || !codes->xOfMac[code]) return "";
  const xkb_keysym_t *syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap, codes->xOfMac[code], 0, 0, &syms) < 1) return "";
  xkb_keysym_t sym = syms[0];
  // A keypad key stands for what it types with NumLock on, as on a Mac keypad.
  if (sym >= XKB_KEY_KP_Home && sym <= XKB_KEY_KP_Delete &&
      xkb_keymap_key_get_syms_by_level(keymap, codes->xOfMac[code], 0, 1, &syms) >= 1)
    sym = syms[0];
  // A modifier key is what a trigger holds, never what it presses.
  if ((sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock))
    return "";
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return "";
  return name;
}

}  // namespace

std::optional<ZelKeyShortcutInfo> ZelKeyShortcut_describe(const ZelKeyShortcut &shortcut) {
  const Modifier *m = modifierOf(shortcut.flags);
  if (!m) return std::nullopt;
  std::string key = keysymName(shortcut.keyCode);
  if (key.empty()) return std::nullopt;
  ZelKeyShortcutInfo info;
  info.id = "key-" + std::to_string(shortcut.keyCode) + m->idPart;
  std::string shown = key;
  shown[0] = char(toupper(static_cast<unsigned char>(shown[0])));
  info.description = m->word + shown;
  info.trigger = m->trigger + key;
  return info;
}

std::optional<ZelKeyShortcut> ZelKeyShortcut_fromId(const std::string &id) {
  // Only ids this module made: "key-", a code of at most three digits, an optional modifier part.
  if (id.compare(0, 4, "key-") != 0) return std::nullopt;
  size_t end = 4;
  while (end < id.size() && end < 7 && isdigit(static_cast<unsigned char>(id[end]))) ++end;
  if (end == 4) return std::nullopt;
  std::string rest = id.substr(end);
  for (const Modifier &m : modifiers) {
    if (rest != m.idPart) continue;
    ZelKeyShortcut shortcut;
    shortcut.keyCode = uint16_t(std::atoi(id.substr(4, end - 4).c_str()));
    shortcut.flags = m.flag;
    std::optional<ZelKeyShortcutInfo> info = ZelKeyShortcut_describe(shortcut);
    if (!info || info->id != id) return std::nullopt;  // "key-049" and codes without a key
    return shortcut;
  }
  return std::nullopt;
}

ZelKeyEvent ZelKeyShortcut_event(const ZelKeyShortcut &shortcut, bool pressed, bool isARepeat) {
  ZelKeyEvent event;
  event.type = pressed ? ZelKeyEventKeyDown : ZelKeyEventKeyUp;
  event.keyCode = shortcut.keyCode;
  event.flags = shortcut.flags;
  event.isARepeat = pressed && isARepeat;
  return event;
}
