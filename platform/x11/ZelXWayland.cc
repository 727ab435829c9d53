#include "platform/x11/ZelXWayland.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>

#include "platform/x11/ZelX11.h"

namespace {

bool isXWaylandOutputName(const char *name, int length) {
  static constexpr char kPrefix[] = "XWAYLAND";
  const int prefixLength = sizeof kPrefix - 1;
  if (!name || length <= prefixLength || std::memcmp(name, kPrefix, prefixLength) != 0) return false;
  for (int i = prefixLength; i < length; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

bool ZelXWayland_isServer(Display *display) {
  if (!display || ZelX11_isDead(display)) return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)) return false;
  if (major < 1 || (major == 1 && minor < 3)) return false;
  ZelX11ErrorTrap trap(display);
  XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  bool all = resources && resources->noutput > 0;
  for (int i = 0; all && i < resources->noutput; ++i) {
    XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    all = info && isXWaylandOutputName(info->name, info->nameLen);
    if (info) XRRFreeOutputInfo(info);
  }
  if (resources) XRRFreeScreenResources(resources);
  return trap.finish() == Success && all;
}

bool ZelXWayland_isDesktop() {
  static const bool desktop = ZelXWayland_isServer(ZelX11_getDisplay());
  return desktop;
}
