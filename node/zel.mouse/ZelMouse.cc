#include "node/zel.mouse/ZelMouse.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "node/zel.mouse/ZelMouseEvents.h"
#include "node/zel.mouse/ZelMouseTesting.h"
#include "platform/ZelFlip.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"

const char *ZelMouse__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelMouse\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelGraphicsView\", \"ZelGraphicsWindow\", \"ZelModifierKey\", "
    "\"ZelMouseButton\", \"ZelPoint2d\", \"ZelWindow\", \"ZelWindowReference\", \"AppKit.framework\" ]\n"
    "}";

double ZelMouseStatus_position[2] = {0, 0};
bool ZelMouseStatus_leftButton = false, ZelMouseStatus_middleButton = false, ZelMouseStatus_rightButton = false;
void *ZelMouseStatus_monitor = nullptr;
std::atomic<int32_t> ZelMouseStatus_useCount{0};

namespace {

using Trigger = ZelMousePointCallback;

const ZelMousePlatform &P() { return ZelMouse_getPlatform(); }

std::shared_ptr<ZelMouseWindow> windowOf(ZelWindowReference w) { return w ? P().windowOf(w) : nullptr; }

bool pointInRect(double x, double y, ZelWindowRect r) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool flagsMatch(uint64_t flags, ZelModifierKey key) { return ZelModifierKey_doMacEventFlagsMatch(flags, key); }

// The view conversion; false when the viewport is too small to divide by (nothing is reported then).
bool viewToZel(ZelMouseWindow *w, double x, double y, ZelPoint2d &out) {
  out = {0, 0};
  ZelWindowRect v;
  bool full = false;
  ZelApp_executeOnMainThread([&] {
    if (w && w->hasContentView()) v = w->convertRectFromBacking(w->viewport());
  });
  if (w) full = w->isFullScreen();
  if (full) {
    ZelWindowRect f, s;
    ZelApp_executeOnMainThread([&] { f = w->frameRectForContentRect(w->frame()); });
    if (!w->screenFrame(s)) s = {};
    v.x += f.x - s.x;
    v.y += f.y - s.y;
  }
  double width = v.width, height = v.height;
  if (width <= 1 || height <= 1) return false;
  float px = float(((x - v.x) - (width - 1) / 2) * 2 / (width - 1));
  float py = float(((y - v.y) - (height - 1) / 2) * 2 / (width - 1));
  py = float(py / ((width / (width - 1)) * ((height - 1) / height)));
  out = {px, py};
  return true;
}

bool windowToZel(ZelMouseWindow *w, bool &inside, double x, double y, ZelPoint2d &out) {
  double rx = std::round(x), ry = std::round(y - 1);
  ZelWindowRect f;
  ZelApp_executeOnMainThread([&] {
    if (w && w->hasContentView()) f = w->contentViewFrame();
  });
  double px = rx - f.x, py = ry - f.y;
  inside = pointInRect(px, py, f);
  bool ok = viewToZel(w, px, py, out);
  if (!ok) inside = false;
  return ok;
}

// Pointer positions here are pixel columns (x) and rows counted from 1 at the bottom (y), as in windows,
// so the screen's columns map onto it as they are: the leftmost and rightmost columns give -1 and +1.
bool fullScreenToZel(ZelMouseWindow *w, bool &inside, double x, double y, ZelPoint2d &out) {
  ZelWindowRect s;
  if (!w || !w->screenFrame(s)) s = {};
  double rx = std::round(x), ry = std::round(y - 1);
  inside = pointInRect(rx, ry, s);
  bool ok = viewToZel(w, rx - s.x, ry - s.y, out);
  if (!ok) inside = false;
  return ok;
}

bool deltaToZel(ZelMouseWindow *w, double dx, double dy, ZelPoint2d &out) {
  double width = w && w->hasContentView() ? w->contentViewBounds().width : 0;
  out = {0, 0};
  if (width <= 0) return false;
  out = {float(dx * 2 / width), float(dy * -2 / width)};
  return true;
}

// `screen` is where the pointer was, for a full-screen window; without it the server is asked then, so
// that other events need no round trip.
void firePositionIfNeeded(const ZelMouseEvent &event, ZelWindowReference window, ZelModifierKey key,
                          bool reportOutsideView, const Trigger &trigger, const ZelMousePoint *screen = nullptr) {
  if (!trigger || !flagsMatch(event.modifierFlags, key)) return;
  bool inView = false;
  ZelPoint2d p{0, 0};
  if (window) {
    auto w = windowOf(window);
    if (!w) return;
    bool isKey = false;
    ZelApp_executeOnMainThread([&] { isKey = w->isKeyWindow(); });
    bool ok;
    if (w->isFullScreen()) {
      ZelMousePoint at = screen ? *screen : ZelMouseEvents_mouseLocation();
      ok = fullScreenToZel(w.get(), inView, at.x, at.y, p);
    } else if (event.window == window) {
      ok = windowToZel(w.get(), inView, event.x, event.y, p);
    } else if (event.window || event.inOtherWindow || !isKey) {
      return;
    } else {
      ZelWindowRect q;
      ZelApp_executeOnMainThread([&] { q = w->convertRectFromScreen({event.x, event.y, 0, 0}); });
      ok = windowToZel(w.get(), inView, q.x, q.y, p);
    }
    if (!ok) return;
    if (!reportOutsideView) inView = inView && !P().isResizing();
  } else {
    ZelMousePoint s{event.x, event.y};
    if (event.window) {
      if (auto ew = windowOf(event.window)) {
        ZelWindowRect r;
        ZelApp_executeOnMainThread([&] { r = ew->convertRectToScreen({event.x, event.y, 0, 0}); });
        s = {r.x, r.y};
      }
    }
    if (ZelWindowReference under = P().graphicsWindowAt(s)) {
      if (auto uw = windowOf(under)) {
        ZelWindowRect r;
        ZelApp_executeOnMainThread([&] { r = uw->convertRectToScreen(uw->contentViewFrame()); });
        inView = pointInRect(s.x, s.y, r);
      }
    }
    p = {float(s.x), float(zel::flip::mirror<double>(0, P().mainScreenHeight(), s.y))};
  }
  if (inView || reportOutsideView) trigger(p);
}


uint64_t pressMask(ZelMouseButton b) {
  switch (b) {
    case ZelMouseButton_Left: return 0x400000002;
    case ZelMouseButton_Middle: return 0x402000000;
    case ZelMouseButton_Right: return 0x400000008;
    case ZelMouseButton_Any: return 0x40200000a;
    default: return 0x400000000;
  }
}
uint64_t releaseMask(ZelMouseButton b) {
  switch (b) {
    case ZelMouseButton_Left: return 0x4;
    case ZelMouseButton_Middle: return 0x4000000;
    case ZelMouseButton_Right: return 0x10;
    case ZelMouseButton_Any: return 0x4000014;
    default: return 0;
  }
}
uint64_t dragMask(ZelMouseButton b) {
  switch (b) {
    case ZelMouseButton_Left: return 0x40;
    case ZelMouseButton_Middle: return 0x8000000;
    case ZelMouseButton_Right: return 0x80;
    case ZelMouseButton_Any: return 0x80000c0;
    default: return 0;
  }
}

void *install(uint64_t mask, ZelMouseMonitorHandler handler) {
  return ZelMouseEvents_addLocalMonitor(mask, std::move(handler));
}

// A handler that runs the position rule.
ZelMouseMonitorHandler positionHandler(ZelWindowReference window, ZelModifierKey key, bool reportOutsideView,
                                       Trigger trigger) {
  return [=](const ZelMouseEvent &e) {
    firePositionIfNeeded(e, window, key, reportOutsideView, trigger);
  };
}

Trigger wrap(void (*f)(ZelPoint2d)) { return f ? Trigger(f) : Trigger(); }

void fireScrollDeltaIfNeeded(const ZelMouseEvent &e, ZelWindowReference window, ZelModifierKey key,
                             const Trigger &trigger) {
  if (!trigger || !flagsMatch(e.modifierFlags, key)) return;
  float dx = float(e.deltaX), dy = float(e.deltaY);
  if (std::fabs(dx) < 0.00001 && std::fabs(dy) < 0.00001) return;
  if (window && e.window != window) return;
  trigger({-dx, dy});
}

void startScrolls(ZelMouse *m, Trigger trigger, ZelWindowReference window, ZelModifierKey key) {
  m->monitor = install(0x400000, [=](const ZelMouseEvent &e) { fireScrollDeltaIfNeeded(e, window, key, trigger); });
}

void startMoves(ZelMouse *m, Trigger trigger, ZelWindowReference window, ZelModifierKey key) {
  m->monitor = install(0x80000e0, positionHandler(window, key, true, trigger));
  if (!window || !trigger) return;
  if (key != ZelModifierKey_None && key != ZelModifierKey_Any) return;
  ZelMouseStatus_use();
  ZelPoint2d position{0, 0};
  bool pressed = false;
  if (ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Any, window, ZelModifierKey_Any, false))
    trigger(position);
  ZelMouseStatus_disuse();
}

void startPresses(ZelMouse *m, Trigger pressed, Trigger force, ZelMouseButton button, ZelWindowReference window,
                  ZelModifierKey key) {
  if (button == ZelMouseButton_Right)
    m->controlLeftMonitor = install(0x2, positionHandler(window, ZelModifierKey_Control, false, pressed));
  m->monitor = install(pressMask(button), [=](const ZelMouseEvent &e) {
    if (e.type == ZelMouseEventPressure) {
      if (m->pressureStage == 1 && e.stage == 2 && force)
        firePositionIfNeeded(e, window, key, false, force);
      m->pressureStage = (int32_t)e.stage;
      return;
    }
    firePositionIfNeeded(e, window, key, false, pressed);
  });
}

void startReleasesOrDrags(ZelMouse *m, uint64_t mask, uint64_t leftMask, Trigger trigger, ZelMouseButton button,
                          ZelWindowReference window, ZelModifierKey key, bool reportOutsideView) {
  if (button == ZelMouseButton_Right)
    m->controlLeftMonitor =
        install(leftMask, positionHandler(window, ZelModifierKey_Control, reportOutsideView, trigger));
  m->monitor = install(mask, positionHandler(window, key, reportOutsideView, trigger));
}

std::mutex clickSchedulerMutex;
ZelMouseClickScheduler clickScheduler;

void scheduleClick(double seconds, const ZelDispatchQueue &queue, ZelDispatchBlock block) {
  ZelMouseClickScheduler s;
  {
    std::lock_guard<std::mutex> lock(clickSchedulerMutex);
    s = clickScheduler;
  }
  if (s) s(seconds, queue, std::move(block));
  else ZelDispatch_after(seconds, queue, std::move(block));
}

void fireMouseClickIfNeeded(ZelMouse *m, const ZelMouseEvent &e, ZelWindowReference window, ZelModifierKey key,
                            Trigger single, Trigger twice, Trigger thrice) {
  if (!flagsMatch(e.modifierFlags, key)) return;
  int32_t n = (int32_t)e.clickCount;
  ZelMousePoint s = ZelMouseEvents_mouseLocation();
  double seconds = double((int64_t)(ZelMouseEvents_doubleClickInterval() * 1e9)) / 1e9;
  m->pendingClickCount = n;
  Trigger trigger = n == 1 ? single : n == 2 ? twice : n > 2 ? thrice : Trigger();
  if (!trigger) return;
  ZelDispatchGroup group = *static_cast<ZelDispatchGroup *>(m->clickGroup);
  ZelDispatchGroup_enter(group);
  scheduleClick(seconds, *static_cast<ZelDispatchQueue *>(m->clickQueue), [=] {
    if (m->pendingClickCount.load(std::memory_order_relaxed) == n) {
      firePositionIfNeeded(e, window, key, false, trigger, &s);
      m->pendingClickCount = 0;
    }
    ZelDispatchGroup_leave(group);
  });
}

std::mutex statusMutex;  // ties the monitor to the count's 0 <-> 1 transitions

}  // namespace

// ---- Records and listeners -----------------------------------------------------------------------------

extern "C" ZelMouse *ZelMouse_make(void) {
  ZelApp_init(true);
  auto *context = static_cast<ZelMouse *>(calloc(1, sizeof(ZelMouse)));
  ZelRegister(context, free);
  return context;
}

extern "C" void ZelMouse_startListeningForScrolls(ZelMouse *m, void (*t)(ZelPoint2d), ZelWindowReference w,
                                                  ZelModifierKey k) {
  if (m) startScrolls(m, wrap(t), w, k);
}
void ZelMouse_startListeningForScrollsWithCallback(ZelMouse *m, ZelMousePointCallback c, ZelWindowReference w,
                                                   ZelModifierKey k) {
  if (m) startScrolls(m, std::move(c), w, k);
}
extern "C" void ZelMouse_startListeningForMoves(ZelMouse *m, void (*t)(ZelPoint2d), ZelWindowReference w,
                                                ZelModifierKey k) {
  if (m) startMoves(m, wrap(t), w, k);
}
void ZelMouse_startListeningForMovesWithCallback(ZelMouse *m, ZelMousePointCallback c, ZelWindowReference w,
                                                 ZelModifierKey k) {
  if (m) startMoves(m, std::move(c), w, k);
}

extern "C" void ZelMouse_startListeningForDeltas(ZelMouse *m, void (*t)(ZelPoint2d), ZelWindowReference window,
                                                 ZelModifierKey key) {
  if (!m || !t) return;
  m->monitor = install(0x80000e0, [=](const ZelMouseEvent &e) {
    if (!flagsMatch(e.modifierFlags, key)) return;
    double dx = e.deltaX, dy = e.deltaY;
    if (std::fabs(dx) < 0.0001 && std::fabs(dy) < 0.0001) return;
    if (!window) return t({float(dx), float(dy)});
    auto w = windowOf(window);
    if (!w) return;
    ZelPoint2d p;
    if (w->isFullScreen()) {
      bool inside = false;
      ZelMousePoint s = ZelMouseEvents_mouseLocation();
      fullScreenToZel(w.get(), inside, s.x, s.y, p);
      if (inside && deltaToZel(w.get(), dx, dy, p)) t(p);
      return;
    }
    if ((e.window && e.window != window) || e.inOtherWindow || (!e.window && !w->isKeyWindow())) return;
    if (deltaToZel(w.get(), dx, dy, p)) t(p);
  });
}

extern "C" void ZelMouse_startListeningForPressureChanges(ZelMouse *m, void (*t)(ZelReal), ZelMouseButton button,
                                                          ZelModifierKey key) {
  if (!m || !t) return;
  m->monitor = install(0x400000000, [=](const ZelMouseEvent &e) {
    if (!flagsMatch(e.modifierFlags, key)) return;
    uint64_t held = ZelMouseEvents_pressedMouseButtons();
    bool passes = button == ZelMouseButton_Any || (button == ZelMouseButton_Left && (held & 1)) ||
                  (button == ZelMouseButton_Right && (held & 2)) || (button == ZelMouseButton_Middle && (held & 4));
    if (!passes) return;
    t(float(e.pressure + std::max<int64_t>(e.stage - 1, 0)));
  });
}

extern "C" void ZelMouse_startListeningForTouches(ZelMouse *m, void (*touchesMoved)(ZelList_ZelPoint2d),
                                                  void (*zoomed)(ZelReal), void (*swipedLeft)(void),
                                                  void (*swipedRight)(void), ZelWindowReference window) {
  if (!m || !window) return;
  m->window = window;
  m->touchesMovedTrigger = touchesMoved;
  m->zoomedTrigger = zoomed;
  m->swipedLeftTrigger = swipedLeft;
  m->swipedRightTrigger = swipedRight;
  if (auto w = windowOf(window)) w->addTouchesMovedTrigger(touchesMoved, zoomed, swipedLeft, swipedRight);
}

extern "C" void ZelMouse_startListeningForPresses(ZelMouse *m, void (*p)(ZelPoint2d), void (*f)(ZelPoint2d),
                                                  ZelMouseButton b, ZelWindowReference w, ZelModifierKey k) {
  if (m) startPresses(m, wrap(p), wrap(f), b, w, k);
}
void ZelMouse_startListeningForPressesWithCallback(ZelMouse *m, ZelMousePointCallback p, ZelMousePointCallback f,
                                                   ZelMouseButton b, ZelWindowReference w, ZelModifierKey k) {
  if (m) startPresses(m, std::move(p), std::move(f), b, w, k);
}
extern "C" void ZelMouse_startListeningForReleases(ZelMouse *m, void (*t)(ZelPoint2d), ZelMouseButton b,
                                                   ZelWindowReference w, ZelModifierKey k, bool outside) {
  if (m) startReleasesOrDrags(m, releaseMask(b), 0x4, wrap(t), b, w, k, outside);
}
void ZelMouse_startListeningForReleasesWithCallback(ZelMouse *m, ZelMousePointCallback c, ZelMouseButton b,
                                                    ZelWindowReference w, ZelModifierKey k, bool outside) {
  if (m) startReleasesOrDrags(m, releaseMask(b), 0x4, std::move(c), b, w, k, outside);
}
extern "C" void ZelMouse_startListeningForDrags(ZelMouse *m, void (*t)(ZelPoint2d), ZelMouseButton b,
                                                ZelWindowReference w, ZelModifierKey k) {
  if (m) startReleasesOrDrags(m, dragMask(b), 0x40, wrap(t), b, w, k, true);
}
void ZelMouse_startListeningForDragsWithCallback(ZelMouse *m, ZelMousePointCallback c, ZelMouseButton b,
                                                 ZelWindowReference w, ZelModifierKey k, bool outside) {
  if (m) startReleasesOrDrags(m, dragMask(b), 0x40, std::move(c), b, w, k, outside);
}

extern "C" void ZelMouse_startListeningForClicks(ZelMouse *m, void (*single)(ZelPoint2d), void (*twice)(ZelPoint2d),
                                                 void (*thrice)(ZelPoint2d), ZelMouseButton button,
                                                 ZelWindowReference window, ZelModifierKey key) {
  if (!m) return;
  m->clickQueue = new ZelDispatchQueue(ZelDispatch_createSerialQueue("zel.mouse.click"));
  m->clickGroup = new ZelDispatchGroup(ZelDispatchGroup_create());
  m->pendingClickCount = 0;
  Trigger a = wrap(single), b = wrap(twice), c = wrap(thrice);
  if (button == ZelMouseButton_Right)
    m->controlLeftMonitor = install(0x4, [=](const ZelMouseEvent &e) {
      fireMouseClickIfNeeded(m, e, window, ZelModifierKey_Control, a, b, c);
    });
  m->monitor = install(releaseMask(button),
                       [=](const ZelMouseEvent &e) { fireMouseClickIfNeeded(m, e, window, key, a, b, c); });
}

extern "C" void ZelMouse_stopListening(ZelMouse *m) {
  if (!m) return;
  ZelApp_executeOnMainThread([&] {
    if (m->monitor) {
      ZelMouseEvents_removeMonitor(m->monitor);
      m->monitor = nullptr;
    }
    if (m->controlLeftMonitor) {
      ZelMouseEvents_removeMonitor(m->controlLeftMonitor);
      m->controlLeftMonitor = nullptr;
    }
  });
  if (m->clickGroup) {
    auto *group = static_cast<ZelDispatchGroup *>(m->clickGroup);
    // Resolutions reach the main thread themselves: a stop made there keeps the main queue running.
    ZelDispatchGroup_waitServingMainQueue(*group, ZEL_DISPATCH_FOREVER);
    delete static_cast<ZelDispatchQueue *>(m->clickQueue);
    delete group;
    m->clickQueue = nullptr;
    m->clickGroup = nullptr;
  }
  if (m->touchesMovedTrigger) {
    if (auto w = windowOf(m->window))
      w->removeTouchesMovedTrigger(m->touchesMovedTrigger, m->zoomedTrigger, m->swipedLeftTrigger,
                                   m->swipedRightTrigger);
    m->window = nullptr;
    m->touchesMovedTrigger = nullptr;
    m->zoomedTrigger = nullptr;
    m->swipedLeftTrigger = nullptr;
    m->swipedRightTrigger = nullptr;
  }
}

// ---- Conversions -----------------------------------------------------------------------------------------

extern "C" ZelPoint2d ZelMouse_convertWindowToZelCoordinates(ZelWindowReference window, bool *inside, double x,
                                                              double y) {
  auto w = windowOf(window);
  bool in = false;
  ZelPoint2d p;
  windowToZel(w.get(), in, x, y, p);
  if (inside) *inside = in;
  return p;
}

extern "C" ZelPoint2d ZelMouse_convertViewToZelCoordinates(ZelWindowReference view, double x, double y) {
  auto w = windowOf(view);
  ZelPoint2d p;
  viewToZel(w.get(), x, y, p);
  return p;
}

extern "C" ZelPoint2d ZelMouse_convertFullScreenToZelCoordinates(ZelWindowReference window, bool *inside, double x,
                                                                  double y) {
  auto w = windowOf(window);
  bool in = false;
  ZelPoint2d p;
  fullScreenToZel(w.get(), in, x, y, p);
  if (inside) *inside = in;
  return p;
}

extern "C" ZelPoint2d ZelMouse_convertDeltaToZelCoordinates(ZelWindowReference window, double dx, double dy) {
  auto w = windowOf(window);
  ZelPoint2d p;
  deltaToZel(w.get(), dx, dy, p);
  return p;
}

extern "C" bool ZelMouse_isResizing(void) { return P().isResizing(); }

extern "C" void ZelMouse_GetScreenDimensions(ZelInteger *width, ZelInteger *height) {
  double w = 0, h = 0;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] { P().mainScreenSize(&w, &h); });
  if (width) *width = (ZelInteger)w;
  if (height) *height = (ZelInteger)h;
}

// ---- Status ----------------------------------------------------------------------------------------------

extern "C" void ZelMouseStatus_use(void) {
  std::lock_guard<std::mutex> lock(statusMutex);
  if (ZelMouseStatus_useCount.fetch_add(1) != 0) return;
  ZelApp_init(true);
  ZelApp_executeOnMainThread([] {
    ZelMousePoint p = ZelMouseEvents_mouseLocation();
    ZelMouseStatus_position[0] = p.x;
    ZelMouseStatus_position[1] = p.y;
  });
  ZelMouseStatus_leftButton = ZelMouseStatus_middleButton = ZelMouseStatus_rightButton = false;
  ZelMouseStatus_monitor = install(0xe0000fe, [](const ZelMouseEvent &e) {
    double x = e.x, y = e.y;
    if (e.window)
      if (auto w = windowOf(e.window)) {
        ZelWindowRect r = w->convertRectToScreen({e.x, e.y, 0, 0});
        x = r.x;
        y = r.y;
      }
    ZelMouseStatus_position[0] = x;
    ZelMouseStatus_position[1] = y;
    bool resizing = P().isResizing();
    switch (e.type) {
      case ZelMouseEventLeftMouseDown: if (!resizing) ZelMouseStatus_leftButton = true; break;
      case ZelMouseEventLeftMouseUp: ZelMouseStatus_leftButton = false; break;
      case ZelMouseEventRightMouseDown: if (!resizing) ZelMouseStatus_rightButton = true; break;
      case ZelMouseEventRightMouseUp: ZelMouseStatus_rightButton = false; break;
      case ZelMouseEventOtherMouseDown: if (!resizing) ZelMouseStatus_middleButton = true; break;
      case ZelMouseEventOtherMouseUp: ZelMouseStatus_middleButton = false; break;
      default: break;
    }
  });
}

extern "C" void ZelMouseStatus_disuse(void) {
  std::lock_guard<std::mutex> lock(statusMutex);
  if (ZelMouseStatus_useCount.fetch_sub(1) != 1) return;
  ZelMouseEvents_removeMonitor(ZelMouseStatus_monitor);
  ZelMouseStatus_monitor = nullptr;
}

void *ZelMouseStatus_getMonitorForTesting() {
  std::lock_guard<std::mutex> lock(statusMutex);
  return ZelMouseStatus_monitor;
}

extern "C" bool ZelMouse_getStatus(ZelPoint2d *position, bool *isPressed, ZelMouseButton button,
                                   ZelWindowReference window, ZelModifierKey key, bool onlyWhenActive) {
  if (onlyWhenActive) {
    bool active = false;
    ZelApp_executeOnMainThread([&] { active = P().isApplicationActive(); });
    if (!active) return false;
  }
  double px = ZelMouseStatus_position[0], py = ZelMouseStatus_position[1];
  if (window) {
    auto w = windowOf(window);
    bool inside = false;
    ZelPoint2d p{0, 0};
    if (w && w->isFullScreen()) {
      fullScreenToZel(w.get(), inside, px, py, p);
    } else if (w) {
      ZelWindowRect q;
      bool isKey = false;
      ZelApp_executeOnMainThread([&] {
        q = w->convertRectFromScreen({px, py, 0, 0});
        isKey = w->isKeyWindow();
      });
      windowToZel(w.get(), inside, q.x, q.y, p);
      inside = inside && isKey;
    }
    *position = p;
    if (!inside && !*isPressed) return true;
  } else {
    *position = {float(px), float(zel::flip::mirror<double>(0, P().mainScreenHeight(), py))};
  }
  *isPressed = false;
  bool pressed = false;
  switch (button) {
    case ZelMouseButton_Left: pressed = ZelMouseStatus_leftButton; break;
    case ZelMouseButton_Middle: pressed = ZelMouseStatus_middleButton; break;
    case ZelMouseButton_Right:
      if (ZelMouseStatus_leftButton && flagsMatch(ZelMouseEvents_modifierFlags(), ZelModifierKey_Control)) {
        *isPressed = true;
        return true;
      }
      pressed = ZelMouseStatus_rightButton;
      break;
    case ZelMouseButton_Any:
      pressed = ZelMouseStatus_leftButton || ZelMouseStatus_middleButton || ZelMouseStatus_rightButton;
      break;
    default: break;
  }
  if (pressed) *isPressed = flagsMatch(ZelMouseEvents_modifierFlags(), key);
  return true;
}

extern "C" void ZelMouse_fireInitialEvent(void (*trigger)(ZelPoint2d), ZelWindowReference window,
                                          ZelModifierKey key) {
  if (!window || !trigger) return;
  if (key != ZelModifierKey_None && key != ZelModifierKey_Any) return;
  ZelMouseStatus_use();
  ZelPoint2d position{0, 0};
  bool pressed = false;
  if (ZelMouse_getStatus(&position, &pressed, ZelMouseButton_Any, window, ZelModifierKey_Any, false))
    trigger(position);
  ZelMouseStatus_disuse();
}

void ZelMouse_setClickSchedulerForTesting(ZelMouseClickScheduler scheduler) {
  std::lock_guard<std::mutex> lock(clickSchedulerMutex);
  clickScheduler = std::move(scheduler);
}
