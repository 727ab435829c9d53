#pragma once
// Touches and gestures of one window from XInput 2, told in the terms of a trackpad: a set of touches with
// positions normalised to the device (x to the right, y upwards, 0 to 1), and magnify and swipe gestures.
//
// X gives touches only from direct-touch devices (XI 2.2; a touch screen, not a touchpad), in window
// pixels: the window stands in for the device, so a touch at its bottom-left corner is (0, 0) and the
// device's size is the window's. Pinch and swipe gestures come from touchpads (XI 2.4 and an X server that
// reports them). A virtual framebuffer server has neither device; the tracker can be fed synthetic events.
//
// Main thread: the source reads its events on the application's X connection.

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

// The phases of a touch, as trackpads report them (bit values).
enum : int {
  ZelXTouchPhaseBegan = 1,
  ZelXTouchPhaseMoved = 2,
  ZelXTouchPhaseStationary = 4,
  ZelXTouchPhaseEnded = 8,
  ZelXTouchPhaseCancelled = 16,
};

struct ZelXTouch {
  uint32_t identity = 0;
  double normalizedX = 0, normalizedY = 0;
  double deviceWidth = 0, deviceHeight = 0;
  int phase = ZelXTouchPhaseStationary;
};

class ZelXTouchDelegate {
 public:
  // Every touch that is down (and the ones just ending), in no particular order; `phase` is the phase of
  // the event: began, moved, ended or cancelled.
  virtual void xTouches(int phase, const std::vector<ZelXTouch> &touches) = 0;
  // How much the scale grew since the last magnify (0.1 for 10 % larger).
  virtual void xMagnify(double magnification) = 0;
  // A finished swipe: deltaX 1 when it went to the left, -1 to the right; deltaY 1 up, -1 down.
  virtual void xSwipe(double deltaX, double deltaY) = 0;

 protected:
  ~ZelXTouchDelegate() = default;
};

// One XInput 2 event, as the tracker needs it.
struct ZelXInputEvent {
  enum Kind { TouchBegin, TouchUpdate, TouchEnd, PinchBegin, PinchUpdate, PinchEnd, SwipeBegin, SwipeUpdate, SwipeEnd };
  Kind kind = TouchBegin;
  uint32_t detail = 0;       // the touch's id
  double x = 0, y = 0;       // window pixels, y downwards
  double deltaX = 0, deltaY = 0;  // swipes: pixels moved since the last event
  double scale = 1;          // pinches: scale since the gesture began
  bool cancelled = false;    // gesture ends
};

// Turns the events of one window into touch sets and gestures.
class ZelXTouchTracker {
 public:
  explicit ZelXTouchTracker(ZelXTouchDelegate *delegate) : delegate_(delegate) {}
  // `width` and `height`: the window's size in pixels.
  void handle(const ZelXInputEvent &event, double width, double height);

 private:
  ZelXTouchDelegate *delegate_;
  std::map<uint32_t, ZelXTouch> touches_;
  double pinchScale_ = 1;
  bool pinching_ = false;
  double swipeX_ = 0, swipeY_ = 0;
};

class ZelXWindow;

// Selects the touch and gesture events of a window and feeds them to a tracker.
class ZelXTouchSource {
 public:
  // Reads the window's gestures (XI 2.4); NULL when the server has no XInput 2.2 (logged once). The window
  // must outlive the source.
  static std::unique_ptr<ZelXTouchSource> attach(ZelXWindow *window, ZelXTouchDelegate *delegate);
  ~ZelXTouchSource();
  ZelXTouchSource(const ZelXTouchSource &) = delete;
  ZelXTouchSource &operator=(const ZelXTouchSource &) = delete;

  // Takes (gives up) the window's touches. While a window takes them, a touch screen's taps no longer
  // become clicks in it, so they are taken only while someone listens. False when another client has them.
  bool setTouches(bool on);
  bool hasTouches() const { return touches_; }
  bool hasGestures() const { return gestures_; }
  // Whether the server offers gesture events at all (XI 2.4).
  static bool serverHasGestures(Display *display);

  // The event in tracker terms; false for events of other windows or kinds.
  static bool translate(int xiOpcode, unsigned long window, XEvent &event, ZelXInputEvent &out);

 private:
  ZelXTouchSource(ZelXWindow *window, ZelXTouchDelegate *delegate) : window_(window), tracker_(delegate) {}
  static void dispatchEvent(XEvent &event);
  void deliver(const ZelXInputEvent &event);
  ZelXWindow *window_;
  ZelXTouchTracker tracker_;
  bool touches_ = false, gestures_ = false;
};
