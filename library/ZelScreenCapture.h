#pragma once
// A running capture of a rectangle of one display: every frame arrives as a new image (count zero) on the
// capture's serial queue. Made and started in one call; the last release stops it and drains its queue,
// so no callback runs after that release returns.

#include "type/ZelImage.h"
#include "type/ZelRectangle.h"
#include "type/ZelScreen.h"

typedef struct ZelScreenCapture_struct *ZelScreenCapture;

extern "C" {

extern const char *ZelScreenCapture__moduleDetails;

// A running capture (count zero) of the rectangle (centre and size in points, y downwards from the screen's
// top edge; a size below 1 stands for the screen's extent) of a realized screen; NULL when the rectangle
// starts at or beyond the screen's right or bottom edge, or when the texture cache cannot be made. Must
// not be called on the main thread.
ZelScreenCapture ZelScreenCapture_make(ZelScreen screen, ZelRectangle rectangle, void (*callback)(ZelImage));
// The deallocator the heap runs at the last release. That release must not happen on the capture's own
// queue (its callback) or on the main thread; both are logged and handled without waiting for ourselves.
void ZelScreenCapture_free(void *capture);
// The free callback for images that wrap a frame's texture; does nothing (each frame arrives in a texture
// of its image's own).
void ZelScreenCapture_freeCallback(ZelImage image);
}

// The crop rectangle handed to the capture input: origin at the display's bottom-left corner, in points.
struct ZelScreenCaptureCrop {
  double x, y, width, height;
};
ZelScreenCaptureCrop ZelScreenCapture_getCrop(ZelScreen screen, ZelRectangle rectangle);
// True when make refuses the rectangle (it starts at or beyond the screen's width or height).
bool ZelScreenCapture_isRefused(ZelScreen screen, ZelRectangle rectangle);
