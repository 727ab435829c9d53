// A full /dev/shm: the test binary runs its inner half again in a private mount namespace with a small
// tmpfs on /dev/shm, which it fills.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zel::video;

namespace {

const char kInside[] = "ZEL_VIDEO_NO_SPACE_INSIDE";
const char kFiller[] = "/dev/shm/filler";

// Writes a file into /dev/shm until the tmpfs is full.
void fill() {
  int fd = open(kFiller, O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> block(4096, 1);
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

std::vector<std::string> names(const std::string &folder) {
  std::vector<std::string> found;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.') found.push_back(e->d_name);
    closedir(dir);
  }
  return found;
}

GLuint makeTexture(uint32_t side) {
  GLuint texture = 0;
  std::vector<uint8_t> pixels(side * side * 4, 7);
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(side), static_cast<GLsizei>(side), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return texture;
}

bool run(const std::string &command) { return system(command.c_str()) == 0; }

class ZelVideoNoSpace : public ZelHeapCheckedTest {};

}  // namespace

// The inner half; it does nothing when run on its own.
TEST_F(ZelVideoNoSpace, Inside) {
  if (!getenv(kInside)) GTEST_SKIP() << "run by ZelVideoNoSpace.FullSharedMemory";
  std::string folder = ZelVideo_getDirectory();
  ASSERT_FALSE(folder.empty());
  fill();
  {
    // No server can be made: one line, nothing left behind, and no signal.
    ZelLogCapture log;
    EXPECT_EQ(ZelVideoServer_create("Full", "app"), nullptr);
    std::string logged = log.take();
    EXPECT_NE(logged.find("Error: Couldn't create the video segment"), std::string::npos) << logged;
    EXPECT_NE(logged.find("No space left on device"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\n'), std::string::npos) << "more than one line: " << logged;
    EXPECT_EQ(names("/dev/shm"), std::vector<std::string>{"filler"});
    EXPECT_TRUE(names(folder).empty());
  }
  unlink(kFiller);
  ZelVideoServerRef server = ZelVideoServer_create("Full", "app");
  ASSERT_NE(server, nullptr);
  ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(server), nullptr);
  ASSERT_NE(client, nullptr);
  GLuint texture = makeTexture(64);
  auto publish = [&] {
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, 64, 64);
    });
    return published;
  };
  fill();
  {
    // Frames that find no room are dropped and counted, logged once.
    ZelLogCapture log;
    EXPECT_FALSE(publish());
    EXPECT_FALSE(publish());
    EXPECT_FALSE(publish());
    EXPECT_EQ(ZelVideoServer_getDroppedFrameCount(server), 3u);
    std::string logged = log.take();
    EXPECT_NE(logged.find("Warning: Video server \"Full\" drops its 64x64 frames: no shared memory for them"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find('\n'), std::string::npos) << "more than one line: " << logged;
  }
  unlink(kFiller);
  {
    // With room again, publishing goes on.
    ZelLogCapture log;
    EXPECT_TRUE(publish());
    EXPECT_NE(log.take().find("publishes again (3 frames dropped"), std::string::npos);
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    EXPECT_TRUE(ZelVideoClient_readPixels(client, pixels, &frame));
    EXPECT_EQ(frame.width, 64u);
  }
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  ZelVideoClient_stop(client);
  ZelVideoServer_stop(server);
}

TEST_F(ZelVideoNoSpace, FullSharedMemory) {
  if (getenv(kInside)) GTEST_SKIP() << "the inner half runs";
  if (!run("unshare -m --propagation private sh -c 'mount -t tmpfs -o size=256k tmpfs /dev/shm' 2>/dev/null"))
    GTEST_SKIP() << "no private mount namespace with its own /dev/shm here";
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string command = std::string(kInside) +
                        "=1 unshare -m --propagation private sh -c 'mount -t tmpfs -o size=256k tmpfs /dev/shm && "
                        "exec \"$0\" --gtest_filter=ZelVideoNoSpace.Inside' " +
                        self + " 2>&1";
  FILE *child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, n);
  int status = pclose(child);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
