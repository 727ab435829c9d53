// What another process of the user can do to a live server's shared memory: write lies into the segment
// or cut the segment or a frame surface short. Neither end may crash; the bad frame is skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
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
  }
  {
    // Captured from before the cut: the client's receive thread may be the first to see it.
    ZelLogCapture log;
    for (uint32_t id : ids) resize(surfaceName(id), 40);
    EXPECT_FALSE(read(client));
    EXPECT_NE(log.take().find("was cut short by another process"), std::string::npos);
  }
  // The server makes the slot's surface anew and publishes on.
  ASSERT_TRUE(publish(server, texture));
  EXPECT_TRUE(read(client));

  {
    ZelLogCapture log;
    resize(segmentName(uuid), 40);
    EXPECT_FALSE(read(client));
    EXPECT_FALSE(publish(server, texture));
    EXPECT_FALSE(ZelVideoServer_hasClients(server));
    EXPECT_FALSE(ZelVideoServer_republishLatest(server));
    // The client's receive thread may be the one that met the cut and still be writing its line.
    std::string logged = log.take();
    const std::string clientLine = "The video segment of server \"Cut short\" was cut short by another process; no frame";
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         logged.find(clientLine) == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      logged += log.take();
    }
    EXPECT_NE(logged.find(clientLine), std::string::npos) << logged;
    EXPECT_NE(logged.find("The video segment of server \"Cut short\" was cut short by another process; it publishes"),
              std::string::npos)
        << logged;
  }
  ZelVideoClient_stop(client);
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoServer_stop(server);
}

namespace {

// The surfaces the server's slots name now (read, not mapped).
std::vector<uint32_t> slotSurfaces(int segment) {
  Control c;
  std::vector<uint32_t> ids;
  if (pread(segment, static_cast<void *>(&c), sizeof c, 0) != static_cast<ssize_t>(sizeof c)) return ids;
  for (const SlotRecord &s : c.slots)
    if (s.surfaceId) ids.push_back(s.surfaceId);
  return ids;
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Another process cutting the stream's frame surfaces short in a loop while a changing picture is
// published and received, read back both as pixels and as textures: a touch of a cut surface is a refused
// frame on either end, never a fault. Once the cutting stops, frames come through again.
TEST_F(ZelVideoLyingPeer, SurfacesCutInALoopUnderALiveStreamFaultNeitherEnd) {
  ZelVideoServerRef server = ZelVideoServer_create("Cut in a loop", "app");
  ASSERT_NE(server, nullptr);
  const std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  // Large enough that a copy takes long against a cut.
  const uint32_t width = 1024, height = 1024;
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  auto publishShade = [&](uint8_t shade) {
    std::fill(picture.begin(), picture.end(), shade);
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, width, height);
    });
    return published;
  };

  ZelLogCapture log;
  int segment = shm_open(segmentName(uuid).c_str(), O_RDONLY, 0);
  ASSERT_GE(segment, 0);
  std::atomic<bool> cutting{true}, receiving{true};
  std::atomic<long> cuts{0}, refused{0};
  std::thread cutter([&] {
    while (cutting)
      for (uint32_t id : slotSurfaces(segment)) {
        int fd = shm_open(surfaceName(id).c_str(), O_RDWR, 0);
        if (fd >= 0 && ftruncate(fd, 0) == 0) ++cuts;
        if (fd >= 0) close(fd);
      }
  });
  std::thread receiver([&] {
    std::vector<uint8_t> pixels;
    for (bool asTexture = false; receiving; asTexture = !asTexture) {
      ZelVideoFrame frame;
      bool ok = false;
      if (asTexture) {
        ZelGlContext_perform([&](ZelGlContextRef context) {
          ok = ZelVideoClient_copyFrame(client, context, &frame);
          if (ok) ZelVideoFrame_release(frame);
        });
      } else {
        ok = ZelVideoClient_readPixels(client, pixels, &frame);
      }
      refused += !ok;
    }
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (uint8_t shade = 1; std::chrono::steady_clock::now() < until || cuts < 100; ++shade) {
    publishShade(shade);
    if (std::chrono::steady_clock::now() > until + std::chrono::seconds(30)) break;
  }
  cutting = false;
  cutter.join();
  EXPECT_GE(cuts.load(), 100);

  // Frames again, whole and as published.
  bool whole = false;
  std::vector<uint8_t> pixels;
  ZelVideoFrame frame;
  ASSERT_TRUE(zeltest::waitUntil([&] {
    if (!publishShade(200)) return false;
    whole = ZelVideoClient_readPixels(client, pixels, &frame) &&
            std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 200; });
    return whole;
  })) << "a whole frame after the cutting stopped";
  receiving = false;
  receiver.join();
  close(segment);
  // Said once on each end, however many surfaces were cut.
  std::string logged = log.take();
  EXPECT_EQ(occurrences(logged, "lost a frame surface another process cut short"), 1u) << logged;
  EXPECT_LE(occurrences(logged, "was cut short by another process (it needs"), 1u) << logged;
  ZelVideoClient_stop(client);
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoServer_stop(server);
}

// An unchanged picture is repeated from its slot; once another process cut that slot's surface short,
// the picture is published anew into a fresh surface instead of repeating a frame nobody can read.
TEST_F(ZelVideoLyingPeer, AStillPictureWhoseSurfaceWasCutIsPublishedAnew) {
  ZelVideoServerRef server = ZelVideoServer_create("Still", "app");
  ASSERT_NE(server, nullptr);
  const std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  GLuint texture = makeTexture();
  ASSERT_TRUE(publish(server, texture));
  ASSERT_TRUE(ZelVideoServer_republishLatest(server));
  ASSERT_TRUE(read(client));
  ZelLogCapture log;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Control c;
    int fd = shm_open(segmentName(uuid).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, static_cast<void *>(&c), sizeof c, 0), static_cast<ssize_t>(sizeof c));
    close(fd);
    resize(surfaceName(c.slots[c.latestSlot - 1].surfaceId), 0);
    EXPECT_FALSE(read(client));
    // What the sender does with an unchanged image: repeat it, else publish it.
    EXPECT_FALSE(ZelVideoServer_republishLatest(server));
    ASSERT_TRUE(publish(server, texture));
    EXPECT_TRUE(read(client));
    EXPECT_TRUE(ZelVideoServer_republishLatest(server));
    EXPECT_TRUE(read(client));
  }
  std::string logged = log.take();
  EXPECT_EQ(occurrences(logged, "Video server \"Still\" lost a frame surface another process cut short"), 1u)
      << logged;
  ZelVideoClient_stop(client);
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoServer_stop(server);
}

// A frame over the bound is refused at publishing, and said once, not at every frame.
TEST_F(ZelVideoLyingPeer, FramesOverTheBoundAreRefusedAndSaidOnce) {
  ZelVideoServerRef server = ZelVideoServer_create("Too large", "app");
  ASSERT_NE(server, nullptr);
  GLuint texture = makeTexture();
  ZelLogCapture log;
  bool published = false;
  ZelGlContext_perform([&](ZelGlContextRef) {
    for (int i = 0; i < 3; ++i) published |= ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 8193, 8192);
    published |= ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 16384, 8192);
  });
  EXPECT_FALSE(published);
  std::string logged = log.take();
  EXPECT_EQ(occurrences(logged, "Video server \"Too large\" can't publish a 8193x8192 frame: frames have at most "
                                "8192x8192 pixels"),
            1u)
      << logged;
  EXPECT_EQ(occurrences(logged, "8192x8192 pixels"), 1u) << logged;
  EXPECT_TRUE(publish(server, texture));
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoServer_stop(server);
}
