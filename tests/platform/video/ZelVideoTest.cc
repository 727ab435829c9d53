#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;
using namespace zel::video;

namespace {

// The server's segment, mapped here as a peer (or a vandal) would.
class Segment {
 public:
  explicit Segment(const std::string &uuid) {
    fd_ = shm_open(segmentName(uuid).c_str(), O_RDWR, 0);
    EXPECT_GE(fd_, 0);
    control_ = static_cast<Control *>(mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
  }
  ~Segment() {
    munmap(control_, sizeof(Control));
    close(fd_);
  }
  Control *operator->() { return control_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  Control *control_ = nullptr;
};

void writeFile(const std::string &path, const std::string &text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  fchmod(fd, mode);
  close(fd);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class ZelVideoTest : public ZelHeapCheckedTest {};

}  // namespace

TEST_F(ZelVideoTest, ServerEntryIsPrivateAndGoesWithStop) {
  std::string directory = ZelVideo_getDirectory();
  ASSERT_FALSE(directory.empty());
  ZelVideoServerRef server = ZelVideoServer_create("Private", "app");
  ASSERT_NE(server, nullptr);
  std::string uuid = ZelVideoServer_getUuid(server);
  EXPECT_TRUE(isValidUuid(uuid));
  struct stat st;
  ASSERT_EQ(stat(entryPath(directory, uuid).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ZelVideoServerInfo info;
  ASSERT_TRUE(ZelVideo_findServer(uuid, &info));
  EXPECT_EQ(info.name, "Private");
  EXPECT_EQ(info.app, "app");
  EXPECT_EQ(info.pid, getpid());
  ZelVideoServer_setName(server, "Renamed \"quoted\"");
  ASSERT_TRUE(ZelVideo_findServer(uuid, &info));
  EXPECT_EQ(info.name, "Renamed \"quoted\"");
  ZelVideoServer_stop(server);
  EXPECT_FALSE(exists(entryPath(directory, uuid)));
  EXPECT_FALSE(exists(lockPath(directory, uuid)));
  EXPECT_FALSE(ZelVideo_findServer(uuid, &info));
  EXPECT_EQ(ZelVideoClient_create(uuid, nullptr), nullptr);
}

// A process that exits without stopping its servers (Xlib ends it when the X server goes while a
// connection is being set up) leaves no entry, lock or segment behind for the next sweep to find.
TEST_F(ZelVideoTest, AnExitWithoutAStopLeavesNothing) {
  std::string directory = ZelVideo_getDirectory();
  ASSERT_FALSE(directory.empty());
  int names[2];
  ASSERT_EQ(pipe(names), 0);
  pid_t child = fork();
  if (child == 0) {
    close(names[0]);
    ZelVideoServerRef first = ZelVideoServer_create("Left A", "app"), second = ZelVideoServer_create("Left B", "app");
    ZelVideoServerRef stopped = ZelVideoServer_create("Stopped", "app");
    if (!first || !second || !stopped) _exit(2);
    ZelVideoServer_stop(stopped);
    std::string uuids = ZelVideoServer_getUuid(first) + ZelVideoServer_getUuid(second);
    if (write(names[1], uuids.data(), uuids.size()) != static_cast<ssize_t>(uuids.size())) _exit(2);
    exit(1);
  }
  close(names[1]);
  std::string uuids(72, '\0');
  ssize_t n = read(names[0], uuids.data(), uuids.size());
  close(names[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ASSERT_EQ(n, 72);
  for (const std::string &uuid : {uuids.substr(0, 36), uuids.substr(36)}) {
    EXPECT_FALSE(exists(entryPath(directory, uuid))) << uuid;
    EXPECT_FALSE(exists(lockPath(directory, uuid))) << uuid;
    EXPECT_FALSE(exists("/dev/shm" + segmentName(uuid))) << uuid;
  }
}

// Readers ignore an entry above 64 KB: a name that would make one is refused (a server made with it is
// not announced, a rename keeps the old name) instead of announcing the server to nobody.
TEST_F(ZelVideoTest, NamesTheEntryCannotHoldAreRefused) {
  const std::string tooLong(70000, 'n');
  // What counts is the entry as written: a control character takes six bytes there.
  const std::string escapedTooLong(12000, '\x01');
  const std::string fits(60000, 'n');
  EXPECT_TRUE(ZelVideoServer_canBeNamed(fits, "app"));
  EXPECT_TRUE(ZelVideoServer_canBeNamed(std::string(12000, 'n'), "app"));
  for (const std::string *name : {&tooLong, &escapedTooLong}) {
    EXPECT_FALSE(ZelVideoServer_canBeNamed(*name, "app"));
    ZelLogCapture log;
    EXPECT_EQ(ZelVideoServer_create(*name, "app"), nullptr);
    EXPECT_NE(log.take().find("Error: Couldn't write the video server entry"), std::string::npos);
  }
  EXPECT_TRUE(ZelVideo_listServers().empty());  // nothing left of them either

  ZelVideoServerRef server = ZelVideoServer_create("Kept", "app");
  ASSERT_NE(server, nullptr);
  const std::string uuid = ZelVideoServer_getUuid(server);
  {
    ZelLogCapture log;
    ZelVideoServer_setName(server, tooLong);
    EXPECT_NE(log.take().find("more than 65536"), std::string::npos);
  }
  ZelVideoServerInfo info;
  ASSERT_TRUE(ZelVideo_findServer(uuid, &info));
  EXPECT_EQ(info.name, "Kept");
  EXPECT_EQ(ZelVideoServer_getName(server), "Kept");
  ZelVideoServer_setName(server, fits);
  ASSERT_TRUE(ZelVideo_findServer(uuid, &info));
  EXPECT_EQ(info.name, fits);
  ZelVideoServer_stop(server);
}

TEST_F(ZelVideoTest, CorruptedAndTruncatedSegmentsAreRefusedWithALogLine) {
  ZelVideoServerRef server = ZelVideoServer_create("Vandalised", "app");
  ASSERT_NE(server, nullptr);
  std::string uuid = ZelVideoServer_getUuid(server);
  struct Case {
    const char *what;
    std::function<void(Segment &)> damage, repair;
    const char *logged;
  };
  const Case cases[] = {
      {"magic", [](Segment &s) { s->magic = 0xdeadbeef; }, [](Segment &s) { s->magic = kMagic; },
       "has no video segment header"},
      // Another build's layout: named, so that the user knows which program to update.
      {"version", [](Segment &s) { s->version = 7; }, [](Segment &s) { s->version = kVersion; },
       "is of version 7, which this program cannot read (it reads 2 and 3)"},
      {"version 2 at version 3's size", [](Segment &s) { s->version = kSecondVersion; },
       [](Segment &s) { s->version = kVersion; }, "has the wrong size for version 2"},
      {"slot count", [](Segment &s) { s->slotCount = 4000; }, [](Segment &s) { s->slotCount = kSlotCount; },
       "disagrees with its mapping"},
      {"segment size", [](Segment &s) { s->segmentSize = 1 << 30; },
       [](Segment &s) { s->segmentSize = sizeof(Control); }, "disagrees with its mapping"},
  };
  for (const Case &c : cases) {
    Segment segment(uuid);
    c.damage(segment);
    ZelLogCapture log;
    EXPECT_EQ(ZelVideoClient_create(uuid, nullptr), nullptr) << c.what;
    EXPECT_NE(log.take().find(c.logged), std::string::npos) << c.what;
    c.repair(segment);
  }
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  ZelVideoClient_stop(client);

  // Truncated: refused before anything past its end is read. (The server is only stopped afterwards: its
  // own mapping now runs past the end.)
  {
    Segment segment(uuid);
    ASSERT_EQ(ftruncate(segment.fd(), 40), 0);
  }
  ZelLogCapture log;
  EXPECT_EQ(ZelVideoClient_create(uuid, nullptr), nullptr);
  EXPECT_NE(log.take().find("has the wrong size"), std::string::npos);
  ZelVideoServer_stop(server);
}

TEST_F(ZelVideoTest, UnusableEntriesAreIgnoredWithALogLineAndStaleOnesSwept) {
  std::string directory = ZelVideo_getDirectory();
  // An entry that is good but for `name` (its member as JSON text).
  auto entryWith = [](const std::string &uuid, const std::string &name) {
    return "{\"uuid\":\"" + uuid + "\"," + name + ",\"app\":\"a\",\"pid\":1,\"segment\":\"" + segmentName(uuid) +
           "\",\"announced\":1}";
  };
  // Entries whose lock is held (as a live server's would be) but whose contents are unusable.
  struct Case {
    const char *uuid;
    std::string text;
    mode_t mode;
    const char *logged;
  };
  const Case cases[] = {
      {"00000000-0000-4000-8000-000000000001", "{not json", 0600, "is not a server description"},
      {"00000000-0000-4000-8000-000000000002",
       "{\"uuid\":\"00000000-0000-4000-8000-000000000002\",\"name\":\"n\",\"app\":\"a\",\"pid\":1,"
       "\"segment\":\"/../../etc/passwd\",\"announced\":1}",
       0600, "is not a server description"},
      {"00000000-0000-4000-8000-000000000003",
       "{\"uuid\":\"00000000-0000-4000-8000-000000000009\",\"name\":\"n\",\"app\":\"a\",\"pid\":1,"
       "\"segment\":\"x\",\"announced\":1}",
       0600, "is not a server description"},
      {"00000000-0000-4000-8000-000000000004",
       "{\"uuid\":\"00000000-0000-4000-8000-000000000004\",\"name\":7,\"app\":\"a\",\"pid\":1,"
       "\"segment\":\"x\",\"announced\":1}",
       0600, "is not a server description"},
      {"00000000-0000-4000-8000-000000000005",
       "{\"uuid\":\"00000000-0000-4000-8000-000000000005\",\"name\":\"n\",\"app\":\"a\",\"pid\":1,\"segment\":\"" +
           segmentName("00000000-0000-4000-8000-000000000005") + "\",\"announced\":1}",
       0644, "is not private to this user"},
      // Texts that a reader of C strings would take for a good entry: a NUL in a name, a NUL byte and more
      // after the entry, a member name with a NUL (json-c cuts it to "name").
      {"00000000-0000-4000-8000-000000000006", entryWith("00000000-0000-4000-8000-000000000006", "\"name\":\"n\\u0000x\""),
       0600, "is not a server description"},
      {"00000000-0000-4000-8000-000000000007",
       entryWith("00000000-0000-4000-8000-000000000007", "\"name\":\"n\"") + std::string("\0junk", 5), 0600,
       "is not a server description"},
      {"00000000-0000-4000-8000-000000000008",
       entryWith("00000000-0000-4000-8000-000000000008", "\"name\\u0000x\":\"n\""), 0600,
       "is not a server description"},
  };
  std::vector<int> locks;
  for (const Case &c : cases) {
    int fd = open(lockPath(directory, c.uuid).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    locks.push_back(fd);
    writeFile(entryPath(directory, c.uuid), c.text, c.mode);
  }
  {
    ZelLogCapture log;
    EXPECT_TRUE(ZelVideo_listServers().empty());
    std::string logged = log.take();
    for (const Case &c : cases) {
      EXPECT_NE(logged.find(std::string(c.uuid) + ".json " + c.logged), std::string::npos) << c.uuid << logged;
      EXPECT_EQ(ZelVideoClient_create(c.uuid, nullptr), nullptr);
    }
    // Each is logged once, not at every listing.
    ZelVideo_listServers();
    EXPECT_EQ(log.take(), "");
  }
  // Once nobody holds the locks the entries are a gone server's: the next listing removes them.
  for (int fd : locks) close(fd);
  ZelVideo_listServers();
  for (const Case &c : cases) {
    EXPECT_FALSE(exists(entryPath(directory, c.uuid))) << c.uuid;
    EXPECT_FALSE(exists(lockPath(directory, c.uuid))) << c.uuid;
  }
}

TEST_F(ZelVideoTest, ClientsWithoutAFreshHeartbeatDoNotCount) {
  ZelVideoServerRef server = ZelVideoServer_create("Lonely", "app");
  ASSERT_NE(server, nullptr);
  std::string uuid = ZelVideoServer_getUuid(server);
  {
    // A client that died while reading slot 1.
    Segment segment(uuid);
    segment->clients[3].pid = 999999;
    segment->clients[3].readingSlot = 1;
    segment->clients[3].heartbeatNs = ZelVideo_now() - 5 * kClientTimeoutNs;
  }
  EXPECT_FALSE(ZelVideoServer_hasClients(server));
  ZelVideoClientRef client = ZelVideoClient_create(uuid, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(ZelVideoServer_hasClients(server));
  ZelVideoClient_stop(client);
  EXPECT_FALSE(ZelVideoServer_hasClients(server));
  ZelVideoServer_stop(server);
}

// A folder that cannot hold servers publishes nothing, lists nothing, and says why in one line, with what
// mends it where the user can.
TEST_F(ZelVideoTest, FoldersThatCannotHoldServersAreRefusedWithTheirReason) {
  char pattern[] = "/tmp/zel-video-bad-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  ASSERT_EQ(mkdir((base + "/open").c_str(), 0700), 0);
  chmod((base + "/open").c_str(), 0777);
  ASSERT_EQ(mkdir((base + "/private").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/private").c_str(), (base + "/link").c_str()), 0);
  writeFile(base + "/file", "", 0600);
  ASSERT_EQ(mkdir((base + "/theirs").c_str(), 0700), 0);
  bool canChown = chown((base + "/theirs").c_str(), 65534, 65534) == 0;
  // Of the user's own, but closed to the user (a lock cannot be made in it).
  ASSERT_EQ(mkdir((base + "/closed").c_str(), 0500), 0);
  const std::string own = " Set ZEL_VIDEO_DIR to a folder of your own (mode 700) to use another.";
  struct Case {
    std::string folder, logged, remedy;
  } cases[] = {
      {"/open", "is open to other users (mode 777)", " Close it with: chmod 700 " + base + "/open"},
      {"/link", "is a symbolic link", ""},
      {"/file", "is not a folder", ""},
      {"/missing/video", "can't be made: No such file or directory", " Make the folder that holds it first." + own},
      {"/theirs", "belongs to another user, ",
       " That user's run made it (its XDG_RUNTIME_DIR or ZEL_VIDEO_DIR named this folder): remove it as that user "
       "or as root (rm -r " + base + "/theirs)." + own},
      {"/closed", "is not writable by you (mode 500)", " Open it to yourself with: chmod 700 " + base + "/closed"},
  };
  std::string saved = getenv("ZEL_VIDEO_DIR");
  for (const Case &c : cases) {
    if (!canChown && c.folder == "/theirs") continue;
    SCOPED_TRACE(c.folder);
    setenv("ZEL_VIDEO_DIR", (base + c.folder).c_str(), 1);
    ZelLogCapture log;
    EXPECT_EQ(ZelVideo_getDirectory(), "");
    EXPECT_EQ(ZelVideoServer_create("Nowhere", "app"), nullptr);
    EXPECT_TRUE(ZelVideo_listServers().empty());
    std::string logged = log.take();
    const size_t at = logged.find(base + c.folder + " " + c.logged);
    EXPECT_NE(at, std::string::npos) << logged;
    const std::string end = "; no server can be published or listed." + c.remedy;
    EXPECT_TRUE(logged.size() >= end.size() && logged.compare(logged.size() - end.size(), end.size(), end) == 0)
        << logged;
    EXPECT_EQ(logged.find('\n'), std::string::npos) << "logged more than once: " << logged;
  }
  setenv("ZEL_VIDEO_DIR", saved.c_str(), 1);
  chmod((base + "/closed").c_str(), 0700);
  std::filesystem::remove_all(base);
}

// Without ZEL_VIDEO_DIR the folder is in XDG_RUNTIME_DIR: one that does not exist, or that belongs to
// another user (kept from that user's session by sudo or su), is said with what mends it, and no folder
// is made in another user's runtime folder (which would keep that user from running).
TEST_F(ZelVideoTest, ARuntimeFolderThatIsMissingOrAnotherUsersIsSaidWithTheFix) {
  char pattern[] = "/tmp/zel-video-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  ASSERT_EQ(mkdir((base + "/theirs").c_str(), 0700), 0);
  const bool canChown = chown((base + "/theirs").c_str(), 65534, 65534) == 0;
  const std::string tmp = "/tmp/zel-video-" + std::to_string(geteuid());
  struct Case {
    std::string runtime, logged;
  } cases[] = {
      {base + "/missing",
       base + "/missing/zel-video can't be made: No such file or directory; no server can be published or listed. "
              "XDG_RUNTIME_DIR names " + base + "/missing, which does not exist (no login session made it): unset "
              "XDG_RUNTIME_DIR (the folder is then " + tmp + ") or set it to your session's."},
      {base + "/theirs", base + "/theirs/zel-video is not made: XDG_RUNTIME_DIR (" + base +
                             "/theirs) belongs to user nobody (uid 65534), kept from that user's session; no server "
                             "can be published or listed. Unset XDG_RUNTIME_DIR (the folder is then " + tmp +
                             ") or set it to your own session's."},
  };
  const std::string savedFolder = getenv("ZEL_VIDEO_DIR");
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime ? runtime : "";
  unsetenv("ZEL_VIDEO_DIR");
  for (const Case &c : cases) {
    if (!canChown && c.runtime == base + "/theirs") continue;
    SCOPED_TRACE(c.runtime);
    setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    ZelLogCapture log;
    EXPECT_EQ(ZelVideo_getDirectory(), "");
    EXPECT_TRUE(ZelVideo_listServers().empty());
    std::string logged = log.take();
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_NE(logged.find(" Set ZEL_VIDEO_DIR to a folder of your own"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\n'), std::string::npos) << "logged more than once: " << logged;
  }
  EXPECT_FALSE(std::filesystem::exists(base + "/theirs/zel-video"));
  // A folder shared by all, such as /tmp (sticky, open to everyone), is nobody's session: used.
  ASSERT_EQ(mkdir((base + "/shared").c_str(), 0700), 0);
  chmod((base + "/shared").c_str(), 01777);
  if (canChown && chown((base + "/shared").c_str(), 65534, 65534) == 0) {
    setenv("XDG_RUNTIME_DIR", (base + "/shared").c_str(), 1);
    EXPECT_EQ(ZelVideo_getDirectory(), base + "/shared/zel-video");
  }
  setenv("ZEL_VIDEO_DIR", savedFolder.c_str(), 1);
  if (runtime)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(base);
}

// What another process can leave in the server folder and in shared memory under the names a listing
// opens: a FIFO for a lock, an entry or a dead server's segment, links for a lock and an entry. None may
// block a listing, the watcher's notices or a client's connect, and no link is followed.
TEST_F(ZelVideoTest, PlantedFifosAndLinksBlockNothing) {
  const std::string directory = ZelVideo_getDirectory();
  ASSERT_FALSE(directory.empty());
  auto uuid = [](int n) {
    char text[37];
    snprintf(text, sizeof text, "00000000-0000-4000-8000-0000000000%02x", n);
    return std::string(text);
  };
  auto entryText = [](const std::string &id) {
    return "{\"uuid\":\"" + id + "\",\"name\":\"planted\",\"app\":\"a\",\"pid\":1,\"segment\":\"" +
           segmentName(id) + "\",\"announced\":1}";
  };
  std::vector<std::string> fifos = {lockPath(directory, uuid(0xf1)), entryPath(directory, uuid(0xf2)),
                                    "/dev/shm" + segmentName(uuid(0xf5))};
  for (const std::string &path : fifos) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  writeFile(entryPath(directory, uuid(0xf1)), entryText(uuid(0xf1)), 0600);
  int heldLock = open(lockPath(directory, uuid(0xf2)).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(heldLock, LOCK_EX), 0);
  writeFile(entryPath(directory, uuid(0xf5)), entryText(uuid(0xf5)), 0600);  // no lock: a dead server's
  const std::string outside = directory + "-outside";
  writeFile(outside, entryText(uuid(0xf3)), 0600);
  ASSERT_EQ(symlink(outside.c_str(), lockPath(directory, uuid(0xf3)).c_str()), 0);
  writeFile(entryPath(directory, uuid(0xf3)), entryText(uuid(0xf3)), 0600);
  ASSERT_EQ(symlink(outside.c_str(), entryPath(directory, uuid(0xf4)).c_str()), 0);
  int heldLock4 = open(lockPath(directory, uuid(0xf4)).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(heldLock4, LOCK_EX), 0);

  std::atomic<bool> done{false};
  std::string live;
  bool listed = false, announced = false, connected = false;
  size_t plantedListed = 0;
  std::thread work([&] {
    // The watcher lists the folder as it starts, and every connect waits for its listing.
    ChangeRecorder notices;
    ZelVideoServerRef server = ZelVideoServer_create("Live", "app");
    if (server) {
      live = ZelVideoServer_getUuid(server);
      for (const ZelVideoServerInfo &s : ZelVideo_listServers()) {
        listed |= s.uuid == live;
        plantedListed += s.name == "planted";
      }
      announced = waitUntil([&] { return notices.count(ZelVideoChange::announce, live) == 1; });
      ZelVideoClientRef client = ZelVideoClient_create(live, nullptr);
      connected = client != nullptr;
      if (client) ZelVideoClient_stop(client);
      ZelVideoServer_stop(server);
    }
    done = true;
  });
  bool finished = waitUntil([&] { return done.load(); }, 20);
  EXPECT_TRUE(finished) << "blocked on a planted FIFO";
  // Lets a blocked opener go, so that a failure ends instead of hanging.
  while (!done)
    for (const std::string &path : fifos) {
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  work.join();
  EXPECT_TRUE(listed);
  EXPECT_EQ(plantedListed, 0u);
  EXPECT_TRUE(announced);
  EXPECT_TRUE(connected);
  // The dead server's entry and the entry whose lock was a FIFO are swept; the links are gone with them
  // or left alone, but what they point at is untouched.
  EXPECT_FALSE(exists(entryPath(directory, uuid(0xf1))));
  EXPECT_FALSE(exists(entryPath(directory, uuid(0xf5))));
  EXPECT_FALSE(exists(entryPath(directory, uuid(0xf3))));
  EXPECT_TRUE(exists(outside));
  close(heldLock);
  close(heldLock4);
  for (const std::string &path : fifos) unlink(path.c_str());
  for (int n : {0xf1, 0xf2, 0xf3, 0xf4, 0xf5}) {
    unlink(entryPath(directory, uuid(n)).c_str());
    unlink(lockPath(directory, uuid(n)).c_str());
  }
  unlink(outside.c_str());
}
