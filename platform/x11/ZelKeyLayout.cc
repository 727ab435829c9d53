#include "platform/x11/ZelKeyLayout.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/heap/ZelHeap.h"
#include "platform/locale/ZelLocale.h"
#include "platform/x11/ZelMacKeyCodes.h"
#include "platform/x11/ZelX11.h"

ZelKeymapCodes::ZelKeymapCodes(xkb_keymap *keymap) {
  macOfX.assign(xkb_keymap_max_keycode(keymap) + 1, ZelMacKeyCodeNone);
  for (const ZelMacKeyCodeName &entry : ZelMacKeyCode_getTable()) {
    xkb_keycode_t key = xkb_keymap_key_by_name(keymap, entry.xkbName);  // aliases too
    if (key == XKB_KEYCODE_INVALID || key >= macOfX.size()) continue;
    if (macOfX[key] == ZelMacKeyCodeNone) macOfX[key] = entry.code;
    if (!xOfMac[entry.code]) xOfMac[entry.code] = key;
  }
}

uint16_t ZelKeymapCodes::macCode(xkb_keycode_t key) const {
  return key < macOfX.size() ? macOfX[key] : ZelMacKeyCodeNone;
}

namespace {

void logLibraryMessage(xkb_context *, xkb_log_level, const char *format, va_list args) {
  if (!ZelIsDebugEnabled()) return;
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  ZEL_LOG("xkbcommon: %s", text);
}

}  // namespace

xkb_context *ZelKeyLayout_newContext() {
  // The default include paths only once the handler is in place: adding them may log already.
  xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (!context) return nullptr;
  xkb_context_set_log_fn(context, logLibraryMessage);
  xkb_context_include_path_append_default(context);  // none found: the keymaps that need them fail
  return context;
}

xkb_keymap *ZelKeyLayout_newServerKeymap(xkb_context *context, Display *display) {
  // The rules, model, layout, variant and options the server's keymap was made from, NUL-separated.
  Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (names == None) return nullptr;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  ZelX11ErrorTrap trap(display);
  int status = XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING, &type,
                                  &format, &count, &after, &data);
  std::string fields[5];
  bool ok = trap.finish() == Success && status == Success && data && format == 8;
  if (ok) {
    size_t field = 0;
    for (unsigned long i = 0; i < count && field < 5; ++i) {
      if (data[i])
        fields[field] += char(data[i]);
      else
        ++field;
    }
  }
  if (data) XFree(data);
  if (!ok || fields[0].empty()) return nullptr;
  auto value = [](const std::string &f) { return f.empty() ? nullptr : f.c_str(); };
  xkb_rule_names rmlvo = {value(fields[0]), value(fields[1]), value(fields[2]), value(fields[3]), value(fields[4])};
  return xkb_keymap_new_from_names(context, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

bool ZelKeyLayout_getServerState(Display *display, ZelKeyServerState &state) {
  XkbStateRec s = {};
  ZelX11ErrorTrap trap(display);
  Status status = XkbGetState(display, XkbUseCoreKbd, &s);
  if (trap.finish() != Success || status != Success) return false;
  state.baseModifiers = s.base_mods;
  state.latchedModifiers = s.latched_mods;
  state.lockedModifiers = s.locked_mods;
  state.baseGroup = s.base_group;
  state.latchedGroup = s.latched_group;
  state.lockedGroup = s.locked_group;
  state.group = s.group;
  return true;
}

namespace {

struct Layout {
  std::mutex mutex;
  xkb_context *context = nullptr;
  bool loaded = false;
  xkb_keymap *keymap = nullptr;
  std::unique_ptr<ZelKeymapCodes> codes;
  bool fromServer = false;
  bool composeLoaded = false;
  xkb_compose_table *compose = nullptr;
  bool useNames = false;
  std::string layout, variant;
  bool useText = false;
  std::string text;
};

// Leaked: lookups may come from any thread until the process ends.
Layout &layout() {
  static auto *l = new Layout;
  return *l;
}

xkb_keymap *keymapFromNames(xkb_context *context, const char *layout, const char *variant) {
  xkb_rule_names names = {};
  if (layout) {
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout;
    names.variant = variant;
  }
  return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

xkb_keymap *keymapFromServer(xkb_context *context) {
  Display *display = ZelX11_getDisplay();
  return display ? ZelKeyLayout_newServerKeymap(context, display) : nullptr;
}

// Under the lock.
void load(Layout &l) {
  if (l.loaded) return;
  l.loaded = true;
  if (!l.context) l.context = ZelKeyLayout_newContext();
  if (!l.context) {
    ZEL_LOG("Warning: No keyboard layouts: the XKB context could not be made.");
    return;
  }
  l.fromServer = false;
  xkb_keymap *keymap = nullptr;
  if (l.useText) {
    keymap = xkb_keymap_new_from_string(l.context, l.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
  } else if (l.useNames) {
    keymap = keymapFromNames(l.context, l.layout.c_str(), l.variant.empty() ? nullptr : l.variant.c_str());
  } else {
    keymap = keymapFromServer(l.context);
    l.fromServer = keymap != nullptr;
    if (!keymap) keymap = keymapFromNames(l.context, nullptr, nullptr);
  }
  if (!keymap) {
    ZEL_LOG("Warning: No keyboard layout could be read.");
    return;
  }
  l.keymap = keymap;
  l.codes = std::make_unique<ZelKeymapCodes>(keymap);
}

xkb_compose_table *composeTable(Layout &l) {
  if (l.composeLoaded) return l.compose;
  l.composeLoaded = true;
  char *name = ZelLocale_copyCurrentName(LC_CTYPE);
  std::string locale = name ? name : "";
  free(name);
  // The plain C locale has no UTF-8 compose table of its own.
  if (locale.empty() || locale == "C" || locale == "POSIX") locale = "C.UTF-8";
  l.compose = xkb_compose_table_new_from_locale(l.context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (!l.compose)
    l.compose = xkb_compose_table_new_from_locale(l.context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  return l.compose;
}

bool isDead(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= 0xfe9f; }

// Up to two pending dead keysyms, 16 bits each (every dead keysym is 0xfeXX, never 0).
std::vector<xkb_keysym_t> unpack(uint32_t state) {
  std::vector<xkb_keysym_t> keys;
  for (int shift : {0, 16}) {
    uint32_t part = (state >> shift) & 0xffff;
    if (part) keys.push_back(part);
  }
  return keys;
}

uint32_t pack(const std::vector<xkb_keysym_t> &keys) {
  uint32_t state = 0;
  for (size_t i = 0; i < keys.size() && i < 2; ++i) state |= (keys[i] & 0xffff) << (16 * i);
  return state;
}

struct Composed {
  xkb_compose_status status = XKB_COMPOSE_NOTHING;
  std::string text;
};

Composed compose(xkb_compose_table *table, const std::vector<xkb_keysym_t> &keys) {
  Composed result;
  if (!table) return result;
  xkb_compose_state *state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
  if (!state) return result;
  for (xkb_keysym_t key : keys) xkb_compose_state_feed(state, key);
  result.status = xkb_compose_state_get_status(state);
  if (result.status == XKB_COMPOSE_COMPOSED) {
    char buffer[64];
    int n = xkb_compose_state_get_utf8(state, buffer, sizeof buffer);
    if (n <= 0) n = xkb_keysym_to_utf8(xkb_compose_state_get_one_sym(state), buffer, sizeof buffer) - 1;
    if (n > 0) result.text.assign(buffer, std::min<size_t>(n, sizeof buffer - 1));
  }
  xkb_compose_state_unref(state);
  return result;
}

// What the dead keys type on their own: each one's spacing form (the dead key followed by a space).
std::string spacing(xkb_compose_table *table, const std::vector<xkb_keysym_t> &keys) {
  std::string text;
  for (xkb_keysym_t key : keys) {
    Composed c = compose(table, {key, XKB_KEY_space});
    if (c.status == XKB_COMPOSE_COMPOSED) text += c.text;
  }
  return text;
}

xkb_mod_mask_t maskOf(xkb_keymap *keymap, const char *name) {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

xkb_layout_index_t currentGroup(const Layout &l) {
  if (!l.fromServer) return 0;
  Display *display = ZelX11_getDisplay();
  ZelKeyServerState state;
  return display && ZelKeyLayout_getServerState(display, state) ? state.group : 0;
}

}  // namespace

std::optional<std::string> ZelKeyLayout_getCharacters(uint16_t macCode, uint64_t flags, uint32_t *deadKeyState) {
  Layout &l = layout();
  std::lock_guard<std::mutex> lock(l.mutex);
  load(l);
  if (!l.keymap) return std::nullopt;
  xkb_keycode_t key = macCode < 128 ? l.codes->xOfMac[macCode] : 0;
  if (!key) return std::string();

  unsigned modifiers = (flags >> 16) & 0xff;
  xkb_mod_mask_t depressed = 0, locked = maskOf(l.keymap, XKB_MOD_NAME_NUM);
  if (modifiers & 0x01) locked |= maskOf(l.keymap, XKB_MOD_NAME_CAPS);
  if (modifiers & 0x02) depressed |= maskOf(l.keymap, XKB_MOD_NAME_SHIFT);
  if (modifiers & 0x04) depressed |= maskOf(l.keymap, XKB_MOD_NAME_CTRL);
  if (modifiers & 0x08) depressed |= maskOf(l.keymap, XKB_MOD_NAME_ALT);
  if (modifiers & 0x10) depressed |= maskOf(l.keymap, XKB_MOD_NAME_LOGO);

  xkb_state *state = xkb_state_new(l.keymap);
  if (!state) return std::nullopt;
  xkb_state_update_mask(state, depressed, 0, locked, 0, 0, currentGroup(l));
  xkb_keysym_t sym = xkb_state_key_get_one_sym(state, key);
  char buffer[64] = {};
  int n = xkb_state_key_get_utf8(state, key, buffer, sizeof buffer);
  std::string own(buffer, n > 0 ? std::min<size_t>(n, sizeof buffer - 1) : 0);
  xkb_state_unref(state);

  uint32_t unused = 0;
  if (!deadKeyState) deadKeyState = &unused;
  std::vector<xkb_keysym_t> pending = unpack(*deadKeyState);
  xkb_compose_table *table = composeTable(l);

  if (isDead(sym)) {
    pending.push_back(sym);
    Composed c = compose(table, pending);
    if (c.status == XKB_COMPOSE_COMPOSING && pending.size() <= 2) {
      *deadKeyState = pack(pending);
      return std::string();
    }
    *deadKeyState = 0;
    if (c.status == XKB_COMPOSE_COMPOSED) return c.text;
    return spacing(table, pending);
  }
  if (pending.empty()) return own;
  *deadKeyState = 0;
  pending.push_back(sym);
  Composed c = compose(table, pending);
  if (c.status == XKB_COMPOSE_COMPOSED) return c.text;
  pending.pop_back();
  return spacing(table, pending) + own;
}

void ZelKeyLayout_invalidate() {
  Layout &l = layout();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.keymap) xkb_keymap_unref(l.keymap);
  l.keymap = nullptr;
  l.codes.reset();
  l.loaded = false;
}

void ZelKeyLayout_useLayoutNames(const char *layoutName, const char *variant) {
  Layout &l = layout();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.useNames = layoutName != nullptr;
    l.useText = false;
    l.layout = layoutName ? layoutName : "";
    l.variant = variant ? variant : "";
  }
  ZelKeyLayout_invalidate();
}

void ZelKeyLayout_useKeymapText(const char *text) {
  Layout &l = layout();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.useText = text != nullptr;
    l.useNames = false;
    l.text = text ? text : "";
  }
  ZelKeyLayout_invalidate();
}
