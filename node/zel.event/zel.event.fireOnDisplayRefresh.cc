#include "node/zel.event/zel.event.fireOnDisplayRefresh.h"

#include "library/ZelDisplayRefresh.h"

const char *zel_event_fireOnDisplayRefresh__moduleDetails =
    "{\n"
    "  \"title\" : \"Fire on Display Refresh\",\n"
    "  \"keywords\" : [ \"frame\", \"draw\", \"scenegraph\", \"graphics\", \"display\", \"view\", \"periodically\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelDisplayRefresh\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";

extern "C" void *zel_event_fireOnDisplayRefresh__nodeInstanceInit(void) { return ZelDisplayRefresh_make(nullptr); }

extern "C" void zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance,
                                                                         void (*requestedFrame)(ZelReal)) {
  ZelDisplayRefresh_enableTriggers(static_cast<ZelDisplayRefresh>(*instance), requestedFrame, nullptr);
}

extern "C" void zel_event_fireOnDisplayRefresh__nodeInstanceEvent(void **) {}

extern "C" void zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance) {
  ZelDisplayRefresh_disableTriggers(static_cast<ZelDisplayRefresh>(*instance));
}

// The composition's release of the instance frees the source (and stops a link still running).
extern "C" void zel_event_fireOnDisplayRefresh__nodeInstanceFini(void **) {}
