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

#include <stdint.h>

#include <functional>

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

// Adds a monitor and returns its id (never 0). The first monitor starts the source; this returns once
// the source listens, so keys pressed afterwards reach the handler (on the main thread). Without a
// server or XInput2 the monitor is kept but sees nothing (logged once). Any thread.
int ZelKeySource_addMonitor(uint64_t mask, ZelKeyMonitorHandler handler);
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
