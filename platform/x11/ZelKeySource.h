#pragma once
// Key events of the whole X server, for the keyboard monitors of the application. A thread with its own
// connection reads XInput2 raw key events on the root window (they arrive whatever window has the
// focus), tracks the modifier state with xkbcommon, and posts one event per key change to the main
// queue, where every monitor whose mask takes it sees it, in the order the monitors were added:
//   - a modifier key (Shift, Control, Alt, Super, Caps Lock and the like) gives a flags-changed event
//     with that key's code and the flags after the change;
//   - any other key gives key down and key up; a release of a key that is not down is dropped (some
//     injectors release a key twice);
//   - raw events carry no autorepeat, so the source repeats the last key pressed while it is held, after
//     the server's repeat delay and at its repeat interval, for keys the server lets repeat.
// Monitors only watch: nothing they do keeps an event from the application.
//
// The road is chosen once per process, at the first monitor. Where the X server is a Wayland desktop's
// XWayland (ZelXWayland_isDesktop), which hears keys only while one of its own windows has the focus, the
// source asks the desktop's global-shortcuts portal instead: one shortcut per key and modifier the
// monitors name (ZelKeyShortcut), bound together a moment after the monitors change, as preferred
// triggers; a press of one is a key down of its key with its modifier's flag, its release the key up. A
// key without a modifier is not bound there (it would be taken from every application), and what the
// desktop sends faster than ten presses a second is merged. Monitors that name no shortcut
// see nothing there. Whatever goes wrong with the portal (no global shortcuts, a desktop that binds none
// or only some of them, or ends the session) costs the hotkeys it concerns and one line; the run goes on.

#include <stdint.h>

#include <compare>
#include <functional>
#include <optional>

enum : int {
  ZelKeyEventKeyDown = 10,
  ZelKeyEventKeyUp = 11,
  ZelKeyEventFlagsChanged = 12,
};

// Masks of the event types (bit = type).
enum : uint64_t {
  ZelKeyEventMaskKeyDown = 1u << ZelKeyEventKeyDown,
  ZelKeyEventMaskKeyUp = 1u << ZelKeyEventKeyUp,
  ZelKeyEventMaskFlagsChanged = 1u << ZelKeyEventFlagsChanged,
};

struct ZelKeyEvent {
  int type = ZelKeyEventKeyDown;
  uint16_t keyCode = 0;  // the Mac virtual key code (ZelMacKeyCodeNone for an X key without one)
  // Modifier state in the event-flag layout (type/ZelModifierKey.h): Shift gives shift, Control
  // control, Mod1 option, Mod4 command, an active Lock caps lock.
  uint64_t flags = 0;
  bool isARepeat = false;  // key down only
  void *window = nullptr;  // the window object of the focused window (see the window hooks), or NULL
};

using ZelKeyMonitorHandler = std::function<void(const ZelKeyEvent &event)>;

// The one key a monitor waits for: its Mac key code and the modifier flag to hold with it (shift,
// control, option or command; 0 for none).
struct ZelKeyShortcut {
  uint16_t keyCode = 0;
  uint64_t flags = 0;
  bool operator==(const ZelKeyShortcut &) const = default;
  auto operator<=>(const ZelKeyShortcut &) const = default;
};

// Adds a monitor and returns its id (never 0); `shortcut` names the key it waits for, when it waits for
// one. The first monitor starts the source. On the X road this returns once the source listens, so keys
// pressed afterwards reach the handler (on the main thread); without a server or XInput2 the monitor is
// kept but sees nothing (logged once). On the portal road keys reach it once the desktop bound them. Any
// thread.
int ZelKeySource_addMonitor(uint64_t mask, ZelKeyMonitorHandler handler,
                            std::optional<ZelKeyShortcut> shortcut = std::nullopt);
// Removes a monitor; the last one stops the source. Called on the main thread, it is not called again
// afterwards (events already posted skip it); from another thread, an event already being delivered may
// still reach it.
void ZelKeySource_removeMonitor(int id);

// The window layer (graphics windows) tells the source which window object an X window belongs to, and
// whether a window object's content view is in full-screen mode. Without hooks events carry no window.
struct ZelKeyWindowHooks {
  void *(*windowOfXWindow)(unsigned long xWindow) = nullptr;
  bool (*isContentViewInFullScreenMode)(void *window) = nullptr;
};
void ZelKeySource_setWindowHooks(const ZelKeyWindowHooks &hooks);
ZelKeyWindowHooks ZelKeySource_getWindowHooks();
