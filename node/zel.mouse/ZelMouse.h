#pragma once
// Mouse input for compositions: listeners that turn pointer events into trigger calls with positions in
// composition coordinates (inside a window: relative to its content view's viewport, x from -1 at the
// leftmost column to +1 at the rightmost, y upwards scaled alike; without a window: screen points from
// the main screen's top-left corner, y downwards), the coordinate conversions, and the process-wide mouse
// status.
//
// A record serves one listener: make it, retain it, start one listener on it, stop it, release it.
// Start operations may be called on any thread; triggers run on the main thread, click triggers on the
// record's click queue. ZelMouse_stopListening must not be called on the main thread nor on the click
// queue: it waits for pending click resolutions, which reach the main thread themselves.
//
// Pressure and force presses have no source on X (no mouse reports them): they are reported only for
// pressure events that a platform layer or test delivers.

#include <stdbool.h>
#include <stdint.h>

#include <atomic>
#include <functional>

#include "type/ZelInteger.h"
#include "type/ZelModifierKey.h"
#include "type/ZelMouseButton.h"
#include "type/ZelPoint2d.h"
#include "type/ZelReal.h"
#include "type/ZelWindowReference.h"

typedef const struct ZelList_ZelPoint2d_struct *ZelList_ZelPoint2d;

typedef struct ZelMouse {
  void *monitor;
  void *controlLeftMonitor;
  void *clickQueue;  // a serial queue handle, owned
  void *clickGroup;  // a group handle, owned
  std::atomic<int32_t> pendingClickCount;
  int32_t pressureStage;
  ZelWindowReference window;
  void (*touchesMovedTrigger)(ZelList_ZelPoint2d);
  void (*zoomedTrigger)(ZelReal);
  void (*swipedLeftTrigger)(void);
  void (*swipedRightTrigger)(void);
} ZelMouse;

using ZelMousePointCallback = std::function<void(ZelPoint2d)>;

extern "C" {

extern const char *ZelMouse__moduleDetails;

// A zero-filled record registered with the heap (count 0).
ZelMouse *ZelMouse_make(void);

void ZelMouse_startListeningForScrolls(ZelMouse *mouse, void (*trigger)(ZelPoint2d), ZelWindowReference window,
                                       ZelModifierKey modifierKey);
void ZelMouse_startListeningForMoves(ZelMouse *mouse, void (*trigger)(ZelPoint2d), ZelWindowReference window,
                                     ZelModifierKey modifierKey);
void ZelMouse_startListeningForDeltas(ZelMouse *mouse, void (*trigger)(ZelPoint2d), ZelWindowReference window,
                                      ZelModifierKey modifierKey);
void ZelMouse_startListeningForPressureChanges(ZelMouse *mouse, void (*trigger)(ZelReal), ZelMouseButton button,
                                               ZelModifierKey modifierKey);
// The window must be given; without one nothing is registered.
void ZelMouse_startListeningForTouches(ZelMouse *mouse, void (*touchesMoved)(ZelList_ZelPoint2d),
                                       void (*zoomed)(ZelReal), void (*swipedLeft)(void),
                                       void (*swipedRight)(void), ZelWindowReference window);
void ZelMouse_startListeningForPresses(ZelMouse *mouse, void (*pressed)(ZelPoint2d),
                                       void (*forcePressed)(ZelPoint2d), ZelMouseButton button,
                                       ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_startListeningForReleases(ZelMouse *mouse, void (*released)(ZelPoint2d), ZelMouseButton button,
                                        ZelWindowReference window, ZelModifierKey modifierKey,
                                        bool reportOutsideView);
void ZelMouse_startListeningForDrags(ZelMouse *mouse, void (*dragged)(ZelPoint2d), ZelMouseButton button,
                                     ZelWindowReference window, ZelModifierKey modifierKey);
// Any of the three triggers may be NULL.
void ZelMouse_startListeningForClicks(ZelMouse *mouse, void (*singleClicked)(ZelPoint2d),
                                      void (*doubleClicked)(ZelPoint2d), void (*tripleClicked)(ZelPoint2d),
                                      ZelMouseButton button, ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_stopListening(ZelMouse *mouse);

// Window coordinates (points, y upwards) to composition coordinates; `inside` (may be NULL) tells
// whether the point lies in the content view.
ZelPoint2d ZelMouse_convertWindowToZelCoordinates(ZelWindowReference window, bool *inside, double x, double y);
// View coordinates of a window's content view (given as its window) to composition coordinates.
ZelPoint2d ZelMouse_convertViewToZelCoordinates(ZelWindowReference view, double x, double y);
// Screen coordinates (points, y upwards) to the coordinates of a full-screen window; `inside` (may be
// NULL) tells whether the point lies on the window's screen.
ZelPoint2d ZelMouse_convertFullScreenToZelCoordinates(ZelWindowReference window, bool *inside, double x, double y);
ZelPoint2d ZelMouse_convertDeltaToZelCoordinates(ZelWindowReference window, double dx, double dy);
bool ZelMouse_isResizing(void);
// The main screen's size in points, truncated. Waits for the main thread: not on the main thread.
void ZelMouse_GetScreenDimensions(ZelInteger *width, ZelInteger *height);

// The process-wide mouse status.
extern double ZelMouseStatus_position[2];
extern bool ZelMouseStatus_leftButton, ZelMouseStatus_middleButton, ZelMouseStatus_rightButton;
extern void *ZelMouseStatus_monitor;
extern std::atomic<int32_t> ZelMouseStatus_useCount;
void ZelMouseStatus_use(void);
void ZelMouseStatus_disuse(void);
// Hold a status use while calling this. `isPressed` is read first: pass the previous answer.
bool ZelMouse_getStatus(ZelPoint2d *position, bool *isPressed, ZelMouseButton button, ZelWindowReference window,
                        ZelModifierKey modifierKey, bool onlyWhenActive);
void ZelMouse_fireInitialEvent(void (*trigger)(ZelPoint2d), ZelWindowReference window, ZelModifierKey modifierKey);

}

// The callback forms: the handler keeps its own copy of the callback until the monitor is removed.
void ZelMouse_startListeningForScrollsWithCallback(ZelMouse *mouse, ZelMousePointCallback callback,
                                                   ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_startListeningForMovesWithCallback(ZelMouse *mouse, ZelMousePointCallback callback,
                                                 ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_startListeningForPressesWithCallback(ZelMouse *mouse, ZelMousePointCallback pressed,
                                                   ZelMousePointCallback forcePressed, ZelMouseButton button,
                                                   ZelWindowReference window, ZelModifierKey modifierKey);
void ZelMouse_startListeningForReleasesWithCallback(ZelMouse *mouse, ZelMousePointCallback callback,
                                                    ZelMouseButton button, ZelWindowReference window,
                                                    ZelModifierKey modifierKey, bool reportOutsideView);
void ZelMouse_startListeningForDragsWithCallback(ZelMouse *mouse, ZelMousePointCallback callback,
                                                 ZelMouseButton button, ZelWindowReference window,
                                                 ZelModifierKey modifierKey, bool reportOutsideView);
