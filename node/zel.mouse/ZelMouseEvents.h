#pragma once
// The mouse module's view of the platform: pointer events in the coordinates of the platform the module
// was written for (points, y upwards, origin at the primary screen's bottom-left), local event monitors,
// and what the module asks of a graphics window and its content view.
//
// Events come from the X pointer source (platform/x11/ZelPointerSource) and are labelled with the
// graphics window they reach. Monitors are installed from any thread; their handlers run on the main
// thread, in the order the monitors were added, and never consume an event.
//
// Click counts: a press of the same button within the double-click interval of the previous press and
// within a few points of it continues the series; the release carries its press's count.

#include <stdint.h>

#include <functional>
#include <memory>

#include "platform/window/ZelWindowObject.h"
#include "type/ZelReal.h"
#include "type/ZelWindowReference.h"

typedef const struct ZelList_ZelPoint2d_struct *ZelList_ZelPoint2d;

// Event types and mask bits (mask = sum of 1 << type).
enum : int {
  ZelMouseEventLeftMouseDown = 1,
  ZelMouseEventLeftMouseUp = 2,
  ZelMouseEventRightMouseDown = 3,
  ZelMouseEventRightMouseUp = 4,
  ZelMouseEventMouseMoved = 5,
  ZelMouseEventLeftMouseDragged = 6,
  ZelMouseEventRightMouseDragged = 7,
  ZelMouseEventScrollWheel = 22,
  ZelMouseEventOtherMouseDown = 25,
  ZelMouseEventOtherMouseUp = 26,
  ZelMouseEventOtherMouseDragged = 27,
  ZelMouseEventPressure = 34,
};

struct ZelMouseEvent {
  int type = ZelMouseEventMouseMoved;
  // The graphics window the event reached, or NULL (outside every window of the application).
  ZelWindowReference window = nullptr;
  // The event reached another window of the application (the console): `window` is NULL and the location
  // a screen position, yet the event is not outside the application's windows.
  bool inOtherWindow = false;
  // locationInWindow: window coordinates with a window, screen coordinates without one.
  double x = 0, y = 0;
  double deltaX = 0, deltaY = 0;  // points; deltaY grows downwards; for scrolls, wheel steps
  int64_t clickCount = 0;
  uint64_t modifierFlags = 0;     // type/ZelModifierKey.h layout
  float pressure = 0;
  int64_t stage = 0;
};

struct ZelMousePoint {
  double x = 0, y = 0;
};

using ZelMouseMonitorHandler = std::function<void(const ZelMouseEvent &event)>;

// A monitor (never NULL) for the events whose type bit is in the mask. Any thread.
void *ZelMouseEvents_addLocalMonitor(uint64_t mask, ZelMouseMonitorHandler handler);
// On the main thread the handler is not called afterwards. NULL does nothing.
void ZelMouseEvents_removeMonitor(void *monitor);
size_t ZelMouseEvents_getMonitorCount();

// Class-level state: the pointer's screen position, the held buttons (bit 0 left, 1 right, 2 middle),
// the current modifier flags and the double-click interval (seconds). Any thread.
ZelMousePoint ZelMouseEvents_mouseLocation();
uint64_t ZelMouseEvents_pressedMouseButtons();
uint64_t ZelMouseEvents_modifierFlags();
double ZelMouseEvents_doubleClickInterval();

// Click counting, one per event stream.
class ZelMouseClickCounter {
 public:
  // The count of a press of `button` at `time` (seconds) and (x, y) points.
  int64_t press(int button, double time, double x, double y, double interval);
  int64_t countOf(int button) const { return button >= 0 && button < 3 ? counts_[button] : 0; }

 private:
  int lastButton_ = -1;
  double lastTime_ = 0, lastX_ = 0, lastY_ = 0;
  int64_t counts_[3] = {0, 0, 0};
};

// ---- Windows and views --------------------------------------------------------------------------------

// What the module asks of a window (screen coordinates for frames) and its content view (window
// coordinates). Calls come on the main thread unless noted.
class ZelMouseWindow {
 public:
  virtual ~ZelMouseWindow() = default;
  virtual bool isFullScreen() = 0;  // any thread
  virtual bool isKeyWindow() = 0;
  virtual bool hasContentView() = 0;
  virtual ZelWindowRect contentViewFrame() = 0;
  virtual ZelWindowRect contentViewBounds() = 0;  // any thread
  virtual ZelWindowRect viewport() = 0;           // backing pixels
  virtual ZelWindowRect convertRectFromBacking(ZelWindowRect rect) = 0;
  virtual ZelWindowRect frame() = 0;
  virtual ZelWindowRect frameRectForContentRect(ZelWindowRect rect) = 0;
  virtual bool screenFrame(ZelWindowRect &frame) = 0;  // false without a screen; any thread
  virtual ZelWindowRect convertRectFromScreen(ZelWindowRect rect) = 0;
  virtual ZelWindowRect convertRectToScreen(ZelWindowRect rect) = 0;
  virtual void addTouchesMovedTrigger(void (*touchesMoved)(ZelList_ZelPoint2d), void (*zoomed)(ZelReal),
                                      void (*swipedLeft)(void), void (*swipedRight)(void)) = 0;
  virtual void removeTouchesMovedTrigger(void (*touchesMoved)(ZelList_ZelPoint2d), void (*zoomed)(ZelReal),
                                         void (*swipedLeft)(void), void (*swipedRight)(void)) = 0;
};

// How the module reaches windows and the platform; the real one uses graphics windows and X.
struct ZelMousePlatform {
  // The window behind a reference, or NULL for none (or an address that names no live window).
  std::shared_ptr<ZelMouseWindow> (*windowOf)(ZelWindowReference window) = nullptr;
  // The topmost window of the application at a screen point when it is a graphics window, else NULL.
  ZelWindowReference (*graphicsWindowAt)(ZelMousePoint point) = nullptr;
  // The height of the primary screen in points: the top of the screen coordinates.
  double (*mainScreenHeight)() = nullptr;
  // The main screen's size in points.
  void (*mainScreenSize)(double *width, double *height) = nullptr;
  bool (*isApplicationActive)() = nullptr;
  // True while the user resizes a window (X gives no such state: false).
  bool (*isResizing)() = nullptr;
};
const ZelMousePlatform &ZelMouse_getPlatform();
