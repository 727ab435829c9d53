#include "library/ZelGraphicsView.h"

#include <algorithm>
#include <cmath>

#include "library/ZelGraphicsWindow.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelXWindow.h"
#include "type/list/ZelList_ZelPoint2d.h"

const char *ZelGraphicsView__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelGraphicsView\",\n"
    "  \"dependencies\" : [ \"ZelGraphicsLayer\", ]\n"
    "}";

// Read and changed only on the main queue.
struct ZelGraphicsView::Triggers {
  std::set<TouchesMoved> touchesMoved;
  std::set<Zoomed> zoomed;
  std::set<Swiped> swipedLeft, swipedRight;
  ZelXTouchSource *source = nullptr;  // the view's, while it has one

  // The window's touches are read only while a touches-moved function is registered.
  void updateSource() {
    if (!source) return;
    bool wanted = std::any_of(touchesMoved.begin(), touchesMoved.end(), [](TouchesMoved f) { return f != nullptr; });
    source->setTouches(wanted);
  }
};

int ZelGraphicsView_touchComparator(const ZelXTouch &a, const ZelXTouch &b) {
  float x = (float)a.normalizedX, y = (float)b.normalizedX;
  return x < y ? -1 : x > y ? 1 : 0;
}

ZelGraphicsView::ZelGraphicsView() : triggers_(std::make_shared<Triggers>()) {
  circleImage_ = drawCircleImage(circleRect_, ZelXWindow_getBackingScaleFactor());
}

ZelGraphicsView::~ZelGraphicsView() {
  triggers_->source = nullptr;
  touches_.reset();
}

ZelXCursorImage ZelGraphicsView::drawCircleImage(ZelWindowRect rect, double scale) {
  ZelXCursorImage image;
  image.width = std::max(1, (int)std::lround(rect.width * scale));
  image.height = std::max(1, (int)std::lround(rect.height * scale));
  image.pixels.assign(size_t(image.width) * size_t(image.height), 0);
  // The oval inset by one point; the stroke is one point wide, centred on the path.
  double cx = image.width * 0.5, cy = image.height * 0.5;
  double rx = std::max(0.0, (rect.width - 2) * 0.5 * scale), ry = std::max(0.0, (rect.height - 2) * 0.5 * scale);
  double halfLine = 0.5 * scale;
  constexpr int kSamples = 4;  // per side, for anti-aliasing
  for (int py = 0; py < image.height; ++py)
    for (int px = 0; px < image.width; ++px) {
      int inside = 0, onLine = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = px + (sx + 0.5) / kSamples - cx, y = py + (sy + 0.5) / kSamples - cy;
          if (rx <= 0 || ry <= 0) continue;
          // Distance to the ellipse along the radius, in pixels (exact for the circle drawn here).
          double t = std::sqrt((x * x) / (rx * rx) + (y * y) / (ry * ry));
          double radius = std::sqrt(x * x + y * y);
          double distance = t > 0 ? radius - radius / t : -std::min(rx, ry);
          if (distance <= 0) ++inside;
          if (std::fabs(distance) <= halfLine) ++onLine;
        }
      double n = kSamples * kSamples;
      double fillAlpha = 0.75 * inside / n, strokeAlpha = 0.15 * onLine / n;
      // Fill (white), then the stroke (black) over it; premultiplied.
      double alpha = strokeAlpha + fillAlpha * (1 - strokeAlpha);
      double white = fillAlpha * (1 - strokeAlpha);
      auto byte = [](double v) { return (uint32_t)std::lround(std::clamp(v, 0.0, 1.0) * 255); };
      uint32_t w = byte(white);
      image.pixels[size_t(py) * image.width + px] = byte(alpha) << 24 | w << 16 | w << 8 | w;
    }
  return image;
}

void ZelGraphicsView::viewDidMoveToWindow(ZelGraphicsWindow *window, ZelGraphicsWindowContent *layer) {
  triggers_->source = nullptr;
  touches_.reset();
  window_ = window;
  layer_ = layer;
  if (!window_ || !window_->platformWindow()) return;
  ZelXWindow *x = window_->platformWindow();
  // The frame in backing pixels, as the layer will set it: the mouse conversions read pixels.
  ZelWindowRect frame = x->frame();
  setViewport(x->convertRectToBacking({0, 0, frame.width, frame.height}));
  touches_ = ZelXTouchSource::attach(x, this);
  triggers_->source = touches_.get();
  triggers_->updateSource();
  resetCursorRects();
}

void ZelGraphicsView::viewDidChangeBackingProperties() {
  if (!layer_) return;
  layer_->viewDidChangeBackingProperties();
  layer_->setNeedsDisplay();
}

void ZelGraphicsView::resetCursorRects() {
  if (!window_ || !window_->platformWindow()) return;
  ZelXWindow *x = window_->platformWindow();
  Display *d = x->display();
  unsigned long xid = x->xid();
  double scale = x->backingScaleFactor();
  switch (window_->cursor) {
    case ZelCursor_None: {
      ZelXCursorImage blank;
      blank.width = blank.height = 1;
      blank.pixels.assign(1, 0);
      ZelXCursor_defineImage(d, xid, blank, 0, 0);
      break;
    }
    case ZelCursor_Pointer: ZelXCursor_defineNamed(d, xid, ZelXCursorShape::Arrow); break;
    case ZelCursor_Crosshair: ZelXCursor_defineNamed(d, xid, ZelXCursorShape::Crosshair); break;
    case ZelCursor_HandOpen: ZelXCursor_defineNamed(d, xid, ZelXCursorShape::OpenHand); break;
    case ZelCursor_HandClosed: ZelXCursor_defineNamed(d, xid, ZelXCursorShape::ClosedHand); break;
    case ZelCursor_IBeam: ZelXCursor_defineNamed(d, xid, ZelXCursorShape::IBeam); break;
    case ZelCursor_Circle: {
      ZelWindowRect r = circleRect_;
      int hotX = (int)std::lround((r.x + 0.5 * r.width) * scale), hotY = (int)std::lround((r.y + 0.5 * r.height) * scale);
      ZelXCursor_defineImage(d, xid, circleImage_, hotX, hotY);
      break;
    }
    default:
      // No cursor of the view's own: the one beneath shows.
      ZelXCursor_undefine(d, xid);
      break;
  }
}

void ZelGraphicsView::xTouches(int phase, const std::vector<ZelXTouch> &touches) {
  switch (phase) {
    case ZelXTouchPhaseBegan: touchesBeganWithEvent(touches); break;
    case ZelXTouchPhaseMoved: touchesMovedWithEvent(touches); break;
    case ZelXTouchPhaseEnded: touchesEndedWithEvent(touches); break;
    default: touchesCancelledWithEvent(touches); break;
  }
}

void ZelGraphicsView::fireTouches(const std::vector<ZelXTouch> &touches) {
  std::vector<ZelXTouch> sorted = touches;
  std::sort(sorted.begin(), sorted.end(),
            [](const ZelXTouch &a, const ZelXTouch &b) { return ZelGraphicsView_touchComparator(a, b) < 0; });
  ZelList_ZelPoint2d list = ZelListCreateWithCount_ZelPoint2d(sorted.size(), ZelPoint2d{0, 0});
  ZelPoint2d *points = ZelListGetData_ZelPoint2d(list);
  for (size_t i = 0; i < sorted.size(); ++i) {
    const ZelXTouch &t = sorted[i];
    float nx = (float)t.normalizedX, ny = (float)t.normalizedY;
    float aspect = t.deviceWidth != 0 ? (float)t.deviceHeight / (float)t.deviceWidth : 0.f;
    points[i] = {2.f * nx - 1.f, (2.f * ny - 1.f) * aspect};
  }
  // Held across the calls: a trigger that retains and releases the list must not free it under the next
  // one, and a list no trigger kept is freed afterwards.
  ZelRetain(list);
  std::shared_ptr<Triggers> triggers = triggers_;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [triggers, list] {
    for (TouchesMoved f : triggers->touchesMoved)
      if (f) f(list);
    ZelRelease(list);
  });
}

void ZelGraphicsView::magnifyWithEvent(double magnification) {
  if (magnification == 0) return;
  std::shared_ptr<Triggers> triggers = triggers_;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [triggers, magnification] {
    for (Zoomed f : triggers->zoomed)
      if (f) f(magnification);
  });
}

void ZelGraphicsView::swipeWithEvent(double deltaX, double) {
  if (deltaX == 0) return;
  std::shared_ptr<Triggers> triggers = triggers_;
  bool left = deltaX > 0;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [triggers, left] {
    for (Swiped f : left ? triggers->swipedLeft : triggers->swipedRight)
      if (f) f();
  });
}

void ZelGraphicsView::addTouchesMovedTrigger(TouchesMoved touchesMoved, Zoomed zoomed, Swiped swipedLeft,
                                             Swiped swipedRight) {
  std::shared_ptr<Triggers> triggers = triggers_;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [=] {
    triggers->touchesMoved.insert(touchesMoved);
    triggers->zoomed.insert(zoomed);
    triggers->swipedLeft.insert(swipedLeft);
    triggers->swipedRight.insert(swipedRight);
    triggers->updateSource();
  });
}

void ZelGraphicsView::removeTouchesMovedTrigger(TouchesMoved touchesMoved, Zoomed zoomed, Swiped swipedLeft,
                                                Swiped swipedRight) {
  std::shared_ptr<Triggers> triggers = triggers_;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [=] {
    triggers->touchesMoved.erase(touchesMoved);
    triggers->zoomed.erase(zoomed);
    triggers->swipedLeft.erase(swipedLeft);
    triggers->swipedRight.erase(swipedRight);
    triggers->updateSource();
  });
}

ZelWindowRect ZelGraphicsView::viewport() const {
  // A layer that keeps the viewport it draws into answers from its first frame on.
  ZelWindowRect pixels;
  if (layer_ && layer_->getViewport(pixels)) return pixels;
  std::lock_guard<std::mutex> lock(viewportMutex_);
  return viewport_;
}

void ZelGraphicsView::setViewport(ZelWindowRect viewport) {
  std::lock_guard<std::mutex> lock(viewportMutex_);
  viewport_ = viewport;
}
