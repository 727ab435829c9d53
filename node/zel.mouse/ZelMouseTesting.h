#pragma once
// Test hooks of the mouse module: a fake platform, events delivered as the monitors would see them,
// the class-level state, and a scheduler for click resolutions in place of the clock.

#include <functional>

#include "node/zel.mouse/ZelMouseEvents.h"
#include "platform/dispatch/ZelDispatch.h"

// NULL restores the real platform.
void ZelMouse_setPlatformForTesting(const ZelMousePlatform *platform);
// Calls every monitor that takes the event, now (main thread).
void ZelMouseEvents_deliverForTesting(const ZelMouseEvent &event);
// Replaces the pointer's state as the class-level queries report it; NULL restores the real state.
struct ZelMouseStateForTesting {
  ZelMousePoint location;
  uint64_t pressedButtons = 0;
  uint64_t modifierFlags = 0;
  double doubleClickInterval = 0.5;
};
void ZelMouseEvents_setStateForTesting(const ZelMouseStateForTesting *state);
// Click resolutions go to `schedule` (seconds from now, the click queue, the resolution) instead of the
// dispatch layer's timer; an empty function restores it.
using ZelMouseClickScheduler =
    std::function<void(double seconds, const ZelDispatchQueue &queue, ZelDispatchBlock resolution)>;
void ZelMouse_setClickSchedulerForTesting(ZelMouseClickScheduler scheduler);
// The status monitor, or NULL.
void *ZelMouseStatus_getMonitorForTesting();
