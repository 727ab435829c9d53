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

#ifdef __cplusplus
}
#endif
