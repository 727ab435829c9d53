#pragma once
// The log's own descriptor, for counting the descriptors a process inherited.

#ifdef __cplusplus
extern "C" {
#endif

// The descriptor ZelLog_prepareNonBlocking opened in this process (standard error's own description, when
// that is a pipe or a terminal), or -1: one of the process's own, not one it inherited.
int ZelLog_ownDescriptor(void);

#ifdef __cplusplus
}
#endif
