#include "platform/heap/ZelFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Checks what was opened; closes it and sets errno when it is not a regular file of this user.
int keepIfOwn(int fd, struct stat *out) {
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = EINVAL;
  else if (st.st_uid != geteuid())
    error = EPERM;
  if (error) {
    close(fd);
    errno = error;
    return -1;
  }
  if (out) *out = st;
  return fd;
}

constexpr int kAlways = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

extern "C" int ZelFile_openOwn(const char *path, int flags, struct stat *st) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return keepIfOwn(open(path, flags | kAlways, 0600), st);
}

extern "C" int ZelFile_openOwnSharedMemory(const char *name, int flags, struct stat *st) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  return keepIfOwn(shm_open(name, flags | kAlways, 0600), st);
}

extern "C" const char *ZelFile_describeError(int error) {
  switch (error) {
    case ELOOP: return "it is a symbolic link";
    case EINVAL: return "it is not a regular file";
    case EPERM: return "it belongs to another user";
    default: return strerror(error);
  }
}
