#pragma once
// Test hooks of the key source.

#include <stdint.h>

#include <functional>

#include "platform/x11/ZelKeySource.h"

// Posts an event to the main queue as the source would, for the monitors installed when it is delivered.
void ZelKeySource_postForTesting(const ZelKeyEvent &event);
// How many monitors were ever added, and how many are installed now.
uint64_t ZelKeySource_getAddedCount();
size_t ZelKeySource_getMonitorCount();
// Chooses the road before the first monitor: the portal's (true) or the X server's (false), in place of
// what the server tells.
void ZelKeySource_usePortalForTesting(bool portal);
// Whether the reading thread runs and listens.
bool ZelKeySource_isListening();
// Runs `hook` once on the reading thread, after it has read a key press and everything queued with it and
// before it waits for more: a hook that sleeps stands for a thread kept from running.
void ZelKeySource_setAfterPressReadHookForTesting(std::function<void()> hook);
