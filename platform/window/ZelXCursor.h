#pragma once
// Cursors of X windows through Xcursor: the cursor theme's named shapes (with the core cursor font's
// nearest glyph when the theme lacks them) and cursors made from premultiplied ARGB images. A cursor is
// defined on a window and freed at once: the window keeps its own reference, so nothing is left to free
// when the window goes away. Main thread (the application's X connection).

#include <stdint.h>

#include <vector>

typedef struct _XDisplay Display;

enum class ZelXCursorShape {
  Arrow,
  Crosshair,
  OpenHand,
  ClosedHand,
  IBeam,
};

// An image in pixels, rows top to bottom, each pixel premultiplied ARGB (alpha in the top byte).
struct ZelXCursorImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Shows the shape over `window`; false when neither the theme nor the cursor font gives one.
bool ZelXCursor_defineNamed(Display *display, unsigned long window, ZelXCursorShape shape);
// Shows the image with its hot spot at (hotX, hotY) pixels from the top-left corner (clamped into it).
bool ZelXCursor_defineImage(Display *display, unsigned long window, const ZelXCursorImage &image, int hotX,
                            int hotY);
// Takes the window's own cursor away: the cursor of the window below shows through.
void ZelXCursor_undefine(Display *display, unsigned long window);
