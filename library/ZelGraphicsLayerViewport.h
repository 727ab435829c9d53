#pragma once
// The graphics layer's frame arithmetic, kept free of any window so it can be checked on its own: where in
// the window's pixel area a frame goes, when the owner hears of a new size, and which frame requests pass.

#include <stdbool.h>

typedef struct ZelGraphicsLayerViewport {
  double x, y, width, height;  // pixels, integral
} ZelGraphicsLayerViewport;

typedef struct ZelGraphicsLayerViewportInput {
  double areaWidth, areaHeight;  // the layer's frame in pixels
  bool isFullScreen;
  unsigned int aspectWidth, aspectHeight;  // the locked content aspect ratio; 0 for none
  bool fixedSizeStyle;  // the (windowed) style lacks the resizable bit
  double windowedWidth, windowedHeight;  // the windowed content size in pixels
} ZelGraphicsLayerViewportInput;

extern "C" {

// The whole area; letterboxed to the aspect ratio in full screen; the windowed size, centred, for a window
// that cannot be resized in full screen.
ZelGraphicsLayerViewport ZelGraphicsLayer_computeViewport(ZelGraphicsLayerViewportInput input);
bool ZelGraphicsLayerViewport_areEqual(ZelGraphicsLayerViewport a, ZelGraphicsLayerViewport b);
// Whether a frame must announce its viewport to the owner before drawing.
bool ZelGraphicsLayer_needsResize(ZelGraphicsLayerViewport newViewport, ZelGraphicsLayerViewport shown,
                                  bool firstFrame, bool scaleChanged);
// A frame request at `now` (elapsed seconds): true when it passes on, and then it is the pending one. A request
// passes when none is pending, or when the pending one is older than 0.4 seconds.
bool ZelGraphicsLayer_passFrameRequest(double *renderScheduled, double now);
// A frame was drawn: the next request passes.
void ZelGraphicsLayer_frameDrawn(double *renderScheduled);
}
