// The process-wide watcher: inotify on the server folder plus a sweep twice a second, turned into
// announce, update and retire notices by comparing each listing with the one before.

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/heap/ZelHeap.h"
#include "platform/video/ZelVideoInternal.h"

namespace {

constexpr int kSweepMs = 500;

struct Watcher {
  std::mutex observersMutex;  // the observers and the thread's life
  std::map<int, ZelVideoObserver> observers;
  int nextId = 1;
  std::thread thread;
  int stopFd = -1;

  std::mutex dispatchMutex;  // held while one round of notices runs
  std::atomic<std::thread::id> watcherThread;
};

using Known = std::map<std::string, ZelVideoServerInfo>;

Watcher &watcher() {
  static Watcher *w = new Watcher;
  return *w;
}

void post(Watcher &w, ZelVideoChange change, const ZelVideoServerInfo &info) {
  std::vector<ZelVideoObserver> targets;
  {
    std::lock_guard<std::mutex> lock(w.observersMutex);
    for (auto &[id, observer] : w.observers) targets.push_back(observer);
  }
  for (auto &observer : targets) observer(change, info);
}

void rescan(Watcher &w, Known &known, bool notify) {
  Known now;
  for (ZelVideoServerInfo &info : ZelVideo_listServers()) now.emplace(info.uuid, info);
  if (notify) {
    std::lock_guard<std::mutex> lock(w.dispatchMutex);
    for (auto &[uuid, info] : known)
      if (!now.count(uuid)) post(w, ZelVideoChange::retire, info);
    for (auto &[uuid, info] : now) {
      auto old = known.find(uuid);
      if (old == known.end())
        post(w, ZelVideoChange::announce, info);
      else if (old->second.name != info.name || old->second.app != info.app)
        post(w, ZelVideoChange::update, info);
    }
  }
  known = std::move(now);
}

void run(Watcher *w, int stopFd, Known known) {
  w->watcherThread = std::this_thread::get_id();
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::string directory;
  auto watch = [&] {
    if (fd < 0 || !directory.empty()) return;
    directory = ZelVideo_getDirectory();
    if (!directory.empty() &&
        inotify_add_watch(fd, directory.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF) < 0) {
      ZEL_LOG("Error: Can't watch the video server folder %s: %s", directory.c_str(), strerror(errno));
      directory.clear();
    }
  };
  if (fd < 0) ZEL_LOG("Error: Can't watch for video servers: %s; looking twice a second instead.", strerror(errno));
  watch();
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(fds, fd >= 0 ? 2 : 1, kSweepMs);
    if (n > 0 && (fds[0].revents & POLLIN)) break;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buffer[8192];
      ssize_t r;
      while ((r = read(fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + r;) {
          auto *e = reinterpret_cast<inotify_event *>(p);
          if (e->mask & (IN_DELETE_SELF | IN_IGNORED)) directory.clear();  // the folder went; make it again
          p += sizeof(inotify_event) + e->len;
        }
      }
    }
    watch();
    rescan(*w, known, true);
  }
  if (fd >= 0) close(fd);
}

}  // namespace

int ZelVideo_addObserver(ZelVideoObserver observer) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lock(w.observersMutex);
  int id = w.nextId++;
  w.observers.emplace(id, std::move(observer));
  if (!w.thread.joinable()) {
    // The servers there now are known before this returns: only later changes are notices.
    Known known;
    for (ZelVideoServerInfo &info : ZelVideo_listServers()) known.emplace(info.uuid, info);
    w.stopFd = eventfd(0, EFD_CLOEXEC);
    w.thread = std::thread(run, &w, w.stopFd, std::move(known));
  }
  return id;
}

void ZelVideo_removeObserver(int id) {
  Watcher &w = watcher();
  std::thread finished;
  int finishedFd = -1;
  bool onWatcher = std::this_thread::get_id() == w.watcherThread;
  {
    std::lock_guard<std::mutex> lock(w.observersMutex);
    if (!w.observers.erase(id)) return;
    if (w.observers.empty() && w.thread.joinable() && !onWatcher) {
      uint64_t one = 1;
      if (write(w.stopFd, &one, sizeof one) != sizeof one) ZEL_LOG("Error: Can't stop the video watcher.");
      finished = std::move(w.thread);
      finishedFd = w.stopFd;
      w.stopFd = -1;
    }
  }
  if (finished.joinable()) {
    finished.join();
    close(finishedFd);
    return;
  }
  // A round that started before the removal may still be calling the observer: wait for it.
  if (!onWatcher) std::lock_guard<std::mutex> wait(w.dispatchMutex);
}
