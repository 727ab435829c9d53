// The server directory: entries, their locks and the sweep of stale ones.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <limits.h>
#include <linux/futex.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/ZelJsonText.h"
#include "platform/heap/ZelFile.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelProcess.h"
#include "platform/surface/ZelSurface.h"
#include "platform/video/ZelVideoInternal.h"
#include "platform/video/ZelVideoPipeWireSources.h"

namespace zel::video {

namespace {

constexpr size_t kMaxEntryBytes = 64 * 1024;
const char kEntrySuffix[] = ".json";
const char kLockSuffix[] = ".lock";

// Each unusable entry is logged once (by name and modification time), not on every listing.
bool firstComplaint(const std::string &path, const struct stat &st) {
  static std::mutex mutex;
  static std::set<std::string> *seen = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(mutex);
  return seen->insert(path + "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec))
      .second;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string stringAt(json_object *js, const char *key, bool *ok) {
  json_object *o = nullptr;
  if (!json_object_object_get_ex(js, key, &o) || !json_object_is_type(o, json_type_string)) {
    *ok = false;
    return {};
  }
  return std::string(json_object_get_string(o), static_cast<size_t>(json_object_get_string_len(o)));
}

// The whole text as one JSON value (white space after it aside), or NULL: a NUL byte or anything else after
// the value, or a member name that json-c would cut at a NUL, makes it no description.
json_object *parseWhole(const std::string &text) {
  if (zel::json::hasNameWithNul(text)) return nullptr;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return nullptr;
  json_object *js = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
  size_t end = json_tokener_get_error(tokener) == json_tokener_success ? json_tokener_get_parse_end(tokener) : 0;
  json_tokener_free(tokener);
  if (js && text.find_first_not_of(" \t\r\n", end) != std::string::npos) {
    json_object_put(js);
    js = nullptr;
  }
  return js;
}

int64_t integerAt(json_object *js, const char *key, bool *ok) {
  json_object *o = nullptr;
  if (!json_object_object_get_ex(js, key, &o) || !json_object_is_type(o, json_type_int)) {
    *ok = false;
    return 0;
  }
  return json_object_get_int64(o);
}

// True when the server of that entry is gone: nobody holds its lock, or there is no lock file of this user
// (a live server makes it before the entry and removes it after; whatever else has its name, such as a
// FIFO or a link, was not made by a server).
bool isStale(const std::string &directory, const std::string &uuid) {
  int fd = ZelFile_openOwn(lockPath(directory, uuid).c_str(), O_RDONLY, nullptr);
  if (fd < 0) return errno == ENOENT || errno == ELOOP || errno == EINVAL || errno == EPERM;
  Fd lock(fd);
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Where shm_open keeps its objects: the sweep lists it.
const char kSharedMemoryFolder[] = "/dev/shm";
// Segments of the first layout (no start time, no folder, no lock) are still recognised, so that what
// older builds left is swept too.
constexpr uint32_t kFirstVersion = 1;
const char kTemporaryPrefix[] = ".tmp-";

// A folder that may hold server entries: a real folder of this user, closed to others.
bool isPrivateFolder(const std::string &path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         !(st.st_mode & 077);
}

// What a sweep needs of a segment, read (not mapped: a segment cut short meanwhile cannot fault here).
struct SegmentHeader {
  uint32_t version = 0;
  uint32_t serverPid = 0;
  uint64_t serverStartTime = 0;
  uint32_t surfaceIds[kSlotCount] = {};
  std::string folder;
};

bool readSegmentHeader(int fd, SegmentHeader *header) {
  auto c = std::make_unique<Control>();
  memset(static_cast<void *>(c.get()), 0, sizeof(Control));
  ssize_t n = pread(fd, c.get(), sizeof(Control), 0);
  if (n < static_cast<ssize_t>(offsetof(Control, clients)) || c->magic != kMagic) return false;
  if ((c->version == kVersion && n == static_cast<ssize_t>(sizeof(Control))) ||
      (c->version == kSecondVersion && n == static_cast<ssize_t>(offsetof(Control, rowChanges)))) {
    header->serverStartTime = c->serverStartTime;
    c->folder[kFolderBytes - 1] = '\0';
    header->folder = c->folder;
  } else if (c->version != kFirstVersion) {
    return false;
  }
  header->version = c->version;
  header->serverPid = c->serverPid;
  for (uint32_t i = 0; i < kSlotCount; ++i) header->surfaceIds[i] = c->slots[i].surfaceId.load();
  return true;
}

// The frame surfaces a dead server left: their names go too, or their memory would stay until reboot.
void removeAbandonedSurfaces(const std::string &uuid) {
  struct stat st;
  int fd = ZelFile_openOwnSharedMemory(segmentName(uuid).c_str(), O_RDONLY, &st);
  if (fd < 0) return;
  Fd segment(fd);
  SegmentHeader header;
  if (!readSegmentHeader(fd, &header)) return;
  for (uint32_t id : header.surfaceIds)
    if (id) ZelSurface_removeAbandoned(id, header.serverPid);
}

void removeServerFiles(const std::string &directory, const std::string &uuid) {
  unlink(entryPath(directory, uuid).c_str());
  unlink(lockPath(directory, uuid).c_str());
  removeAbandonedSurfaces(uuid);
  shm_unlink(segmentName(uuid).c_str());
}

// A lock without an entry: a server killed between making its lock and writing its entry left it. A live
// server takes its lock at once after making the file (and checks that the file it locked is still the
// one named), so only an old lock nobody holds is removed.
constexpr time_t kLoneLockSeconds = 10;

void removeLoneLock(const std::string &directory, const std::string &uuid) {
  std::string path = lockPath(directory, uuid);
  struct stat st, entry;
  int fd = ZelFile_openOwn(path.c_str(), O_RDONLY, &st);
  if (fd < 0) return;
  Fd lock(fd);
  if (time(nullptr) - st.st_mtime < kLoneLockSeconds || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      lstat(entryPath(directory, uuid).c_str(), &entry) == 0)
    return;
  unlink(path.c_str());
}

// Whether the lock file a server held in `directory` for its whole life is there and free.
bool isFreeLock(const std::string &directory, const std::string &uuid) {
  if (directory.empty()) return false;
  int fd = ZelFile_openOwn(lockPath(directory, uuid).c_str(), O_RDONLY, nullptr);
  if (fd < 0) return false;
  Fd lock(fd);
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// A segment is abandoned when its header is sound, nobody holds the lock its server keeps, and its server
// is provably gone (no process with its id, or one that started at another time): then it goes with the
// entry and lock it names in its folder (when nobody holds that lock either) and the surfaces its slots
// name. A segment of the first layout holds no lock and records no start time, and its process id may
// be one of another pid namespace, where "no process with its id" proves nothing: it goes only when the
// lock its server held in this process's folder (taken before the segment was made, removed after the
// entry) is there and free, and is kept otherwise.
void sweepSegment(const std::string &uuid) {
  std::string name = segmentName(uuid);
  int fd = ZelFile_openOwnSharedMemory(name.c_str(), O_RDONLY, nullptr);
  if (fd < 0) return;
  Fd segment(fd);
  SegmentHeader header;
  if (!readSegmentHeader(fd, &header) || header.serverPid == static_cast<uint32_t>(getpid())) return;
  if (header.version == kFirstVersion) {
    header.folder = ZelVideo_getDirectory();
    if (!isFreeLock(header.folder, uuid)) return;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
             !ZelProcess_isGone(static_cast<pid_t>(header.serverPid), header.serverStartTime)) {
    return;
  }
  if (isPrivateFolder(header.folder) && isStale(header.folder, uuid)) {
    unlink(entryPath(header.folder, uuid).c_str());
    unlink(lockPath(header.folder, uuid).c_str());
  }
  for (uint32_t id : header.surfaceIds)
    if (id) ZelSurface_removeAbandoned(id, header.serverPid);
  shm_unlink(name.c_str());
}

}  // namespace

std::string segmentName(const std::string &uuid) {
  return "/zel-video-" + std::to_string(geteuid()) + "-" + uuid;
}

bool isValidUuid(const std::string &uuid) {
  if (uuid.size() != 36) return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string makeUuid() {
  uint8_t b[16];
  if (getrandom(b, sizeof b, 0) != sizeof b)
    for (uint8_t &x : b) x = static_cast<uint8_t>(random());
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char text[37];
  snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string entryPath(const std::string &directory, const std::string &uuid) {
  return directory + "/" + uuid + kEntrySuffix;
}

std::string lockPath(const std::string &directory, const std::string &uuid) {
  return directory + "/" + uuid + kLockSuffix;
}

std::string entryText(const ZelVideoServerInfo &info) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "uuid", json_object_new_string(info.uuid.c_str()));
  json_object_object_add(js, "name", json_object_new_string_len(info.name.data(), static_cast<int>(info.name.size())));
  json_object_object_add(js, "app", json_object_new_string_len(info.app.data(), static_cast<int>(info.app.size())));
  json_object_object_add(js, "pid", json_object_new_int64(info.pid));
  json_object_object_add(js, "segment", json_object_new_string(segmentName(info.uuid).c_str()));
  json_object_object_add(js, "announced", json_object_new_int64(static_cast<int64_t>(info.announcedNs)));
  std::string text = json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN);
  json_object_put(js);
  return text;
}

bool entryFits(const ZelVideoServerInfo &info) {
  // The longest identifier, process id and time the entry can hold.
  ZelVideoServerInfo longest = info;
  longest.uuid.assign(36, '0');
  longest.pid = INT_MAX;
  longest.announcedNs = INT64_MAX;
  return entryText(longest).size() <= kMaxEntryBytes;
}

bool writeEntry(const std::string &directory, const ZelVideoServerInfo &info) {
  std::string text = entryText(info);
  // Readers ignore a larger entry: the server would be announced to nobody.
  if (text.size() > kMaxEntryBytes) {
    ZEL_LOG("Error: Couldn't write the video server entry of %s: it would take %zu bytes, more than %zu.",
            info.uuid.c_str(), text.size(), kMaxEntryBytes);
    return false;
  }
  std::string temporary = directory + "/.tmp-" + info.uuid + "-" + std::to_string(ZelVideo_now());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ZEL_LOG("Error: Couldn't write the video server entry %s: %s", temporary.c_str(), strerror(errno));
    return false;
  }
  bool written = false;
  {
    Fd file(fd);
    written = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  if (!written || rename(temporary.c_str(), entryPath(directory, info.uuid).c_str()) != 0) {
    ZEL_LOG("Error: Couldn't write the video server entry of %s: %s", info.uuid.c_str(), strerror(errno));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool readEntry(const std::string &directory, const std::string &uuid, ZelVideoServerInfo *info) {
  std::string path = entryPath(directory, uuid);
  struct stat st;
  int fd = ZelFile_openOwn(path.c_str(), O_RDONLY, &st);
  if (fd < 0) {
    int error = errno;
    if (error != ENOENT && lstat(path.c_str(), &st) == 0 && firstComplaint(path, st))
      ZEL_LOG("Error: The video server entry %s can't be read: %s; ignored.", path.c_str(), ZelFile_describeError(error));
    return false;
  }
  Fd file(fd);
  const char *problem = nullptr;
  if (st.st_mode & 077)
    problem = "is not private to this user";
  else if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > kMaxEntryBytes)
    problem = "has an impossible size";
  std::string text;
  if (!problem) {
    text.resize(static_cast<size_t>(st.st_size));
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    if (n < 0) return false;
    text.resize(static_cast<size_t>(n));
  }
  json_object *js = problem ? nullptr : parseWhole(text);
  ZelVideoServerInfo read;
  if (!problem) {
    bool ok = json_object_is_type(js, json_type_object);
    if (ok) {
      read.uuid = stringAt(js, "uuid", &ok);
      read.name = stringAt(js, "name", &ok);
      read.app = stringAt(js, "app", &ok);
      std::string segment = stringAt(js, "segment", &ok);
      int64_t pid = integerAt(js, "pid", &ok);
      int64_t announced = integerAt(js, "announced", &ok);
      if (ok && (read.uuid != uuid || segment != segmentName(uuid) || pid <= 0 || pid > INT_MAX || announced < 0))
        ok = false;
      // A server's names come from texts, which hold no NUL; receivers would see them cut there.
      if (read.name.find('\0') != std::string::npos || read.app.find('\0') != std::string::npos) ok = false;
      read.pid = static_cast<pid_t>(pid);
      read.announcedNs = static_cast<uint64_t>(announced);
    }
    if (!ok) problem = "is not a server description";
  }
  json_object_put(js);
  if (problem) {
    if (firstComplaint(path, st)) ZEL_LOG("Error: The video server entry %s %s; ignored.", path.c_str(), problem);
    return false;
  }
  *info = std::move(read);
  return true;
}

void sweepSharedMemory() {
  std::string prefix = segmentName("").substr(1);
  std::vector<std::string> uuids;
  if (DIR *dir = opendir(kSharedMemoryFolder)) {
    while (dirent *e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0 && isValidUuid(name.substr(prefix.size())))
        uuids.push_back(name.substr(prefix.size()));
    }
    closedir(dir);
  }
  for (const std::string &uuid : uuids) sweepSegment(uuid);
  ZelSurface_removeAllAbandoned();
}

void futexWake(std::atomic<uint32_t> *word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void futexWait(std::atomic<uint32_t> *word, uint32_t expected, uint64_t timeoutNs) {
  struct timespec timeout = {static_cast<time_t>(timeoutNs / 1000000000ull),
                             static_cast<long>(timeoutNs % 1000000000ull)};
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

}  // namespace zel::video

using namespace zel::video;

uint64_t ZelVideo_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

namespace {

// A path as a shell reads it back: as it is when it holds only plain characters, else in single quotes.
std::string shellQuoted(const std::string &path) {
  if (!path.empty() && path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%") ==
                           std::string::npos)
    return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// "user NAME (uid N)", or "uid N" for a user the system does not name.
std::string userNamed(uid_t uid) {
  passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

}  // namespace

std::string ZelVideo_getDirectory() {
  std::string directory, runtime;
  if (const char *setting = getenv("ZEL_VIDEO_DIR"); setting && *setting)
    directory = setting;
  else if (const char *r = getenv("XDG_RUNTIME_DIR"); r && *r)
    runtime = r, directory = runtime + "/zel-video";
  else
    directory = "/tmp/zel-video-" + std::to_string(geteuid());
  const std::string own = " Set ZEL_VIDEO_DIR to a folder of your own (mode 700) to use another.";
  // Once per folder and problem: every listing and every server asks.
  auto complain = [&](const std::string &problem, const std::string &remedy = "") {
    static std::mutex mutex;
    static auto *seen = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(mutex);
    if (seen->insert(directory + "\n" + problem).second)
      ZEL_LOG("Error: The video server folder %s %s; no server can be published or listed.%s", directory.c_str(),
              problem.c_str(), remedy.c_str());
  };
  // A runtime folder kept from another user's session (sudo or su keep XDG_RUNTIME_DIR) is not made
  // ours: a folder made there would keep that user from running. A folder shared by all (/tmp, sticky
  // and open to everyone) is nobody's session.
  struct stat st;
  if (!runtime.empty() && stat(runtime.c_str(), &st) == 0 && st.st_uid != geteuid() &&
      !((st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH))) {
    complain("is not made: XDG_RUNTIME_DIR (" + runtime + ") belongs to " + userNamed(st.st_uid) +
                 ", kept from that user's session",
             " Unset XDG_RUNTIME_DIR (the folder is then /tmp/zel-video-" + std::to_string(geteuid()) +
                 ") or set it to your own session's." + own);
    return {};
  }
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    std::string remedy = own;
    if (error == ENOENT && !runtime.empty() && stat(runtime.c_str(), &st) != 0)
      remedy = " XDG_RUNTIME_DIR names " + runtime + ", which does not exist (no login session made it): unset "
               "XDG_RUNTIME_DIR (the folder is then /tmp/zel-video-" + std::to_string(geteuid()) +
               ") or set it to your session's." + own;
    else if (error == ENOENT)
      remedy = " Make the folder that holds it first." + own;
    complain(std::string("can't be made: ") + strerror(error), remedy);
    return {};
  }
  std::string problem, remedy;
  if (lstat(directory.c_str(), &st) != 0)
    problem = std::string("can't be examined: ") + strerror(errno);
  else if (S_ISLNK(st.st_mode))
    problem = "is a symbolic link";
  else if (!S_ISDIR(st.st_mode))
    problem = "is not a folder";
  else if (st.st_uid != geteuid()) {
    problem = "belongs to another user, " + userNamed(st.st_uid);
    remedy = " That user's run made it (its XDG_RUNTIME_DIR or ZEL_VIDEO_DIR named this folder): remove it as "
             "that user or as root (rm -r " + shellQuoted(directory) + ")." + own;
  } else if ((st.st_mode & 0700) != 0700) {
    char text[64];
    snprintf(text, sizeof text, "is not writable by you (mode %03o)", static_cast<unsigned>(st.st_mode & 0777));
    problem = text;
    remedy = " Open it to yourself with: chmod 700 " + shellQuoted(directory);
  } else if (st.st_mode & 077) {
    char text[48];
    snprintf(text, sizeof text, "is open to other users (mode %03o)", static_cast<unsigned>(st.st_mode & 0777));
    problem = text;
    // The folder is the user's own: closing it to the others is all it takes.
    remedy = " Close it with: chmod 700 " + shellQuoted(directory);
  }
  if (problem.empty() && access(directory.c_str(), W_OK | X_OK) != 0) {
    problem = std::string("can't be written: ") + strerror(errno);
    remedy = own;
  }
  if (!problem.empty()) {
    complain(problem, remedy);
    return {};
  }
  return directory;
}

namespace {

std::vector<ZelVideoServerInfo> listDirectory() {
  std::vector<ZelVideoServerInfo> servers;
  std::string directory = ZelVideo_getDirectory();
  if (directory.empty()) return servers;
  DIR *dir = opendir(directory.c_str());
  if (!dir) return servers;
  std::vector<std::string> uuids, temporaries, locks;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    const size_t lockSuffix = sizeof kLockSuffix - 1;
    if (name.size() == 36 + lockSuffix && name.compare(36, lockSuffix, kLockSuffix) == 0 &&
        isValidUuid(name.substr(0, 36))) {
      locks.push_back(name.substr(0, 36));
      continue;
    }
    // ".tmp-<uuid>-<time>": an entry being written, or left by a server killed while writing it.
    size_t prefix = sizeof kTemporaryPrefix - 1;
    if (name.compare(0, prefix, kTemporaryPrefix) == 0 && name.size() > prefix + 37 && name[prefix + 36] == '-' &&
        isValidUuid(name.substr(prefix, 36))) {
      temporaries.push_back(name);
      continue;
    }
    size_t suffix = sizeof kEntrySuffix - 1;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kEntrySuffix) != 0) continue;
    std::string uuid = name.substr(0, name.size() - suffix);
    if (isValidUuid(uuid)) uuids.push_back(uuid);
  }
  closedir(dir);
  // A server writes its entries while it holds its lock: a temporary file with a free lock is a dead one's.
  for (const std::string &name : temporaries)
    if (isStale(directory, name.substr(sizeof kTemporaryPrefix - 1, 36))) unlink((directory + "/" + name).c_str());
  std::set<std::string> entries(uuids.begin(), uuids.end());
  for (const std::string &uuid : locks)
    if (!entries.count(uuid)) removeLoneLock(directory, uuid);
  sweepSharedMemory();
  for (const std::string &uuid : uuids) {
    if (isStale(directory, uuid)) {
      removeServerFiles(directory, uuid);
      continue;
    }
    ZelVideoServerInfo info;
    if (readEntry(directory, uuid, &info)) servers.push_back(std::move(info));
  }
  std::sort(servers.begin(), servers.end(), [](const ZelVideoServerInfo &a, const ZelVideoServerInfo &b) {
    return a.announcedNs != b.announcedNs ? a.announcedNs < b.announcedNs : a.uuid < b.uuid;
  });
  return servers;
}

}  // namespace

std::vector<ZelVideoServerInfo> ZelVideo_listServers() {
  std::vector<ZelVideoServerInfo> servers = listDirectory();
  for (const PipeWireNode &node : pipeWireVideoNodes()) {
    // A server of ours: its entry says who it is, and the node is its own only when the daemon recorded
    // the server's process as the node's client (the identifier is a text any client can copy); the node
    // is shown beside it. One naming no server listed is one of ours whose entry went first: not listed.
    bool ours = false, named = false;
    if (!node.identifier.empty())
      for (ZelVideoServerInfo &server : servers) {
        if (server.uuid != node.identifier) continue;
        named = true;
        if (node.securePid <= 0 || server.pid != node.securePid) continue;
        ours = true;
        if (!server.pipeWireSerial) {
          server.pipeWireSerial = node.serial;
          server.pipeWireName = node.name;
        }
      }
    if (!ours && (named || node.identifier.empty())) servers.push_back(pipeWireServerInfo(node));
  }
  return servers;
}

bool ZelVideo_findServer(const std::string &uuid, ZelVideoServerInfo *info) {
  uint64_t serial;
  PipeWireNode node;
  if (parsePipeWireIdentifier(uuid, &serial)) {
    if (!findPipeWireNode(serial, &node)) return false;
    *info = pipeWireServerInfo(node);
    return true;
  }
  if (!isValidUuid(uuid)) return false;
  std::string directory = ZelVideo_getDirectory();
  if (directory.empty() || isStale(directory, uuid)) return false;
  return readEntry(directory, uuid, info);
}
