// Stands in for the composition until its generated code is part of the build: the runtime can start it,
// answer its control endpoint and stop it, but it has no nodes and no triggers.

#include "platform/heap/ZelHeap.h"

extern "C" {

void zelSetup(void) {
  ZEL_LOG("This build has no composition yet: nothing runs. Stop it with Ctrl-C (or SIGTERM, or its runner).");
}
void zelCleanup(void) {}
void zelInstanceInit(void) {}
void zelInstanceFini(void) {}
void zelInstanceTriggerStart(void) {}
void zelInstanceTriggerStop(void) {}
void zelSetInputPortValue(const char *portIdentifier, const char *valueAsString) {}
bool zelShouldShowSplashWindow(void) { return false; }

}
