// Readers of what other processes leave in shared places: video server entries (JSON files in the
// server folder), a server's frame segment (header, frame slots, client records) as a client reads it,
// and shared-surface headers.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/ZelFuzzInput.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoInternal.h"

namespace {

using namespace zel::video;

const char *kEntryUuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
constexpr uint32_t kFuzzSurfaceId = 0x7a5a0001;

struct World {
  std::string directory = ZelVideo_getDirectory();
  ZelVideoServerRef server = ZelVideoServer_create("Fuzz", "Fuzz");
  ZelSurfaceRef surface = ZelSurface_create(4, 2);
};

World &world() {
  static World *w = new World;
  return *w;
}

void entry(const std::string &text) {
  std::string path = entryPath(world().directory, kEntryUuid);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), 0600);
  ZelVideoServerInfo info;
  readEntry(world().directory, kEntryUuid, &info);
}

// A surface whose header (and size) the input gives, for slots that name a lying surface.
constexpr uint32_t kLyingSurfaceId = 0x7a5a0002;

std::string surfaceName(uint32_t id) {
  char name[64];
  snprintf(name, sizeof name, "/zel-surface-%u-%08x", static_cast<unsigned>(geteuid()), id);
  return name;
}

// Cuts a shared-memory object to `size` bytes (another process of the user shrinking it) and back.
void cut(const std::string &name, off_t size) {
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  if (ftruncate(fd, size) != 0) {
  }
  close(fd);
}

void restore(const std::string &name, off_t size) {
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  if (posix_fallocate(fd, 0, size) != 0) {
  }
  close(fd);
}

// The input is the segment; flags in the selector keep its header or its slots' surfaces sound, so that
// the client gets past the first checks, or make the slots name a surface whose header is the input's
// tail (bit 3), or cut the segment (bit 4) or the sound surface (bit 5) short after the client connected.
void segment(uint8_t flags, const std::string &bytes) {
  if (!world().server) return;
  std::string name = segmentName(ZelVideoServer_getUuid(world().server));
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  void *map = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  std::vector<uint8_t> image(sizeof(Control), 0);
  memcpy(image.data(), bytes.data(), std::min(bytes.size(), image.size()));
  auto *c = reinterpret_cast<Control *>(image.data());
  if (flags & 2) {
    c->magic = kMagic;
    c->version = kVersion;
    c->headerSize = c->segmentSize = sizeof(Control);
    c->slotCount = kSlotCount;
    c->clientCount = kClientCount;
  }
  if (flags & 4)
    for (SlotRecord &slot : c->slots) slot.surfaceId.store(ZelSurface_getId(world().surface));
  const std::string lying = surfaceName(kLyingSurfaceId);
  if (flags & 8) {
    // The surface's header and length: the input's last 64 bytes and, ahead of them, 4 bytes of size.
    for (SlotRecord &slot : c->slots) slot.surfaceId.store(kLyingSurfaceId);
    int sfd = shm_open(lying.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (sfd >= 0) {
      std::string header = bytes.size() >= 64 ? bytes.substr(bytes.size() - 64) : bytes;
      uint32_t length = 0;
      if (bytes.size() >= 68) memcpy(&length, bytes.data() + bytes.size() - 68, 4);
      if (write(sfd, header.data(), header.size()) < 0) {
      }
      if (length > header.size() && ftruncate(sfd, length % (64u << 20)) != 0) {
      }
      close(sfd);
    }
  }
  memcpy(map, image.data(), image.size());
  ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(world().server), nullptr);
  if (client) {
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    ZelVideoClient_readPixels(client, pixels, &frame);
    if (flags & 16) cut(name, static_cast<off_t>(static_cast<uint8_t>(flags ^ bytes.size())) * 16);
    if (flags & 32) cut(surfaceName(ZelSurface_getId(world().surface)), 40);
    // Against the frame read: the rows the segment tells of each frame since, lies included.
    ZelVideoClient_readChangedPixels(client, pixels, frame.number, &frame);
    ZelVideoClient_getServerInfo(client);
    ZelVideoClient_stop(client);
  }
  munmap(map, sizeof(Control));
  if (flags & 16) restore(name, sizeof(Control));
  if (flags & 32) restore(surfaceName(ZelSurface_getId(world().surface)), ZelSurface_getAllocSize(world().surface));
  if (flags & 8) shm_unlink(lying.c_str());
}

void surfaceHeader(const std::string &bytes) {
  char name[64];
  snprintf(name, sizeof name, "/zel-surface-%u-%08x", static_cast<unsigned>(geteuid()), kFuzzSurfaceId);
  int fd = shm_open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) {
  }
  close(fd);
  ZelSurfaceError error;
  ZelSurfaceRef surface = ZelSurface_lookup(kFuzzSurfaceId, &error);
  if (surface) {
    size_t size = ZelSurface_getAllocSize(surface);
    const auto *base = static_cast<const uint8_t *>(ZelSurface_getBaseAddress(surface));
    // Touch the last pixel the header promises: it must lie inside the mapping.
    volatile uint8_t last = base[static_cast<size_t>(ZelSurface_getBytesPerRow(surface)) * ZelSurface_getHeight(surface) - 1];
    (void)last;
    (void)size;
    ZelSurface_getUseCount(surface);
    ZelSurface_release(surface);
  }
  shm_unlink(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zel::fuzz::Input input(data, size);
  switch (input.selector % 3) {
    case 0: entry(input.text); break;
    case 1: segment(input.selector, input.text); break;
    default: surfaceHeader(input.text); break;
  }
  return 0;
}
