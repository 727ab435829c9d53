#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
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

namespace {

// The rows of a picture that differ from the expected one, bottom first ("" when none).
std::string wrongRows(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, size_t rowBytes) {
  if (got.size() != want.size()) return "a picture of " + std::to_string(got.size()) + " bytes";
  std::string rows;
  for (size_t y = 0; y * rowBytes < want.size(); ++y)
    if (memcmp(got.data() + y * rowBytes, want.data() + y * rowBytes, rowBytes) != 0)
      rows += (rows.empty() ? "rows " : ", ") + std::to_string(y);
  return rows;
}

}  // namespace

// Readers that skip frames, as zel-video, receiving nodes and late joiners do: one that reads every frame,
// one that holds the frame two before the newest, and one that comes late and reads a reused slot whole.
// Each frame changes another row, so a slot brought up to date with the newest frame's rows alone (it holds
// one four frames old) or a client that copies only the newest frame's rows over an older one shows rows
// of an earlier picture.
TEST_F(ZelVideoFrameGl, ReadersThatSkipFramesGetEachFrameWhole) {
  using zel::damage::Damage;
  using zel::damage::Rect;
  constexpr uint32_t kWidth = 8, kHeight = 16;
  constexpr size_t kRow = kWidth * 4;
  ZelVideoServerRef server = ZelVideoServer_create("Skipping", "app");
  const std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoClientRef every = ZelVideoClient_create(uuid, nullptr), behind = ZelVideoClient_create(uuid, nullptr);
  ZelVideoClientRef late;
  ASSERT_NE(every, nullptr);
  ASSERT_NE(behind, nullptr);
  std::vector<uint8_t> picture(kRow * kHeight);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + 1);
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  // Frame k changes row rowOf(k) alone; its damage tells that against each of the eight frames before.
  auto rowOf = [](uint64_t k) { return static_cast<int>(k * 5 % kHeight); };
  auto publish = [&](uint64_t k) {
    Damage changes{k, {}};
    if (k > 1) {
      const int y = rowOf(k);
      for (size_t b = 0; b < kRow; ++b) picture[static_cast<size_t>(y) * kRow + b] = static_cast<uint8_t>(k * 31 + b);
      std::vector<Rect> rects;
      for (uint64_t earlier = k - 1; earlier >= 1 && k - earlier <= zel::damage::kMostSince; --earlier) {
        rects.push_back({0, rowOf(earlier + 1), static_cast<int>(kWidth), 1});
        changes.since.push_back({earlier, rects});
      }
    }
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, kWidth, kHeight, &changes);
    });
    return published;
  };
  struct Reader {
    const char *name;
    std::vector<uint8_t> pixels;
    uint64_t held = 0;
  } readers[3] = {{"the reader of every frame", {}, 0}, {"the reader two frames behind", {}, 0}, {"the late reader", {}, 0}};
  auto read = [&](const ZelVideoClientRef &client, Reader &r, uint64_t k) {
    ZelVideoFrame frame;
    ASSERT_TRUE(ZelVideoClient_readChangedPixels(client, r.pixels, r.held, &frame)) << r.name << ", frame " << k;
    EXPECT_EQ(frame.number, k);
    r.held = frame.number;
    EXPECT_EQ(wrongRows(r.pixels, picture, kRow), "") << r.name << " at frame " << k << " (slot rows bottom first)";
  };
  for (uint64_t k = 1; k <= 24; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    ASSERT_TRUE(publish(k));
    read(every, readers[0], k);
    if (k % 2 == 1) read(behind, readers[1], k);
    // Comes after the ring went round, reads once whole, and goes.
    if (k % 5 == 0) {
      late = ZelVideoClient_create(uuid, nullptr);
      ASSERT_NE(late, nullptr);
      readers[2].held = 0;
    } else if (late) {
      read(late, readers[2], k);
      ZelVideoClient_stop(late);
      late = nullptr;
    }
  }
  deleteTexture(texture);
  ZelVideoClient_stop(every);
  ZelVideoClient_stop(behind);
  ZelVideoServer_stop(server);
}

// A server of the version before (its segment tells no rows of each frame) is read, every frame whole.
TEST_F(ZelVideoFrameGl, ASegmentOfTheVersionBeforeIsReadWhole) {
  using zel::damage::Damage;
  ZelVideoServerRef server = ZelVideoServer_create("Current", "app");
  ASSERT_NE(server, nullptr);
  GLuint texture = makeTexture(GL_TEXTURE_2D);
  auto publish = [&](const Damage &changes, const std::vector<uint8_t> &pixels) {
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 2, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 4, 2, &changes);
    });
    return published;
  };
  ASSERT_TRUE(publish(Damage{1, {}}, kPixels));

  // The old server: an entry with its lock held and a segment of the old layout, whose frames are the
  // current server's (its slots name the same surfaces).
  const std::string directory = ZelVideo_getDirectory(), uuid = makeUuid();
  int lock = open(lockPath(directory, uuid).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_SH), 0);
  ZelVideoServerInfo info;
  info.uuid = uuid, info.name = "Old", info.app = "app", info.pid = getpid(), info.announcedNs = ZelVideo_now();
  ASSERT_TRUE(writeEntry(directory, info));
  int fd = shm_open(segmentName(uuid).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSecondVersionBytes)), 0);
  void *oldMap = mmap(nullptr, kSecondVersionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(oldMap, MAP_FAILED);
  fd = shm_open(segmentName(ZelVideoServer_getUuid(server)).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  void *newMap = mmap(nullptr, sizeof(Control), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(newMap, MAP_FAILED);
  auto *old = static_cast<Control *>(oldMap);
  const auto *current = static_cast<const Control *>(newMap);
  memcpy(static_cast<void *>(old), current, kSecondVersionBytes);
  old->version = kSecondVersion;
  old->headerSize = old->segmentSize = kSecondVersionBytes;
  memset(static_cast<void *>(old->clients), 0, sizeof old->clients);
  // The old server publishes what the current one just did.
  auto follow = [&] {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      const SlotRecord &from = current->slots[i];
      SlotRecord &to = old->slots[i];
      to.surfaceId = from.surfaceId.load(), to.width = from.width.load(), to.height = from.height.load();
      to.frameNumber = from.frameNumber.load(), to.publishedNs = from.publishedNs.load();
      to.generation = from.generation.load();
    }
    old->frameCount = current->frameCount.load();
    old->latestSlot = current->latestSlot.load();
    old->sequence.fetch_add(1);
  };

  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  std::vector<uint8_t> pixels, second = kPixels, third = kPixels;
  for (size_t b = 16; b < 32; ++b) second[b] = static_cast<uint8_t>(b * 3), third[b] = static_cast<uint8_t>(b * 5);
  for (size_t b = 0; b < 16; ++b) third[b] = static_cast<uint8_t>(b + 100);
  uint64_t held = 0;
  // The third frame is told as its top row, but its bottom row changed too: a client that believed the
  // row history it cannot see would keep the bottom row of the second.
  const std::pair<Damage, const std::vector<uint8_t> *> frames[] = {
      {Damage{2, {}}, &second}, {Damage{3, {{2, {{0, 1, 4, 1}}}}}, &third}};
  for (const auto &[changes, picture] : frames) {
    ASSERT_TRUE(publish(changes, *picture));
    follow();
    ZelVideoFrame frame;
    uint32_t first = 99, end = 99;
    ASSERT_TRUE(ZelVideoClient_readChangedPixels(client, pixels, held, &frame, &first, &end));
    held = frame.number;
    EXPECT_EQ(std::make_pair(first, end), std::make_pair(0u, 2u)) << "frame " << frame.number;
    EXPECT_EQ(pixels, *picture) << "frame " << frame.number;
  }
  ZelVideoClient_stop(client);
  munmap(newMap, sizeof(Control));
  munmap(oldMap, kSecondVersionBytes);
  shm_unlink(segmentName(uuid).c_str());
  unlink(entryPath(directory, uuid).c_str());
  unlink(lockPath(directory, uuid).c_str());
  close(lock);
  deleteTexture(texture);
  ZelVideoServer_stop(server);
}
