#include "platform/x11/ZelX11.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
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
  // Every connection open, by the server it reached; a server gone takes all of them with it.
  std::map<Display *, std::string> open;
  std::set<Display *> dead;
};

Connections &connections() {
  static auto *c = new Connections;
  return *c;
}

// The server a connection reached: its name, and the process behind a local socket, so that a new
// server that takes a gone one's display number is another server.
std::string serverOf(Display *display) {
  std::string server = DisplayString(display);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
    server += "#" + std::to_string(peer.pid);
  return server;
}

// Under the mutex.
void remember(Connections &c, Display *display) { c.open[display] = serverOf(display); }

int onError(Display *display, XErrorEvent *event);

std::atomic<void (*)(const char *)> faultHandler{nullptr};

// Marks a connection dead, with every other one to the same server: no thread makes another call on
// any of them, even before its own call would have found out. True for the first of that server's.
bool markDead(Display *display) {
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.open.find(display);
  std::string server = it != c.open.end() ? it->second : std::string();
  if (!c.dead.insert(display).second) return false;
  bool first = true;
  for (const auto &[other, reached] : c.open)
    if (other != display && reached == server && !c.dead.insert(other).second) first = false;
  return first;
}

// One line per server. Under no lock: the handler may stop the whole application.
void reportLoss(Display *display) {
  std::string line = std::string("Error: Lost the connection to the X server \"") + DisplayString(display) + "\".";
  if (auto handler = faultHandler.load())
    handler(line.c_str());
  else
    ZEL_LOG("%s", line.c_str());
}

// Xlib's I/O error handler, on the thread whose call met the loss.
int onIoError(Display *display) {
  if (markDead(display)) reportLoss(display);
  return 0;
}

// The server has closed this connection, though no Xlib call has met that yet. Xlib then keeps the
// requests made meanwhile in its buffer for good, and once that is full every request prints a line of
// its own ("request ... would exceed buffer size"): such a connection is not closed but counted dead.
bool hungUp(Display *display) {
  pollfd p = {ConnectionNumber(display), POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// Under no lock: the handler may stop the whole application.
void reportFailedOpen(const char *name, int error) {
  auto handler = faultHandler.load();
  if (!handler) return;
  const char *display = name && *name ? name : getenv("DISPLAY");
  std::string line;
  if (!display || !*display)
    line = "Error: No X server to run on: DISPLAY is not set.";
  else
    line = std::string("Error: Couldn't connect to the X server \"") + display + "\"" +
           (error ? std::string(": ") + strerror(error) : std::string()) + ".";
  handler(line.c_str());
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
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.shared && !c.dead.count(c.shared)) return c.shared;
    c.shared = nullptr;  // a dead connection stays allocated for whoever still holds it
  }
  // Opened under no lock: a server lost while the connection is set up reports through onIoError, which
  // takes the lock.
  errno = 0;
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    reportFailedOpen(nullptr, errno);
    return nullptr;
  }
  watch(d);
  std::unique_lock<std::mutex> lock(c.mutex);
  if (c.shared && !c.dead.count(c.shared)) {
    // Another thread opened the shared one meanwhile: that one is everybody's. This one goes as any other
    // connection does (a server gone meanwhile leaves no freed connection counted dead).
    Display *shared = c.shared;
    remember(c, d);
    lock.unlock();
    ZelX11_closeDisplay(d);
    return shared;
  }
  remember(c, d);
  c.shared = d;
  return d;
}

Display *ZelX11_openDisplay(const char *name) {
  errno = 0;
  Display *d = XOpenDisplay(name);
  if (!d) {
    reportFailedOpen(name, errno);
    return nullptr;
  }
  watch(d);
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  remember(c, d);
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
  if (hungUp(display)) {
    if (markDead(display)) reportLoss(display);
    return;  // a dead connection stays allocated, as the others
  }
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.open.erase(display);
  }
  XCloseDisplay(display);
  // A loss met while closing marked the freed connection dead: a later one may get its address.
  std::lock_guard<std::mutex> lock(c.mutex);
  c.dead.erase(display);
}

void ZelX11_setServerFaultHandler(void (*handler)(const char *line)) { faultHandler = handler; }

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
