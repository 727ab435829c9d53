#pragma once
// Between the key source and its portal road.

#include <vector>

#include "platform/x11/ZelKeySource.h"

// Posts an event to the main queue for the monitors installed when it is delivered. Any thread.
void ZelKeySource_post(const ZelKeyEvent &event);
// Hands an event to the monitors installed now. Main thread.
void ZelKeySource_deliver(const ZelKeyEvent &event);

// The shortcuts the monitors now wait for (sorted, each once); the portal road binds them a moment after
// the last change, in place of what it bound before. Returns at once. Any thread.
void ZelKeySourcePortal_want(const std::vector<ZelKeyShortcut> &shortcuts);
