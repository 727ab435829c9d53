#pragma once
// Fire on Start: fires its started trigger once, when the composition's triggers first start.

#include <stdbool.h>

extern "C" {
extern const char *zel_event_fireOnStart__moduleDetails;

// The instance is a heap block holding the hasStarted flag (false).
void *zel_event_fireOnStart__nodeInstanceInit(void);
void zel_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void));
void zel_event_fireOnStart__nodeInstanceEvent(void **instance);
void zel_event_fireOnStart__nodeInstanceFini(void **instance);
}
