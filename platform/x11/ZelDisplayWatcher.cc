#include "platform/x11/ZelDisplayWatcher.h"

#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelX11.h"

namespace {

using Entry = std::pair<ZelDisplayReconfigurationCallback, void *>;

struct Watcher {
  std::mutex mutex;  // callbacks and the thread's state
  std::vector<Entry> callbacks;
  std::thread thread;
  std::thread::id threadId;
  int wake = -1;  // eventfd that tells the thread to stop
  bool ready = false;
  std::condition_variable readyChanged;
  // Held while callbacks run, so that remove can wait until a running delivery is over.
  std::mutex delivering;
};

Watcher &watcher() {
  static auto *w = new Watcher;  // never destroyed: the thread may outlive static destruction
  return *w;
}

void deliver(uint32_t display, uint32_t flags) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> delivering(w.delivering);
  std::vector<Entry> callbacks;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    callbacks = w.callbacks;
  }
  for (const Entry &e : callbacks) {
    {
      // A callback removed by an earlier one in this round is not called.
      std::lock_guard<std::mutex> lock(w.mutex);
      bool present = false;
      for (const Entry &c : w.callbacks) present |= c == e;
      if (!present) continue;
    }
    e.first(display, flags, e.second);
  }
}

void run(int wake) {
  Watcher &w = watcher();
  Display *d = ZelX11_openDisplay();
  int eventBase = 0, errorBase = 0;
  bool randr = d && XRRQueryExtension(d, &eventBase, &errorBase);
  Atom edidAtom = None;
  std::map<RROutput, Connection> connected;
  if (d) {
    Window root = DefaultRootWindow(d);
    ZelX11ErrorTrap trap(d);
    if (randr)
      XRRSelectInput(d, root,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                         RROutputPropertyNotifyMask);
    XSelectInput(d, root, StructureNotifyMask);
    edidAtom = XInternAtom(d, "EDID", False);
    trap.finish();
  } else if (ZelIsDebugEnabled()) {
    ZEL_LOG("No X server to watch for display changes.");
  }
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.ready = true;
  }
  w.readyChanged.notify_all();

  for (;;) {
    bool live = d && !ZelX11_isDead(d);
    pollfd fds[2] = {{wake, POLLIN, 0}, {live ? ConnectionNumber(d) : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) break;
    if (!live) continue;
    if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Let Xlib notice the loss (it marks the connection dead), then wait only for the stop.
      XPending(d);
      continue;
    }
    while (!ZelX11_isDead(d) && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == ConfigureNotify) {
        XRRUpdateConfiguration(&event);
        deliver(0, ZelDisplayDesktopShapeChangedFlag);
      } else if (randr && event.type == eventBase + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&event);
        deliver(0, ZelDisplaySetModeFlag | ZelDisplayDesktopShapeChangedFlag);
      } else if (randr && event.type == eventBase + RRNotify) {
        auto *notify = reinterpret_cast<XRRNotifyEvent *>(&event);
        if (notify->subtype == RRNotify_CrtcChange) {
          deliver(0, ZelDisplayMovedFlag | ZelDisplaySetModeFlag);
        } else if (notify->subtype == RRNotify_OutputChange) {
          auto *change = reinterpret_cast<XRROutputChangeNotifyEvent *>(&event);
          auto known = connected.find(change->output);
          uint32_t flags = ZelDisplaySetModeFlag;
          if (known == connected.end() || known->second != change->connection)
            flags = change->connection == RR_Connected ? ZelDisplayAddFlag : ZelDisplayRemoveFlag;
          connected[change->output] = change->connection;
          deliver(static_cast<uint32_t>(change->output), flags);
        } else if (notify->subtype == RRNotify_OutputProperty) {
          auto *change = reinterpret_cast<XRROutputPropertyNotifyEvent *>(&event);
          if (change->property == edidAtom) deliver(static_cast<uint32_t>(change->output), ZelDisplaySetModeFlag);
        }
      }
    }
  }
  ZelX11_closeDisplay(d);
}

}  // namespace

int32_t ZelDisplayWatcher_add(ZelDisplayReconfigurationCallback callback, void *userData) {
  if (!callback) return ZelDisplayStatusFailure + 1;  // illegal argument
  Watcher &w = watcher();
  std::unique_lock<std::mutex> lock(w.mutex);
  Entry e{callback, userData};
  for (const Entry &c : w.callbacks)
    if (c == e) return ZelDisplayStatusSuccess;
  w.callbacks.push_back(e);
  if (w.wake < 0) {
    w.wake = eventfd(0, EFD_CLOEXEC);
    if (w.wake < 0) {
      w.callbacks.pop_back();
      return ZelDisplayStatusFailure;
    }
    w.ready = false;
    w.thread = std::thread(run, w.wake);
    w.threadId = w.thread.get_id();
  }
  if (std::this_thread::get_id() != w.threadId) w.readyChanged.wait(lock, [&] { return w.ready; });
  return ZelDisplayStatusSuccess;
}

int32_t ZelDisplayWatcher_remove(ZelDisplayReconfigurationCallback callback, void *userData) {
  Watcher &w = watcher();
  bool onWatcher;
  std::thread stopped;
  int wake = -1;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    onWatcher = std::this_thread::get_id() == w.threadId;
    Entry e{callback, userData};
    for (auto i = w.callbacks.begin(); i != w.callbacks.end(); ++i)
      if (*i == e) {
        w.callbacks.erase(i);
        break;
      }
    if (w.callbacks.empty() && w.wake >= 0 && !onWatcher) {
      stopped = std::move(w.thread);
      wake = w.wake;
      w.wake = -1;
      w.threadId = {};
    }
  }
  if (onWatcher) return ZelDisplayStatusSuccess;  // the round in progress skips it; the thread stays
  // Wait for a delivery that may still be calling the removed callback.
  { std::lock_guard<std::mutex> delivering(w.delivering); }
  if (stopped.joinable()) {
    uint64_t one = 1;
    ssize_t n = write(wake, &one, sizeof one);
    (void)n;
    stopped.join();
    close(wake);
  }
  return ZelDisplayStatusSuccess;
}
