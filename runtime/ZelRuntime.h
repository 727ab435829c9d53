#pragma once
// The executable's own start: the command line, start-up in this process, and the small wrappers over
// the runtime state that the maker's libraries call.

#include <pthread.h>
#include <stdbool.h>
#include <sys/types.h>

class ZelRuntimeState;
struct ZelCompositionState;

extern "C" {

// The process's runtime state, read by the composition whenever it makes a top-level composition state.
extern ZelRuntimeState *zelRuntimeState;
// The main thread, recorded before `main` runs.
extern pthread_t ZelApp_mainThread;

// Parses the options and starts the composition in this process, or prints the usage or licence texts
// and exits.
void zelInit(int argc, char **argv);
void zelInitInProcess(void *context, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                      pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *compositionBinaryHandle, ZelRuntimeState *runtimeStateToAdopt, bool doAppInit);

// Each wrapper acts on the state's runtime state, or on the process's when given NULL, and does nothing
// (answering the default) when there is none.
ZelRuntimeState *zelFini(void);
void zelFiniRuntimeState(ZelRuntimeState *runtimeState);
// With a runtime state the text belongs to it; without one it is a new copy that the caller frees.
char *zelGetWorkingDirectory(ZelCompositionState *compositionState);
int zelGetRunnerPid(ZelCompositionState *compositionState);
void zelStopComposition(ZelCompositionState *compositionState);
void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void));
void zelDisableTermination(ZelCompositionState *compositionState);
void zelEnableTermination(ZelCompositionState *compositionState);
// True when the process's composition has stopped, or when there is none.
bool zelIsCurrentCompositionStopped(void);
// True when starting the composition failed (the reason is logged); `main` then exits with 1.
bool zelHasStartFailed(void);

void ZelRuntimeMain_init(void);

}
