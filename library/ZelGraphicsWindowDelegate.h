#pragma once
// The graphics window's own delegate: resize limits, the resize and move triggers, the cached content
// rectangle, closing, and the ends of full-screen transitions. Its calls arrive on the main thread, from the
// window layer (user and window-manager changes, and the window's own frame changes).

#include "library/ZelGraphicsWindow.h"
#include "platform/window/ZelXWindow.h"

#include <optional>

extern "C" {
extern const char *ZelGraphicsWindowDelegate__moduleDetails;
}

class ZelGraphicsWindowDelegate final : public ZelXWindowDelegate {
 public:
  explicit ZelGraphicsWindowDelegate(ZelGraphicsWindow *window) : window(window) {}
  ZelGraphicsWindow *const window;  // not owned: the window owns its delegate

  // The graphics window an X window of ours belongs to, or NULL; any thread.
  static ZelGraphicsWindow *windowOfXWindow(unsigned long xid);

  void windowWillClose();
  ZelWindowSize windowWillResizeToSize(ZelWindowSize proposed);
  void windowDidResize();
  void windowWillEnterFullScreen();
  void windowDidEnterFullScreen();
  void windowWillExitFullScreen();
  void windowDidExitFullScreen();
  void windowDidMove();

 private:
  ZelWindowSize xWindowWillResize(ZelWindowSize proposed) override { return windowWillResizeToSize(proposed); }
  void xWindowDidResize() override;
  void xWindowDidMove() override { windowDidMove(); }
  void xWindowDidBecomeMain() override { window->becomeMainWindow(); }
  void xWindowDidResignMain() override { window->resignMainWindow(); }
  void xWindowKeyDown(uint16_t macKeyCode) override { window->keyDown(macKeyCode); }
  void xWindowFullScreenStateChanged(bool fullScreen) override;
  void xWindowNeedsDisplay() override;
  bool hasGeometryForFullScreen(bool fullScreen) const;
  void didChangeFullScreen(bool fullScreen);

  // The manager's full-screen state that arrived ahead of its geometry, during our own transition.
  std::optional<bool> stateAwaitingGeometry_;
};
