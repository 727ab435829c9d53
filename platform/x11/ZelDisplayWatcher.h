#pragma once
// Display reconfiguration notices from the X server of DISPLAY, read on a thread with its own connection
// while at least one callback is registered. Every RandR screen, CRTC, output and EDID change and every
// root ConfigureNotify (all that adding or removing a RandR monitor sends) becomes one notice:
//
//   RRScreenChangeNotify           0 (the whole screen)   SetMode | DesktopShapeChanged
//   CRTC change                    0                      Moved | SetMode
//   output connected/disconnected  the output             Add / Remove (SetMode for other output changes)
//   EDID property change           the output             SetMode
//   root ConfigureNotify           0                      DesktopShapeChanged

#include "platform/x11/ZelDisplayProvider.h"

// Registration follows the rules of ZelDisplayProvider's reconfiguration callbacks. Add returns once the
// watcher listens, so a change made after it returns is noticed.
int32_t ZelDisplayWatcher_add(ZelDisplayReconfigurationCallback callback, void *userData);
int32_t ZelDisplayWatcher_remove(ZelDisplayReconfigurationCallback callback, void *userData);
