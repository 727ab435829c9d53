#pragma once
// The OpenGL window interface (module ZelWindow): how a window node class makes and drives a graphics
// window without knowing which thread the windows need. A handle is the ZelGraphicsWindow itself (so it is
// also the window's ZelWindowReference), a heap block made with a count of 0: retain it, release it, and
// the last release destroys the window on the main thread. A window fades in when made and out when
// closed; closing does not free it.
//
// Threads: make, setProperties and close wait for the main thread, so call them from another thread;
// setAspectRatio and unlockAspectRatio queue their work there and return at once; the rest run on any
// thread. A NULL handle is harmless everywhere.

#include <stdint.h>

#include <functional>

#include "type/ZelReal.h"
#include "type/ZelWindowReference.h"

typedef struct ZelIoSurfaceObject *ZelIoSurface;
typedef struct ZelRenderedLayers_struct *ZelRenderedLayers;
typedef const struct ZelList_ZelWindowProperty_struct *ZelList_ZelWindowProperty;
typedef void *ZelWindowOpenGl;

extern "C" {

extern const char *ZelWindow__moduleDetails;

// A new window with the owner's callbacks (all four required; userData must outlive the window), made
// with the calling thread's composition identity; NULL when no window can be made (no X server).
ZelWindowOpenGl ZelWindowOpenGl_make(void (*initCallback)(void *userData, float backingScaleFactor),
                                     void (*updateBackingCallback)(void *userData, float backingScaleFactor),
                                     void (*resizeCallback)(void *userData, unsigned int width, unsigned int height),
                                     ZelIoSurface (*drawCallback)(void *userData), void *userData);
void ZelWindowOpenGl_enableTriggers(ZelWindowOpenGl window, void (*updatedWindow)(ZelRenderedLayers));
void ZelWindowOpenGl_enableTriggers_deprecated(ZelWindowOpenGl window, void (*showedWindow)(ZelWindowReference),
                                               void (*requestedFrame)(ZelReal));
void ZelWindowOpenGl_disableTriggers(ZelWindowOpenGl window);
// Asks for one frame.
void ZelWindowOpenGl_redraw(ZelWindowOpenGl window);
void ZelWindowOpenGl_setProperties(ZelWindowOpenGl window, ZelList_ZelWindowProperty properties);
void ZelWindowOpenGl_setAspectRatio(ZelWindowOpenGl window, unsigned int width, unsigned int height);
void ZelWindowOpenGl_unlockAspectRatio(ZelWindowOpenGl window);
// Closes the window: at once when it is full screen (the completion has run when this returns), else after
// fading it out (the completion runs then, on the main thread).
extern "C++" void ZelWindowOpenGl_close(ZelWindowOpenGl window, std::function<void()> completion);
// The heap's deallocator: destroys the window on the main thread and returns after that.
void ZelWindowOpenGl_destroy(void *window);
}
