// What another process of the user can do to a live server's shared memory: write lies into the segment
// or cut the segment or a frame surface short. Neither end may crash; the bad frame is skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zel::video;

namespace {

const std::vector<uint8_t> kPixels(4 * 2 * 4, 99);

GLuint makeTexture() {
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, kPixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return texture;
}

bool publish(const ZelVideoServerRef &server, GLuint texture) {
  bool published = false;
  ZelGlContext_perform(
      [&](ZelGlContextRef) { published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 4, 2); });
  return published;
}

bool read(const ZelVideoClientRef &client) {
  std::vector<uint8_t> pixels;
  ZelVideoFrame frame;
  return ZelVideoClient_readPixels(client, pixels, &frame) && pixels == kPixels;
}

std::string surfaceName(uint32_t id) {
  char name[64];
  snprintf(name, sizeof name, "/zel-surface-%u-%08x", static_cast<unsigned>(geteuid()), id);
  return name;
}

void resize(const std::string &name, off_t size) {
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0) << name;
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// A surface segment whose header claims `width` x `height` pixels, as large (and as sparse) as it claims.
void plantSurface(uint32_t id, uint32_t width, uint32_t height) {
  struct {
    uint32_t magic = 0x5a535246, version = 1, headerSize = 64, id, width, height, bytesPerRow, pixelFormat;
    uint64_t allocSize;
    uint32_t rest[6] = {};
  } h;
  h.id = id;
  h.width = width;
  h.height = height;
  h.bytesPerRow = width * 4;
  h.pixelFormat = ZEL_SURFACE_PIXEL_FORMAT_BGRA;
  h.allocSize = 64 + static_cast<uint64_t>(width) * 4 * height;
  static_assert(sizeof h == 64);
  int fd = shm_open(surfaceName(id).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(h.allocSize)), 0);
  EXPECT_EQ(pwrite(fd, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
  close(fd);
}

class ZelVideoLyingPeer : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelVideoLyingPeer, EachLyingFieldOfTheSegmentSkipsTheFrame) {
  ZelVideoServerRef server = ZelVideoServer_create("Lied about", "app");
  ASSERT_NE(server, nullptr);
  std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  GLuint texture = makeTexture();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(publish(server, texture));
  ASSERT_TRUE(read(client));

  int fd = shm_open(segmentName(uuid).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  auto *c = static_cast<Control *>(mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(c, MAP_FAILED);
  SlotRecord &slot = c->slots[c->latestSlot - 1];
  const uint32_t id = slot.surfaceId;
  const uint64_t number = slot.frameNumber, count = c->frameCount;
  const uint32_t huge = 0x7e5a0001;  // a 40000 x 40000 surface (6.4 GB, sparse) the slot names
  plantSurface(huge, 40000, 40000);
  struct Case {
    const char *what;
    std::function<void()> lie, repair;
    const char *logged;
  };
  const Case cases[] = {
      {"a 40000x40000 frame in a surface of that size",
       [&] { slot.surfaceId = huge, slot.width = 40000, slot.height = 40000; },
       [&] { slot.surfaceId = id, slot.width = 4, slot.height = 2; }, "impossible size 40000x40000"},
      {"a frame number beyond the frame count", [&] { slot.frameNumber = 6993648681531350576ull; },
       [&] { slot.frameNumber = number; }, "beyond its frame count"},
      // The same lie as the one before, already logged once for this client.
      {"a frame count that went back", [&] { c->frameCount = 0; }, [&] { c->frameCount = count; }, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    k.lie();
    ZelLogCapture log;
    EXPECT_FALSE(read(client));
    EXPECT_FALSE(read(client));
    std::string logged = log.take();
    EXPECT_NE(logged.find(k.logged), std::string::npos) << logged;
    k.repair();
    EXPECT_TRUE(read(client));
  }
  // Each client logs a lying server once, not at every frame.
  cases[0].lie();
  {
    ZelLogCapture log;
    EXPECT_FALSE(read(client));
    EXPECT_EQ(log.take(), "");
  }
  cases[0].repair();
  shm_unlink(surfaceName(huge).c_str());

  // Sixteen records claiming heartbeats far in the future hold no place: the server counts none of
  // them, and a new client takes one over.
  ZelVideoClient_stop(client);
  for (ClientRecord &r : c->clients) {
    r.pid = 999999;
    r.readingSlot = 0;
    r.heartbeatNs = ZelVideo_now() + 1000 * kClientTimeoutNs;
  }
  EXPECT_FALSE(ZelVideoServer_hasClients(server));
  ZelVideoClientRef late = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(ZelVideoServer_hasClients(server));
  ASSERT_TRUE(publish(server, texture));
  EXPECT_TRUE(read(late));
  ZelVideoClient_stop(late);

  munmap(c, sizeof(Control));
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoServer_stop(server);
}

// A frame surface cut short: the client skips it, the server replaces it. The segment cut short: both
// ends stop touching it and say so once.
TEST_F(ZelVideoLyingPeer, SegmentsAndSurfacesCutShortAreTheServersFaultNotACrash) {
  ZelVideoServerRef server = ZelVideoServer_create("Cut short", "app");
  ASSERT_NE(server, nullptr);
  std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  GLuint texture = makeTexture();
  // Every slot gets its surface, so that the next publish rewrites one of them.
  for (uint32_t i = 0; i < kSlotCount; ++i) ASSERT_TRUE(publish(server, texture));
  ASSERT_TRUE(read(client));

  std::vector<uint32_t> ids;
  {
    int fd = shm_open(segmentName(uuid).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    Control c;
    ASSERT_EQ(pread(fd, static_cast<void *>(&c), sizeof c, 0), static_cast<ssize_t>(sizeof c));
    close(fd);
    for (const SlotRecord &s : c.slots) ids.push_back(s.surfaceId);
    for (uint32_t id : ids) resize(surfaceName(id), 40);
  }
  {
    ZelLogCapture log;
    EXPECT_FALSE(read(client));
    EXPECT_NE(log.take().find("was cut short by another process"), std::string::npos);
  }
  // The server makes the slot's surface anew and publishes on.
  ASSERT_TRUE(publish(server, texture));
  EXPECT_TRUE(read(client));

  resize(segmentName(uuid), 40);
  {
    ZelLogCapture log;
    EXPECT_FALSE(read(client));
    EXPECT_FALSE(publish(server, texture));
    EXPECT_FALSE(ZelVideoServer_hasClients(server));
    EXPECT_FALSE(ZelVideoServer_republishLatest(server));
    std::string logged = log.take();
    EXPECT_NE(logged.find("The video segment of server \"Cut short\" was cut short by another process; no frame"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("The video segment of server \"Cut short\" was cut short by another process; it publishes"),
              std::string::npos)
        << logged;
  }
  ZelVideoClient_stop(client);
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoServer_stop(server);
}
