#pragma once
// The graphics layer: what shows a graphics window's frames. At each frame it asks the window's owner
// (drawCallback) for a pooled surface and draws the surface's texture into the window with one triangle,
// in a GL context of its own that shares the shared context's objects (so the frame is never downloaded
// and uploaded again); a fence orders the owner's rendering before the draw. The drawing goes into a
// framebuffer that keeps the last frame, to be shown again when the server clears the window, and reaches
// the X server through MIT-SHM images where it has them (platform/window/ZelXShmPresenter.h), else through
// an EGL window surface. It picks the viewport (library/ZelGraphicsLayerViewport.h), tells the owner of new
// sizes and scales, gives each new surface to a running recorder (ZelGraphicsWindow::recordFrame),
// coalesces frame requests and runs the window's display refresh.
//
// Threads: frames are drawn on the layer's serial draw queue, never on the main thread, because a frame
// asks the window for its state on the main thread. The window's queries and changes run there through
// ZelApp_executeOnMainThread; the owner's resize, draw and update-backing callbacks run on the draw queue.
// Make, close and destruction run on the main thread; the rest on any thread.

#include <functional>
#include <memory>

#include "library/ZelGraphicsLayerViewport.h"
#include "library/ZelGraphicsWindow.h"

struct ZelGlPixelFormat;

extern "C" {
extern const char *ZelGraphicsLayer__moduleDetails;
}

class ZelGraphicsLayer {
 public:
  // Calls initCallback with the scale. Main thread.
  ZelGraphicsLayer(ZelGraphicsWindow *window, const ZelGraphicsWindowCallbacks &callbacks, float backingScaleFactor);
  // Main thread: waits (running the main queue) for a frame still being drawn, then frees the GL objects
  // and gives back the surface shown last.
  ~ZelGraphicsLayer();
  ZelGraphicsLayer(const ZelGraphicsLayer &) = delete;
  ZelGraphicsLayer &operator=(const ZelGraphicsLayer &) = delete;

  // The pixel format of the layer's context (the shared context's, for windows); the caller releases it.
  static ZelGlPixelFormat *copyPixelFormat();

  // Asks for a frame: passes at most one request per frame drawn (or per 0.4 s without one) on to
  // setNeedsDisplay through the main queue. Any thread.
  void draw();
  // Queues one frame on the draw queue (several calls before it runs give one frame). Any thread.
  void setNeedsDisplay();
  // Queues showing the last frame again, as it was drawn, when that was at the window's present size (the
  // server cleared the window); the owner is not asked and no frame is counted. Any thread.
  void presentAgain();
  // The window's backing scale may have changed: tells the owner and keeps a pixel-sized window's size.
  void viewDidChangeBackingProperties();
  void setContentsScale(float scale);
  float contentsScale() const;
  // The window's requestedFrame through the layer's display refresh (NULL is allowed).
  void enableTriggers(void (*requestedFrame)(ZelReal));
  // Returns once requestedFrame no longer runs; nothing when not enabled.
  void disableTriggers();
  // No frame is drawn after this; the display refresh stops and is released. Main thread.
  void close();
  bool isClosed() const;
  // See ZelGraphicsWindowContent::recordCurrentSurface.
  void recordCurrentSurface(std::function<void(ZelIoSurface)> record);

  // The view's viewport: where in the window's pixel area (y upwards) the frames go; false before the first
  // frame. Any thread.
  bool viewport(ZelGraphicsLayerViewport &out) const;
  // Frames the window has shown so far (for waiting on them): a frame counts once the server has it on the
  // window at the frame's size, so one that met the window before its resize landed counts only when it
  // has been put again after it.
  unsigned long framesShown() const;
  // How frames reach the X server; none until the first frame has set the layer up. Any thread.
  enum class Presentation { none, sharedMemory, windowSurface };
  Presentation presentation() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A graphics window's content: the layer (the window's graphics view holds it and adds cursors and touches).
std::unique_ptr<ZelGraphicsWindowContent> ZelGraphicsLayer_makeContent(ZelGraphicsWindow *window,
                                                                     const ZelGraphicsWindowCallbacks &callbacks,
                                                                     float backingScaleFactor);
// Whether layers set up from now on hand frames to the server through MIT-SHM when it has it (true at
// first); false draws into EGL window surfaces. For tests of either way.
void ZelGraphicsLayer_setSharedMemoryPresentation(bool use);
// The layer of a window whose content the layer's content maker made, else NULL. Main thread.
ZelGraphicsLayer *ZelGraphicsLayer_ofWindow(ZelGraphicsWindow *window);
