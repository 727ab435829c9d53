#pragma once
// File drags onto a graphics window: four trigger sets per window (entered, moved to, completed, exited)
// fired with drag events in the window's composition coordinates. The operations are members of
// ZelGraphicsWindow (library/ZelGraphicsWindow.h); the X side is platform/window/ZelXdndTarget.
//
// A drag is accepted only while somebody listens (a function in the entered set) and the drag carries
// file names. Every fire hands the triggers a fresh URL list; it is held across the calls, so a trigger
// that wants it beyond its call retains it, and a list no trigger keeps is freed afterwards.

#include "library/ZelGraphicsWindow.h"
#include "platform/window/ZelXdndTarget.h"

extern "C" {
extern const char *ZelGraphicsWindowDrag__moduleDetails;
}
