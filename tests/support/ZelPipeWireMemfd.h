#pragma once
// A buffer's memory as the tests' PipeWire producers give it: a memfd, mapped, its descriptor kept in
// the producer's list until the buffer goes.

#include <spa/buffer/buffer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// `size` bytes of memory behind `d`, told as `maxsize`; false, with nothing kept, when it cannot be made.
inline bool zelTestAttachMemfd(spa_data &d, size_t size, uint32_t maxsize, const char *name, std::vector<int> &fds) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return false;
  void *m = ftruncate(fd, off_t(size)) == 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (m == MAP_FAILED) {
    close(fd);
    return false;
  }
  d.type = SPA_DATA_MemFd;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = maxsize;
  d.data = m;
  fds.push_back(fd);
  return true;
}

// The memory of `zelTestAttachMemfd` given back (`size`: as mapped).
inline void zelTestDetachMemfd(spa_data &d, size_t size, std::vector<int> &fds) {
  if (d.data) munmap(d.data, size);
  d.data = nullptr;
  if (d.fd >= 0) {
    fds.erase(std::remove(fds.begin(), fds.end(), int(d.fd)), fds.end());
    close(int(d.fd));
  }
  d.fd = -1;
}
