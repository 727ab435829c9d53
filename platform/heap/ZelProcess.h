#pragma once
// Whether the process that made something is still there, robust against reuse of its process id: a
// creator records its id and its start time, and a process with the same id that started at another time
// is somebody else.

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The process's start time in clock ticks after boot (from /proc); 0 when it cannot be read.
uint64_t ZelProcess_getStartTime(pid_t pid);
// True only when the process is provably gone: no process has that id, it is a zombie, or (with a
// start time other than 0) the process with that id started at another time. False when unsure.
bool ZelProcess_isGone(pid_t pid, uint64_t startTime);

// What an abrupt end of this process (a stop held past its bound) runs before it ends: the removal of
// what it would leave behind for others. Kept apart from at_quick_exit, whose handlers an exit() already
// under way (blocked in a flush, say) may have dropped without running them. At most 16; false when full.
// A handler takes no lock it could wait for.
bool ZelProcess_addAbruptEndHandler(void (*handler)(void));
// Runs them once, the last added first. A handler checks that it runs in the process that made what it
// removes (a forked child inherits the list).
void ZelProcess_runAbruptEndHandlers(void);

#ifdef __cplusplus
}
#endif
