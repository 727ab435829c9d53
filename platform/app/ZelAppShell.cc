// Application set-up and the X events read on the main thread.

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelX11.h"

namespace {

struct Shell {
  std::once_flag opened;
  std::atomic<bool> application{false};
  std::atomic<bool> displayRequired{false};
  std::atomic<Display *> display{nullptr};
  std::mutex mutex;
  std::map<int, std::function<void(XEvent &)>> handlers;
  int nextHandlerId = 1;
  int fdHandler = 0;
  int passHandler = 0;
};

Shell &shell() {
  static auto *s = new Shell;  // X events may still be read while the process exits
  return *s;
}

// Main thread: hands every event that the connection has read (or can read now) to the handlers.
void readEvents() {
  Shell &s = shell();
  Display *display = s.display.load();
  if (!display) return;
  if (ZelX11_isDead(display)) {
    // Every connection to that server is dead, and nothing of the application works without its
    // display: it stops, and exits with a failure status. An application that requires its display
    // leaves the stop to the X base's report, which may still be on its way from the thread that met
    // the loss: a silent stop here first would keep that report's line from being written.
    s.display = nullptr;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      ZelEventLoop_removeFileDescriptorHandler(s.fdHandler);
      ZelEventLoop_removePassHandler(s.passHandler);
    }
    if (!s.displayRequired) ZelEventLoop_stopForFault();
    return;
  }
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    std::vector<std::function<void(XEvent &)>> handlers;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (auto &[id, handler] : s.handlers) handlers.push_back(handler);
    }
    for (auto &handler : handlers) handler(event);
  }
}

void openDisplay() {
  const char *name = getenv("DISPLAY");
  if (!name || !*name) {
    if (shell().displayRequired)
      ZEL_FAIL_RUN("Error: No X server to run on: DISPLAY is not set; run it with scripts/run, which starts a "
                   "private display, or set DISPLAY=:N to run on display N.");
    return;  // headless
  }
  Display *display = ZelX11_getDisplay();
  if (!display) {
    // A required display's failure went to the run's fault path already.
    if (!shell().displayRequired)
      ZEL_LOG("Warning: the X display \"%s\" cannot be opened; the application runs without it.", name);
    return;
  }
  Shell &s = shell();
  s.display = display;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fdHandler = ZelEventLoop_addFileDescriptorHandler(ConnectionNumber(display), readEvents);
  // Another thread's Xlib call may have read our events into the queue without the socket showing it.
  s.passHandler = ZelEventLoop_addPassHandler(readEvents);
}

// The X base's report of a server lost or not reached, for an application that needs its display.
void serverFault(const char *line) { ZEL_FAIL_RUN("%s", line); }

// How long an X server has to answer once a stop is held up: one stopped or hung holds every call on
// its connections, and so the stop, for good.
constexpr double kStopAnswerSeconds = 2;

}  // namespace

void *ZelApp_splashWindow = nullptr;
double ZelApp_windowFadeSeconds = 0.5;

extern "C" void ZelApp_init(bool asApplication) {
  Shell &s = shell();
  if (asApplication) s.application = true;
  std::call_once(s.opened, openDisplay);
}

extern "C" void ZelApp_requireDisplay(void) {
  // The handler first: once the display counts as required, a loss is the X base's to report.
  ZelX11_setServerFaultHandler(serverFault);
  static std::once_flag once;
  std::call_once(once, [] { ZelEventLoop_addSlowStopHandler([] { ZelX11_giveUpUnansweringServers(kStopAnswerSeconds); }); });
  shell().displayRequired = true;
}

extern "C" bool ZelApp_isApplication(void) { return shell().application.load(); }

extern "C" Display *ZelApp_getXDisplay(void) { return shell().display.load(); }

int ZelApp_addXEventHandler(std::function<void(XEvent &event)> handler) {
  Shell &s = shell();
  std::lock_guard<std::mutex> lock(s.mutex);
  int id = s.nextHandlerId++;
  s.handlers[id] = std::move(handler);
  return id;
}

extern "C" void ZelApp_removeXEventHandler(int id) {
  Shell &s = shell();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.handlers.erase(id);
}
