#include "node/zel.mouse/ZelMouseEvents.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "library/ZelGraphicsView.h"
#include "library/ZelGraphicsWindow.h"
#include "library/ZelGraphicsWindowDelegate.h"
#include "node/zel.mouse/ZelMouseTesting.h"
#include "platform/ZelFlip.h"
#include "platform/app/ZelApp.h"
#include "platform/window/ZelXWindow.h"
#include "platform/x11/ZelPointerSource.h"
#include "platform/x11/ZelX11.h"
#include "type/ZelInteraction.h"
#include "type/ZelModifierKey.h"

namespace {

// Presses further apart than this (points) start a new click series.
constexpr double kClickSlop = 4;

struct Monitor {
  uint64_t mask;
  ZelMouseMonitorHandler handler;
  std::atomic<bool> removed{false};
};

struct Events {
  std::mutex mutex;
  std::vector<std::shared_ptr<Monitor>> monitors;
  int listener = 0;
  ZelMouseClickCounter clicks;  // main thread
  std::atomic<const ZelMouseStateForTesting *> testState{nullptr};
  std::atomic<uint64_t> buttons{0}, flags{0};
};

Events &events() {
  static auto *e = new Events;  // events may be delivered until the process ends
  return *e;
}

uint64_t flagsOf(unsigned int x) {
  uint64_t f = 0;
  if (x & LockMask) f |= ZelModifierKey_flagCapsLock;
  if (x & ShiftMask) f |= ZelModifierKey_flagShift;
  if (x & ControlMask) f |= ZelModifierKey_flagControl;
  if (x & Mod1Mask) f |= ZelModifierKey_flagOption;
  if (x & Mod4Mask) f |= ZelModifierKey_flagCommand;
  return f;
}

// Held X buttons (bit n - 1 for button n) as the platform's bits: left 0, right 1, middle 2.
uint64_t buttonsOf(uint32_t down) {
  return (down & 1 ? 1 : 0) | (down & 4 ? 2 : 0) | (down & 2 ? 4 : 0);
}

// Root pixel (column, row) to screen points: the bottom row of the primary screen is y = 1 and its top
// row y = height, as pointer positions run on the platform the module was written for.
ZelMousePoint toScreen(const ZelXRootRect &p, double x, double y) {
  double s = ZelXWindow_getBackingScaleFactor();
  return {(x - p.x) / s, zel::flip::mirror<double>(p.y, p.height, y) / s};
}

void deliver(const ZelMouseEvent &event) {
  Events &e = events();
  std::vector<std::shared_ptr<Monitor>> monitors;
  {
    std::lock_guard<std::mutex> lock(e.mutex);
    monitors = e.monitors;
  }
  uint64_t bit = uint64_t(1) << event.type;
  for (const auto &m : monitors)
    if ((m->mask & bit) && !m->removed.load()) m->handler(event);
}

// A sample from the pointer source, on the main thread.
void translate(const ZelPointerSample &sample) {
  Events &e = events();
  e.buttons = buttonsOf(sample.buttonsDown);
  e.flags = flagsOf(sample.modifiers);
  ZelXRootRect root = ZelXWindow_getPrimaryRootRect();
  double s = ZelXWindow_getBackingScaleFactor();
  ZelMouseEvent event;
  event.modifierFlags = e.flags;
  ZelMousePoint screen = toScreen(root, sample.rootX, sample.rootY);
  event.x = screen.x;
  event.y = screen.y;
  if (ZelGraphicsWindow *w = ZelGraphicsWindowDelegate::windowOfXWindow(sample.window)) {
    event.window = ZelWindowReference_make(static_cast<ZelWindowObject *>(w));
    event.x = sample.windowX / s;
    event.y = zel::flip::mirror<double>(0, w->platformWindow()->frame().height, sample.windowY / s);
  } else {
    event.inOtherWindow = sample.window != 0;
  }
  auto buttonIndex = [](int xButton) { return xButton == 1 ? 0 : xButton == 3 ? 1 : 2; };
  switch (sample.kind) {
    case ZelPointerSampleMotion: {
      uint32_t d = sample.buttonsDown;
      event.type = d & 1   ? ZelMouseEventLeftMouseDragged
                   : d & 4 ? ZelMouseEventRightMouseDragged
                   : d & ~uint32_t(5) ? ZelMouseEventOtherMouseDragged
                                      : ZelMouseEventMouseMoved;
      event.deltaX = (sample.rootX - sample.previousRootX) / s;
      event.deltaY = (sample.rootY - sample.previousRootY) / s;
      int held = d & 1 ? 0 : d & 4 ? 1 : 2;
      if (event.type != ZelMouseEventMouseMoved) event.clickCount = e.clicks.countOf(held);
      break;
    }
    case ZelPointerSamplePress:
      if (sample.button >= 4 && sample.button <= 7) {
        event.type = ZelMouseEventScrollWheel;
        if (sample.button == 4) event.deltaY = 1;
        if (sample.button == 5) event.deltaY = -1;
        if (sample.button == 6) event.deltaX = 1;
        if (sample.button == 7) event.deltaX = -1;
        break;
      }
      event.type = sample.button == 1   ? ZelMouseEventLeftMouseDown
                   : sample.button == 3 ? ZelMouseEventRightMouseDown
                                        : ZelMouseEventOtherMouseDown;
      event.clickCount = e.clicks.press(buttonIndex(sample.button), sample.time, screen.x, screen.y,
                                        ZelMouseEvents_doubleClickInterval());
      event.pressure = 1;
      event.stage = 1;
      break;
    case ZelPointerSampleRelease:
      event.type = sample.button == 1   ? ZelMouseEventLeftMouseUp
                   : sample.button == 3 ? ZelMouseEventRightMouseUp
                                        : ZelMouseEventOtherMouseUp;
      event.clickCount = e.clicks.countOf(buttonIndex(sample.button));
      break;
    default: return;
  }
  deliver(event);
}

// Graphics windows and the console alike.
bool isApplicationWindow(unsigned long xid) { return ZelXWindow_isApplicationWindow(xid); }

// ---- The real platform: graphics windows ------------------------------------------------------------

class GraphicsWindow final : public ZelMouseWindow {
 public:
  explicit GraphicsWindow(ZelGraphicsWindow *w) : w_(w) {}
  bool isFullScreen() override { return w_->isFullScreen(); }
  bool isKeyWindow() override { return x()->isKey(); }
  bool hasContentView() override { return w_->contentView() != nullptr; }
  // The content view fills the window.
  ZelWindowRect contentViewFrame() override { return {0, 0, x()->frame().width, x()->frame().height}; }
  ZelWindowRect contentViewBounds() override {
    ZelWindowRect r = w_->contentRectCached();
    return {0, 0, r.width, r.height};
  }
  ZelWindowRect viewport() override {
    if (w_->contentView()) return w_->contentView()->viewport();
    return x()->convertRectToBacking(contentViewFrame());
  }
  ZelWindowRect convertRectFromBacking(ZelWindowRect r) override { return x()->convertRectFromBacking(r); }
  ZelWindowRect frame() override { return x()->frame(); }
  // The window manager's decorations lie outside the content: the frame is the content rectangle.
  ZelWindowRect frameRectForContentRect(ZelWindowRect r) override { return r; }
  bool screenFrame(ZelWindowRect &frame) override {
    ZelXScreen screen;
    ZelApp_executeOnMainThread([&] { screen = x()->screen(); });
    frame = screen.frame;
    return screen.id != 0;
  }
  ZelWindowRect convertRectFromScreen(ZelWindowRect r) override {
    ZelWindowRect f = x()->frame();
    return {r.x - f.x, r.y - f.y, r.width, r.height};
  }
  ZelWindowRect convertRectToScreen(ZelWindowRect r) override {
    ZelWindowRect f = x()->frame();
    return {r.x + f.x, r.y + f.y, r.width, r.height};
  }
  void addTouchesMovedTrigger(void (*t)(ZelList_ZelPoint2d), void (*z)(ZelReal), void (*l)(void),
                              void (*r)(void)) override {
    if (w_->contentView()) w_->contentView()->addTouchesMovedTrigger(t, z, l, r);
  }
  void removeTouchesMovedTrigger(void (*t)(ZelList_ZelPoint2d), void (*z)(ZelReal), void (*l)(void),
                                 void (*r)(void)) override {
    if (w_->contentView()) w_->contentView()->removeTouchesMovedTrigger(t, z, l, r);
  }

 private:
  ZelXWindow *x() const { return w_->platformWindow(); }
  ZelGraphicsWindow *w_;
};

std::shared_ptr<ZelMouseWindow> realWindowOf(ZelWindowReference reference) {
  auto *w = dynamic_cast<ZelGraphicsWindow *>(ZelWindowObject_lookup(reference));
  if (!w || !w->platformWindow()) return nullptr;
  return std::make_shared<GraphicsWindow>(w);
}

ZelWindowReference realGraphicsWindowAt(ZelMousePoint point) {
  Display *d = ZelApp_getXDisplay();
  if (!d || ZelX11_isDead(d)) return nullptr;
  ZelXRootRect root = ZelXWindow_getPrimaryRootRect();
  double s = ZelXWindow_getBackingScaleFactor();
  int rx = (int)std::lround(root.x + point.x * s), ry = (int)std::lround(zel::flip::mirror<double>(root.y, root.height, point.y * s));
  ZelX11ErrorTrap trap(d);
  Window at = DefaultRootWindow(d), child = 0;
  int x = 0, y = 0;
  ZelGraphicsWindow *found = nullptr;
  // The topmost window at the point, through any frames the window manager put around it.
  for (int depth = 0; depth < 8 && XTranslateCoordinates(d, DefaultRootWindow(d), at, rx, ry, &x, &y, &child) &&
                      child;
       ++depth) {
    at = child;
    if ((found = ZelGraphicsWindowDelegate::windowOfXWindow(at))) break;
  }
  trap.finish();
  return found ? ZelWindowReference_make(static_cast<ZelWindowObject *>(found)) : nullptr;
}

double realMainScreenHeight() { return ZelXWindow_getPrimaryScreenHeight(); }

void realMainScreenSize(double *width, double *height) {
  ZelXScreen main = ZelXWindow_getMainScreen();
  *width = main.frame.width;
  *height = main.frame.height;
}

bool realIsApplicationActive() { return ZelXWindow_isApplicationActive(); }
bool realIsResizing() { return false; }

const ZelMousePlatform realPlatform{realWindowOf,       realGraphicsWindowAt,    realMainScreenHeight,
                                    realMainScreenSize, realIsApplicationActive, realIsResizing};
std::atomic<const ZelMousePlatform *> platform{&realPlatform};

}  // namespace

const ZelMousePlatform &ZelMouse_getPlatform() { return *platform.load(); }

void ZelMouse_setPlatformForTesting(const ZelMousePlatform *p) { platform = p ? p : &realPlatform; }

int64_t ZelMouseClickCounter::press(int button, double time, double x, double y, double interval) {
  if (button < 0 || button > 2) return 0;
  bool continues = button == lastButton_ && counts_[button] > 0 && time - lastTime_ <= interval &&
                   std::fabs(x - lastX_) <= kClickSlop && std::fabs(y - lastY_) <= kClickSlop;
  counts_[button] = continues ? counts_[button] + 1 : 1;
  for (int i = 0; i < 3; ++i)
    if (i != button) counts_[i] = 0;
  lastButton_ = button;
  lastTime_ = time;
  lastX_ = x;
  lastY_ = y;
  return counts_[button];
}

void *ZelMouseEvents_addLocalMonitor(uint64_t mask, ZelMouseMonitorHandler handler) {
  auto m = std::make_shared<Monitor>();
  m->mask = mask;
  m->handler = std::move(handler);
  Events &e = events();
  std::lock_guard<std::mutex> lock(e.mutex);
  e.monitors.push_back(m);
  if (!e.listener) {
    ZelPointerSource_setHooks({isApplicationWindow});
    e.listener = ZelPointerSource_addListener(translate);
  }
  return m.get();
}

void ZelMouseEvents_removeMonitor(void *monitor) {
  if (!monitor) return;
  Events &e = events();
  std::lock_guard<std::mutex> lock(e.mutex);
  auto it = std::find_if(e.monitors.begin(), e.monitors.end(), [&](const auto &m) { return m.get() == monitor; });
  if (it == e.monitors.end()) return;
  (*it)->removed = true;
  e.monitors.erase(it);
  if (e.monitors.empty() && e.listener) {
    ZelPointerSource_removeListener(e.listener);
    e.listener = 0;
  }
}

size_t ZelMouseEvents_getMonitorCount() {
  Events &e = events();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.monitors.size();
}

namespace {

// Asks the server where the pointer is now, on the application's connection.
bool queryPointer(ZelMousePoint &location, uint64_t &flags) {
  Display *d = ZelApp_getXDisplay();
  if (!d || ZelX11_isDead(d)) return false;
  ZelX11ErrorTrap trap(d);
  Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned int mask = 0;
  bool ok = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  if (trap.finish() != Success || !ok) return false;
  location = toScreen(ZelXWindow_getPrimaryRootRect(), rx, ry);
  flags = flagsOf(mask);
  return true;
}

}  // namespace

ZelMousePoint ZelMouseEvents_mouseLocation() {
  if (const ZelMouseStateForTesting *t = events().testState.load()) return t->location;
  ZelMousePoint location;
  uint64_t flags = 0;
  if (queryPointer(location, flags)) events().flags = flags;
  return location;
}

uint64_t ZelMouseEvents_pressedMouseButtons() {
  if (const ZelMouseStateForTesting *t = events().testState.load()) return t->pressedButtons;
  return events().buttons.load();
}

uint64_t ZelMouseEvents_modifierFlags() {
  if (const ZelMouseStateForTesting *t = events().testState.load()) return t->modifierFlags;
  ZelMousePoint location;
  uint64_t flags = 0;
  if (queryPointer(location, flags)) events().flags = flags;
  return events().flags.load();
}

double ZelMouseEvents_doubleClickInterval() {
  if (const ZelMouseStateForTesting *t = events().testState.load()) return t->doubleClickInterval;
  return ZelMouseUtility_getDoubleClickInterval();
}

void ZelMouseEvents_deliverForTesting(const ZelMouseEvent &event) { deliver(event); }

void ZelMouseEvents_setStateForTesting(const ZelMouseStateForTesting *state) { events().testState = state; }
