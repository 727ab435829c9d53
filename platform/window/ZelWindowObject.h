#pragma once
// What a window reference may ask of a graphics window, and the registry of live windows.
//
// A window reference is the address of a ZelWindowObject (the graphics window is one). References can
// come from outside the process (JSON), so nothing dereferences an address before the registry has
// confirmed that it names a live window: look it up with ZelWindowObject_lookup. Windows register when
// made and unregister before they are destroyed, on the main thread; a lookup made on the main thread
// therefore stays valid for the rest of the main-thread block.

#include <stdint.h>

// The drag event of a file drag, a plain record defined by the drag module (passed by value).
struct ZelDragEvent;
typedef void (*ZelDragTrigger)(struct ZelDragEvent);

// A rectangle in points (origin x, y upwards, width, height).
struct ZelWindowRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ZelWindowRect &) const = default;
};

class ZelWindowObject {
 public:
  // The frame of the content, cached on the main thread at creation and after every resize; any thread.
  virtual ZelWindowRect contentRectCached() const = 0;
  // The backing scale factor the window is set up for; any thread.
  virtual float backingScaleFactorCached() const = 0;
  // A rectangle in points converted to backing pixels; main thread.
  virtual ZelWindowRect convertRectToBacking(ZelWindowRect rect) const = 0;
  // In the platform's full screen, or borderless full screen; any thread.
  virtual bool isFullScreen() = 0;
  // Adds (removes) each non-NULL function to (from) the window's matching drag trigger set; any thread.
  virtual void addDragCallbacks(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                                ZelDragTrigger exited) = 0;
  virtual void removeDragCallbacks(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                                   ZelDragTrigger exited) = 0;

 protected:
  ~ZelWindowObject() = default;
};

// Registry of live windows: any thread.
void ZelWindowObject_register(ZelWindowObject *window);
// Also clears the main window when it was this one.
void ZelWindowObject_unregister(ZelWindowObject *window);
// The live window at this address, or NULL.
ZelWindowObject *ZelWindowObject_lookup(const void *address);
// How many windows are live.
int ZelWindowObject_getLiveCount();

// The application's main window (the one that has the focus), or NULL; read and set from any thread.
ZelWindowObject *ZelWindowObject_getMainWindow();
void ZelWindowObject_setMainWindow(ZelWindowObject *window);
