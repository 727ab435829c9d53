#include "platform/runtime/ZelEventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelProcess.h"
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
    // A pipe made for a watcher that could not start serves the next try.
    if (wakePipe[0] < 0 && !makePipe(wakePipe)) return;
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

// What a stop that has not ended the process in time does. A stop waits on every thread it stops, and
// a thread may wait on a party that never answers (an X server stopped or hung): after a second the
// slow-stop handlers give such parties up, and at the bound (for a bounded process) the process ends.
constexpr auto kSlowStop = std::chrono::seconds(1);
constexpr auto kStopBound = std::chrono::seconds(15);

struct StopWatch {
  using Clock = std::chrono::steady_clock;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, std::function<void()>> handlers;
  int nextId = 1;
  bool bounded = false;
  pid_t runningIn = 0;  // the process whose thread watches (a forked child has none)
  std::optional<Clock::time_point> slowAt, endAt;

  void request() {
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    if (!slowAt) slowAt = now + kSlowStop;
    if (bounded && !endAt) endAt = now + kStopBound;
    if (runningIn != getpid()) {
      try {
        std::thread([this] { run(); }).detach();  // lives as long as the process
        runningIn = getpid();
      } catch (const std::system_error &) {
        // No thread to spare: the stop goes on unwatched.
      }
    }
    changed.notify_all();
  }

  void run() {
    // This thread keeps the bound, so nothing it logs may wait on standard error.
    ZelLog_neverBlockOnThisThread();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!slowAt && !endAt) {
        changed.wait(lock);
        continue;
      }
      const Clock::time_point next = slowAt && (!endAt || *slowAt < *endAt) ? *slowAt : *endAt;
      if (Clock::now() < next) {
        changed.wait_until(lock, next);
        continue;
      }
      if (slowAt && Clock::now() >= *slowAt) {
        slowAt.reset();
        std::vector<std::function<void()>> due;
        for (auto &[id, handler] : handlers) due.push_back(handler);
        lock.unlock();
        runSlowStopHandlers(std::move(due));
        lock.lock();
        continue;
      }
      endProcess();
    }
  }

  // On a thread of their own: a handler may itself wait (on a peer, or on a write to standard error),
  // and the bound must not wait with it. Their lines never block either, so that a give-up gets done.
  static void runSlowStopHandlers(std::vector<std::function<void()>> due) {
    if (due.empty()) return;
    auto run = [](std::vector<std::function<void()>> handlers) {
      ZelLog_neverBlockOnThisThread();
      for (auto &handler : handlers) handler();
    };
    try {
      std::thread(run, due).detach();
    } catch (const std::system_error &) {
      run(std::move(due));  // no thread to spare: here, their lines still never block
    }
  }

  // Takes no lock that a held thread may hold (the line is written without the log's lock, or dropped),
  // and flushes nothing: the main thread may sit in exit() flushing a stream another thread blocks on.
  [[noreturn]] static void endProcess() {
    if (!stoppedForFault.exchange(true))
      ZEL_LOG("Error: The composition did not stop within %lld s of being asked to; the process ends without it.",
              static_cast<long long>(kStopBound.count()));
    ZelProcess_runAbruptEndHandlers();
    quick_exit(1);
  }
};

StopWatch &stopWatch() {
  static auto *w = new StopWatch;  // used by its detached thread until the process ends
  return *w;
}

}  // namespace

namespace zel::runtime {
void watchStop() { stopWatch().request(); }
}  // namespace zel::runtime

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
  // The flag goes up before the line, so that what fails meanwhile on other threads stays quiet; and the
  // stop's watch starts before it, so that a line that blocks (a full pipe) still ends within the bound.
  zel::runtime::watchStop();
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

extern "C" void ZelEventLoop_boundStops(void) {
  // Prepared while descriptors are there: at the bound there may be none left.
  ZelLog_prepareNonBlocking();
  StopWatch &w = stopWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.bounded = true;
}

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

int ZelEventLoop_addSlowStopHandler(std::function<void()> handler) {
  StopWatch &w = stopWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  int id = w.nextId++;
  w.handlers[id] = std::move(handler);
  return id;
}

void ZelEventLoop_removeSlowStopHandler(int id) {
  StopWatch &w = stopWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.handlers.erase(id);
}

void ZelEventLoop_wake(void) {
  ZelDispatch_async(ZelDispatch_getMainQueue(), [] {});
}
