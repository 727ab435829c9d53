#pragma once
// The graphics view: the content view of a graphics window. It shows the cursor the window's cursor
// property asks for, turns touches into lists of points and magnify and swipe gestures into trigger calls,
// and holds the viewport, the part of the view the rendered image covers, which the layer keeps up to
// date and the mouse conversions read.
//
// Touches and gestures come from XInput 2 where the server has them (platform/window/ZelXTouches.h); the
// handlers below take the same events from anywhere (tests feed them directly).
//
// Threads: the handlers, the cursor and the window changes run on the main thread, and every trigger is
// called there, from a main-queue block of its own, never inside the handler. Trigger registrations are
// queued on the main queue too, so a removal asked for just after an addition takes effect after it. The
// viewport may be read and written from any thread.

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/window/ZelWindowObject.h"
#include "platform/window/ZelXCursor.h"
#include "platform/window/ZelXTouches.h"
#include "type/ZelReal.h"

typedef const struct ZelList_ZelPoint2d_struct *ZelList_ZelPoint2d;

class ZelGraphicsWindow;
class ZelGraphicsWindowContent;

extern "C" {
extern const char *ZelGraphicsView__moduleDetails;
}

// Orders touches by the x of their normalised position, compared in single precision: -1, 0 or 1.
int ZelGraphicsView_touchComparator(const ZelXTouch &a, const ZelXTouch &b);

class ZelGraphicsView final : public ZelXTouchDelegate {
 public:
  using TouchesMoved = void (*)(ZelList_ZelPoint2d);
  using Zoomed = void (*)(ZelReal);
  using Swiped = void (*)(void);

  // The view, not yet in a window; draws the circle cursor's image.
  ZelGraphicsView();
  ~ZelGraphicsView();
  ZelGraphicsView(const ZelGraphicsView &) = delete;
  ZelGraphicsView &operator=(const ZelGraphicsView &) = delete;

  // The view is now the content of `window` (NULL: of none), drawn by `layer`: the viewport becomes the
  // view's frame in backing pixels, the window's gestures (and touches, while someone listens) are read and
  // its cursor is shown.
  void viewDidMoveToWindow(ZelGraphicsWindow *window, ZelGraphicsWindowContent *layer);
  // Passes a change of the backing scale to the layer and has it draw again.
  void viewDidChangeBackingProperties();
  // Shows the cursor of the window's cursor property over the whole view.
  void resetCursorRects();
  bool acceptsFirstResponder() const { return true; }
  // A drag inside the content never moves the window.
  bool mouseDownCanMoveWindow() const { return false; }

  // Touch handlers: each fires the touches of the event (every touch in any phase).
  void fireTouches(const std::vector<ZelXTouch> &touches);
  void touchesBeganWithEvent(const std::vector<ZelXTouch> &touches) { fireTouches(touches); }
  void touchesMovedWithEvent(const std::vector<ZelXTouch> &touches) { fireTouches(touches); }
  void touchesEndedWithEvent(const std::vector<ZelXTouch> &touches) { fireTouches(touches); }
  void touchesCancelledWithEvent(const std::vector<ZelXTouch> &touches) { fireTouches(touches); }
  void magnifyWithEvent(double magnification);
  void swipeWithEvent(double deltaX, double deltaY);
  // The window's XInput 2 events, as the tracker tells them.
  void xTouches(int phase, const std::vector<ZelXTouch> &touches) override;
  void xMagnify(double magnification) override { magnifyWithEvent(magnification); }
  void xSwipe(double deltaX, double deltaY) override { swipeWithEvent(deltaX, deltaY); }

  // Adds (removes) each function to (from) its set; NULL entries are kept and skipped when firing. Any thread.
  void addTouchesMovedTrigger(TouchesMoved touchesMoved, Zoomed zoomed, Swiped swipedLeft, Swiped swipedRight);
  void removeTouchesMovedTrigger(TouchesMoved touchesMoved, Zoomed zoomed, Swiped swipedLeft, Swiped swipedRight);

  // Backing pixels, y upwards; any thread. The layer's own once it has one (ZelGraphicsWindowContent::
  // getViewport), else what was set last.
  ZelWindowRect viewport() const;
  void setViewport(ZelWindowRect viewport);
  // The circle cursor's bounds in points, and its image in pixels at the backing scale.
  ZelWindowRect circleRect() const { return circleRect_; }
  const ZelXCursorImage &circleImage() const { return circleImage_; }
  ZelGraphicsWindow *window() const { return window_; }
  // Whether the window's touches (gestures) are read from the X server: gestures always, touches while a
  // touches-moved function is registered.
  bool readsTouches() const { return touches_ && touches_->hasTouches(); }
  bool readsGestures() const { return touches_ && touches_->hasGestures(); }

  // The circle image: white at 0.75 alpha with a black outline at 0.15 alpha, inset one point, at `scale`
  // pixels per point.
  static ZelXCursorImage drawCircleImage(ZelWindowRect rect, double scale);

 private:
  struct Triggers;

  ZelXCursorImage circleImage_;
  std::shared_ptr<Triggers> triggers_;  // shared with the main-queue blocks that fire and change them
  mutable std::mutex viewportMutex_;
  ZelWindowRect viewport_;
  const ZelWindowRect circleRect_{0, 0, 48, 48};
  ZelGraphicsWindow *window_ = nullptr;
  ZelGraphicsWindowContent *layer_ = nullptr;
  std::unique_ptr<ZelXTouchSource> touches_;
};
