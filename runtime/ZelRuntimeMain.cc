// The process entry. Built into the executable itself (not into the system library), so that test
// programs keep their own `main`.

#include <pthread.h>
#include <sched.h>

#include "platform/runtime/ZelEventLoop.h"
#include "runtime/ZelRuntime.h"

pthread_t ZelApp_mainThread;

extern "C" __attribute__((constructor)) void ZelRuntimeMain_init(void) {
  ZelApp_mainThread = pthread_self();
  sched_yield();
}

int main(int argc, char **argv) {
  // A user's Ctrl-C or a service manager's stop ends the process in bounded time, whatever holds it.
  ZelEventLoop_boundStops();
  zelInit(argc, argv);
  while (!zelIsCurrentCompositionStopped()) ZelEventLoop_processEvent(0);
  zelFini();
  return zelHasStartFailed() || ZelEventLoop_hasStoppedForFault() ? 1 : 0;
}
