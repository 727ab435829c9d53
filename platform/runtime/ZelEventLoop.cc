#include "platform/runtime/ZelEventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntimeInternal.h"

namespace {

// How long one pass of the main loop waits for work, so that callers re-check their own conditions.
constexpr double kPassSeconds = 0.05;

int signalPipe[2] = {-1, -1};
std::atomic<bool> stoppedForFault{false};

void onSignal(int number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  if (signalPipe[1] >= 0) (void)!write(signalPipe[1], &byte, 1);
  errno = saved;
}

bool makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  ZEL_LOG("Warning: no pipe for the event loop: %s", strerror(errno));
  fds[0] = fds[1] = -1;
  return false;
}

// One thread polls the watched descriptors and the signal pipe; what it finds runs as main-queue blocks.
struct Watcher {
  struct Watch {
    int fd;
    std::function<void()> handler;
    bool pending = false;
  };

  std::mutex mutex;
  std::map<int, Watch> watches;
  std::map<int, std::function<void()>> passHandlers;
  int nextId = 1;
  int wakePipe[2] = {-1, -1};
  bool running = false;

  void ensureRunning() {
    // Under the mutex.
    if (running) return;
    if (!makePipe(wakePipe)) return;
    try {
      std::thread([this] { run(); }).detach();  // lives as long as the process
      running = true;
    } catch (const std::exception &e) {
      // Without it no signal and no watched descriptor reaches the main thread.
      ZEL_FAIL_RUN("Error: Couldn't start the event loop's watcher: %s.", e.what());
    }
  }

  void wake() {
    if (wakePipe[1] >= 0) {
      char byte = 0;
      (void)!write(wakePipe[1], &byte, 1);
    }
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
      fds.clear();
      ids.clear();
      fds.push_back({wakePipe[0], POLLIN, 0});
      ids.push_back(0);
      if (signalPipe[0] >= 0) {
        fds.push_back({signalPipe[0], POLLIN, 0});
        ids.push_back(-1);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &[id, watch] : watches) {
          if (watch.pending) continue;
          fds.push_back({watch.fd, POLLIN, 0});
          ids.push_back(id);
        }
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        ZEL_LOG("Warning: the event loop's watcher stopped: %s", strerror(errno));
        return;
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (ids[i] == 0) {
          char buffer[64];
          while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
          }
        } else if (ids[i] == -1) {
          unsigned char buffer[64];
          ssize_t n;
          bool stop = false;
          while ((n = read(signalPipe[0], buffer, sizeof buffer)) > 0) stop = true;
          if (stop) zel::runtime::requestStopOfSignalTarget();
        } else {
          int id = ids[i];
          {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = watches.find(id);
            if (it == watches.end()) continue;
            it->second.pending = true;
          }
          ZelDispatch_async(ZelDispatch_getMainQueue(), [this, id] { runWatch(id); });
        }
      }
    }
  }

  void runWatch(int id) {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = watches.find(id);
      if (it == watches.end()) return;
      handler = it->second.handler;
    }
    if (handler) handler();
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = watches.find(id);
      if (it != watches.end()) it->second.pending = false;
    }
    wake();
  }
};

Watcher &watcher() {
  static auto *w = new Watcher;  // used by detached threads until the process ends
  return *w;
}

}  // namespace

extern "C" void ZelEventLoop_installSignalHandlers(void) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (signalPipe[0] < 0 && !makePipe(signalPipe)) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  w.ensureRunning();
  w.wake();
}

extern "C" void ZelEventLoop_stopForFault(void) {
  stoppedForFault.store(true);
  zel::runtime::requestStopOfSignalTarget();
}

extern "C" void ZelEventLoop_failRun(const char *file, int line, const char *function, const char *format, ...) {
  // The flag goes up before the line, so that what fails meanwhile on other threads stays quiet.
  if (!stoppedForFault.exchange(true)) {
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    if (vasprintf(&text, format, args) < 0) text = nullptr;
    va_end(args);
    ZelLog(file, line, function, "%s", text ? text : format);
    free(text);
  }
  zel::runtime::requestStopOfSignalTarget();
}

extern "C" bool ZelEventLoop_hasStoppedForFault(void) { return stoppedForFault.load(); }

extern "C" void ZelEventLoop_disableAppNap(void) {}

extern "C" void ZelEventLoop_processEvent(int reserved) {
  ZelDispatch_drainMainQueue(kPassSeconds);
  Watcher &w = watcher();
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    for (auto &[id, handler] : w.passHandlers) handlers.push_back(handler);
  }
  for (auto &handler : handlers) handler();
}

extern "C" int ZelEventLoop_getDispatchInteractiveAttribute(void) { return 0; }

int ZelEventLoop_addFileDescriptorHandler(int fd, std::function<void()> handler) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  int id = w.nextId++;
  w.watches[id] = Watcher::Watch{fd, std::move(handler)};
  w.ensureRunning();
  w.wake();
  return id;
}

void ZelEventLoop_removeFileDescriptorHandler(int id) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.watches.erase(id);
  w.wake();
}

int ZelEventLoop_addPassHandler(std::function<void()> handler) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  int id = w.nextId++;
  w.passHandlers[id] = std::move(handler);
  return id;
}

void ZelEventLoop_removePassHandler(int id) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.passHandlers.erase(id);
}

void ZelEventLoop_wake(void) {
  ZelDispatch_async(ZelDispatch_getMainQueue(), [] {});
}
