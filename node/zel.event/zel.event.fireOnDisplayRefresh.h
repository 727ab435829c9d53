#pragma once
// Fire on Display Refresh: fires requestedFrame with the display-refresh time in seconds, once per refresh
// of the main display, from trigger start to trigger stop.

#include "type/ZelReal.h"

extern "C" {
extern const char *zel_event_fireOnDisplayRefresh__moduleDetails;

// The instance is a new display-refresh source without context.
void *zel_event_fireOnDisplayRefresh__nodeInstanceInit(void);
void zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, void (*requestedFrame)(ZelReal));
void zel_event_fireOnDisplayRefresh__nodeInstanceEvent(void **instance);
void zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance);
void zel_event_fireOnDisplayRefresh__nodeInstanceFini(void **instance);
}
