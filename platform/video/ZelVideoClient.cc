// The client side: the checked mapping of a server's segment, a client record with its heartbeat, the
// receive thread, and copying the newest frame out of the ring.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelFile.h"
#include "platform/heap/ZelHeap.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"

using namespace zel::video;

struct ZelVideoClient {
  std::mutex mutex;  // the cached surfaces and the description
  ZelVideoServerInfo info;
  Control *control = nullptr;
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

  // The receive thread holds the client, so this runs once it has been stopped (or never started).
  ~ZelVideoClient() {
    if (control) munmap(control, sizeof(Control));
    for (ZelSurfaceRef s : surfaces) ZelSurface_release(s);
  }
};

namespace {

// Maps the server's segment after checking who owns it and that its header matches the mapping.
Control *mapSegment(const std::string &uuid) {
  std::string name = segmentName(uuid);
  struct stat st = {};
  int fd = ZelFile_openOwnSharedMemory(name.c_str(), O_RDWR, &st);
  if (fd < 0) {
    if (errno != ENOENT)
      ZEL_LOG("Error: The video segment %s can't be opened: %s", name.c_str(), ZelFile_describeError(errno));
    return nullptr;
  }
  const char *problem = nullptr;
  if (st.st_mode & 077)
    problem = "is not private to this user";
  else if (st.st_size != static_cast<off_t>(sizeof(Control)))
    problem = "has the wrong size (truncated or not a video segment)";
  void *map = MAP_FAILED;
  if (!problem) {
    map = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) problem = "can't be mapped";
  }
  close(fd);
  if (!problem) {
    auto *c = static_cast<Control *>(map);
    if (std::atomic_ref<uint32_t>(c->magic).load(std::memory_order_acquire) != kMagic || c->version != kVersion)
      problem = "has no video segment header";
    else if (c->headerSize != sizeof(Control) || c->slotCount != kSlotCount || c->clientCount != kClientCount ||
             c->segmentSize != sizeof(Control))
      problem = "has a header that disagrees with its mapping";
  }
  if (problem) {
    ZEL_LOG("Error: The video segment %s (%lld bytes) %s; not connected.", name.c_str(),
            static_cast<long long>(st.st_size), problem);
    if (map != MAP_FAILED) munmap(map, sizeof(Control));
    return nullptr;
  }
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
  // Records of clients that stopped beating can be taken over.
  for (ClientRecord &r : c->clients) {
    uint64_t beat = r.heartbeatNs.load();
    uint32_t old = r.pid.load();
    if (old && beat < now && now - beat > 2 * kClientTimeoutNs && r.pid.compare_exchange_strong(old, pid)) {
      r.readingSlot.store(0);
      r.heartbeatNs.store(now, std::memory_order_release);
      return &r;
    }
  }
  return nullptr;
}

void receive(const ZelVideoClientRef &client) {
  Control *c = client->control;
  uint32_t seen = client->seen;
  bool pending = false;
  while (!client->stopping.load(std::memory_order_acquire)) {
    client->record->heartbeatNs.store(ZelVideo_now(), std::memory_order_release);
    if (pending) {
      pending = false;
      if (client->newFrame) client->newFrame(client);
      continue;
    }
    uint32_t now = c->sequence.load(std::memory_order_acquire);
    if (now != seen) {
      seen = now;
      pending = true;
      continue;
    }
    futexWait(&c->sequence, seen, kWaitNs);
  }
}

// Copies the newest frame with `copy(surface, slot)`: the slot is marked as being read, its generation
// checked before and after, so a frame overwritten meanwhile is refused.
template <class Copy>
bool readNewest(ZelVideoClient *client, ZelVideoFrame *frame, Copy copy) {
  Control *c = client->control;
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
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || number < client->firstFrame) return false;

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
    ZEL_LOG("Error: Video server \"%s\" names a %ux%u frame in a %ux%u surface; frame dropped.",
            client->info.name.c_str(), width, height, ZelSurface_getWidth(surface), ZelSurface_getHeight(surface));
  } else {
    frame->width = width;
    frame->height = height;
    frame->number = number;
    frame->publishedNs = published;
    ok = copy(surface) && slot.generation.load(std::memory_order_seq_cst) == before;
  }
  ZelSurface_release(surface);
  return ok;
}

}  // namespace

ZelVideoClientRef ZelVideoClient_create(const std::string &uuid, ZelVideoFrameHandler newFrame) {
  ZelVideoServerInfo info;
  if (!ZelVideo_findServer(uuid, &info)) return nullptr;
  Control *control = mapSegment(uuid);
  if (!control) return nullptr;
  auto client = std::make_shared<ZelVideoClient>();
  client->info = info;
  client->control = control;
  client->record = claimRecord(control);
  if (!client->record) {
    ZEL_LOG("Error: Video server \"%s\" has no room for another client.", info.name.c_str());
    return nullptr;
  }
  // The sequence before the count: a frame counted meanwhile is then refused, never taken as new.
  client->seen = control->sequence.load(std::memory_order_acquire);
  client->firstFrame = control->frameCount.load(std::memory_order_acquire) + 1;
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
  if (!client || !frame || client->stopping.load()) return false;
  return readNewest(client.get(), frame, [&](ZelSurfaceRef surface) {
    size_t row = static_cast<size_t>(frame->width) * 4;
    pixels.resize(row * frame->height);
    const auto *base = static_cast<const uint8_t *>(ZelSurface_getBaseAddress(surface));
    size_t stride = ZelSurface_getBytesPerRow(surface);
    for (uint32_t y = 0; y < frame->height; ++y) memcpy(pixels.data() + y * row, base + y * stride, row);
    return true;
  });
}

void ZelVideoClient_stop(const ZelVideoClientRef &client) {
  if (!client) return;
  std::call_once(client->stopOnce, [&] {
    client->stopping.store(true, std::memory_order_release);
    futexWake(&client->control->sequence);
    if (client->thread.joinable()) {
      if (client->thread.get_id() == std::this_thread::get_id())
        client->thread.detach();
      else
        client->thread.join();
    }
    client->record->pid.store(0, std::memory_order_release);
    client->record->readingSlot.store(0, std::memory_order_release);
  });
}
