#pragma once
// Whether the X server is a Wayland desktop's XWayland. Its root window holds no picture of the desktop
// and it hears keys only while one of its own windows has the focus, so the capture and the keys of a run
// on it go through the desktop's portals instead.
//
// Xwayland 23.1 and later announce themselves with the XWAYLAND extension, and name their RandR outputs
// after the compositor's (Meta-0, DP-1, eDP-1); every Xwayland, older ones too, gives each output the
// property "RANDR Emulation"; the oldest named their outputs XWAYLAND0, XWAYLAND1, ... . Each sign is
// taken in that order.

#include <string>
#include <vector>

typedef struct _XDisplay Display;

// What the server shows of itself.
struct ZelXWaylandSigns {
  bool hasExtension = false;  // the XWAYLAND extension
  struct Output {
    std::string name;
    bool emulated = false;  // carries the property "RANDR Emulation"
  };
  std::vector<Output> outputs;  // every RandR output
};

// The decision over the signs: the extension, else every output (at least one) emulated, else every
// output (at least one) named XWAYLAND<n>.
bool ZelXWayland_decide(const ZelXWaylandSigns &signs);
// The signs of the server (none for a dead or absent connection, or a RandR before 1.3).
ZelXWaylandSigns ZelXWayland_readSigns(Display *display);

// ZelXWayland_decide over the server's signs.
bool ZelXWayland_isServer(Display *display);

// The road of this process, chosen once at the first call from the shared connection's server (false
// without a server): true when captures and keys go through the portals.
bool ZelXWayland_isDesktop();
