// Which leftover segments a sweep takes: only those whose server is provably gone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/heap/ZelProcess.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

extern char **environ;

using namespace zel::video;

namespace {

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A segment as a server of process `pid` (started at `startTime`) would have left it; its descriptor.
int plantSegment(const std::string &uuid, pid_t pid, uint64_t startTime) {
  auto c = std::make_unique<Control>();
  c->magic = kMagic;
  c->version = kVersion;
  c->headerSize = sizeof(Control);
  c->slotCount = kSlotCount;
  c->clientCount = kClientCount;
  c->serverPid = static_cast<uint32_t>(pid);
  c->segmentSize = sizeof(Control);
  c->serverStartTime = startTime;
  int fd = shm_open(segmentName(uuid).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, c.get(), sizeof(Control), 0), static_cast<ssize_t>(sizeof(Control)));
  return fd;
}

class ZelVideoSweep : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelVideoSweep, OnlySegmentsWhoseServerIsProvablyGoneAreSwept) {
  // A live process of this user that is not this one, and a process id nobody has any more.
  pid_t live = 0;
  char sleepPath[] = "/bin/sleep", seconds[] = "60";
  char *argv[] = {sleepPath, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&live, sleepPath, nullptr, nullptr, argv, environ), 0);
  uint64_t started = 0;
  ASSERT_TRUE(zeltest::waitUntil([&] { return (started = ZelProcess_getStartTime(live)) != 0; }));
  pid_t gone = 0;
  char truePath[] = "/bin/true";
  char *trueArgv[] = {truePath, nullptr};
  ASSERT_EQ(posix_spawn(&gone, truePath, nullptr, nullptr, trueArgv, environ), 0);
  waitpid(gone, nullptr, 0);

  struct Case {
    const char *what;
    pid_t pid;
    uint64_t startTime;
    bool lockHeld;
    bool swept;
  } cases[] = {
      {"its process is gone", gone, 1, false, true},
      {"its process is gone, start time unknown", gone, 0, false, true},
      {"its process id now belongs to another process", live, started + 1, false, true},
      {"its process lives", live, started, false, false},
      {"its process lives, start time unknown", live, 0, false, false},
      {"its process id is gone but somebody holds its lock", gone, 1, true, false},
  };
  std::vector<std::string> uuids;
  std::vector<int> fds;
  for (const Case &c : cases) {
    uuids.push_back(makeUuid());
    int fd = plantSegment(uuids.back(), c.pid, c.startTime);
    if (c.lockHeld) {
      EXPECT_EQ(flock(fd, LOCK_SH), 0);
    }
    fds.push_back(fd);
  }
  sweepSharedMemory();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(exists("/dev/shm" + segmentName(uuids[i])), !cases[i].swept) << cases[i].what;
    shm_unlink(segmentName(uuids[i]).c_str());
    close(fds[i]);
  }
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

// A lock without its entry (a server killed before it wrote the entry) goes once it is old and free.
TEST_F(ZelVideoSweep, LoneLocksGoOnceTheyAreOldAndFree) {
  const std::string directory = ZelVideo_getDirectory();
  struct Case {
    const char *what;
    int ageSeconds;
    bool held, swept;
  } cases[] = {
      {"old and free", 60, false, true},
      {"old but held", 60, true, false},
      {"just made", 0, false, false},
  };
  std::vector<std::string> paths;
  std::vector<int> fds;
  for (const Case &c : cases) {
    paths.push_back(lockPath(directory, makeUuid()));
    int fd = open(paths.back().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    if (c.held) {
      EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    timespec times[2] = {{time(nullptr) - c.ageSeconds, 0}, {time(nullptr) - c.ageSeconds, 0}};
    EXPECT_EQ(futimens(fd, times), 0);
    fds.push_back(fd);
  }
  ZelVideo_listServers();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(exists(paths[i]), !cases[i].swept) << cases[i].what;
    close(fds[i]);
    unlink(paths[i].c_str());
  }
}

// A segment of the first layout holds no lock and records no start time, and its process id may be one of
// another pid namespace, where "no process with that id here" proves nothing: it goes only with the free
// lock its server held in this folder. The same for a surface that records no start time.
TEST_F(ZelVideoSweep, WithoutALockOrStartTimeOnlyAFreeLockInTheFolderProvesTheServerGone) {
  pid_t gone = 0;
  char truePath[] = "/bin/true";
  char *trueArgv[] = {truePath, nullptr};
  ASSERT_EQ(posix_spawn(&gone, truePath, nullptr, nullptr, trueArgv, environ), 0);
  waitpid(gone, nullptr, 0);
  const std::string directory = ZelVideo_getDirectory();
  enum class Lock { none, free, held };
  struct Case {
    const char *what;
    Lock lock;
    bool swept;
  } cases[] = {
      {"no lock in this folder (its process id names nobody here)", Lock::none, false},
      {"its lock in this folder is held", Lock::held, false},
      {"its lock in this folder is free", Lock::free, true},
  };
  std::vector<std::string> uuids;
  std::vector<int> fds;
  for (const Case &c : cases) {
    uuids.push_back(makeUuid());
    auto control = std::make_unique<Control>();
    control->magic = kMagic;
    control->version = 1;
    control->headerSize = offsetof(Control, serverStartTime);
    control->slotCount = kSlotCount;
    control->clientCount = kClientCount;
    control->serverPid = static_cast<uint32_t>(gone);
    control->segmentSize = offsetof(Control, serverStartTime);
    int fd = shm_open(segmentName(uuids.back()).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, control.get(), control->segmentSize, 0), static_cast<ssize_t>(control->segmentSize));
    close(fd);
    if (c.lock != Lock::none) {
      int lock = open(lockPath(directory, uuids.back()).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(lock, 0);
      if (c.lock == Lock::held) {
        EXPECT_EQ(flock(lock, LOCK_EX), 0);
      }
      fds.push_back(lock);
    }
  }
  // A surface of such a build, its owner's id naming nobody here.
  const uint32_t surfaceId = 0x7e5a0002;
  char surfaceName[64];
  snprintf(surfaceName, sizeof surfaceName, "/zel-surface-%u-%08x", static_cast<unsigned>(geteuid()), surfaceId);
  {
    uint32_t header[16] = {0x5a535246, 1, 64, surfaceId, 1, 1, 4, 0x42475241};
    uint64_t allocSize = 68;
    memcpy(&header[8], &allocSize, sizeof allocSize);
    header[12] = static_cast<uint32_t>(gone);  // the owner; no start time after it
    int fd = shm_open(surfaceName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 68), 0);
    EXPECT_EQ(pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    close(fd);
  }

  sweepSharedMemory();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(exists("/dev/shm" + segmentName(uuids[i])), !cases[i].swept) << cases[i].what;
    shm_unlink(segmentName(uuids[i]).c_str());
    unlink(lockPath(directory, uuids[i]).c_str());
  }
  EXPECT_FALSE(ZelSurface_removeAbandoned(surfaceId, static_cast<uint32_t>(gone)));
  EXPECT_TRUE(exists(std::string("/dev/shm") + surfaceName)) << "a surface without a start time";
  shm_unlink(surfaceName);
  for (int fd : fds) close(fd);
}
