#include "tests/library/window/ZelWindowTesting.h"

#include "platform/x11/ZelX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
Display *D(void *d) { return static_cast<Display *>(d); }
}  // namespace

ZelTestServerView::ZelTestServerView() : display_(ZelX11_openDisplay()) {}

ZelTestServerView::~ZelTestServerView() {
  pretendWindowManager(false);
  ZelX11_closeDisplay(D(display_));
}

ZelTestGeometry ZelTestServerView::geometry(unsigned long window) const {
  ZelTestGeometry g;
  Window root, child;
  int x, y;
  unsigned w, h, border, depth;
  ZelX11ErrorTrap trap(D(display_));
  if (XGetGeometry(D(display_), window, &root, &x, &y, &w, &h, &border, &depth) &&
      XTranslateCoordinates(D(display_), window, root, 0, 0, &g.x, &g.y, &child)) {
    g.width = (int)w;
    g.height = (int)h;
  }
  trap.finish();
  return g;
}

bool ZelTestServerView::isMapped(unsigned long window) const {
  XWindowAttributes a;
  ZelX11ErrorTrap trap(D(display_));
  bool ok = XGetWindowAttributes(D(display_), window, &a) && a.map_state == IsViewable;
  return trap.finish() == Success && ok;
}

std::vector<long> ZelTestServerView::longs(unsigned long window, const char *property, const char *type) const {
  std::vector<long> out;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  ZelX11ErrorTrap trap(D(display_));
  if (XGetWindowProperty(D(display_), window, XInternAtom(D(display_), property, False), 0, 1024, False,
                         XInternAtom(D(display_), type, False), &actual, &format, &count, &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + count);
  if (data) XFree(data);
  trap.finish();
  return out;
}

std::vector<std::string> ZelTestServerView::atomNames(unsigned long window, const char *property) const {
  std::vector<std::string> names;
  for (long a : longs(window, property, "ATOM")) names.push_back(ZelX11_getAtomName(D(display_), (Atom)a));
  return names;
}

std::string ZelTestServerView::text(unsigned long window, const char *property) const {
  std::string out;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  ZelX11ErrorTrap trap(D(display_));
  if (XGetWindowProperty(D(display_), window, XInternAtom(D(display_), property, False), 0, 1024, False,
                         AnyPropertyType, &actual, &format, &count, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char *>(data), count);
  if (data) XFree(data);
  trap.finish();
  return out;
}

void ZelTestServerView::resize(unsigned long window, int width, int height) const {
  XResizeWindow(D(display_), window, (unsigned)width, (unsigned)height);
  XSync(D(display_), False);
}

void ZelTestServerView::pretendWindowManager(bool on) {
  Display *d = D(display_);
  Window root = DefaultRootWindow(d);
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  if (on && !fakeCheck_) {
    fakeCheck_ = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    Window w = fakeCheck_;
    XChangeProperty(d, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&w), 1);
    XChangeProperty(d, w, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&w), 1);
    Atom supported[] = {XInternAtom(d, "_NET_WM_STATE", False), XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)};
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(supported), 2);
  } else if (!on && fakeCheck_) {
    XDeleteProperty(d, root, check);
    XDeleteProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False));
    XDestroyWindow(d, fakeCheck_);
    fakeCheck_ = 0;
  }
  XSync(d, False);
}
