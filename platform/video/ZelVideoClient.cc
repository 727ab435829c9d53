// The client side: the checked mapping of a server's segment, a client record with its heartbeat, the
// receive thread, and copying the newest frame out of the ring.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelFile.h"
#include "platform/heap/ZelHeap.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"
#include "platform/video/ZelVideoPipeWireSources.h"

using namespace zel::video;

struct ZelVideoClient {
  std::mutex mutex;  // the cached surfaces and the description
  ZelVideoServerInfo info;
  Control *control = nullptr;
  // The bytes mapped: the whole header, or a second-version segment's (which tells no rows: every frame
  // is copied whole).
  size_t mapped = sizeof(Control);
  bool tellsRows = true;
  // The segment stays open so that its size can be checked (fstat) before the mapping is touched: another
  // process of the user can cut it short, and a touch past its end is a SIGBUS. The touches themselves run
  // under a guard (Touch below), which catches a cut between the check and them.
  int segmentFd = -1;
  std::atomic<bool> segmentCut{false};
  std::atomic<bool> cutLogged{false};
  ClientRecord *record = nullptr;
  ZelVideoFrameHandler newFrame;
  std::thread thread;
  // Frames already in the ring when the client connected are never its: its first frame is one
  // published after that (numbered from `firstFrame`, after the sequence was `seen`).
  uint64_t firstFrame = 1;
  uint32_t seen = 0;
  std::atomic<bool> stopping{false};
  std::once_flag stopOnce;
  uint32_t surfaceIds[kSlotCount] = {};
  ZelSurfaceRef surfaces[kSlotCount] = {};
  std::set<std::string> badFramesLogged;
  // For another program's PipeWire source: its stream, in place of a segment.
  std::shared_ptr<PipeWireReceiver> pipeWire;

  // The receive thread holds the client, so this runs once it has been stopped (or never started).
  ~ZelVideoClient() {
    if (pipeWire) pipeWireReceiverStop(pipeWire.get());
    if (control) munmap(control, mapped);
    if (segmentFd >= 0) close(segmentFd);
    for (ZelSurfaceRef s : surfaces) ZelSurface_release(s);
  }

  // The mapping, or nullptr once the segment was cut short (logged once); from then on it is not touched.
  Control *segment() {
    if (!segmentCut.load(std::memory_order_acquire)) {
      struct stat st;
      if (fstat(segmentFd, &st) == 0 && st.st_size >= static_cast<off_t>(mapped)) return control;
      segmentCut.store(true);
    }
    if (!cutLogged.exchange(true))
      ZEL_LOG("Error: The video segment of server \"%s\" was cut short by another process; no frame is read from "
              "it any more.",
              ZelVideo_printable(info.name).c_str());
    return nullptr;
  }

  // A frame the server's slot describes falsely is skipped; each kind of lie is logged once per client.
  void badFrame(const char *kind, const std::string &problem) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!badFramesLogged.insert(kind).second) return;
    }
    ZEL_LOG("Error: Video server \"%s\" %s; frame dropped (logged once).", ZelVideo_printable(info.name).c_str(),
            problem.c_str());
  }
};

namespace {

using Touch = SegmentTouch<ZelVideoClient>;

// Maps the server's segment after checking who owns it and that its header (read first, not mapped)
// matches the mapping; the descriptor goes to *segmentFd and the bytes mapped to *mapped. A segment of
// the version before (no rows of each frame) is read too.
Control *mapSegment(const std::string &uuid, int *segmentFd, size_t *mapped) {
  std::string name = segmentName(uuid);
  struct stat st = {};
  int fd = ZelFile_openOwnSharedMemory(name.c_str(), O_RDWR, &st);
  if (fd < 0) {
    if (errno != ENOENT)
      ZEL_LOG("Error: The video segment %s can't be opened: %s", name.c_str(), ZelFile_describeError(errno));
    return nullptr;
  }
  std::string problem;
  auto header = std::make_unique<Control>();
  memset(static_cast<void *>(header.get()), 0, sizeof(Control));
  const ssize_t got = (st.st_mode & 077) ? 0 : pread(fd, header.get(), sizeof(Control), 0);
  size_t size = sizeof(Control);
  if (st.st_mode & 077)
    problem = "is not private to this user";
  else if (got < static_cast<ssize_t>(offsetof(Control, slots)))
    problem = "has the wrong size (truncated or not a video segment)";
  else if (header->magic != kMagic)
    problem = "has no video segment header";
  else if (header->version != kVersion && header->version != kSecondVersion)
    problem = "is of version " + std::to_string(header->version) + ", which this program cannot read (it reads " +
              std::to_string(kSecondVersion) + " and " + std::to_string(kVersion) + ")";
  if (problem.empty()) {
    size = header->version == kVersion ? sizeof(Control) : kSecondVersionBytes;
    if (st.st_size != static_cast<off_t>(size) || got != static_cast<ssize_t>(size))
      problem = "has the wrong size for version " + std::to_string(header->version) + " (truncated or not a video segment)";
    else if (header->headerSize != size || header->slotCount != kSlotCount || header->clientCount != kClientCount ||
             header->segmentSize != size)
      problem = "has a header that disagrees with its mapping";
  }
  void *map = MAP_FAILED;
  if (problem.empty()) {
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) problem = "can't be mapped";
  }
  if (!problem.empty()) {
    ZEL_LOG("Error: The video segment %s (%lld bytes) %s; not connected.", name.c_str(),
            static_cast<long long>(st.st_size), problem.c_str());
    close(fd);
    return nullptr;
  }
  *segmentFd = fd;
  *mapped = size;
  return static_cast<Control *>(map);
}

ClientRecord *claimRecord(Control *c) {
  uint64_t now = ZelVideo_now();
  uint32_t pid = static_cast<uint32_t>(getpid());
  for (ClientRecord &r : c->clients) {
    uint32_t expected = 0;
    if (r.pid.compare_exchange_strong(expected, pid)) {
      r.readingSlot.store(0);
      r.heartbeatNs.store(now, std::memory_order_release);
      return &r;
    }
  }
  // Records of clients that stopped beating can be taken over, also those whose beat lies in the future.
  for (ClientRecord &r : c->clients) {
    uint64_t beat = r.heartbeatNs.load();
    uint32_t old = r.pid.load();
    bool stale = beat < now ? now - beat > 2 * kClientTimeoutNs : beat - now > kClientTimeoutNs;
    if (old && stale && r.pid.compare_exchange_strong(old, pid)) {
      r.readingSlot.store(0);
      r.heartbeatNs.store(now, std::memory_order_release);
      return &r;
    }
  }
  return nullptr;
}

void receive(const ZelVideoClientRef &client) {
  uint32_t seen = client->seen;
  bool pending = false;
  while (!client->stopping.load(std::memory_order_acquire)) {
    Control *c = client->segment();
    if (!c) {
      // Nothing more comes from a cut segment; wait for the stop.
      std::this_thread::sleep_for(std::chrono::nanoseconds(kWaitNs));
      continue;
    }
    uint32_t now = 0;
    {
      Touch touch(client.get());
      if (!touch.held()) continue;
      client->record->heartbeatNs.store(ZelVideo_now(), std::memory_order_release);
      now = c->sequence.load(std::memory_order_acquire);
      if (!touch.held()) continue;
    }
    if (pending) {
      pending = false;
      if (client->newFrame) client->newFrame(client);
      continue;
    }
    if (now != seen) {
      seen = now;
      pending = true;
      continue;
    }
    // In the kernel: a segment cut short makes the wait fail (EFAULT), not fault.
    futexWait(&c->sequence, seen, kWaitNs);
  }
}

// Copies the newest frame with `copy(surface, slot)`: the slot is marked as being read, its generation
// checked before and after, so a frame overwritten meanwhile is refused.
template <class Copy>
bool readNewest(ZelVideoClient *client, ZelVideoFrame *frame, Copy copy) {
  Control *c = client->segment();
  if (!c) return false;
  // Declared first, so that it still covers the record's unmarking below.
  Touch touch(client);
  if (!touch.held()) return false;
  uint32_t latest = c->latestSlot.load(std::memory_order_acquire);
  if (latest < 1 || latest > kSlotCount) return false;
  uint32_t s = latest - 1;
  SlotRecord &slot = c->slots[s];
  client->record->readingSlot.store(latest, std::memory_order_seq_cst);
  struct Unmark {
    ClientRecord *r;
    ~Unmark() { r->readingSlot.store(0, std::memory_order_release); }
  } unmark{client->record};
  uint32_t before = slot.generation.load(std::memory_order_seq_cst);
  if (before & 1) return false;
  uint32_t id = slot.surfaceId.load(std::memory_order_acquire);
  uint32_t width = slot.width.load(std::memory_order_acquire);
  uint32_t height = slot.height.load(std::memory_order_acquire);
  uint64_t number = slot.frameNumber.load(std::memory_order_acquire);
  uint64_t published = slot.publishedNs.load(std::memory_order_acquire);
  uint64_t count = c->frameCount.load(std::memory_order_acquire);
  if (width == 0 || number < client->firstFrame) return false;  // no pixels, or not one of this client's frames
  if (!isFrameSize(width, height)) {
    client->badFrame("size",
                     "names a frame of impossible size " + std::to_string(width) + "x" + std::to_string(height));
    return false;
  }
  // A republished frame's number may run one ahead of the count it is about to bump.
  if (number > count + 1) {
    client->badFrame("number", "numbers a frame " + std::to_string(number) + " beyond its frame count " +
                                   std::to_string(count));
    return false;
  }

  ZelSurfaceRef surface = nullptr;
  {
    std::lock_guard<std::mutex> lock(client->mutex);
    if (client->surfaceIds[s] != id || !client->surfaces[s]) {
      ZelSurface_release(client->surfaces[s]);
      client->surfaces[s] = ZelSurface_lookup(id, nullptr);
      client->surfaceIds[s] = id;
    }
    surface = client->surfaces[s];
    ZelSurface_retain(surface);
  }
  if (!surface) return false;
  bool ok = false;
  if (ZelSurface_getWidth(surface) != width || ZelSurface_getHeight(surface) != height) {
    std::string inside = std::to_string(ZelSurface_getWidth(surface)) + "x" + std::to_string(ZelSurface_getHeight(surface));
    client->badFrame("surface", "names a " + std::to_string(width) + "x" + std::to_string(height) + " frame in a " +
                                    inside + " surface");
  } else if (!ZelSurface_isIntact(surface)) {
    // Cut short by another process (logged by the surface): looked up afresh next time.
    std::lock_guard<std::mutex> lock(client->mutex);
    if (client->surfaces[s] == surface) {
      ZelSurface_release(client->surfaces[s]);
      client->surfaces[s] = nullptr;
    }
  } else {
    frame->width = width;
    frame->height = height;
    frame->number = number;
    frame->publishedNs = published;
    ok = copy(surface) && slot.generation.load(std::memory_order_seq_cst) == before;
  }
  ZelSurface_release(surface);
  return ok && touch.held();
}

}  // namespace

ZelVideoClientRef ZelVideoClient_create(const std::string &uuid, ZelVideoFrameHandler newFrame) {
  ZelVideoServerInfo info;
  if (!ZelVideo_findServer(uuid, &info)) return nullptr;
  if (info.pipeWireSerial && info.uuid == uuid) {
    auto client = std::make_shared<ZelVideoClient>();
    client->info = info;
    client->newFrame = std::move(newFrame);
    // The receiver's thread holds the client only while it calls the handler: the client owns it.
    std::weak_ptr<ZelVideoClient> weak = client;
    client->pipeWire = pipeWireReceiverCreate(info.pipeWireSerial, info.name, [weak] {
      if (ZelVideoClientRef held = weak.lock()) held->newFrame(held);
    });
    return client->pipeWire ? client : nullptr;
  }
  int segmentFd = -1;
  size_t mapped = 0;
  Control *control = mapSegment(uuid, &segmentFd, &mapped);
  if (!control) return nullptr;
  auto client = std::make_shared<ZelVideoClient>();
  client->info = info;
  client->control = control;
  client->mapped = mapped;
  client->tellsRows = mapped == sizeof(Control);
  client->segmentFd = segmentFd;
  {
    Touch touch(client.get());
    if (!touch.held()) return nullptr;
    client->record = claimRecord(control);
    if (!client->record) {
      ZEL_LOG("Error: Video server \"%s\" has no room for another client.", ZelVideo_printable(info.name).c_str());
      return nullptr;
    }
    // The sequence before the count: a frame counted meanwhile is then refused, never taken as new.
    client->seen = control->sequence.load(std::memory_order_acquire);
    client->firstFrame = control->frameCount.load(std::memory_order_acquire) + 1;
    if (!touch.held()) return nullptr;
  }
  client->newFrame = std::move(newFrame);
  client->thread = std::thread([client] { receive(client); });
  return client;
}

ZelVideoServerInfo ZelVideoClient_getServerInfo(const ZelVideoClientRef &client) {
  if (!client) return {};
  ZelVideoServerInfo fresh;
  std::lock_guard<std::mutex> lock(client->mutex);
  if (ZelVideo_findServer(client->info.uuid, &fresh)) client->info = fresh;
  return client->info;
}

bool ZelVideoClient_copyFrame(const ZelVideoClientRef &client, ZelGlContextRef context, ZelVideoFrame *frame) {
  ZEL_GL_ASSERT_INSIDE_BLOCK();
  if (!client || !frame || client->stopping.load()) return false;
  if (client->pipeWire) {
    std::vector<uint8_t> pixels;
    ZelVideoFrame received;
    if (!pipeWireReceiverRead(client->pipeWire.get(), pixels, &received)) return false;
    received.texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                            received.width, received.height, GL_BGRA, nullptr);
    if (!received.texture) return false;
    {
      zel::gl::TextureBinding binding(GL_TEXTURE_RECTANGLE, received.texture);
      zel::gl::PixelTransfer unpack(GL_PIXEL_UNPACK_BUFFER, 4);
      glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, GLsizei(received.width), GLsizei(received.height), GL_BGRA,
                      GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    }
    *frame = received;
    return true;
  }
  ZelVideoFrame received;
  bool ok = readNewest(client.get(), &received, [&](ZelSurfaceRef surface) {
    received.texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                            received.width, received.height, GL_BGRA, nullptr);
    if (!received.texture) return false;
    zel::gl::TextureBinding binding(GL_TEXTURE_RECTANGLE, received.texture);
    return ZelSurface_texImage2D(surface, GL_TEXTURE_RECTANGLE, GL_RGBA, static_cast<GLsizei>(received.width),
                                 static_cast<GLsizei>(received.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                                 0) == ZelSurfaceError_none;
  });
  if (!ok) {
    ZelVideoFrame_release(received);
    return false;
  }
  *frame = received;
  return true;
}

void ZelVideoFrame_release(const ZelVideoFrame &frame) {
  if (frame.texture)
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, frame.width, frame.height,
                            frame.texture);
}

bool ZelVideoClient_readPixels(const ZelVideoClientRef &client, std::vector<uint8_t> &pixels, ZelVideoFrame *frame) {
  return ZelVideoClient_readChangedPixels(client, pixels, 0, frame, nullptr, nullptr);
}

namespace {

// The rows [*first, *end) in which frame `newest` differs from frame `held` of a frame `height` rows high,
// from the server's record of each frame's rows; false when it does not tell (then all of it may differ).
bool rowsChangedSince(Control *c, uint64_t held, uint64_t newest, uint32_t height, uint32_t *first, uint32_t *end) {
  if (held == 0 || held > newest || newest - held > kRowHistory) return false;
  uint32_t lo = height, hi = 0;
  for (uint64_t k = held + 1; k <= newest; ++k) {
    RowChange &r = c->rowChanges[k % kRowHistory];
    uint64_t before = r.frameNumber.load(std::memory_order_acquire);
    uint32_t f = r.firstRow.load(std::memory_order_relaxed), e = r.endRow.load(std::memory_order_relaxed);
    if (before != k || r.frameNumber.load(std::memory_order_acquire) != k) return false;
    // Another process's word: rows outside the frame are all of it.
    if (f > e || e > height) return false;
    if (f < e) lo = std::min(lo, f), hi = std::max(hi, e);
  }
  *first = lo < hi ? lo : 0;
  *end = lo < hi ? hi : 0;
  return true;
}

}  // namespace

bool ZelVideoClient_readChangedPixels(const ZelVideoClientRef &client, std::vector<uint8_t> &pixels, uint64_t held,
                                      ZelVideoFrame *frame, uint32_t *firstRow, uint32_t *endRow) {
  if (!client || !frame || client->stopping.load()) return false;
  if (client->pipeWire) return pipeWireReceiverRead(client->pipeWire.get(), pixels, frame);
  return readNewest(client.get(), frame, [&](ZelSurfaceRef surface) {
    size_t row = static_cast<size_t>(frame->width) * 4;
    uint32_t first = 0, end = frame->height;
    // Only what changed since the frame the buffer holds, when the server tells it.
    if (pixels.size() != row * frame->height || !client->tellsRows ||
        !rowsChangedSince(client->control, held, frame->number, frame->height, &first, &end)) {
      first = 0;
      end = frame->height;
    }
    pixels.resize(row * frame->height);
    if (firstRow) *firstRow = first;
    if (endRow) *endRow = end;
    // Read from the segment: one cut short meanwhile is a short read, not a fault.
    return ZelSurface_readPixelRows(surface, pixels.data(), row, first, end - first);
  });
}

void ZelVideoClient_stop(const ZelVideoClientRef &client) {
  if (!client) return;
  std::call_once(client->stopOnce, [&] {
    client->stopping.store(true, std::memory_order_release);
    if (client->pipeWire) {
      pipeWireReceiverStop(client->pipeWire.get());
      return;
    }
    if (Control *c = client->segment()) futexWake(&c->sequence);  // in the kernel: no fault
    if (client->thread.joinable()) {
      if (client->thread.get_id() == std::this_thread::get_id())
        client->thread.detach();
      else
        client->thread.join();
    }
    if (client->segment()) {
      Touch touch(client.get());
      if (touch.held()) {
        client->record->pid.store(0, std::memory_order_release);
        client->record->readingSlot.store(0, std::memory_order_release);
      }
    }
  });
}

bool ZelVideoClient_isCut(const ZelVideoClientRef &client) {
  if (client && client->pipeWire) return pipeWireReceiverCut(client->pipeWire.get());
  return client && client->segmentCut.load(std::memory_order_acquire);
}

bool ZelVideoClient_hasEnded(const ZelVideoClientRef &client) {
  return client && client->pipeWire && pipeWireReceiverEnded(client->pipeWire.get());
}
