#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "node/zel.syphon/ZelSyphon.h"
#include "node/zel.syphon/ZelSyphonSender.h"
#include "node/zel.syphon/zel.syphon.send.h"
#include "platform/video/ZelVideoInternal.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelShader.h"

using namespace zeltest;

namespace {

class ZelSyphonServerGl : public ZelHeapCheckedTest {};

ZelVideoServerRef videoServerOf(ZelSyphonServer server) {
  return static_cast<ZelSyphonSender *>(server)->syphonServer();
}

// The surfaces that a server's frame slots name.
std::vector<uint32_t> surfaceIdsOf(const std::string &uuid) {
  std::vector<uint32_t> ids;
  int fd = shm_open(zel::video::segmentName(uuid).c_str(), O_RDONLY, 0);
  if (fd < 0) return ids;
  auto control = std::make_unique<zel::video::Control>();
  ssize_t n = pread(fd, static_cast<void *>(control.get()), sizeof(zel::video::Control), 0);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof(zel::video::Control))) return ids;
  for (const auto &slot : control->slots)
    if (slot.surfaceId) ids.push_back(slot.surfaceId);
  return ids;
}

const uint8_t kOrange[4] = {20, 120, 240, 255};

// A client in this process that counts the frames it is woken for.
struct CountingClient {
  std::atomic<int> woken{0};
  ZelVideoClientRef client;
  explicit CountingClient(const std::string &uuid) {
    client = ZelVideoClient_create(uuid, [this](const ZelVideoClientRef &) { ++woken; });
  }
  ~CountingClient() { ZelVideoClient_stop(client); }
};

}  // namespace

TEST_F(ZelSyphonServerGl, NullNameAnnouncesTheDefaultNameUntilTheLastRelease) {
  ZelSyphonServer server = ZelSyphonServer_make(nullptr);
  ZelRetain(server);
  std::string uuid = ZelVideoServer_getUuid(videoServerOf(server));
  std::string name;
  ASSERT_TRUE(isListed(uuid, &name));
  EXPECT_EQ(name, "Zel Syphon Server");
  ZelList_ZelSyphonServerDescription list = ZelSyphon_getAvailableServerDescriptions();
  ZelList_ZelSyphonServerDescription_retain(list);
  ASSERT_EQ(ZelListGetCount_ZelSyphonServerDescription(list), 1u);
  ZelSyphonServerDescription d = ZelListGetValue_ZelSyphonServerDescription(list, 1);
  EXPECT_STREQ(d.serverUUID, uuid.c_str());
  EXPECT_STREQ(d.serverName, "Zel Syphon Server");
  EXPECT_STREQ(d.applicationName, "test_node_syphon");
  EXPECT_TRUE(d.useWildcard);
  ZelList_ZelSyphonServerDescription_release(list);

  ZelSyphonServer_setName(server, nullptr);  // ignored
  ASSERT_TRUE(isListed(uuid, &name));
  EXPECT_EQ(name, "Zel Syphon Server");
  ZelRelease(server);
  EXPECT_FALSE(isListed(uuid));
}

TEST_F(ZelSyphonServerGl, PublishingCopiesNothingWithoutClientsAndLeavesCullingOn) {
  Held<ZelText> name(ZelText_make("Publisher"));
  ZelSyphonServer server = ZelSyphonServer_make(name);
  ZelRetain(server);
  ZelVideoServerRef video = videoServerOf(server);
  Held<ZelImage> image(solidImage(8, 4, kOrange));
  ZelSyphonServer_publishFrame(server, image);
  EXPECT_EQ(ZelVideoServer_getFrameCount(video), 0u);
  {
    CountingClient client(ZelVideoServer_getUuid(video));
    ASSERT_NE(client.client, nullptr);
    EXPECT_TRUE(ZelVideoServer_hasClients(video));
    ZelGlContext_perform([](ZelGlContextRef) { glDisable(GL_CULL_FACE); });
    ZelSyphonServer_publishFrame(server, image);
    EXPECT_EQ(ZelVideoServer_getFrameCount(video), 1u);
    GLboolean culling = GL_FALSE;
    ZelGlContext_perform([&](ZelGlContextRef) { culling = glIsEnabled(GL_CULL_FACE); });
    EXPECT_TRUE(culling);
    // NULL and empty images are dropped even with a client.
    ZelSyphonServer_publishFrame(server, nullptr);
    ZelImage_struct empty{};
    empty.glTextureName = image->glTextureName;
    empty.pixelsWide = 0;
    empty.pixelsHigh = 4;
    ZelSyphonServer_publishFrame(server, &empty);
    EXPECT_EQ(ZelVideoServer_getFrameCount(video), 1u);
    EXPECT_TRUE(waitUntil([&] { return client.woken > 0; }));
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    ASSERT_TRUE(ZelVideoClient_readPixels(client.client, pixels, &frame));
    EXPECT_EQ(frame.width, 8u);
    EXPECT_EQ(frame.height, 4u);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), std::vector<uint8_t>(kOrange, kOrange + 4));
  }
  // The client left: nothing is copied any more.
  EXPECT_FALSE(ZelVideoServer_hasClients(video));
  ZelSyphonServer_publishFrame(server, image);
  EXPECT_EQ(ZelVideoServer_getFrameCount(video), 1u);
  ZelRelease(server);
}

TEST_F(ZelSyphonServerGl, TheTexelsPublishedLastArePublishedAgainWithoutReadingThem) {
  Held<ZelText> name(ZelText_make("Repeater"));
  ZelSyphonServer server = ZelSyphonServer_make(name);
  ZelRetain(server);
  ZelVideoServerRef video = videoServerOf(server);
  EXPECT_FALSE(ZelVideoServer_republishLatest(video));  // nothing to repeat yet
  CountingClient client(ZelVideoServer_getUuid(video));
  Held<ZelImage> image(solidImage(8, 4, kOrange));
  ZelSyphonServer_publishFrame(server, image);
  ASSERT_EQ(ZelVideoServer_getFrameCount(video), 1u);
  auto read = [&](ZelVideoFrame *frame) {
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(ZelVideoClient_readPixels(client.client, pixels, frame));
    return pixels.size() >= 4 ? std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4) : std::vector<uint8_t>();
  };
  ZelVideoFrame first;
  EXPECT_EQ(read(&first), std::vector<uint8_t>(kOrange, kOrange + 4));

  // Overwritten behind the image's back, which nothing else does: a read-back would show the new colour.
  const uint8_t blue[4] = {255, 0, 0, 255};
  ZelGlContext_perform([&](ZelGlContextRef) {
    glClearTexImage(image->glTextureName, 0, GL_BGRA, GL_UNSIGNED_BYTE, blue);
    glFinish();
  });
  Held<ZelImage> sameTexels(ZelImage_make(image->glTextureName, image->glInternalFormat, 8, 4));
  int woken = client.woken;
  for (ZelImage again : {image.get(), sameTexels.get()}) ZelSyphonServer_publishFrame(server, again);
  EXPECT_EQ(ZelVideoServer_getFrameCount(video), 3u);
  EXPECT_TRUE(waitUntil([&] { return client.woken > woken; }));
  ZelVideoFrame repeated;
  EXPECT_EQ(read(&repeated), std::vector<uint8_t>(kOrange, kOrange + 4));
  EXPECT_EQ(repeated.number, 3u);
  EXPECT_GE(repeated.publishedNs, first.publishedNs);

  // Other texels are read.
  Held<ZelImage> other(solidImage(8, 4, blue));
  ZelSyphonServer_publishFrame(server, other);
  ZelVideoFrame next;
  EXPECT_EQ(read(&next), std::vector<uint8_t>(blue, blue + 4));
  EXPECT_EQ(next.number, 4u);
  ZelVideoClient_stop(client.client);
  ZelRelease(server);
}

TEST_F(ZelSyphonServerGl, RectangleImageIsPublishedThroughItsOwnTarget) {
  Held<ZelText> name(ZelText_make("Rectangle"));
  ZelSyphonServer server = ZelSyphonServer_make(name);
  ZelRetain(server);
  ZelVideoServerRef video = videoServerOf(server);
  Held<ZelImage> image(solidImage(6, 3, kOrange));
  Held<ZelImage> rectangle(ZelImage_makeGlTextureRectangleCopy(image));
  ASSERT_EQ(rectangle->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  CountingClient client(ZelVideoServer_getUuid(video));
  ZelSyphonServer_publishFrame(server, rectangle);
  ASSERT_EQ(ZelVideoServer_getFrameCount(video), 1u);
  std::vector<uint8_t> pixels;
  ZelVideoFrame frame;
  ASSERT_TRUE(ZelVideoClient_readPixels(client.client, pixels, &frame));
  ASSERT_EQ(pixels.size(), 6u * 3 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4)
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + i, pixels.begin() + i + 4),
              std::vector<uint8_t>(kOrange, kOrange + 4));
  ZelVideoClient_stop(client.client);
  ZelRelease(server);
}

TEST_F(ZelSyphonServerGl, SendNodeRenamesOnlyOnAChangedNameThenPublishes) {
  ChangeRecorder changes;
  ZelText first = ZelText_make("Sender");
  ZelText_retain(first);
  ZelNodeInstance node(zel_syphon_send__nodeInstanceInit(first));
  auto *instance = *reinterpret_cast<ZelSyphonServer *>(*node.slot());
  std::string uuid = ZelVideoServer_getUuid(videoServerOf(instance));
  ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::announce, uuid) == 1; }));

  // An equal text in another object renames nothing; an event on `refresh` only publishes nothing.
  ZelText same = ZelText_make("Sender");
  ZelText_retain(same);
  zel_syphon_send__nodeInstanceEvent(same, nullptr, false, node.slot());
  ZelText renamed = ZelText_make("Sender 2");
  ZelText_retain(renamed);
  CountingClient client(uuid);
  Held<ZelImage> image(solidImage(4, 4, kOrange));
  zel_syphon_send__nodeInstanceEvent(renamed, image, true, node.slot());
  std::string name;
  ASSERT_TRUE(isListed(uuid, &name));
  EXPECT_EQ(name, "Sender 2");
  EXPECT_EQ(ZelVideoServer_getFrameCount(videoServerOf(instance)), 1u);
  zel_syphon_send__nodeInstanceEvent(renamed, image, false, node.slot());
  EXPECT_EQ(ZelVideoServer_getFrameCount(videoServerOf(instance)), 1u);
  ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::update, uuid) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past a sweep: no second notice
  EXPECT_EQ(changes.count(ZelVideoChange::update, uuid), 1u);
  EXPECT_EQ(changes.lastName(uuid), "Sender 2");

  ZelVideoClient_stop(client.client);
  zel_syphon_send__nodeInstanceFini(node.slot());
  EXPECT_FALSE(isListed(uuid));
  ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::retire, uuid) == 1; }));
  ZelText_release(first);
  ZelText_release(same);
  ZelText_release(renamed);
}

TEST_F(ZelSyphonServerGl, ServerInAnotherProcessIsListedRenamedStoppedAndKilled) {
  ChangeRecorder changes;
  const uint8_t blue[4] = {200, 40, 10, 255};
  {
    ChildServer child("Child Server", blue);
    ASSERT_FALSE(child.uuid().empty());
    std::string name;
    ASSERT_TRUE(isListed(child.uuid(), &name));
    EXPECT_EQ(name, "Child Server");
    ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::announce, child.uuid()) == 1; }));

    // Its frames arrive here with their size and pixels (the bottom row white).
    CountingClient client(child.uuid());
    ASSERT_NE(client.client, nullptr);
    ASSERT_TRUE(waitUntil([&] { return client.woken >= 2; }));
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    ASSERT_TRUE(waitUntil([&] { return ZelVideoClient_readPixels(client.client, pixels, &frame); }));
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 32u);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(std::vector<uint8_t>(pixels.end() - 4, pixels.end()), std::vector<uint8_t>(blue, blue + 4));
    ZelVideoClient_stop(client.client);

    child.command("rename Renamed Child");
    ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::update, child.uuid()) == 1; }));
    EXPECT_EQ(changes.lastName(child.uuid()), "Renamed Child");
    child.command("stop");
    ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::retire, child.uuid()) == 1; }));
    EXPECT_EQ(changes.count(ZelVideoChange::update, child.uuid()), 1u);
  }
  {
    ChildServer child("Doomed", blue);
    ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::announce, child.uuid()) == 1; }));
    CountingClient client(child.uuid());
    ASSERT_TRUE(waitUntil([&] { return client.woken >= 1; }));
    std::vector<uint32_t> surfaces = surfaceIdsOf(child.uuid());
    EXPECT_FALSE(surfaces.empty());
    child.kill9();
    ASSERT_TRUE(waitUntil([&] { return changes.count(ZelVideoChange::retire, child.uuid()) == 1; }, 5));
    EXPECT_FALSE(isListed(child.uuid()));
    // The frames it left in shared memory go with it.
    for (uint32_t id : surfaces) {
      ZelSurfaceError error = ZelSurfaceError_none;
      EXPECT_EQ(ZelSurface_lookup(id, &error), nullptr);
      EXPECT_EQ(error, ZelSurfaceError_notFound);
    }
  }
}

// A killed application's segment, frame surfaces, entry and lock go at the next start of any server,
// wherever it publishes; a live server's stay.
TEST_F(ZelSyphonServerGl, AKilledServersSharedMemoryGoesAtAStartInAnotherFolder) {
  const std::string saved = getenv("ZEL_VIDEO_DIR");
  char first[] = "/tmp/zel-video-killed-XXXXXX", second[] = "/tmp/zel-video-later-XXXXXX";
  ASSERT_NE(mkdtemp(first), nullptr);
  ASSERT_NE(mkdtemp(second), nullptr);
  setenv("ZEL_VIDEO_DIR", first, 1);
  const uint8_t green[4] = {10, 200, 10, 255};
  ZelVideoServerRef neighbour = ZelVideoServer_create("Neighbour", "app");
  ASSERT_NE(neighbour, nullptr);
  std::string uuid;
  std::vector<uint32_t> surfaces;
  std::string entry, lock;
  // Any server's start on this machine sweeps what a killed one left, so a test running beside this one
  // may take it first: kill another then.
  for (int attempt = 0; attempt < 5 && entry.empty(); ++attempt) {
    {
      ChildServer child("Killed", green);
      uuid = child.uuid();
      ASSERT_FALSE(uuid.empty());
      CountingClient client(uuid);
      ASSERT_NE(client.client, nullptr);
      ASSERT_TRUE(waitUntil([&] { return client.woken >= 1 && !surfaceIdsOf(uuid).empty(); }));
      ZelVideoClient_stop(client.client);
      surfaces = surfaceIdsOf(uuid);
      child.kill9();
    }
    if (access(zel::video::entryPath(first, uuid).c_str(), F_OK) == 0) {
      entry = zel::video::entryPath(first, uuid);
      lock = zel::video::lockPath(first, uuid);
    }
  }
  ASSERT_FALSE(entry.empty()) << "every killed server's entry was swept before the later start";
  setenv("ZEL_VIDEO_DIR", second, 1);
  ZelVideoServerRef later = ZelVideoServer_create("Later", "app");
  ASSERT_NE(later, nullptr);
  const std::string segment = "/dev/shm" + zel::video::segmentName(uuid);
  auto gone = [&] {
    return access(segment.c_str(), F_OK) != 0 && access(entry.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0;
  };
  if (!gone()) {
    // Another sweep (this process's watcher, a test beside this one) may have been half-way through the
    // same segment, holding its lock, when the start came: the start leaves it to that one, which
    // removes it all before it lets the lock go. A segment left with its lock free was passed over.
    int fd = open(segment.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      const bool passedOver = flock(fd, LOCK_EX | LOCK_NB) == 0 && access(segment.c_str(), F_OK) == 0;
      close(fd);
      EXPECT_FALSE(passedOver) << "the start left the killed server's segment, and nobody sweeps it";
    }
    EXPECT_TRUE(waitUntil(gone, 10)) << "the killed server's segment, entry or lock is still there";
  }
  for (uint32_t id : surfaces) {
    ZelSurfaceError error = ZelSurfaceError_none;
    EXPECT_EQ(ZelSurface_lookup(id, &error), nullptr) << id;
    EXPECT_EQ(error, ZelSurfaceError_notFound) << id;
  }
  // The live neighbour in the first folder is untouched.
  std::string neighbourUuid = ZelVideoServer_getUuid(neighbour);
  EXPECT_EQ(access(("/dev/shm" + zel::video::segmentName(neighbourUuid)).c_str(), F_OK), 0);
  EXPECT_EQ(access(zel::video::entryPath(first, neighbourUuid).c_str(), F_OK), 0);
  ZelVideoServer_stop(later);
  ZelVideoServer_stop(neighbour);
  setenv("ZEL_VIDEO_DIR", saved.c_str(), 1);
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(second);
}
