#include "library/ZelGraphicsWindowDelegate.h"

#include <algorithm>
#include <cmath>

const char *ZelGraphicsWindowDelegate__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelGraphicsWindow\",\n"
    "  \"dependencies\" : [ \"ZelGraphicsWindow\", \"ZelWindow\", \"ZelWindowReference\" ]\n"
    "}";

ZelGraphicsWindow *ZelGraphicsWindowDelegate::windowOfXWindow(unsigned long xid) {
  return static_cast<ZelGraphicsWindow *>(ZelXWindow::readDelegate(xid, [](ZelXWindowDelegate *d) -> void * {
    auto *delegate = dynamic_cast<ZelGraphicsWindowDelegate *>(d);
    return delegate ? delegate->window : nullptr;
  }));
}

void ZelGraphicsWindowDelegate::windowWillClose() {
  window->putMenuBack();
  window->isClosed = true;
}

ZelWindowSize ZelGraphicsWindowDelegate::windowWillResizeToSize(ZelWindowSize proposed) {
  // The frame is the content on X, so the content size is the proposed size itself.
  return {std::max<double>(proposed.width, ZelGraphicsWindowMinSize),
          std::max<double>(proposed.height, ZelGraphicsWindowMinSize)};
}

void ZelGraphicsWindowDelegate::windowDidResize() {
  if (!window->programmaticallyResizingWindow) {
    window->userResizedWindow = true;
    window->fireUpdatedWindow();
    window->fireShowedWindow();
  }
  ZelXWindow *platform = window->platformWindow();
  window->setContentRectCached(platform ? platform->frame() : ZelWindowRect{});
  if (ZelGraphicsWindowContent *content = window->content()) content->setNeedsDisplay();
}

void ZelGraphicsWindowDelegate::windowWillEnterFullScreen() { window->isInMacFullScreenMode = true; }

void ZelGraphicsWindowDelegate::windowDidEnterFullScreen() {
  if (!window->programmaticallyTransitioningFullScreen) return;
  ZelDispatchSemaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
  window->programmaticallyTransitioningFullScreen = false;
  window->finishFullScreenTransition();
}

void ZelGraphicsWindowDelegate::windowWillExitFullScreen() { window->isInMacFullScreenMode = false; }

void ZelGraphicsWindowDelegate::windowDidExitFullScreen() {
  if (!window->programmaticallyTransitioningFullScreen) return;
  ZelDispatchSemaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
  window->programmaticallyTransitioningFullScreen = false;
  window->finishFullScreenTransition();
}

void ZelGraphicsWindowDelegate::windowDidMove() {
  // The cached rectangle holds the origin too, and a window manager may move the window after the resize
  // was read (the client's ConfigureNotify comes before its frame's).
  ZelXWindow *platform = window->platformWindow();
  if (platform) window->setContentRectCached(platform->frame());
  window->fireUpdatedWindow();
  if (!window->programmaticallyResizingWindow) window->fireShowedWindow();
}

// The window manager reports a full-screen change once; both ends of the transition happen then. Some
// managers (openbox) set the state before they change the geometry: the transition then ends with the
// resize, so that the resize stays ours and the triggers see the new size.
void ZelGraphicsWindowDelegate::xWindowFullScreenStateChanged(bool fullScreen) {
  if (fullScreen)
    windowWillEnterFullScreen();
  else
    windowWillExitFullScreen();
  stateAwaitingGeometry_.reset();
  if (window->programmaticallyTransitioningFullScreen && !hasGeometryForFullScreen(fullScreen)) {
    stateAwaitingGeometry_ = fullScreen;
    return;
  }
  didChangeFullScreen(fullScreen);
}

void ZelGraphicsWindowDelegate::xWindowDidResize() {
  windowDidResize();
  if (!stateAwaitingGeometry_ || !hasGeometryForFullScreen(*stateAwaitingGeometry_)) return;
  bool fullScreen = *stateAwaitingGeometry_;
  stateAwaitingGeometry_.reset();
  // After the move that comes with this resize, which belongs to the transition too.
  ZelGraphicsWindow *w = window;
  ZelDispatch_async(ZelDispatch_getMainQueue(), [this, w, fullScreen] {
    if (ZelWindowObject_lookup(static_cast<ZelWindowObject *>(w))) didChangeFullScreen(fullScreen);
  });
}

bool ZelGraphicsWindowDelegate::hasGeometryForFullScreen(bool fullScreen) const {
  ZelXWindow *platform = window->platformWindow();
  if (!platform) return true;
  ZelWindowRect frame = platform->frame(), screen = platform->screen().frame;
  bool coversScreen = std::fabs(frame.width - screen.width) < 0.5 && std::fabs(frame.height - screen.height) < 0.5;
  return coversScreen == fullScreen;
}

void ZelGraphicsWindowDelegate::didChangeFullScreen(bool fullScreen) {
  if (fullScreen)
    windowDidEnterFullScreen();
  else
    windowDidExitFullScreen();
}

void ZelGraphicsWindowDelegate::xWindowNeedsDisplay() {
  ZelGraphicsWindowContent *content = window->content();
  if (!content) return;
  // An owner that draws only on demand may have nothing new for the frame asked for below, and a frame
  // presented before the server applied a new size was cleared with it: the last one is shown again first.
  content->presentAgain();
  content->setNeedsDisplay();
}
