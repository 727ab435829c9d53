#pragma once
// The X11 window layer: one Xlib top-level window per graphics window, presented in the coordinates of the
// platform the windows were written for, converted only here at the X boundary:
//   - points, y upwards, origin at the bottom-left corner of the primary screen (the first display of the
//     display provider); one point is ZelXWindow_getBackingScaleFactor() pixels;
//   - a window's frame is its content rectangle (the manager's decorations lie outside it).
// Style masks keep the platform's bits (titled 1, closable 2, miniaturizable 4, resizable 8; 0 is
// borderless) and become Motif hints; the minimum size, aspect ratio and resize increments become
// WM_NORMAL_HINTS. The close box is never offered, and WM_DELETE_WINDOW is taken and ignored, so that a
// window manager cannot close the client.
//
// Everything here runs on the main thread, and the delegate is called on it: geometry changes made through
// setFrame are reported at once (synchronously, before setFrame returns); changes the user or the window
// manager makes are reported when their ConfigureNotify is read. Other layers (mouse, drags, drawing) may
// add X event handlers of their own (ZelApp_addXEventHandler) and pick the events of xid(): the window
// selects structure, focus, key, button, motion, crossing, exposure and property events.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window/ZelWindowObject.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

enum : uint64_t {
  ZelXWindowStyleBorderless = 0,
  ZelXWindowStyleTitled = 1,
  ZelXWindowStyleClosable = 2,
  ZelXWindowStyleMiniaturizable = 4,
  ZelXWindowStyleResizable = 8,
};

// The Mac virtual key code of Escape, as key presses are reported.
constexpr uint16_t ZelXWindowEscapeKeyCode = 53;

struct ZelXScreen {
  uint32_t id = 0;            // the display provider's id (the screen number)
  ZelWindowRect frame;        // points
  ZelWindowRect visibleFrame; // the frame, less what the window manager keeps for itself (_NET_WORKAREA)
  bool operator==(const ZelXScreen &o) const { return id == o.id && frame == o.frame; }
};

struct ZelWindowSize {
  double width = 0, height = 0;
  bool operator==(const ZelWindowSize &) const = default;
};

class ZelXWindowDelegate {
 public:
  // A size the user or the window manager is giving the window (points): the answer is the size it takes.
  virtual ZelWindowSize xWindowWillResize(ZelWindowSize proposed) { return proposed; }
  virtual void xWindowDidResize() {}
  virtual void xWindowDidMove() {}
  virtual void xWindowDidBecomeMain() {}
  virtual void xWindowDidResignMain() {}
  // A key press that no menu key equivalent took: the Mac key code (ZelXWindowEscapeKeyCode for Escape,
  // 0xffff for keys the window does not tell apart).
  virtual void xWindowKeyDown(uint16_t macKeyCode) {}
  // The window manager added (true) or removed the window's full-screen state.
  virtual void xWindowFullScreenStateChanged(bool fullScreen) {}
  // Part of the window was exposed: what it shows must be drawn again.
  virtual void xWindowNeedsDisplay() {}

 protected:
  ~ZelXWindowDelegate() = default;
};

class ZelXWindow {
 public:
  // A window (not yet shown) with this content rectangle in points and style, on the application's X
  // connection; NULL when there is none or the server refuses. `visualId` 0 takes the default visual.
  static std::unique_ptr<ZelXWindow> create(ZelWindowRect contentRect, uint64_t styleMask,
                                            ZelXWindowDelegate *delegate, unsigned long visualId = 0);
  ~ZelXWindow();
  ZelXWindow(const ZelXWindow &) = delete;
  ZelXWindow &operator=(const ZelXWindow &) = delete;

  Display *display() const { return display_; }
  unsigned long xid() const { return xid_; }
  // The id of the window's visual (for a GL configuration that draws into it); 0 when unknown.
  unsigned long visualId() const;
  ZelXWindowDelegate *delegate() const { return delegate_; }

  // Geometry, in points.
  ZelWindowRect frame() const { return frame_; }
  // False (and nothing changes) when the size in pixels is below 1 or above 32767 on either side.
  bool setFrame(ZelWindowRect frame);
  void setFrameOrigin(double x, double y);
  // The geometry the server reports now (also during a live resize by the window manager).
  ZelWindowRect liveFrame() const;
  float backingScaleFactor() const;
  ZelWindowRect convertRectToBacking(ZelWindowRect rect) const;
  ZelWindowRect convertRectFromBacking(ZelWindowRect rect) const;

  // Style and hints.
  uint64_t styleMask() const { return styleMask_; }
  void setStyleMask(uint64_t styleMask);
  const std::string &title() const { return title_; }
  void setTitle(const std::string &title);
  void setMinSize(ZelWindowSize size);
  ZelWindowSize minSize() const { return minSize_; }
  // (0, 0) means none. Setting an aspect ratio clears the increments and the other way round, as setting
  // increments of 1 × 1 is how a lock is removed.
  ZelWindowSize contentAspectRatio() const { return aspect_; }
  void setContentAspectRatio(ZelWindowSize ratio);
  ZelWindowSize resizeIncrements() const { return increments_; }
  void setResizeIncrements(ZelWindowSize increments);
  void setZoomEnabled(bool enabled);
  bool isZoomEnabled() const { return zoomEnabled_; }

  // Visibility and focus.
  void makeKeyAndOrderFront();
  // Gives the window the keyboard focus (once it is mapped) without raising it.
  void makeKeyWindow();
  // Maps the window directly below another X window in the stacking order.
  void orderBelow(unsigned long siblingXid);
  void orderOut();
  // The window's opacity, 0 to 1, as _NET_WM_WINDOW_OPACITY tells a compositing manager.
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);
  bool isVisible() const { return mapped_; }
  bool isKey() const { return key_; }
  void miniaturize();
  void zoom();
  void close();  // hides the window for good
  bool isClosed() const { return closed_; }

  // The screen that holds the window's centre (the primary one when none does).
  ZelXScreen screen() const;

  // The window manager's full-screen state (_NET_WM_STATE_FULLSCREEN): a request, answered through
  // xWindowFullScreenStateChanged.
  void requestWindowManagerFullScreen(bool fullScreen);
  bool isWindowManagerFullScreen() const { return wmFullScreen_; }

  // The X window of one of our windows (any thread).
  static ZelXWindow *fromXid(unsigned long xid);
  // What `read` makes of the delegate of one of our windows (NULL when there is none), read while the
  // window cannot go away, from any thread; `read` must not reach the window registry.
  static void *readDelegate(unsigned long xid, void *(*read)(ZelXWindowDelegate *delegate));
  // The window that has the keyboard focus, or NULL.
  static ZelXWindow *keyWindow();

 private:
  ZelXWindow() = default;
  void handle(XEvent &event);
  void writeSizeHints();
  void writeMotifHints();
  void applyGeometry(ZelWindowRect frame);

  Display *display_ = nullptr;
  unsigned long xid_ = 0;
  ZelXWindowDelegate *delegate_ = nullptr;
  int handler_ = 0;
  ZelWindowRect frame_;
  uint64_t styleMask_ = 0;
  std::string title_;
  ZelWindowSize minSize_, aspect_, increments_;
  bool zoomEnabled_ = true;
  double alpha_ = 1;
  bool mapped_ = false, key_ = false, closed_ = false, wantFocus_ = false, wmFullScreen_ = false;
  unsigned long lastConfigureSerial_ = 0;
};

// Windows of the application that another toolkit draws on a connection of its own (the console): they
// have no ZelXWindow, yet count among the application's windows for the pointer and for focus. Added
// once realized, removed before they are destroyed; any thread.
void ZelXWindow_addOtherWindow(unsigned long xid);
void ZelXWindow_removeOtherWindow(unsigned long xid);
void ZelXWindow_setOtherWindowKey(unsigned long xid, bool key);
// Whether the X window is one of the application's: a ZelXWindow's, or one added above. Any thread.
bool ZelXWindow_isApplicationWindow(unsigned long xid);
// Whether one of the application's windows has the keyboard focus. Any thread.
bool ZelXWindow_isApplicationActive();

// The screens in points, the primary first (empty without displays).
std::vector<ZelXScreen> ZelXWindow_getScreens();
// The screen of the key window, else the primary; a zero screen (id 0) when there is none.
ZelXScreen ZelXWindow_getMainScreen();
// The height in points of the primary screen: the top of the coordinate space.
double ZelXWindow_getPrimaryScreenHeight();
// The primary display's rectangle in root pixels (all zero without displays).
struct ZelXRootRect {
  long x = 0, y = 0, width = 0, height = 0;
};
ZelXRootRect ZelXWindow_getPrimaryRootRect();
// Pixels per point: ZEL_BACKING_SCALE_FACTOR when set to a positive number, else 1.
float ZelXWindow_getBackingScaleFactor();
// True when an EWMH window manager runs that offers full screen (_NET_SUPPORTING_WM_CHECK and
// _NET_WM_STATE_FULLSCREEN in _NET_SUPPORTED): windows then go full screen through it.
bool ZelXWindow_screensHaveSeparateSpaces();
// The application's presentation options (hide the Dock 2, hide the menu bar 8): recorded only, as X has
// neither.
void ZelXWindow_setPresentationOptions(uint64_t options);
uint64_t ZelXWindow_getPresentationOptions();
