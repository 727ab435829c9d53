// The server side: the entry and its lock, the segment with the frame ring, publishing by read-back.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/heap/ZelHeap.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"

using namespace zel::video;

struct ZelVideoServer {
  std::mutex mutex;
  std::string directory;
  ZelVideoServerInfo info;
  int lockFd = -1;
  Control *control = nullptr;
  ZelSurfaceRef surfaces[kSlotCount] = {};
  bool stopped = false;

  ~ZelVideoServer() { stopLocked(); }

  void stopLocked() {
    if (stopped) return;
    stopped = true;
    // The entry goes first, so that a reader never finds an entry without its lock.
    unlink(entryPath(directory, info.uuid).c_str());
    unlink(lockPath(directory, info.uuid).c_str());
    shm_unlink(segmentName(info.uuid).c_str());
    if (control) munmap(control, sizeof(Control));
    control = nullptr;
    for (ZelSurfaceRef &s : surfaces) ZelSurface_release(s), s = nullptr;
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
  }
};

namespace {

bool isLive(const ClientRecord &c, uint64_t now) {
  if (c.pid.load(std::memory_order_acquire) == 0) return false;
  uint64_t beat = c.heartbeatNs.load(std::memory_order_acquire);
  return beat <= now ? now - beat < kClientTimeoutNs : true;
}

Control *createSegment(const std::string &uuid) {
  std::string name = segmentName(uuid);
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZEL_LOG("Error: Couldn't create the video segment %s: %s", name.c_str(), strerror(errno));
    return nullptr;
  }
  void *map = MAP_FAILED;
  if (fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(Control)) == 0)
    map = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int saved = errno;
  close(fd);
  if (map == MAP_FAILED) {
    shm_unlink(name.c_str());
    ZEL_LOG("Error: Couldn't map the video segment %s: %s", name.c_str(), strerror(saved));
    return nullptr;
  }
  auto *c = static_cast<Control *>(map);  // zero-filled by ftruncate
  c->version = kVersion;
  c->headerSize = sizeof(Control);
  c->slotCount = kSlotCount;
  c->clientCount = kClientCount;
  c->serverPid = static_cast<uint32_t>(getpid());
  c->segmentSize = sizeof(Control);
  std::atomic_ref<uint32_t>(c->magic).store(kMagic, std::memory_order_release);
  return c;
}

// The slot to write next: never the newest frame, never one a live client is reading, else the oldest.
int freeSlot(Control *c) {
  uint64_t now = ZelVideo_now();
  bool busy[kSlotCount] = {};
  uint32_t latest = c->latestSlot.load(std::memory_order_acquire);
  if (latest >= 1 && latest <= kSlotCount) busy[latest - 1] = true;
  for (ClientRecord &client : c->clients) {
    uint32_t reading = client.readingSlot.load(std::memory_order_acquire);
    if (reading >= 1 && reading <= kSlotCount && isLive(client, now)) busy[reading - 1] = true;
  }
  int best = -1;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (busy[i]) continue;
    if (best < 0 || c->slots[i].frameNumber.load() < c->slots[best].frameNumber.load()) best = static_cast<int>(i);
  }
  if (best >= 0) return best;
  // Every other slot is being read: overwrite the oldest; its reader sees the generation change and drops it.
  for (uint32_t i = 0; i < kSlotCount; ++i)
    if (i + 1 != latest && (best < 0 || c->slots[i].frameNumber.load() < c->slots[best].frameNumber.load()))
      best = static_cast<int>(i);
  return best;
}

}  // namespace

ZelVideoServerRef ZelVideoServer_create(const std::string &name, const std::string &app) {
  std::string directory = ZelVideo_getDirectory();
  if (directory.empty()) return nullptr;
  auto server = std::make_shared<ZelVideoServer>();
  server->directory = directory;
  server->info.uuid = makeUuid();
  server->info.name = name;
  server->info.app = app;
  server->info.pid = getpid();
  server->info.announcedNs = ZelVideo_now();
  // The lock first: an entry without a held lock is a dead server's.
  std::string lock = lockPath(directory, server->info.uuid);
  server->lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server->lockFd < 0 || flock(server->lockFd, LOCK_EX) != 0) {
    ZEL_LOG("Error: Couldn't lock the video server entry %s: %s", lock.c_str(), strerror(errno));
    server->stopLocked();
    return nullptr;
  }
  server->control = createSegment(server->info.uuid);
  if (!server->control || !writeEntry(directory, server->info)) {
    server->stopLocked();
    return nullptr;
  }
  return server;
}

std::string ZelVideoServer_getUuid(const ZelVideoServerRef &server) { return server ? server->info.uuid : ""; }

std::string ZelVideoServer_getName(const ZelVideoServerRef &server) {
  if (!server) return "";
  std::lock_guard<std::mutex> lock(server->mutex);
  return server->info.name;
}

void ZelVideoServer_setName(const ZelVideoServerRef &server, const std::string &name) {
  if (!server) return;
  std::lock_guard<std::mutex> lock(server->mutex);
  if (server->stopped) return;
  ZelVideoServerInfo renamed = server->info;
  renamed.name = name;
  // A name the entry cannot hold leaves the server as it was announced (logged).
  if (writeEntry(server->directory, renamed)) server->info.name = name;
}

bool ZelVideoServer_canBeNamed(const std::string &name, const std::string &app) {
  ZelVideoServerInfo info;
  info.name = name;
  info.app = app;
  return entryFits(info);
}

bool ZelVideoServer_hasClients(const ZelVideoServerRef &server) {
  if (!server) return false;
  std::lock_guard<std::mutex> lock(server->mutex);
  if (!server->control) return false;
  uint64_t now = ZelVideo_now();
  for (const ClientRecord &c : server->control->clients)
    if (isLive(c, now)) return true;
  return false;
}

bool ZelVideoServer_publishTexture(const ZelVideoServerRef &server, GLenum target, GLuint texture, uint32_t width,
                                   uint32_t height) {
  ZEL_GL_ASSERT_INSIDE_BLOCK();
  if (!server || !texture || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  std::lock_guard<std::mutex> lock(server->mutex);
  Control *c = server->control;
  if (!c) return false;
  int s = freeSlot(c);
  SlotRecord &slot = c->slots[s];
  ZelSurfaceRef &surface = server->surfaces[s];
  if (!surface || ZelSurface_getWidth(surface) != width || ZelSurface_getHeight(surface) != height) {
    ZelSurfaceRef replacement = ZelSurface_create(width, height);
    if (!replacement) return false;
    ZelSurface_release(surface);
    surface = replacement;
  }
  slot.generation.fetch_add(1, std::memory_order_acq_rel);
  ZelSurfaceError error = ZelSurface_readTexture(surface, target, texture);
  if (error == ZelSurfaceError_none) {
    slot.surfaceId.store(ZelSurface_getId(surface), std::memory_order_relaxed);
    slot.width.store(width, std::memory_order_relaxed);
    slot.height.store(height, std::memory_order_relaxed);
    slot.frameNumber.store(c->frameCount.load() + 1, std::memory_order_relaxed);
    slot.publishedNs.store(ZelVideo_now(), std::memory_order_relaxed);
  } else {
    slot.frameNumber.store(0, std::memory_order_relaxed);  // reused first; readers refuse it (no pixels)
    slot.width.store(0, std::memory_order_relaxed);
  }
  slot.generation.fetch_add(1, std::memory_order_acq_rel);
  if (error != ZelSurfaceError_none) {
    ZEL_LOG("Error: Couldn't read texture %u (%ux%u) for video server \"%s\": %s", texture, width, height,
            server->info.name.c_str(), ZelSurface_errorString(error));
    return false;
  }
  c->frameCount.fetch_add(1, std::memory_order_acq_rel);
  c->latestSlot.store(static_cast<uint32_t>(s + 1), std::memory_order_release);
  c->sequence.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&c->sequence);
  return true;
}

bool ZelVideoServer_republishLatest(const ZelVideoServerRef &server) {
  if (!server) return false;
  std::lock_guard<std::mutex> lock(server->mutex);
  Control *c = server->control;
  if (!c) return false;
  uint32_t latest = c->latestSlot.load(std::memory_order_acquire);
  if (latest < 1 || latest > kSlotCount) return false;
  SlotRecord &slot = c->slots[latest - 1];
  if (slot.frameNumber.load() == 0) return false;
  // The pixels stay as they are, and so does the generation: a reader copying them meanwhile keeps its copy.
  slot.publishedNs.store(ZelVideo_now(), std::memory_order_relaxed);
  slot.frameNumber.store(c->frameCount.load() + 1, std::memory_order_release);
  c->frameCount.fetch_add(1, std::memory_order_acq_rel);
  c->sequence.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&c->sequence);
  return true;
}

uint64_t ZelVideoServer_getFrameCount(const ZelVideoServerRef &server) {
  if (!server) return 0;
  std::lock_guard<std::mutex> lock(server->mutex);
  return server->control ? server->control->frameCount.load() : 0;
}

void ZelVideoServer_stop(const ZelVideoServerRef &server) {
  if (!server) return;
  std::lock_guard<std::mutex> lock(server->mutex);
  server->stopLocked();
}
