#include "platform/window/ZelXCursor.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include <algorithm>

#include "platform/x11/ZelX11.h"

namespace {

struct Named {
  const char *names[3];  // theme names, most specific first
  unsigned int glyph;    // the core cursor font's nearest glyph
};

const Named &namedOf(ZelXCursorShape shape) {
  static const Named table[] = {
      {{"left_ptr", "default", nullptr}, XC_left_ptr},
      {{"crosshair", "cross", nullptr}, XC_crosshair},
      {{"openhand", "grab", nullptr}, XC_hand2},
      {{"closedhand", "grabbing", nullptr}, XC_fleur},
      {{"xterm", "text", nullptr}, XC_xterm},
  };
  return table[static_cast<int>(shape)];
}

// Defines and frees: the window holds the cursor from here on.
bool define(Display *display, unsigned long window, Cursor cursor) {
  if (!cursor) return false;
  ZelX11ErrorTrap trap(display);
  XDefineCursor(display, window, cursor);
  XFreeCursor(display, cursor);
  return trap.finish() == Success;
}

}  // namespace

bool ZelXCursor_defineNamed(Display *display, unsigned long window, ZelXCursorShape shape) {
  if (!display || ZelX11_isDead(display) || !window) return false;
  const Named &n = namedOf(shape);
  Cursor cursor = 0;
  for (const char *name : n.names)
    if (name && !cursor) cursor = XcursorLibraryLoadCursor(display, name);
  if (!cursor) {
    ZelX11ErrorTrap trap(display);
    cursor = XCreateFontCursor(display, n.glyph);
    if (trap.finish() != Success) cursor = 0;
  }
  return define(display, window, cursor);
}

bool ZelXCursor_defineImage(Display *display, unsigned long window, const ZelXCursorImage &image, int hotX,
                            int hotY) {
  if (!display || ZelX11_isDead(display) || !window) return false;
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * size_t(image.height))
    return false;
  XcursorImage *x = XcursorImageCreate(image.width, image.height);
  if (!x) return false;
  x->xhot = (XcursorDim)std::clamp(hotX, 0, image.width - 1);
  x->yhot = (XcursorDim)std::clamp(hotY, 0, image.height - 1);
  std::copy(image.pixels.begin(), image.pixels.end(), x->pixels);
  Cursor cursor;
  {
    ZelX11ErrorTrap trap(display);
    cursor = XcursorImageLoadCursor(display, x);
    if (trap.finish() != Success) cursor = 0;
  }
  XcursorImageDestroy(x);
  return define(display, window, cursor);
}

void ZelXCursor_undefine(Display *display, unsigned long window) {
  if (!display || ZelX11_isDead(display) || !window) return;
  ZelX11ErrorTrap trap(display);
  XUndefineCursor(display, window);
  trap.finish();
}
