#pragma once
// Opening files in places other processes can write (the server folder, shared memory, the temporary
// folder, the user's configuration): a FIFO planted there must not block the opener, a link must not lead
// it elsewhere, and only a regular file of this user is read.

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens `path` with `flags` (O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC added; mode 0600 when O_CREAT creates it)
// and keeps it only when it is a regular file of this user: the descriptor, or -1 with errno set, besides
// open's own values, to ELOOP for a symbolic link, EINVAL for anything but a regular file (a FIFO, a device,
// a folder, a socket) and EPERM for a file of another user. `st` (may be NULL) receives the file's status.
int ZelFile_openOwn(const char *path, int flags, struct stat *st);
// The same for a POSIX shared-memory object by its name ("/name").
int ZelFile_openOwnSharedMemory(const char *name, int flags, struct stat *st);
// Reads `size` bytes at `offset` of `fd` into `buffer`, through interruptions and short reads: false when
// the file ends before them or a read fails. A copy of memory another process can cut short that reads the
// descriptor instead of the mapping meets the cut as a short read, never as a fault.
bool ZelFile_readAt(int fd, void *buffer, size_t size, off_t offset);
// The text of a ZelFile_openOwn failure for a log line ("is a symbolic link", ...), or strerror's.
const char *ZelFile_describeError(int error);

#ifdef __cplusplus
}
#endif
