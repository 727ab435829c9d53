// The server side: the entry and its lock, the segment with the frame ring, publishing by read-back.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelMappingGuard.h"
#include "platform/heap/ZelProcess.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"
#include "platform/video/ZelVideoPipeWire.h"

using namespace zel::video;

namespace {

// What the live servers of this process would leave behind, removed by an exit that stops none of them
// (Xlib ends the process itself when the X server goes while a connection is being set up; a stop that
// something holds beyond its bound ends it abruptly).
struct Leftovers {
  std::mutex mutex;
  pid_t pid = 0;
  std::map<std::string, std::string> directoryByUuid;
};

Leftovers &leftovers() {
  static auto *l = new Leftovers;  // leaked: read by the exit handler
  return *l;
}

void removeLeftoversAtExit() {
  Leftovers &l = leftovers();
  std::unique_lock<std::mutex> lock(l.mutex, std::try_to_lock);
  if (!lock.owns_lock() || l.pid != getpid()) return;
  for (const auto &[uuid, directory] : l.directoryByUuid) {
    unlink(entryPath(directory, uuid).c_str());
    unlink(lockPath(directory, uuid).c_str());
    shm_unlink(segmentName(uuid).c_str());
  }
  l.directoryByUuid.clear();
}

void addLeftovers(const std::string &uuid, const std::string &directory) {
  static std::once_flag once;
  std::call_once(once, [] {
    atexit(removeLeftoversAtExit);
    ZelProcess_addAbruptEndHandler(removeLeftoversAtExit);
  });
  Leftovers &l = leftovers();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.pid != getpid()) l.directoryByUuid.clear(), l.pid = getpid();
  l.directoryByUuid[uuid] = directory;
}

void removeLeftovers(const std::string &uuid) {
  Leftovers &l = leftovers();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.directoryByUuid.erase(uuid);
}

}  // namespace

struct ZelVideoServer {
  std::mutex mutex;
  std::string directory;
  ZelVideoServerInfo info;
  int lockFd = -1;
  // Kept open with a shared lock for the server's life (a sweep takes a segment whose lock is free and
  // whose server is gone), and for the size check before every touch of the mapping.
  int segmentFd = -1;
  Control *control = nullptr;
  size_t mapped = sizeof(Control);
  ZelSurfaceRef surfaces[kSlotCount] = {};
  bool stopped = false;
  std::atomic<bool> segmentCut{false};  // another process cut the segment short: it is not touched again
  bool cutLogged = false;
  bool surfaceCutLogged = false;  // a slot's surface cut short by another process (logged once)
  bool tooLargeLogged = false;    // a frame over the bound (logged once)
  uint64_t droppedFrames = 0;     // frames that found no shared memory for their slot
  bool dropping = false;          // in a run of such frames (logged once at its start)
  ZelVideoPipeWireRef pipewire;   // the server's PipeWire node, while a daemon answers
  // The content each slot's surface holds (0: not known), and the newest frame's.
  uint64_t slotContent[kSlotCount] = {};
  uint64_t latestContent = 0;
  // The newest frames, newest last: each frame's number and the rectangles in which it differs from the
  // one before (whole: not known).
  struct Change {
    uint64_t number;
    bool whole;
    std::vector<zel::damage::Rect> rects;
  };
  std::deque<Change> changes;
  uint32_t latestWidth = 0, latestHeight = 0;

  // Records frame `number`'s change against the one before, for this process and in the segment.
  void noteChange(Control *c, uint64_t number, bool whole, std::vector<zel::damage::Rect> rects, uint32_t height) {
    int first = 0, end = static_cast<int>(height);
    if (!whole) zel::damage::rowSpan(rects, &first, &end);
    RowChange &r = c->rowChanges[number % kRowHistory];
    r.frameNumber.store(0, std::memory_order_release);
    r.firstRow.store(static_cast<uint32_t>(first), std::memory_order_relaxed);
    r.endRow.store(static_cast<uint32_t>(end), std::memory_order_relaxed);
    r.frameNumber.store(number, std::memory_order_release);
    changes.push_back({number, whole, std::move(rects)});
    if (changes.size() > kRowHistory) changes.pop_front();
  }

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
    if (segmentFd >= 0) close(segmentFd);
    segmentFd = -1;
    for (ZelSurfaceRef &s : surfaces) ZelSurface_release(s), s = nullptr;
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
    removeLeftovers(info.uuid);
    ZelVideoPipeWire_stop(pipewire);
  }

  // The mapping, or nullptr once the segment is gone or cut short by another process (logged once): a
  // touch past the end of a shared segment is a SIGBUS. The touches themselves run under a guard
  // (Touch below), which catches a cut between this check and them. Called with the mutex held.
  Control *segment() {
    if (!control) return nullptr;
    if (!segmentCut.load()) {
      struct stat st;
      if (fstat(segmentFd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Control))) return control;
      segmentCut.store(true);
    }
    if (!cutLogged)
      ZEL_LOG("Error: The video segment of server \"%s\" was cut short by another process; it publishes nothing "
              "more.",
              info.name.c_str());
    cutLogged = true;
    return nullptr;
  }

  // Whether the surface a slot holds was cut short by another process (logged once): its frame is gone,
  // and the slot gets a fresh surface when it is written next. Called with the mutex held.
  bool isCutSurface(ZelSurfaceRef surface) {
    if (!surface || ZelSurface_isIntact(surface)) return false;
    if (!surfaceCutLogged)
      ZEL_LOG("Warning: Video server \"%s\" lost a frame surface another process cut short; the slot gets a fresh "
              "one (logged once).",
              info.name.c_str());
    surfaceCutLogged = true;
    return true;
  }
};

using Touch = SegmentTouch<ZelVideoServer>;

namespace {

bool isLive(const ClientRecord &c, uint64_t now) {
  if (c.pid.load(std::memory_order_acquire) == 0) return false;
  return isFreshHeartbeat(c.heartbeatNs.load(std::memory_order_acquire), now);
}

// The segment, every page reserved before the first touch (on a full tmpfs an unreserved page faults
// when written, while posix_fallocate says ENOSPC), locked for the server's life.
Control *createSegment(const std::string &uuid, const std::string &directory, int *segmentFd) {
  std::string name = segmentName(uuid);
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZEL_LOG("Error: Couldn't create the video segment %s: %s", name.c_str(), strerror(errno));
    return nullptr;
  }
  int failure = 0;
  if (fchmod(fd, 0600) != 0 || flock(fd, LOCK_SH) != 0) failure = errno;
  if (!failure) failure = posix_fallocate(fd, 0, sizeof(Control));
  void *map = MAP_FAILED;
  if (!failure) {
    map = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) failure = errno;
  }
  auto unmade = [&](const char *why) -> Control * {
    if (map != MAP_FAILED) munmap(map, sizeof(Control));
    close(fd);
    shm_unlink(name.c_str());
    ZEL_LOG("Error: Couldn't create the video segment %s: %s", name.c_str(), why);
    return nullptr;
  };
  if (failure) return unmade(strerror(failure));
  auto *c = static_cast<Control *>(map);  // zero-filled
  // The name exists already: another process can cut the segment while the header is written.
  std::atomic<bool> cut{false};
  zel::MappingGuard guard(map, sizeof(Control), cut);
  if (!guard.usable()) return unmade(strerror(EBUSY));
  c->version = kVersion;
  c->headerSize = sizeof(Control);
  c->slotCount = kSlotCount;
  c->clientCount = kClientCount;
  c->serverPid = static_cast<uint32_t>(getpid());
  c->segmentSize = sizeof(Control);
  c->serverStartTime = ZelProcess_getStartTime(getpid());
  if (directory.size() < kFolderBytes) memcpy(c->folder, directory.c_str(), directory.size() + 1);
  std::atomic_ref<uint32_t>(c->magic).store(kMagic, std::memory_order_release);
  if (!guard.usable()) return unmade("another process cut it short.");
  *segmentFd = fd;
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
  // What killed servers and applications left, from any folder, goes before this one takes more.
  sweepSharedMemory();
  auto server = std::make_shared<ZelVideoServer>();
  server->directory = directory;
  server->info.uuid = makeUuid();
  server->info.name = name;
  server->info.app = app;
  server->info.pid = getpid();
  server->info.announcedNs = ZelVideo_now();
  // The lock first: an entry without a held lock is a dead server's.
  std::string lock = lockPath(directory, server->info.uuid);
  addLeftovers(server->info.uuid, directory);
  server->lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server->lockFd < 0 || flock(server->lockFd, LOCK_EX) != 0) {
    ZEL_LOG("Error: Couldn't lock the video server entry %s: %s", lock.c_str(), strerror(errno));
    server->stopLocked();
    return nullptr;
  }
  // The file locked must still be the one named: a sweep removes old lone locks nobody holds.
  struct stat held, named;
  if (fstat(server->lockFd, &held) != 0 || stat(lock.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev) {
    ZEL_LOG("Error: Couldn't lock the video server entry %s: it was removed meanwhile.", lock.c_str());
    server->stopLocked();
    return nullptr;
  }
  server->control = createSegment(server->info.uuid, directory, &server->segmentFd);
  if (!server->control || !writeEntry(directory, server->info)) {
    server->stopLocked();
    return nullptr;
  }
  server->pipewire = ZelVideoPipeWire_create(server->info.uuid, name, app);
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
  if (!writeEntry(server->directory, renamed)) return;
  server->info.name = name;
  ZelVideoPipeWire_setName(server->pipewire, name);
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
  Control *control = server->segment();
  if (!control) return false;
  Touch touch(server.get());
  if (!touch.held()) return false;
  uint64_t now = ZelVideo_now();
  for (const ClientRecord &c : control->clients)
    if (isLive(c, now)) return touch.held();
  return false;
}

bool ZelVideoServer_publishTexture(const ZelVideoServerRef &server, GLenum target, GLuint texture, uint32_t width,
                                   uint32_t height, const zel::damage::Damage *changes) {
  ZEL_GL_ASSERT_INSIDE_BLOCK();
  if (!server || !texture) return false;
  std::lock_guard<std::mutex> lock(server->mutex);
  if (!isFrameSize(width, height)) {
    if (width && height && !server->tooLargeLogged) {
      server->tooLargeLogged = true;
      ZEL_LOG("Error: Video server \"%s\" can't publish a %ux%u frame: frames have at most 8192x8192 pixels "
              "(%llu) and sides of at most %u; frames dropped (logged once).",
              server->info.name.c_str(), width, height, static_cast<unsigned long long>(kMaxFramePixels), kMaxSide);
    }
    return false;
  }
  Control *c = server->segment();
  if (!c) return false;
  Touch touch(server.get());
  if (!touch.held()) return false;
  int s = freeSlot(c);
  SlotRecord &slot = c->slots[s];
  ZelSurfaceRef &surface = server->surfaces[s];
  // A surface cut short by another process is replaced, not written.
  if (server->isCutSurface(surface) || !surface || ZelSurface_getWidth(surface) != width ||
      ZelSurface_getHeight(surface) != height) {
    ZelSurfaceError error = ZelSurfaceError_none;
    ZelSurfaceRef replacement = ZelSurface_make(width, height, &error);
    if (!replacement) {
      int failure = errno;
      // Out of its own descriptors, the process makes no surface again: a run that cannot publish ends,
      // where it went on publishing nothing under a line that blamed shared memory. The system's table
      // (ENFILE) is shared with every other process and frees up again: that is a dropped frame.
      if (error == ZelSurfaceError_system && failure == EMFILE) {
        ZEL_FAIL_RUN("Error: Video server \"%s\" can't publish its %ux%u frames: no surface can be made for them "
                     "(%s).",
                     server->info.name.c_str(), width, height, strerror(failure));
        return false;
      }
      // The frame is dropped; the next one tries again, so publishing goes on once there is space.
      ++server->droppedFrames;
      if (!server->dropping) {
        if (error == ZelSurfaceError_shrunk)
          ZEL_LOG("Warning: Video server \"%s\" drops its %ux%u frames: another process cut their fresh surface "
                  "short; counted, logged once until it publishes again.",
                  server->info.name.c_str(), width, height);
        else if (failure == ENFILE)
          ZEL_LOG("Warning: Video server \"%s\" drops its %ux%u frames: the system has no file descriptor left for "
                  "their surface (%s); counted, logged once until it publishes again.",
                  server->info.name.c_str(), width, height, strerror(failure));
        else
          ZEL_LOG("Warning: Video server \"%s\" drops its %ux%u frames: no shared memory for them (%s); counted, "
                  "logged once until it publishes again.",
                  server->info.name.c_str(), width, height, strerror(failure));
      }
      server->dropping = true;
      return false;
    }
    ZelSurface_release(surface);
    surface = replacement;
    server->slotContent[s] = 0;  // a fresh surface holds nothing yet
  }
  if (server->dropping) {
    server->dropping = false;
    ZEL_LOG("Video server \"%s\" publishes again (%llu frames dropped so far).",
            server->info.name.c_str(), static_cast<unsigned long long>(server->droppedFrames));
  }
  // The slot's surface holds an earlier frame: only the rows that changed since are read into it.
  const std::vector<zel::damage::Rect> *sinceSlot =
      changes && server->slotContent[s] ? changes->changedSince(server->slotContent[s]) : nullptr;
  int firstRow = 0, endRow = static_cast<int>(height);
  if (sinceSlot) zel::damage::rowSpan(*sinceSlot, &firstRow, &endRow);
  server->slotContent[s] = 0;
  slot.generation.fetch_add(1, std::memory_order_acq_rel);
  ZelSurfaceError error =
      ZelSurface_readTextureRows(surface, target, texture, static_cast<uint32_t>(firstRow),
                                 static_cast<uint32_t>(endRow - firstRow));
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
  if (!touch.held()) return false;
  // Cut during the copy: the frame is dropped, and the slot gets a fresh surface when written next.
  if (error == ZelSurfaceError_shrunk) {
    server->isCutSurface(surface);
    return false;
  }
  if (error != ZelSurfaceError_none) {
    ZEL_LOG("Error: Couldn't read texture %u (%ux%u) for video server \"%s\": %s", texture, width, height,
            server->info.name.c_str(), ZelSurface_errorString(error));
    return false;
  }
  // What changed against the frame before, for the clients that hold it.
  const bool sameSize = server->latestWidth == width && server->latestHeight == height;
  const std::vector<zel::damage::Rect> *sinceLatest =
      changes && sameSize && server->latestContent ? changes->changedSince(server->latestContent) : nullptr;
  server->noteChange(c, c->frameCount.load() + 1, !sinceLatest,
                     sinceLatest ? *sinceLatest : std::vector<zel::damage::Rect>{}, height);
  server->slotContent[s] = changes ? changes->content : 0;
  server->latestContent = changes ? changes->content : 0;
  server->latestWidth = width;
  server->latestHeight = height;
  c->frameCount.fetch_add(1, std::memory_order_acq_rel);
  c->latestSlot.store(static_cast<uint32_t>(s + 1), std::memory_order_release);
  c->sequence.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&c->sequence);
  return touch.held();
}

bool ZelVideoServer_getChangesSince(const ZelVideoServerRef &server, uint64_t number,
                                    std::vector<zel::damage::Rect> *rects) {
  if (!server || !rects) return false;
  std::lock_guard<std::mutex> lock(server->mutex);
  rects->clear();
  if (number == 0 || server->changes.empty() || number > server->changes.back().number) return false;
  if (number == server->changes.back().number) return true;
  if (number + 1 < server->changes.front().number) return false;
  for (const ZelVideoServer::Change &change : server->changes) {
    if (change.number <= number) continue;
    if (change.whole) return false;
    rects->insert(rects->end(), change.rects.begin(), change.rects.end());
  }
  *rects = zel::damage::distinct(*rects, static_cast<int>(server->latestWidth),
                                 static_cast<int>(server->latestHeight));
  return true;
}

std::vector<zel::damage::Rect> ZelVideoServer_getLatestChanges(const ZelVideoServerRef &server) {
  if (!server) return {};
  std::unique_lock<std::mutex> lock(server->mutex);
  if (server->changes.empty()) return {};
  const ZelVideoServer::Change &latest = server->changes.back();
  if (latest.whole)
    return {zel::damage::Rect{0, 0, static_cast<int>(server->latestWidth), static_cast<int>(server->latestHeight)}};
  return latest.rects;
}

bool ZelVideoServer_republishLatest(const ZelVideoServerRef &server) {
  if (!server) return false;
  std::lock_guard<std::mutex> lock(server->mutex);
  Control *c = server->segment();
  if (!c) return false;
  Touch touch(server.get());
  if (!touch.held()) return false;
  uint32_t latest = c->latestSlot.load(std::memory_order_acquire);
  if (latest < 1 || latest > kSlotCount) return false;
  SlotRecord &slot = c->slots[latest - 1];
  if (slot.frameNumber.load() == 0) return false;
  // A surface cut short holds no frame to repeat: the caller publishes it anew, into a fresh surface.
  if (server->isCutSurface(server->surfaces[latest - 1])) return false;
  // The pixels stay as they are, and so does the generation: a reader copying them meanwhile keeps its copy.
  slot.publishedNs.store(ZelVideo_now(), std::memory_order_relaxed);
  server->noteChange(c, c->frameCount.load() + 1, false, {}, server->latestHeight);
  slot.frameNumber.store(c->frameCount.load() + 1, std::memory_order_release);
  c->frameCount.fetch_add(1, std::memory_order_acq_rel);
  c->sequence.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&c->sequence);
  return touch.held();
}

ZelVideoPipeWireRef ZelVideoServer_getPipeWire(const ZelVideoServerRef &server) {
  return server ? server->pipewire : nullptr;  // set once, at the start
}

uint64_t ZelVideoServer_getFrameCount(const ZelVideoServerRef &server) {
  if (!server) return 0;
  std::lock_guard<std::mutex> lock(server->mutex);
  Control *c = server->segment();
  if (!c) return 0;
  Touch touch(server.get());
  if (!touch.held()) return 0;
  uint64_t count = c->frameCount.load();
  return touch.held() ? count : 0;
}

uint64_t ZelVideoServer_getDroppedFrameCount(const ZelVideoServerRef &server) {
  if (!server) return 0;
  std::lock_guard<std::mutex> lock(server->mutex);
  return server->droppedFrames;
}

void ZelVideoServer_stop(const ZelVideoServerRef &server) {
  if (!server) return;
  std::lock_guard<std::mutex> lock(server->mutex);
  server->stopLocked();
}
