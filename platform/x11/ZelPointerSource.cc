#include "platform/x11/ZelPointerSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <future>
#include <memory>
#include <mutex>
#include <set>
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
  std::mutex windowsMutex;
  std::set<unsigned long> windows;   // to watch
  std::set<unsigned long> selected;  // the reader has selected their device events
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
    if (!selectEvents(DefaultRootWindow(d_), {XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}))
      return why = "raw pointer events refused", false;
    {
      Source &s = source();
      std::lock_guard<std::mutex> lock(s.windowsMutex);
      s.selected.clear();
    }
    selectWindows();
    query(last_);
    return true;
  }

  void run(const std::atomic<bool> &stop, int wakeFd) {
    while (!stop.load() && !ZelX11_isDead(d_)) {
      selectWindows();
      drain();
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
    if (grab_ && s.window != grab_) {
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
    moved(w);
  }

  void moved(const Where &w) {
    if (w.rootX == last_.rootX && w.rootY == last_.rootY) return;
    emit(ZelPointerSampleMotion, 0, w);
  }

  void button(int type, int button, const Where &w) {
    // Smooth-scrolling devices also send wheel steps as (emulated) buttons 4 to 7, which is what is read.
    if (button < 1 || button > 32) return;
    uint32_t bit = uint32_t(1) << (button - 1);
    bool wheel = button >= 4 && button <= 7;
    if (type == XI_ButtonPress) {
      if (!wheel) {
        if (!down_) grab_ = w.window;
        down_ |= bit;
      }
      emit(ZelPointerSamplePress, button, w);
    } else if (type == XI_ButtonRelease) {
      if (wheel) return;
      if (!(down_ & bit)) return;  // a release without its press
      down_ &= ~bit;
      emit(ZelPointerSampleRelease, button, w);
      if (!down_) grab_ = 0;
    }
  }

  // A raw event waiting to learn whether a device event of the same input follows it.
  struct Raw {
    int type;  // XI_ButtonPress, XI_ButtonRelease or XI_Motion
    int detail;
    Time time;
    unsigned syncs;  // round trips completed when it was read
  };

  static int deviceTypeOf(int rawType) {
    return rawType == XI_RawButtonPress ? XI_ButtonPress : rawType == XI_RawButtonRelease ? XI_ButtonRelease : XI_Motion;
  }

  // Raw events that no device event followed: the server is asked where the pointer is now.
  void resolve(size_t count) {
    for (size_t i = 0; i < count && !pending_.empty(); ++i) {
      Raw raw = pending_.front();
      pending_.pop_front();
      if (raw.type == XI_Motion) {
        // A run of moves needs asking only once: every answer would be where the pointer is now.
        if (i + 1 < count && pending_.front().type == XI_Motion) continue;
        motion();
        continue;
      }
      Where w;
      if (query(w)) button(raw.type, raw.detail, w);
    }
  }

  // Reads every event there is. The server sends an input's raw event before its device events, so once a
  // round trip made after a raw event has come back, its device event, if the input has one, has been read.
  void drain() {
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        handle(event);
      }
      size_t covered = 0;
      while (covered < pending_.size() && pending_[covered].syncs < syncs_) ++covered;
      resolve(covered);
      if (pending_.empty() || ZelX11_isDead(d_)) return;
      XSync(d_, False);
      ++syncs_;
    }
  }

  void handle(XEvent &event) {
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) return;
    if (!XGetEventData(d_, &event.xcookie)) return;
    int type = event.xcookie.evtype;
    if (type == XI_RawButtonPress || type == XI_RawButtonRelease || type == XI_RawMotion) {
      auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
      pending_.push_back({deviceTypeOf(type), raw->detail, raw->time, syncs_});
    } else if (type == XI_ButtonPress || type == XI_ButtonRelease || type == XI_Motion) {
      device(type, *static_cast<const XIDeviceEvent *>(event.xcookie.data));
    }
    XFreeEventData(d_, &event.xcookie);
  }

  // An event in one of the application's windows, with where and under which modifiers it happened.
  void device(int type, const XIDeviceEvent &e) {
    // Its raw event goes; raw events before it that had none of their own are resolved first, in order.
    int detail = type == XI_Motion ? 0 : e.detail;
    auto match = std::find_if(pending_.begin(), pending_.end(), [&](const Raw &r) {
      return r.type == type && r.time == e.time && (type == XI_Motion || r.detail == detail);
    });
    if (match != pending_.end()) {
      size_t before = size_t(match - pending_.begin());
      resolve(before);
      pending_.pop_front();
    }
    Where w;
    w.rootX = int(std::lround(e.root_x));
    w.rootY = int(std::lround(e.root_y));
    w.mask = unsigned(e.mods.effective);
    w.window = e.event;
    w.windowX = int(std::lround(e.event_x));
    w.windowY = int(std::lround(e.event_y));
    if (type == XI_Motion)
      moved(w);
    else
      button(type, e.detail, w);
  }

  // Asks for the device events of the windows to watch that are not selected yet.
  void selectWindows() {
    Source &s = source();
    std::vector<unsigned long> todo;
    {
      std::lock_guard<std::mutex> lock(s.windowsMutex);
      for (unsigned long w : s.windows)
        if (!s.selected.count(w)) todo.push_back(w);
      for (auto it = s.selected.begin(); it != s.selected.end();)
        it = s.windows.count(*it) ? std::next(it) : s.selected.erase(it);
    }
    for (unsigned long w : todo) {
      // A window gone meanwhile, or one whose presses another client takes: its raw events still come.
      bool ok = selectEvents(w, {XI_ButtonPress, XI_ButtonRelease, XI_Motion});
      std::lock_guard<std::mutex> lock(s.windowsMutex);
      if (ok && s.windows.count(w)) s.selected.insert(w);
    }
  }

  // Selects these XInput 2 events of every master device on the window; false when the server refused.
  bool selectEvents(unsigned long window, std::initializer_list<int> types) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : types) XISetMask(bits, type);
    XIEventMask mask = {XIAllMasterDevices, int(sizeof bits), bits};
    ZelX11ErrorTrap trap(d_);
    XISelectEvents(d_, window, &mask, 1);
    return trap.finish() == Success;
  }

  Display *d_;
  int xiOpcode_ = 0;
  Where last_;
  uint32_t down_ = 0;
  unsigned long grab_ = 0;
  std::deque<Raw> pending_;
  unsigned syncs_ = 0;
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

namespace {

void wakeReader() {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.reader.wakeFd < 0) return;
  uint64_t one = 1;
  if (write(s.reader.wakeFd, &one, sizeof one) < 0) {}
}

}  // namespace

void ZelPointerSource_watchWindow(unsigned long xWindow) {
  if (!xWindow) return;
  Source &s = source();
  {
    std::lock_guard<std::mutex> lock(s.windowsMutex);
    if (!s.windows.insert(xWindow).second) return;
  }
  wakeReader();
}

void ZelPointerSource_unwatchWindow(unsigned long xWindow) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.windowsMutex);
  s.windows.erase(xWindow);
  s.selected.erase(xWindow);
}

bool ZelPointerSource_isWatchingWindow(unsigned long xWindow) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.windowsMutex);
  return s.selected.count(xWindow) != 0;
}
