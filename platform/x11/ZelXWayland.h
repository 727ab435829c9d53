#pragma once
// Whether the X server is a Wayland desktop's XWayland. Its root window holds no picture of the desktop
// and it hears keys only while one of its own windows has the focus, so the capture and the keys of a run
// on it go through the desktop's portals instead. Every Xwayland names its RandR outputs XWAYLAND0,
// XWAYLAND1, ... (the XWAYLAND extension exists only in later versions), so that is what tells it.

typedef struct _XDisplay Display;

// True when every RandR output of the server is named XWAYLAND<n> (and there is at least one).
bool ZelXWayland_isServer(Display *display);

// The road of this process, chosen once at the first call from the shared connection's server (false
// without a server): true when captures and keys go through the portals.
bool ZelXWayland_isDesktop();
