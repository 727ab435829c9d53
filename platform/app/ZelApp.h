#pragma once
// The app glue that modules call: main-thread execution, composition-fini callbacks, the working
// directory and the default window width.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {

// Runs the block on the main thread and returns after it finished (inline when called on the main thread).
extern "C++" void ZelApp_executeOnMainThread(const std::function<void()> &block);
// The function runs once when the composition finishes.
void ZelAddCompositionFiniCallback(void (*callback)(void));
// Runs (and forgets) every registered fini callback, in registration order.
void ZelApp_runCompositionFiniCallbacks(void);
// The composition's working directory, borrowed.
const char *ZelGetWorkingDirectory(void);
// Sets it; NULL goes back to the process's current directory.
void ZelApp_setWorkingDirectory(const char *path);
// The default width in points of a graphics window; also the unit-to-point scale of text and layers.
extern int32_t ZelGraphicsWindowDefaultWidth;

}

// ---- Application set-up, X events, names, paths, menus and window settings -------------------------

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

struct ZelAppMenu;
using ZelAppMenuRef = std::shared_ptr<ZelAppMenu>;

// NSEvent-style modifier bits of menu key equivalents.
constexpr uint64_t ZelAppMenuShiftModifier = 0x20000;
constexpr uint64_t ZelAppMenuControlModifier = 0x40000;
constexpr uint64_t ZelAppMenuOptionModifier = 0x80000;
constexpr uint64_t ZelAppMenuCommandModifier = 0x100000;

struct ZelAppMenuItem {
  std::string title;
  std::string keyEquivalent;  // "" for none
  uint64_t modifierMask = 0;
  long tag = 0;
  bool enabled = true;
  std::function<void()> action;  // runs on the main thread
  ZelAppMenuRef submenu;
};

struct ZelAppMenu {
  std::string title;
  std::vector<ZelAppMenuItem> items;
};

extern "C" {

// Prepares the application layer once: opens the shared X connection when DISPLAY names a server (the X
// base has called XInitThreads before any Xlib call) and has its events read on the main thread by the
// event loop; without a server the application runs headless. `asApplication` (keyboard, mouse and
// windows ask for it) marks the process as a full application. Any thread, any number of times.
void ZelApp_init(bool asApplication);
// For an application that cannot run without its X server (called before anything reaches it): no
// DISPLAY, a server that cannot be reached (or does not answer) and a server lost are each a fault that
// ends the run, logged once (ZelEventLoop_failRun), instead of a headless run; and a stop held up gives
// up the servers that do not answer (ZelX11_giveUpUnansweringServers), as a loss.
void ZelApp_requireDisplay(void);
bool ZelApp_isApplication(void);
// The connection whose events the application layer reads; NULL when headless.
Display *ZelApp_getXDisplay(void);
// `handler` runs on the main thread for every event read from that connection. Returns an id for removal.
extern "C++" int ZelApp_addXEventHandler(std::function<void(XEvent &event)> handler);
void ZelApp_removeXEventHandler(int id);

// The folder that holds Zel.framework (the bundle's lib/, or ZEL_FRAMEWORK_PATH when set) and the one
// that holds ZelRunner.framework (ZEL_RUNNER_FRAMEWORK_PATH); "" when unknown. Owned by the library.
const char *ZelGetFrameworkPath(void);
const char *ZelGetRunnerFrameworkPath(void);
// The application's name (the executable's file name), for the caller to free.
char *ZelApp_getName(void);

// The application menu: an in-memory model (no toolkit draws a menu bar here). Installing a list of
// top-level items returns the menu that was in place; `ZelApp_setMenu` with that menu (NULL when there was
// none) undoes that installation, also when a later one is still in place, which then stays the menu;
// nothing when no installation found that menu. Key equivalents reach the enabled item of the menu in
// place whose key and modifiers match.
extern "C++" ZelAppMenuRef ZelApp_setMenuItems(const std::vector<ZelAppMenuItem> &items);
extern "C++" void ZelApp_setMenu(const ZelAppMenuRef &menu);
extern "C++" ZelAppMenuRef ZelApp_getMenu(void);
bool ZelApp_performKeyEquivalent(const char *key, uint64_t modifierMask);

// The application's splash window: none on Linux unless a test sets one.
extern void *ZelApp_splashWindow;
// How long windows fade in and out, in seconds.
extern double ZelApp_windowFadeSeconds;

}
