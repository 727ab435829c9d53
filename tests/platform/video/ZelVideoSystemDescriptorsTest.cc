// The system's file table full (ENFILE) while a server publishes: the test binary runs its inner half again
// in a process whose new shared-memory segments fail with ENFILE (a seccomp filter, which stays for the
// rest of that process).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/runtime/ZelEventLoop.h"
#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

const char kInside[] = "ZEL_VIDEO_ENFILE_INSIDE";

// Every open that creates a file exclusively (as a new segment is made) fails with ENFILE from now on.
bool failExclusiveCreates() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENFILE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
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

class ZelVideoSystemDescriptors : public ZelHeapCheckedTest {};

}  // namespace

// The inner half; it does nothing when run on its own.
TEST_F(ZelVideoSystemDescriptors, Inside) {
  if (!getenv(kInside)) GTEST_SKIP() << "run by ZelVideoSystemDescriptors.TableFullDropsFramesAndRunsOn";
  ZelVideoServerRef server = ZelVideoServer_create("Table", "app");
  ASSERT_NE(server, nullptr);
  GLuint small = makeTexture(32), large = makeTexture(64);
  auto publish = [&](GLuint texture, uint32_t side) {
    bool published = false;
    ZelGlContext_perform([&](ZelGlContextRef) {
      published = ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, side, side);
    });
    return published;
  };
  ASSERT_TRUE(publish(small, 32));
  ASSERT_TRUE(failExclusiveCreates());
  // A new size needs new surfaces, which the full table refuses: the frames are dropped, said once, and
  // the run goes on (the table is the whole system's, and frees up again).
  ZelLogCapture log;
  EXPECT_FALSE(publish(large, 64));
  EXPECT_FALSE(publish(large, 64));
  EXPECT_EQ(ZelVideoServer_getDroppedFrameCount(server), 2u);
  EXPECT_FALSE(ZelEventLoop_hasStoppedForFault());
  const std::string logged = log.take();
  EXPECT_NE(logged.find("Warning: Video server \"Table\" drops its 64x64 frames: the system has no file descriptor "
                        "left for their surface (Too many open files in system)"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find('\n'), std::string::npos) << "more than one line: " << logged;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glDeleteTextures(1, &small);
    glDeleteTextures(1, &large);
  });
  ZelVideoServer_stop(server);
}

TEST_F(ZelVideoSystemDescriptors, TableFullDropsFramesAndRunsOn) {
  if (getenv(kInside)) GTEST_SKIP() << "the inner half runs";
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string command =
      std::string(kInside) + "=1 '" + self + "' --gtest_filter=ZelVideoSystemDescriptors.Inside 2>&1";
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
