#include "platform/window/ZelXTouches.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cmath>
#include <map>
#include <mutex>

#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelXWindow.h"
#include "platform/x11/ZelX11.h"

// ---- Tracker -----------------------------------------------------------------------------------------------

void ZelXTouchTracker::handle(const ZelXInputEvent &e, double width, double height) {
  switch (e.kind) {
    case ZelXInputEvent::TouchBegin:
    case ZelXInputEvent::TouchUpdate:
    case ZelXInputEvent::TouchEnd: {
      if (width <= 0 || height <= 0) return;
      int phase = e.kind == ZelXInputEvent::TouchBegin    ? ZelXTouchPhaseBegan
                  : e.kind == ZelXInputEvent::TouchUpdate ? ZelXTouchPhaseMoved
                                                          : ZelXTouchPhaseEnded;
      // An update or end of a touch that began before we listened counts from here.
      for (auto &[id, t] : touches_) t.phase = ZelXTouchPhaseStationary;
      ZelXTouch &t = touches_[e.detail];
      t.identity = e.detail;
      t.normalizedX = e.x / width;
      t.normalizedY = 1 - e.y / height;
      t.deviceWidth = width;
      t.deviceHeight = height;
      t.phase = phase;
      std::vector<ZelXTouch> all;
      all.reserve(touches_.size());
      for (auto &[id, touch] : touches_) all.push_back(touch);
      if (phase == ZelXTouchPhaseEnded) touches_.erase(e.detail);
      delegate_->xTouches(phase, all);
      return;
    }
    case ZelXInputEvent::PinchBegin:
      pinching_ = true;
      pinchScale_ = 1;
      [[fallthrough]];
    case ZelXInputEvent::PinchUpdate:
    case ZelXInputEvent::PinchEnd: {
      if (!pinching_) return;
      if (e.kind == ZelXInputEvent::PinchEnd) pinching_ = false;
      if (e.cancelled || !(e.scale > 0) || !std::isfinite(e.scale)) return;
      double magnification = e.scale / pinchScale_ - 1;
      pinchScale_ = e.scale;
      delegate_->xMagnify(magnification);
      return;
    }
    case ZelXInputEvent::SwipeBegin:
      swipeX_ = swipeY_ = 0;
      [[fallthrough]];
    case ZelXInputEvent::SwipeUpdate:
      if (std::isfinite(e.deltaX) && std::isfinite(e.deltaY)) {
        swipeX_ += e.deltaX;
        swipeY_ += e.deltaY;
      }
      return;
    case ZelXInputEvent::SwipeEnd: {
      if (std::isfinite(e.deltaX) && std::isfinite(e.deltaY)) {
        swipeX_ += e.deltaX;
        swipeY_ += e.deltaY;
      }
      double x = swipeX_, y = swipeY_;
      swipeX_ = swipeY_ = 0;
      if (e.cancelled || (x == 0 && y == 0)) return;
      // One direction per swipe: the one the fingers moved furthest in.
      if (std::fabs(x) > std::fabs(y))
        delegate_->xSwipe(x < 0 ? 1 : -1, 0);
      else
        delegate_->xSwipe(0, y < 0 ? 1 : -1);
      return;
    }
  }
}

// ---- Source ------------------------------------------------------------------------------------------------

namespace {

struct Version {
  std::mutex mutex;
  Display *display = nullptr;
  int opcode = 0;
  int minor = -1;  // -1: no XInput 2
  bool logged = false;
};

Version &version() {
  static auto *v = new Version;
  return *v;
}

// The XInput 2 minor version this connection speaks (asked once per connection), or -1.
int negotiate(Display *display, int &opcode) {
  Version &v = version();
  std::lock_guard<std::mutex> lock(v.mutex);
  if (v.display != display) {
    v.display = display;
    v.minor = -1;
    int event, error;
    if (XQueryExtension(display, "XInputExtension", &v.opcode, &event, &error)) {
      int major = 2, minor = 4;
      ZelX11ErrorTrap trap(display);
      Status status = XIQueryVersion(display, &major, &minor);
      if (trap.finish() == Success && status == Success && major == 2 && minor >= 2) v.minor = minor;
    }
  }
  if (v.minor < 0 && !v.logged) {
    v.logged = true;
    ZEL_LOG("Warning: touches and gestures are unavailable: the X server has no XInput 2.2.");
  }
  opcode = v.opcode;
  return v.minor;
}

void setTouchBits(unsigned char *bits) {
  XISetMask(bits, XI_TouchBegin);
  XISetMask(bits, XI_TouchUpdate);
  XISetMask(bits, XI_TouchEnd);
}

void setGestureBits(unsigned char *bits) {
  XISetMask(bits, XI_GesturePinchBegin);
  XISetMask(bits, XI_GesturePinchUpdate);
  XISetMask(bits, XI_GesturePinchEnd);
  XISetMask(bits, XI_GestureSwipeBegin);
  XISetMask(bits, XI_GestureSwipeUpdate);
  XISetMask(bits, XI_GestureSwipeEnd);
}

bool selectEvents(Display *display, unsigned long window, bool touches, bool gestures) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (touches) setTouchBits(bits);
  if (gestures) setGestureBits(bits);
  XIEventMask mask = {XIAllMasterDevices, int(sizeof bits), bits};
  ZelX11ErrorTrap trap(display);
  XISelectEvents(display, window, &mask, 1);
  return trap.finish() == Success;
}

struct Sources {
  std::mutex mutex;
  std::map<unsigned long, ZelXTouchSource *> byWindow;
  int handler = 0;
};

Sources &sources() {
  static auto *s = new Sources;
  return *s;
}

}  // namespace

// Main thread, like attach and destruction: a source found here stays alive through the call.
void ZelXTouchSource::dispatchEvent(XEvent &event) {
  int opcode = version().opcode;
  if (event.type != GenericEvent || event.xcookie.extension != opcode) return;
  std::vector<std::pair<unsigned long, ZelXTouchSource *>> all;
  {
    std::lock_guard<std::mutex> lock(sources().mutex);
    all.assign(sources().byWindow.begin(), sources().byWindow.end());
  }
  if (all.empty() || !XGetEventData(event.xcookie.display, &event.xcookie)) return;
  for (auto &[xid, source] : all) {
    ZelXInputEvent e;
    if (translate(opcode, xid, event, e)) {
      source->deliver(e);
      break;
    }
  }
  XFreeEventData(event.xcookie.display, &event.xcookie);
}

bool ZelXTouchSource::serverHasGestures(Display *display) {
  int opcode;
  return display && !ZelX11_isDead(display) && negotiate(display, opcode) >= 4;
}

std::unique_ptr<ZelXTouchSource> ZelXTouchSource::attach(ZelXWindow *window, ZelXTouchDelegate *delegate) {
  if (!window || !delegate) return nullptr;
  Display *display = window->display();
  if (!display || ZelX11_isDead(display)) return nullptr;
  int opcode = 0;
  int minor = negotiate(display, opcode);
  if (minor < 2) return nullptr;
  std::unique_ptr<ZelXTouchSource> s(new ZelXTouchSource(window, delegate));
  if (minor >= 4) s->gestures_ = selectEvents(display, window->xid(), false, true);
  std::lock_guard<std::mutex> lock(sources().mutex);
  Sources &all = sources();
  all.byWindow[window->xid()] = s.get();
  // One handler for every window: an event's data can be fetched from the connection only once.
  if (!all.handler) all.handler = ZelApp_addXEventHandler(dispatchEvent);
  return s;
}

ZelXTouchSource::~ZelXTouchSource() {
  {
    std::lock_guard<std::mutex> lock(sources().mutex);
    Sources &all = sources();
    all.byWindow.erase(window_->xid());
    if (all.byWindow.empty() && all.handler) {
      ZelApp_removeXEventHandler(all.handler);
      all.handler = 0;
    }
  }
  Display *display = window_->display();
  if (display && !ZelX11_isDead(display) && !window_->isClosed()) selectEvents(display, window_->xid(), false, false);
}

bool ZelXTouchSource::setTouches(bool on) {
  if (on == touches_) return true;
  Display *display = window_->display();
  if (!display || ZelX11_isDead(display) || window_->isClosed()) return false;
  // Only one client may take a window's touches.
  if (!selectEvents(display, window_->xid(), on, gestures_)) return false;
  touches_ = on;
  return true;
}

void ZelXTouchSource::deliver(const ZelXInputEvent &e) {
  ZelWindowRect pixels = window_->convertRectToBacking(window_->frame());
  tracker_.handle(e, pixels.width, pixels.height);
}

bool ZelXTouchSource::translate(int xiOpcode, unsigned long window, XEvent &event, ZelXInputEvent &out) {
  if (event.type != GenericEvent || event.xcookie.extension != xiOpcode) return false;
  int type = event.xcookie.evtype;
  if (type < XI_TouchBegin || (type > XI_TouchEnd && type < XI_GesturePinchBegin) || type > XI_GestureSwipeEnd)
    return false;
  Display *display = event.xcookie.display;
  bool own = !event.xcookie.data;
  if (own && !XGetEventData(display, &event.xcookie)) return false;
  bool ours = false;
  if (type <= XI_TouchEnd) {
    auto *d = static_cast<const XIDeviceEvent *>(event.xcookie.data);
    if (d->event == window) {
      ours = true;
      out.kind = type == XI_TouchBegin    ? ZelXInputEvent::TouchBegin
                 : type == XI_TouchUpdate ? ZelXInputEvent::TouchUpdate
                                          : ZelXInputEvent::TouchEnd;
      out.detail = (uint32_t)d->detail;
      out.x = d->event_x;
      out.y = d->event_y;
    }
  } else if (type <= XI_GesturePinchEnd) {
    auto *p = static_cast<const XIGesturePinchEvent *>(event.xcookie.data);
    if (p->event == window) {
      ours = true;
      out.kind = type == XI_GesturePinchBegin    ? ZelXInputEvent::PinchBegin
                 : type == XI_GesturePinchUpdate ? ZelXInputEvent::PinchUpdate
                                                 : ZelXInputEvent::PinchEnd;
      out.x = p->event_x;
      out.y = p->event_y;
      out.scale = p->scale;
      out.cancelled = p->flags & XIGesturePinchEventCancelled;
    }
  } else {
    auto *s = static_cast<const XIGestureSwipeEvent *>(event.xcookie.data);
    if (s->event == window) {
      ours = true;
      out.kind = type == XI_GestureSwipeBegin    ? ZelXInputEvent::SwipeBegin
                 : type == XI_GestureSwipeUpdate ? ZelXInputEvent::SwipeUpdate
                                                 : ZelXInputEvent::SwipeEnd;
      out.x = s->event_x;
      out.y = s->event_y;
      out.deltaX = s->delta_x;
      out.deltaY = s->delta_y;
      out.cancelled = s->flags & XIGestureSwipeEventCancelled;
    }
  }
  if (own) XFreeEventData(display, &event.xcookie);
  return ours;
}
