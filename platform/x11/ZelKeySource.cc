#include "platform/x11/ZelKeySource.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelKeyLayout.h"
#include "platform/x11/ZelKeySourceInternal.h"
#include "platform/x11/ZelKeySourceTesting.h"
#include "platform/x11/ZelMacKeyCodes.h"
#include "platform/x11/ZelX11.h"
#include "platform/x11/ZelX11ReaderThread.h"
#include "platform/x11/ZelXWayland.h"

namespace {

using Clock = std::chrono::steady_clock;

// The event-flag layout of type/ZelModifierKey.h.
constexpr uint64_t flagCapsLock = 0x10000, flagShift = 0x20000, flagControl = 0x40000, flagOption = 0x80000,
                   flagCommand = 0x100000;

struct Monitor {
  int id;
  uint64_t mask;
  ZelKeyMonitorHandler handler;
  std::optional<ZelKeyShortcut> shortcut;
  std::atomic<bool> removed{false};
};

struct Source {
  std::mutex mutex;  // everything below
  std::vector<std::shared_ptr<Monitor>> monitors;
  int nextId = 1;
  uint64_t added = 0;
  zel::x11::ReaderThread reader;
  // Apart, because the reading thread asks for them while a remove may hold the lock above to join it.
  std::mutex hooksMutex;
  ZelKeyWindowHooks hooks;
};

// Leaked: events may be delivered on the main queue until the process ends.
Source &source() {
  static auto *s = new Source;
  return *s;
}

void deliver(const ZelKeyEvent &event) {
  Source &s = source();
  std::vector<std::shared_ptr<Monitor>> monitors;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    monitors = s.monitors;
  }
  uint64_t bit = uint64_t(1) << event.type;
  for (const std::shared_ptr<Monitor> &m : monitors)
    if ((m->mask & bit) && !m->removed.load()) m->handler(event);
}

void post(const ZelKeyEvent &event) {
  ZelDispatch_async(ZelDispatch_getMainQueue(), [event] { deliver(event); });
}

std::mutex readHookMutex;
std::function<void()> afterPressRead;  // tests only: runs once on the reading thread

void runAfterPressReadHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(readHookMutex);
    hook.swap(afterPressRead);
  }
  if (hook) hook();
}

// -1 until a test chooses the road; 0 for the X road, 1 for the portal's.
std::atomic<int> roadForTesting{-1};

bool usesPortal() {
  int chosen = roadForTesting.load();
  return chosen >= 0 ? chosen == 1 : ZelXWayland_isDesktop();
}

// Under the source's lock: the shortcuts the monitors now wait for, for the portal road.
std::vector<ZelKeyShortcut> wantedShortcuts(const Source &s) {
  std::vector<ZelKeyShortcut> wanted;
  for (const std::shared_ptr<Monitor> &m : s.monitors)
    if (m->shortcut) wanted.push_back(*m->shortcut);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return wanted;
}

// ---- The reading thread -------------------------------------------------------------------------

bool isModifierKeysym(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||  // Shift, Control, Caps/Shift Lock, Meta, Alt, Super, Hyper
         (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock);
}

struct Repeat {
  bool enabled = false;
  std::chrono::milliseconds delay{660}, interval{40};
  unsigned char perKey[32] = {};
};

class Reader {
 public:
  explicit Reader(Display *display) : display_(display) {}
  ~Reader() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }

  // Everything up to the selection of raw key events; false (with the reason) when keys cannot be read.
  bool setUp(std::string &why) {
    int event, error;
    if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error)) return why = "no XInput", false;
    int major = 2, minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2) return why = "no XInput 2", false;
    int xkbOpcode, xkbError, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor))
      return why = "no XKEYBOARD", false;
    context_ = ZelKeyLayout_newContext();
    if (!context_ || !loadKeymap()) return why = "no keymap", false;

    // The keymap is compiled from the rules names on the root window, which may change after the
    // keyboard notice that announces a new keymap.
    rulesNames_ = XInternAtom(display_, "_XKB_RULES_NAMES", False);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    unsigned int xkbEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbControlsNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, xkbEvents, xkbEvents);
    readRepeat();

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask = {XIAllMasterDevices, int(sizeof bits), bits};
    ZelX11ErrorTrap trap(display_);
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    if (trap.finish() != Success) return why = "raw key events refused", false;
    return true;
  }

  void run(const std::atomic<bool> &stop, int wakeFd) {
    while (!stop.load() && !ZelX11_isDead(display_)) {
      readQueued();
      if (ZelX11_isDead(display_)) break;
      if (pressRead_) {
        pressRead_ = false;
        runAfterPressReadHook();
      }
      int timeout = -1;
      if (repeatKey_) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(repeatDeadline_ - Clock::now()).count();
        timeout = int(std::max<long long>(0, wait));
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      poll(fds, 2, timeout);
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        if (read(wakeFd, &count, sizeof count) < 0) {}
      }
      repeatIfDue();
    }
  }

 private:
  void readQueued() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  bool loadKeymap() {
    xkb_keymap *keymap = ZelKeyLayout_newServerKeymap(context_, display_);
    if (!keymap) keymap = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    xkb_state *state = xkb_state_new(keymap);
    if (!state) {
      xkb_keymap_unref(keymap);
      return false;
    }
    // Start from the modifiers and group the server has now (keys held, Caps Lock on).
    ZelKeyServerState now;
    if (ZelKeyLayout_getServerState(display_, now))
      xkb_state_update_mask(state, now.baseModifiers, now.latchedModifiers, now.lockedModifiers, now.baseGroup,
                            now.latchedGroup, now.lockedGroup);
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
    codes_ = std::make_unique<ZelKeymapCodes>(keymap);
    return true;
  }

  void readRepeat() {
    repeat_ = Repeat();
    XkbDescPtr desc = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (!desc) return;
    if (XkbGetControls(display_, XkbRepeatKeysMask | XkbPerKeyRepeatMask | XkbControlsEnabledMask, desc) ==
            Success &&
        desc->ctrls) {
      repeat_.enabled = desc->ctrls->enabled_ctrls & XkbRepeatKeysMask;
      repeat_.delay = std::chrono::milliseconds(std::max<int>(1, desc->ctrls->repeat_delay));
      repeat_.interval = std::chrono::milliseconds(std::max<int>(1, desc->ctrls->repeat_interval));
      std::copy(desc->ctrls->per_key_repeat, desc->ctrls->per_key_repeat + 32, repeat_.perKey);
    }
    XkbFreeKeyboard(desc, 0, True);
  }

  bool repeats(xkb_keycode_t key) const {
    return repeat_.enabled && key < 256 && (repeat_.perKey[key / 8] & (1 << (key % 8)));
  }

  bool isModifierKey(xkb_keycode_t key) const {
    const xkb_keysym_t *syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap_, key, 0, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (isModifierKeysym(syms[i])) return true;
    return false;
  }

  uint64_t flags() const {
    auto active = [&](const char *name) {
      return xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    uint64_t f = 0;
    if (active(XKB_MOD_NAME_CAPS)) f |= flagCapsLock;
    if (active(XKB_MOD_NAME_SHIFT)) f |= flagShift;
    if (active(XKB_MOD_NAME_CTRL)) f |= flagControl;
    if (active(XKB_MOD_NAME_ALT)) f |= flagOption;
    if (active(XKB_MOD_NAME_LOGO)) f |= flagCommand;
    return f;
  }

  void *focusedWindow() {
    ZelKeyWindowHooks hooks = ZelKeySource_getWindowHooks();
    if (!hooks.windowOfXWindow) return nullptr;
    Window focus = None;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    return focus == None || focus == PointerRoot ? nullptr : hooks.windowOfXWindow(focus);
  }

  void emit(int type, xkb_keycode_t key, bool isARepeat) {
    ZelKeyEvent event;
    event.type = type;
    event.keyCode = codes_->macCode(key);
    event.flags = flags();
    event.isARepeat = isARepeat;
    event.window = focusedWindow();
    post(event);
  }

  void handle(XEvent &event) {
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
      if (!XGetEventData(display_, &event.xcookie)) return;
      int type = event.xcookie.evtype;
      xkb_keycode_t key = static_cast<const XIRawEvent *>(event.xcookie.data)->detail;
      XFreeEventData(display_, &event.xcookie);
      if (key >= down_.size()) return;
      if (type == XI_RawKeyPress) press(key);
      else if (type == XI_RawKeyRelease) release(key);
      return;
    }
    if (event.type == PropertyNotify) {
      if (event.xproperty.atom == rulesNames_) {
        loadKeymap();
        ZelKeyLayout_invalidate();
      }
      return;
    }
    if (event.type == xkbEventBase_) {
      auto *xkb = reinterpret_cast<XkbEvent *>(&event);
      switch (xkb->any.xkb_type) {
        case XkbNewKeyboardNotify:
        case XkbMapNotify:
          loadKeymap();
          ZelKeyLayout_invalidate();
          break;
        case XkbControlsNotify:
          readRepeat();
          break;
      }
    }
  }

  void press(xkb_keycode_t key) {
    bool again = down_[key];
    if (!again) {
      down_.set(key);
      xkb_state_update_key(state_, key, XKB_KEY_DOWN);
    }
    if (isModifierKey(key)) {
      if (!again) emit(ZelKeyEventFlagsChanged, key, false);
      return;
    }
    emit(ZelKeyEventKeyDown, key, again);
    pressRead_ = true;
    // The newest key repeats, as the server's own autorepeat does.
    repeatKey_ = repeats(key) ? key : 0;
    repeatDeadline_ = Clock::now() + repeat_.delay;
  }

  void release(xkb_keycode_t key) {
    if (!down_[key]) return;  // a second release of the same press
    down_.reset(key);
    xkb_state_update_key(state_, key, XKB_KEY_UP);
    if (key == repeatKey_) repeatKey_ = 0;
    emit(isModifierKey(key) ? ZelKeyEventFlagsChanged : ZelKeyEventKeyUp, key, false);
  }

  void repeatIfDue() {
    if (!repeatKey_ || Clock::now() < repeatDeadline_) return;
    // The deadline runs from when this thread read the press, so it says nothing of a release that the
    // server has already sent while this thread was kept from running: only a key still down after a round
    // trip was held past the delay.
    XSync(display_, False);
    readQueued();
    auto now = Clock::now();
    if (!repeatKey_ || now < repeatDeadline_ || ZelX11_isDead(display_)) return;
    emit(ZelKeyEventKeyDown, repeatKey_, true);
    repeatDeadline_ += repeat_.interval;
    if (repeatDeadline_ <= now) repeatDeadline_ = now + repeat_.interval;  // late: skip, never burst
  }

  Display *display_;
  int xiOpcode_ = 0;
  int xkbEventBase_ = -1;
  Atom rulesNames_ = None;
  xkb_context *context_ = nullptr;
  xkb_keymap *keymap_ = nullptr;
  xkb_state *state_ = nullptr;
  std::unique_ptr<ZelKeymapCodes> codes_;
  std::bitset<256> down_;
  bool pressRead_ = false;
  Repeat repeat_;
  xkb_keycode_t repeatKey_ = 0;
  Clock::time_point repeatDeadline_;
};

}  // namespace

int ZelKeySource_addMonitor(uint64_t mask, ZelKeyMonitorHandler handler, std::optional<ZelKeyShortcut> shortcut) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto monitor = std::make_shared<Monitor>();
  monitor->id = s.nextId++;
  monitor->mask = mask;
  monitor->handler = std::move(handler);
  monitor->shortcut = shortcut;
  s.monitors.push_back(monitor);
  ++s.added;
  if (usesPortal()) {
    ZelKeySourcePortal_want(wantedShortcuts(s));
  } else {
    // The keys are the composition's only input: without them the run cannot go on.
    s.reader.start<Reader>("Key", true);
  }
  return monitor->id;
}

void ZelKeySource_removeMonitor(int id) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = std::find_if(s.monitors.begin(), s.monitors.end(), [id](const auto &m) { return m->id == id; });
  if (it == s.monitors.end()) return;
  (*it)->removed.store(true);
  s.monitors.erase(it);
  if (usesPortal())
    ZelKeySourcePortal_want(wantedShortcuts(s));
  else if (s.monitors.empty())
    s.reader.halt();
}

void ZelKeySource_setWindowHooks(const ZelKeyWindowHooks &hooks) {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.hooksMutex);
  s.hooks = hooks;
}

ZelKeyWindowHooks ZelKeySource_getWindowHooks() {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.hooksMutex);
  return s.hooks;
}

void ZelKeySource_post(const ZelKeyEvent &event) { post(event); }

void ZelKeySource_deliver(const ZelKeyEvent &event) { deliver(event); }

void ZelKeySource_postForTesting(const ZelKeyEvent &event) { post(event); }

void ZelKeySource_setAfterPressReadHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(readHookMutex);
  afterPressRead = std::move(hook);
}

void ZelKeySource_usePortalForTesting(bool portal) { roadForTesting.store(portal ? 1 : 0); }

uint64_t ZelKeySource_getAddedCount() {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.added;
}

size_t ZelKeySource_getMonitorCount() {
  Source &s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.monitors.size();
}

bool ZelKeySource_isListening() { return source().reader.running.load(); }
