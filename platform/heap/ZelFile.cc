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

extern "C" bool ZelFile_readAt(int fd, void *buffer, size_t size, off_t offset) {
  auto *out = static_cast<char *>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
