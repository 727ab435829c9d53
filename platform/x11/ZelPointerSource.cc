#include "platform/x11/ZelPointerSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelX11.h"
#include "platform/x11/ZelX11ReaderThread.h"

namespace {

constexpr int kPollMilliseconds = 16;

struct Listener {
  int id;
  ZelPointerListener listener;
  std::atomic<bool> removed{false};
};

struct Source {
  std::mutex mutex;
  std::vector<std::shared_ptr<Listener>> listeners;
  int nextId = 1;
  zel::x11::ReaderThread reader;
  std::mutex hooksMutex;
  ZelPointerSourceHooks hooks;
};

Source &source() {
  static auto *s = new Source;  // samples may be delivered until the process ends
  return *s;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void deliver(const ZelPointerSample &sample) {
  Source &s = source();
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    listeners = s.listeners;
  }
  for (const auto &l : listeners)
    if (!l->removed.load()) l->listener(sample);
}

bool isApplicationWindow(unsigned long xid) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.hooksMutex);
  return s.hooks.isApplicationWindow && s.hooks.isApplicationWindow(xid);
}

class Reader {
 public:
  explicit Reader(Display *d) : d_(d) {}

  bool setUp(std::string &why) {
    int event, error;
    if (!XQueryExtension(d_, "XInputExtension", &xiOpcode_, &event, &error)) return why = "no XInput", false;
    int major = 2, minor = 2;
    if (XIQueryVersion(d_, &major, &minor) != Success || major < 2) return why = "no XInput 2", false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask = {XIAllMasterDevices, int(sizeof bits), bits};
    ZelX11ErrorTrap trap(d_);
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    if (trap.finish() != Success) return why = "raw pointer events refused", false;
    query(last_);
    return true;
  }

  void run(const std::atomic<bool> &stop, int wakeFd) {
    while (!stop.load() && !ZelX11_isDead(d_)) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        handle(event);
      }
      if (ZelX11_isDead(d_)) break;
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, kPollMilliseconds) == 0) motion();
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        if (read(wakeFd, &count, sizeof count) < 0) {}
      }
    }
  }

 private:
  struct Where {
    int rootX = 0, rootY = 0;
    unsigned int mask = 0;
    unsigned long window = 0;
    int windowX = 0, windowY = 0;
  };

  // Where the pointer is, and the deepest application window under it.
  bool query(Where &w) {
    ZelX11ErrorTrap trap(d_);
    Window root = 0, child = 0, at = DefaultRootWindow(d_);
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    bool ok = XQueryPointer(d_, at, &root, &child, &rx, &ry, &wx, &wy, &mask);
    w = Where();
    w.rootX = rx;
    w.rootY = ry;
    w.mask = mask;
    for (int depth = 0; ok && child && depth < 8; ++depth) {
      at = child;
      if (!XQueryPointer(d_, at, &root, &child, &rx, &ry, &wx, &wy, &mask)) break;
      if (isApplicationWindow(at)) {
        w.window = at;
        w.windowX = wx;
        w.windowY = wy;
        break;
      }
    }
    return trap.finish() == Success && ok;
  }

  void emit(int kind, int button, const Where &w) {
    ZelPointerSample s;
    s.kind = kind;
    s.button = button;
    s.rootX = w.rootX;
    s.rootY = w.rootY;
    s.previousRootX = last_.rootX;
    s.previousRootY = last_.rootY;
    s.modifiers = w.mask & 0xff;
    s.buttonsDown = down_;
    s.time = now();
    s.window = w.window;
    s.windowX = w.windowX;
    s.windowY = w.windowY;
    if (grab_) {
      // While a button is held the sample stays with the window the press began in.
      s.window = grab_;
      ZelX11ErrorTrap trap(d_);
      Window child;
      if (!XTranslateCoordinates(d_, DefaultRootWindow(d_), grab_, w.rootX, w.rootY, &s.windowX, &s.windowY, &child))
        s.window = 0;
      if (trap.finish() != Success) s.window = 0;
    }
    last_ = w;
    ZelDispatch_async(ZelDispatch_getMainQueue(), [s] { deliver(s); });
  }

  void motion() {
    Where w;
    if (!query(w)) return;
    if (w.rootX == last_.rootX && w.rootY == last_.rootY) return;
    emit(ZelPointerSampleMotion, 0, w);
  }

  void handle(XEvent &event) {
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) return;
    if (!XGetEventData(d_, &event.xcookie)) return;
    int type = event.xcookie.evtype;
    int button = static_cast<const XIRawEvent *>(event.xcookie.data)->detail;
    XFreeEventData(d_, &event.xcookie);
    if (type == XI_RawMotion) return motion();
    // Smooth-scrolling devices also send wheel steps as (emulated) buttons 4 to 7, which is what is read.
    if (button < 1 || button > 32) return;
    Where w;
    if (!query(w)) return;
    uint32_t bit = uint32_t(1) << (button - 1);
    bool wheel = button >= 4 && button <= 7;
    if (type == XI_RawButtonPress) {
      if (!wheel) {
        if (!down_) grab_ = w.window;
        down_ |= bit;
      }
      emit(ZelPointerSamplePress, button, w);
    } else if (type == XI_RawButtonRelease) {
      if (wheel) return;
      if (!(down_ & bit)) return;  // a release without its press
      down_ &= ~bit;
      emit(ZelPointerSampleRelease, button, w);
      if (!down_) grab_ = 0;
    }
  }

  Display *d_;
  int xiOpcode_ = 0;
  Where last_;
  uint32_t down_ = 0;
  unsigned long grab_ = 0;
};

}  // namespace

int ZelPointerSource_addListener(ZelPointerListener listener) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto l = std::make_shared<Listener>();
  l->id = s.nextId++;
  l->listener = std::move(listener);
  s.listeners.push_back(l);
  s.reader.start<Reader>("Pointer");
  return l->id;
}

void ZelPointerSource_removeListener(int id) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = std::find_if(s.listeners.begin(), s.listeners.end(), [id](const auto &l) { return l->id == id; });
  if (it == s.listeners.end()) return;
  (*it)->removed.store(true);
  s.listeners.erase(it);
  if (s.listeners.empty()) s.reader.halt();
}

bool ZelPointerSource_isListening() { return source().reader.running.load(); }

void ZelPointerSource_setHooks(const ZelPointerSourceHooks &hooks) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.hooksMutex);
  s.hooks = hooks;
}
