#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zel::video;

namespace {

// Eight BGRA pixels, 4 x 2, bottom row first.
const std::vector<uint8_t> kPixels = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255, 10, 11, 12, 255,
                                      13, 14, 15, 255, 16, 17, 18, 255, 19, 20, 21, 255, 22, 23, 24, 128};

GLuint makeTexture(GLenum target) {
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    glTexImage2D(target, 0, GL_RGBA8, 4, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, kPixels.data());
    glBindTexture(target, 0);
  });
  return texture;
}

void deleteTexture(GLuint texture) {
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
}

class ZelVideoFrameGl : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelVideoFrameGl, FramesOfBothTargetsArriveAsTheyWere) {
  ZelVideoServerRef server = ZelVideoServer_create("Frames", "app");
  ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(server), nullptr);
  ASSERT_NE(client, nullptr);
  for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE}) {
    GLuint texture = makeTexture(target);
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      published = ZelVideoServer_publishTexture(server, target, texture, 4, 2);
    });
    ASSERT_TRUE(published);
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    ASSERT_TRUE(ZelVideoClient_readPixels(client, pixels, &frame));
    EXPECT_EQ(pixels, kPixels);
    std::vector<uint8_t> uploaded(kPixels.size());
    ZelGlContext_perform([&](ZelGlContextRef context) {
      ZelVideoFrame received;
      ASSERT_TRUE(ZelVideoClient_copyFrame(client, context, &received));
      EXPECT_EQ(received.width, 4u);
      EXPECT_EQ(received.height, 2u);
      glGetTextureImage(received.texture, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(uploaded.size()),
                        uploaded.data());
      ZelVideoFrame_release(received);
    });
    EXPECT_EQ(uploaded, kPixels);
    deleteTexture(texture);
  }
  EXPECT_EQ(ZelVideoServer_getFrameCount(server), 2u);
  ZelVideoClient_stop(client);
  ZelVideoServer_stop(server);
}

TEST_F(ZelVideoFrameGl, SlotsThatDisagreeWithTheirSurfaceAreRefused) {
  ZelVideoServerRef server = ZelVideoServer_create("Slots", "app");
  std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  GLuint texture = makeTexture(GL_TEXTURE_2D);
  ZelGlContext_perform([&](ZelGlContextRef) { ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 4, 2); });
  int fd = shm_open(segmentName(uuid).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  auto *control = static_cast<Control *>(mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  SlotRecord &slot = control->slots[control->latestSlot - 1];
  struct Case {
    const char *what;
    std::function<void()> damage, repair;
    const char *logged;
  };
  const uint32_t id = slot.surfaceId;
  const Case cases[] = {
      {"no width (0 x 2)", [&] { slot.width = 0; }, [&] { slot.width = 4; }, ""},
      {"impossible height", [&] { slot.height = 70000; }, [&] { slot.height = 2; }, ""},
      {"wider than its surface", [&] { slot.width = 5; }, [&] { slot.width = 4; },
       "names a 5x2 frame in a 4x2 surface"},
      {"slot outside the ring", [&] { control->latestSlot = kSlotCount + 1; }, [&] { control->latestSlot = 1; }, ""},
      {"another surface", [&] { slot.surfaceId = id ^ 0x5a5a5a5a; }, [&] { slot.surfaceId = id; }, ""},
      {"being written", [&] { ++slot.generation; }, [&] { --slot.generation; }, ""},
  };
  for (const Case &c : cases) {
    c.damage();
    ZelLogCapture log;
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    EXPECT_FALSE(ZelVideoClient_readPixels(client, pixels, &frame)) << c.what;
    bool copied = true;
    ZelGlContext_perform([&](ZelGlContextRef context) {
      ZelVideoFrame received;
      copied = ZelVideoClient_copyFrame(client, context, &received);
      if (copied) ZelVideoFrame_release(received);
    });
    EXPECT_FALSE(copied) << c.what;
    EXPECT_NE(log.take().find(c.logged), std::string::npos) << c.what;
    c.repair();
    std::vector<uint8_t> pixels2;
    EXPECT_TRUE(ZelVideoClient_readPixels(client, pixels2, &frame)) << c.what;
  }
  munmap(control, sizeof(Control));
  deleteTexture(texture);
  ZelVideoClient_stop(client);
  ZelVideoServer_stop(server);
}

// The ring keeps the frame published when the server last had a client; one that connects later must
// not take it for the current picture.
TEST_F(ZelVideoFrameGl, AClientsFirstFrameIsOnePublishedAfterItConnected) {
  ZelVideoServerRef server = ZelVideoServer_create("Stale", "app");
  GLuint old = makeTexture(GL_TEXTURE_2D);
  ZelGlContext_perform([&](ZelGlContextRef) { ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, old, 4, 2); });
  deleteTexture(old);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<uint8_t>> received;
  ZelVideoClientRef client =
      ZelVideoClient_create(ZelVideoServer_getUuid(server), [&](const ZelVideoClientRef &c) {
        std::vector<uint8_t> pixels;
        ZelVideoFrame frame;
        if (!ZelVideoClient_readPixels(c, pixels, &frame)) return;
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(pixels);
        arrived.notify_all();
      });
  ASSERT_NE(client, nullptr);
  // Three of the receive thread's waits: time to deliver the old frame if it were taken for new.
  std::this_thread::sleep_for(std::chrono::nanoseconds(3 * kWaitNs));
  std::vector<uint8_t> pixels;
  ZelVideoFrame frame;
  EXPECT_FALSE(ZelVideoClient_readPixels(client, pixels, &frame));

  std::vector<uint8_t> fresh(kPixels.size(), 77);
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, fresh.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 4, 2);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
    if (!received.empty()) {
      EXPECT_EQ(received.front(), fresh);
    }
  }
  ASSERT_TRUE(ZelVideoClient_readPixels(client, pixels, &frame));
  EXPECT_EQ(frame.number, 2u);
  ZelVideoClient_stop(client);
  deleteTexture(texture);
  ZelVideoServer_stop(server);
}

// What changed in each frame reaches the holders of earlier ones: the publisher's own (for buffers it
// hands on) against any recent frame, and the clients as rows, which they copy alone; a frame told with
// no changes, or rows no frame can have, are all of it.
TEST_F(ZelVideoFrameGl, EachFramesChangesAreToldToWhoHoldsAnEarlierOne) {
  using zel::damage::Damage;
  using zel::damage::Rect;
  ZelVideoServerRef server = ZelVideoServer_create("Changes", "app");
  ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(server), nullptr);
  ASSERT_NE(client, nullptr);
  GLuint texture = makeTexture(GL_TEXTURE_2D);
  auto publish = [&](const Damage *changes) {
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 4, 2, changes);
    });
    return published;
  };
  std::vector<uint8_t> pixels;
  uint64_t held = 0;
  // The rows the client copied of the newest frame into what it holds.
  auto received = [&]() -> std::pair<uint32_t, uint32_t> {
    ZelVideoFrame frame;
    uint32_t first = 99, end = 99;
    EXPECT_TRUE(ZelVideoClient_readChangedPixels(client, pixels, held, &frame, &first, &end));
    EXPECT_EQ(pixels, kPixels);
    held = frame.number;
    return {first, end};
  };
  std::vector<Rect> rects;
  auto since = [&](uint64_t number) { return ZelVideoServer_getChangesSince(server, number, &rects); };

  Damage first{1, {}};
  ASSERT_TRUE(publish(&first));
  EXPECT_EQ(received(), std::make_pair(0u, 2u));
  ASSERT_EQ(ZelVideoServer_getLatestChanges(server).size(), 1u);
  EXPECT_EQ(ZelVideoServer_getLatestChanges(server)[0].width, 4);

  Damage second{2, {{1, {{0, 1, 2, 1}}}}};
  ASSERT_TRUE(publish(&second));
  EXPECT_EQ(received(), std::make_pair(1u, 2u));
  ASSERT_TRUE(since(1));
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].y, 1);
  ASSERT_TRUE(since(2));
  EXPECT_TRUE(rects.empty());

  Damage third{3, {{2, {{2, 0, 2, 1}}}, {1, {{0, 1, 2, 1}, {2, 0, 2, 1}}}}};
  ASSERT_TRUE(publish(&third));
  EXPECT_EQ(received(), std::make_pair(0u, 1u));
  ASSERT_TRUE(since(1));
  EXPECT_EQ(rects.size(), 2u);
  EXPECT_FALSE(since(0));

  // The same picture again: nothing to copy.
  ASSERT_TRUE(ZelVideoServer_republishLatest(server));
  EXPECT_EQ(received(), std::make_pair(0u, 0u));
  EXPECT_TRUE(ZelVideoServer_getLatestChanges(server).empty());

  // Unknown changes: all of it, for the publisher and the client.
  ASSERT_TRUE(publish(nullptr));
  EXPECT_EQ(received(), std::make_pair(0u, 2u));
  EXPECT_FALSE(since(held - 1));

  // A frame whose rows the segment tells beyond the picture is copied whole.
  Damage fifth{5, {}}, sixth{6, {{5, {{0, 0, 1, 1}}}}};
  ASSERT_TRUE(publish(&fifth));
  received();
  ASSERT_TRUE(publish(&sixth));
  {
    int fd = shm_open(segmentName(ZelVideoServer_getUuid(server)).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void *map = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    auto *c = static_cast<Control *>(map);
    c->rowChanges[(held + 1) % kRowHistory].endRow.store(7);
    munmap(c, sizeof(Control));
  }
  EXPECT_EQ(received(), std::make_pair(0u, 2u));
  deleteTexture(texture);
  ZelVideoClient_stop(client);
  ZelVideoServer_stop(server);
}
