#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/surface/ZelSurface.h"
#include "tests/platform/gl/ZelGlTestSupport.h"
#include "tests/support/ZelHeapCheck.h"

extern char **environ;

using namespace zeltest;

namespace {

const uint8_t kParentBgra[4] = {10, 20, 200, 255};
const uint8_t kChildBgra[4] = {250, 128, 5, 255};

bool allPixelsAre(ZelSurfaceRef s, const uint8_t bgra[4]) {
  auto *row = static_cast<const uint8_t *>(ZelSurface_getBaseAddress(s));
  for (uint32_t y = 0; y < ZelSurface_getHeight(s); ++y, row += ZelSurface_getBytesPerRow(s))
    for (uint32_t x = 0; x < ZelSurface_getWidth(s); ++x)
      if (memcmp(row + 4 * x, bgra, 4) != 0) return false;
  return true;
}

// The name a surface's segment has; the tests make broken segments under it.
std::string segmentName(uint32_t id) {
  char name[64];
  snprintf(name, sizeof name, "/zel-surface-%u-%08x", static_cast<unsigned>(geteuid()), id);
  return name;
}

// Runs this test binary again as the reader process, in SurfaceChild.ReadsWritesAndSignals.
int runChild(uint32_t id) {
  std::string filter = "--gtest_filter=SurfaceChild.ReadsWritesAndSignals";
  std::string idText = "ZEL_SURFACE_CHILD_ID=" + std::to_string(id);
  std::vector<char *> env;
  for (char **e = environ; *e; ++e) env.push_back(*e);
  env.push_back(idText.data());
  env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char *argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The reader's half of the cross-process test; it does nothing when run on its own.
TEST(SurfaceChild, ReadsWritesAndSignals) {
  const char *idText = getenv("ZEL_SURFACE_CHILD_ID");
  if (!idText) GTEST_SKIP() << "run by ZelSurface.ChildProcessReadsWritesAndSignals";
  ZelSurfaceError error;
  ZelSurfaceRef s = ZelSurface_lookup(static_cast<uint32_t>(strtoul(idText, nullptr, 10)), &error);
  ASSERT_NE(s, nullptr) << ZelSurface_errorString(error);
  EXPECT_TRUE(allPixelsAre(s, kParentBgra));
  auto *row = static_cast<uint8_t *>(ZelSurface_getBaseAddress(s));
  for (uint32_t y = 0; y < ZelSurface_getHeight(s); ++y, row += ZelSurface_getBytesPerRow(s))
    for (uint32_t x = 0; x < ZelSurface_getWidth(s); ++x) memcpy(row + 4 * x, kChildBgra, 4);
  ZelIoSurfacePool_signal(s);
  ZelSurface_release(s);
}

class ZelSurface : public ZelHeapCheckedTest {};

TEST_F(ZelSurface, ChildProcessReadsWritesAndSignals) {
  GLuint texture = 0;
  ZelIoSurface pooled = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    pooled = ZelIoSurfacePool_use(c, 5, 3, &texture);
    ASSERT_NE(pooled, nullptr);
    fillWithColour(c, texture, GL_TEXTURE_RECTANGLE, 5, 3, kParentBgra[2] / 255.f, kParentBgra[1] / 255.f,
                   kParentBgra[0] / 255.f, 1);
  });
  ASSERT_NE(pooled, nullptr);
  uint32_t id = ZelIoSurfacePool_getId(pooled);
  ASSERT_NE(id, 0u);
  ZelIoSurfacePool_disuse(pooled, true);
  ZelSurfaceRef surface = ZelIoSurfacePool_getIOSurfaceRef(pooled);
  EXPECT_EQ(ZelSurface_getUseCount(surface), 1u);

  ASSERT_EQ(runChild(id), 0);

  // The parent sees the child's pixels, in memory and bound to a texture, and its signal.
  EXPECT_TRUE(allPixelsAre(surface, kChildBgra));
  EXPECT_EQ(ZelSurface_getSignalCount(surface), 1u);
  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint bound =
        ZelGlTexturePool_use(c, ZelGlTexturePool_BoundToSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 5, 3, GL_BGRA, surface);
    ASSERT_NE(bound, 0u);
    std::vector<uint8_t> pixels = readBgra(bound, 5, 3);
    for (size_t i = 0; i < pixels.size(); i += 4) EXPECT_EQ(memcmp(&pixels[i], kChildBgra, 4), 0);
    ZelGlTexturePool_disuse(ZelGlTexturePool_BoundToSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 5, 3, bound);
    // Signalled, the surface is the pool's again.
    GLuint again = 0;
    ZelIoSurface next = ZelIoSurfacePool_use(c, 5, 3, &again);
    EXPECT_EQ(next, pooled);
    EXPECT_EQ(again, texture);
    ZelIoSurfacePool_disuse(next, false);
  });
}

TEST_F(ZelSurface, UnsignalledSurfaceIsTakenBackAfterTheTimeout) {
  ZelIoSurfacePool_setSignalTimeout(0.05);
  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint t = 0;
    ZelIoSurface first = ZelIoSurfacePool_use(c, 7, 2, &t);
    ZelIoSurfacePool_disuse(first, true);
    ZelIoSurface second = ZelIoSurfacePool_use(c, 7, 2, &t);
    EXPECT_NE(second, first);  // still waiting for a reader
    ZelIoSurfacePool_disuse(second, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ZelIoSurface a = ZelIoSurfacePool_use(c, 7, 2, &t);
    ZelIoSurface b = ZelIoSurfacePool_use(c, 7, 2, &t);
    EXPECT_TRUE((a == first && b == second) || (a == second && b == first));
    ZelIoSurfacePool_disuse(a, false);
    ZelIoSurfacePool_disuse(b, false);
  });
  ZelIoSurfacePool_setSignalTimeout(5);
}

TEST_F(ZelSurface, BadIdsAndBrokenSegmentsGiveAClearError) {
  ZelSurfaceRef good = ZelSurface_create(4, 4);
  ASSERT_NE(good, nullptr);
  uint32_t goodId = ZelSurface_getId(good);
  std::vector<uint8_t> header(64);
  memcpy(header.data(), static_cast<char *>(ZelSurface_getBaseAddress(good)) - 64, 64);

  struct Case {
    const char *what;
    size_t size;  // bytes of the segment
    int mode;
    bool copyHeader;  // start with the good surface's header (under another id)
    ZelSurfaceError error;
    const char *message;
  } cases[] = {
      {"shorter than a header", 16, 0600, false, ZelSurfaceError_badHeader, "shorter than its header"},
      {"no header", 4096, 0600, false, ZelSurfaceError_badHeader, "has no surface header"},
      {"a header promising more pixels than mapped", 64 + 16, 0600, true, ZelSurfaceError_badHeader,
       "disagrees with its mapping"},
      {"readable by others", 4096, 0644, false, ZelSurfaceError_accessDenied, "not private"},
  };
  uint32_t id = 0x7e570000;
  for (const Case &c : cases) {
    ++id;
    std::string name = segmentName(id);
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    fchmod(fd, static_cast<mode_t>(c.mode));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
    if (c.copyHeader) {
      std::vector<uint8_t> h = header;
      memcpy(&h[12], &id, 4);  // the id field, so that only the size is wrong
      ASSERT_EQ(pwrite(fd, h.data(), 64, 0), 64);
    }
    close(fd);
    ZelLogCapture log;
    ZelSurfaceError error = ZelSurfaceError_none;
    EXPECT_EQ(ZelSurface_lookup(id, &error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_NE(log.take().find(c.message), std::string::npos) << c.what;
    // Readers look a surface up on every frame: the same failure is logged once.
    EXPECT_EQ(ZelSurface_lookup(id, &error), nullptr) << c.what;
    EXPECT_EQ(log.take(), "") << c.what;
    shm_unlink(name.c_str());
  }

  // A FIFO or a link planted under a surface's name in the shared folder: refused, and a sweep of a dead
  // server's surfaces does not block on it (a read-only open of a FIFO waits for a writer).
  for (bool fifo : {true, false}) {
    ++id;
    std::string path = "/dev/shm" + segmentName(id);
    unlink(path.c_str());
    ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : symlink("/dev/null", path.c_str()), 0);
    ZelLogCapture log;
    ZelSurfaceError error = ZelSurfaceError_none;
    EXPECT_EQ(ZelSurface_lookup(id, &error), nullptr) << path;
    EXPECT_EQ(error, ZelSurfaceError_accessDenied) << path;
    EXPECT_NE(log.take().find(fifo ? "it is not a regular file" : "it is a symbolic link"), std::string::npos);
    std::atomic<bool> done{false};
    std::thread sweep([&] {
      EXPECT_FALSE(ZelSurface_removeAbandoned(id, 999999));
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "blocked on " << path;
    while (!done) {  // lets a blocked opener go, so that a failure ends
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sweep.join();
    unlink(path.c_str());
  }

  ZelSurfaceError error = ZelSurfaceError_none;
  EXPECT_EQ(ZelSurface_lookup(0, &error), nullptr);
  EXPECT_EQ(error, ZelSurfaceError_notFound);

  // A surface whose owner has let it go can no longer be found.
  ZelSurface_release(good);
  EXPECT_EQ(ZelSurface_lookup(goodId, &error), nullptr);
  EXPECT_EQ(error, ZelSurfaceError_notFound);
}

TEST_F(ZelSurface, BindingChecksSizeAndFormat) {
  ZelSurfaceRef s = ZelSurface_create(3, 2);
  ZelGlContext_perform([&](ZelGlContextRef) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_RECTANGLE, t);
    EXPECT_EQ(ZelSurface_texImage2D(s, GL_TEXTURE_RECTANGLE, GL_RGBA, 4, 2, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0),
              ZelSurfaceError_badValue);
    EXPECT_EQ(ZelSurface_texImage2D(s, GL_TEXTURE_RECTANGLE, GL_RGBA, 3, 2, GL_RGBA, GL_FLOAT, 0),
              ZelSurfaceError_badFormat);
    EXPECT_EQ(ZelSurface_texImage2D(nullptr, GL_TEXTURE_RECTANGLE, GL_RGBA, 3, 2, GL_BGRA, GL_UNSIGNED_BYTE, 0),
              ZelSurfaceError_badSurface);
    EXPECT_EQ(ZelSurface_texImage2D(s, GL_TEXTURE_RECTANGLE, GL_RGBA, 3, 2, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0),
              ZelSurfaceError_none);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    // A texture of another size is not read into the pixels (it would run past them).
    GLuint big = 0;
    glGenTextures(1, &big);
    glBindTexture(GL_TEXTURE_RECTANGLE, big);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, 30, 20, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(ZelSurface_readTexture(s, GL_TEXTURE_RECTANGLE, big), ZelSurfaceError_badValue);
    EXPECT_EQ(ZelSurface_readTexture(s, GL_TEXTURE_RECTANGLE, t), ZelSurfaceError_none);
    glDeleteTextures(1, &t);
    glDeleteTextures(1, &big);
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
  });
  ZelSurface_release(s);
  EXPECT_EQ(ZelSurface_create(0, 4), nullptr);
  EXPECT_EQ(ZelSurface_create(65536, 1), nullptr);
}

// Readers bind a surface at every frame: one that another process cut short fails every time, and is said
// once, not once a frame.
TEST_F(ZelSurface, CutSurfaceFailsItsBindsWithOneLine) {
  ZelSurfaceRef s = ZelSurface_create(8, 8);
  ASSERT_NE(s, nullptr);
  const uint32_t id = ZelSurface_getId(s);
  int fd = shm_open(segmentName(id).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64), 0);
  close(fd);
  ZelLogCapture log;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    for (int frame = 0; frame < 3; ++frame)
      EXPECT_EQ(ZelGlTexturePool_use(c, ZelGlTexturePool_BoundToSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 8, 8, GL_BGRA, s),
                0u);
  });
  const std::string logged = log.take();
  const std::string line = "Couldn't bind surface " + std::to_string(id) + " to a texture";
  size_t count = 0;
  for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << logged;
  ZelSurface_release(s);
}
