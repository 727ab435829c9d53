#pragma once
// The current keyboard layout as Mac virtual key codes see it: which X key a code stands for, and the
// characters a key types under given modifier flags, with dead keys combined through the locale's
// compose table. The keymap is the X server's (read once, and again after the key source reports a
// change); without a server, or when it names no keymap, it is built from the XKB defaults of the environment (XKB_DEFAULT_LAYOUT
// and its siblings, "us" when unset).

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;
typedef uint32_t xkb_keycode_t;
typedef struct _XDisplay Display;

// Mac codes of one keymap's keys, both ways.
struct ZelKeymapCodes {
  std::vector<uint16_t> macOfX;  // indexed by X keycode; ZelMacKeyCodeNone for keys without one
  xkb_keycode_t xOfMac[128] = {};  // 0 for codes without a key in the keymap
  explicit ZelKeymapCodes(xkb_keymap *keymap);
  uint16_t macCode(xkb_keycode_t key) const;
};

// A new XKB context whose library messages stay out of the log (written only with ZEL_DEBUG=1): a failure
// is the caller's one line, not the dozens the library writes for it. NULL when it cannot be made.
xkb_context *ZelKeyLayout_newContext();

// The server's keymap, compiled from the rules, model, layout, variant and options it was made from (the
// root property _XKB_RULES_NAMES); NULL when the server names none.
xkb_keymap *ZelKeyLayout_newServerKeymap(xkb_context *context, Display *display);

// The core keyboard's modifier and group state on the server.
struct ZelKeyServerState {
  uint32_t baseModifiers = 0, latchedModifiers = 0, lockedModifiers = 0;
  int32_t baseGroup = 0, latchedGroup = 0, lockedGroup = 0, group = 0;
};
bool ZelKeyLayout_getServerState(Display *display, ZelKeyServerState &state);

// What the key with the Mac code types under the modifier flags (event-flag layout: caps lock 0x10000,
// shift 0x20000, control 0x40000, option 0x80000, command 0x100000). Keypad keys type as with NumLock
// on, as a Mac keypad does. A dead key adds itself to *deadKeyState and types nothing; the next key is
// combined with the dead keys before it (a pair without a composition types the dead key's own spacing
// character, then the key's) and clears the state. "" for a code without a key in the keymap; nothing
// when there is no keymap at all. Thread-safe.
std::optional<std::string> ZelKeyLayout_getCharacters(uint16_t macCode, uint64_t flags, uint32_t *deadKeyState);

// Forgets the keymap, so that the next lookup reads the current one.
void ZelKeyLayout_invalidate();

// Test hook: build the keymap from these XKB names (rules "evdev", model "pc105") instead of asking the
// server; NULL goes back to the server. Compose follows the locale of the environment.
void ZelKeyLayout_useLayoutNames(const char *layout, const char *variant = nullptr);
// Test hook: use the keymap of this XKB keymap text (NULL goes back to the server).
void ZelKeyLayout_useKeymapText(const char *text);
