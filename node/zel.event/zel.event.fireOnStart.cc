#include "node/zel.event/zel.event.fireOnStart.h"

#include <cstdlib>

#include "platform/heap/ZelHeap.h"

const char *zel_event_fireOnStart__moduleDetails =
    "{\n"
    "  \"title\" : \"Fire on Start\",\n"
    "  \"keywords\" : [ \"begin\", \"init\", \"launch\", \"first\", \"main\", \"pulse\", \"signal\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";

extern "C" void *zel_event_fireOnStart__nodeInstanceInit(void) {
  bool *hasStarted = static_cast<bool *>(malloc(sizeof(bool)));
  *hasStarted = false;
  ZelRegister(hasStarted, free);
  return hasStarted;
}

// Fires before setting the flag, so the start event is on its way before the instance counts as started;
// a second trigger start on the same instance fires nothing.
extern "C" void zel_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void)) {
  bool *hasStarted = static_cast<bool *>(*instance);
  if (*hasStarted) return;
  started();
  *hasStarted = true;
}

extern "C" void zel_event_fireOnStart__nodeInstanceEvent(void **) {}

extern "C" void zel_event_fireOnStart__nodeInstanceFini(void **) {}
