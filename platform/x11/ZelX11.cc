#include "platform/x11/ZelX11.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelX11Testing.h"

struct ZelX11Traps {
  std::mutex mutex;
  std::vector<ZelX11ErrorTrap *> active;
};

namespace {

// Leaked on purpose: error handlers may run on any thread until the very end of the process.
ZelX11Traps &traps() {
  static auto *t = new ZelX11Traps;
  return *t;
}

struct Connections {
  std::mutex mutex;
  Display *shared = nullptr;
  std::set<Display *> dead;
};

Connections &connections() {
  static auto *c = new Connections;
  return *c;
}

int onError(Display *display, XErrorEvent *event);

int onIoError(Display *display) {
  Connections &c = connections();
  bool first;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    first = c.dead.insert(display).second;
  }
  if (first) ZEL_LOG("Error: Lost the connection to the X server \"%s\".", DisplayString(display));
  return 0;
}

// Xlib calls this after the I/O error handler; returning (instead of exiting) leaves the connection
// marked broken, so every later call on it fails at once. Before calling it, Xlib locks the display for
// the thread that met the error (so that nothing else runs while that thread exits) and never unlocks
// it: any other thread's next call on the connection would wait for good. That lock goes here.
void onIoErrorExit(Display *display, void *) { XUnlockDisplay(display); }

struct Init {
  Init() {
    XInitThreads();
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
  }
} init;

}  // namespace

struct ZelX11ErrorTraps {
  static bool record(Display *display, const XErrorEvent *event) {
    ZelX11Traps &t = traps();
    std::lock_guard<std::mutex> lock(t.mutex);
    bool caught = false;
    for (ZelX11ErrorTrap *trap : t.active) {
      if (trap->display_ != display || !trap->active_ || event->serial < trap->firstSerial_) continue;
      if (trap->error_ == Success) trap->error_ = event->error_code;
      caught = true;
    }
    return caught;
  }
};

namespace {
int onError(Display *display, XErrorEvent *event) {
  if (!ZelX11ErrorTraps::record(display, event))
    ZEL_LOG("Warning: X error %d (request %d.%d, resource 0x%lx).", event->error_code, event->request_code,
            event->minor_code, event->resourceid);
  return 0;
}

void watch(Display *display) { XSetIOErrorExitHandler(display, onIoErrorExit, nullptr); }
}  // namespace

Display *ZelX11_getDisplay() {
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.shared && !c.dead.count(c.shared)) return c.shared;
  c.shared = nullptr;  // a dead connection stays allocated for whoever still holds it
  if (Display *d = XOpenDisplay(nullptr)) {
    watch(d);
    c.shared = d;
  }
  return c.shared;
}

Display *ZelX11_openDisplay(const char *name) {
  Display *d = XOpenDisplay(name);
  if (d) watch(d);
  return d;
}

void ZelX11_closeDisplay(Display *display) {
  if (!display) return;
  Connections &c = connections();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (display == c.shared) return;
    if (c.dead.count(display)) return;
  }
  XCloseDisplay(display);
}

bool ZelX11_isDead(Display *display) {
  if (!display) return true;
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.dead.count(display) != 0;
}

std::string ZelX11_getAtomName(Display *display, Atom atom) {
  if (!display || atom == None || ZelX11_isDead(display)) return "";
  ZelX11ErrorTrap trap(display);
  char *name = XGetAtomName(display, atom);
  trap.finish();
  std::string result = name ? name : "";
  if (name) XFree(name);
  return result;
}

ZelX11ErrorTrap::ZelX11ErrorTrap(Display *display) : display_(display) {
  firstSerial_ = display ? NextRequest(display) : 0;
  ZelX11Traps &t = traps();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.active.push_back(this);
}

ZelX11ErrorTrap::~ZelX11ErrorTrap() { finish(); }

int ZelX11ErrorTrap::finish() {
  if (!active_) return error_;
  if (display_ && !ZelX11_isDead(display_)) XSync(display_, False);
  bool dead = ZelX11_isDead(display_);
  ZelX11Traps &t = traps();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (dead && error_ == Success) error_ = BadImplementation;
  active_ = false;
  t.active.erase(std::remove(t.active.begin(), t.active.end(), this), t.active.end());
  return error_;
}

void ZelX11_forgetSharedDisplay() {
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.shared = nullptr;
}
