#include "platform/x11/ZelXWayland.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/ZelX11.h"

namespace {

bool isXWaylandOutputName(const std::string &name) {
  static const std::string kPrefix = "XWAYLAND";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (size_t i = kPrefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

bool ZelXWayland_decide(const ZelXWaylandSigns &signs) {
  if (signs.hasExtension) return true;
  if (signs.outputs.empty()) return false;
  bool emulated = true, named = true;
  for (const ZelXWaylandSigns::Output &o : signs.outputs) {
    emulated = emulated && o.emulated;
    named = named && isXWaylandOutputName(o.name);
  }
  return emulated || named;
}

ZelXWaylandSigns ZelXWayland_readSigns(Display *display) {
  ZelXWaylandSigns signs;
  if (!display || ZelX11_isDead(display)) return signs;
  int opcode = 0, eventBase = 0, errorBase = 0;
  signs.hasExtension = XQueryExtension(display, "XWAYLAND", &opcode, &eventBase, &errorBase);
  int major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)) return signs;
  if (major < 1 || (major == 1 && minor < 3)) return signs;
  ZelX11ErrorTrap trap(display);
  // Only looked up: a server without the property has no such atom, and no output carries it.
  const Atom emulation = XInternAtom(display, "RANDR Emulation", True);
  XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  for (int i = 0; resources && i < resources->noutput; ++i) {
    ZelXWaylandSigns::Output output;
    if (XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
      if (info->name && info->nameLen > 0) output.name.assign(info->name, size_t(info->nameLen));
      XRRFreeOutputInfo(info);
    }
    if (emulation != None) {
      int count = 0;
      if (Atom *properties = XRRListOutputProperties(display, resources->outputs[i], &count)) {
        for (int p = 0; p < count; ++p) output.emulated = output.emulated || properties[p] == emulation;
        XFree(properties);
      }
    }
    signs.outputs.push_back(std::move(output));
  }
  if (resources) XRRFreeScreenResources(resources);
  // A failed request leaves the outputs unknown; the extension still counts.
  if (trap.finish() != Success) signs.outputs.clear();
  return signs;
}

bool ZelXWayland_isServer(Display *display) { return ZelXWayland_decide(ZelXWayland_readSigns(display)); }

bool ZelXWayland_isDesktop() {
  static const bool desktop = ZelXWayland_isServer(ZelX11_getDisplay());
  return desktop;
}
