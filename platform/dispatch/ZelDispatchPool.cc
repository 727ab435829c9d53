// The elastic worker pool, the deferred-call thread and the per-thread queue stack.
//
// Chains block inside their blocks (claiming nodes, waiting for each other), so a fixed pool can fill up with
// blocked blocks while the ones that would free them wait in line. The pool therefore starts a worker whenever
// a block waits and no worker is free to take it; workers that stay idle for a while exit.

#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "platform/dispatch/ZelDispatchInternal.h"
#include "platform/heap/ZelHeap.h"

namespace zel::dispatch {

namespace {

constexpr auto kIdleWorkerLifetime = std::chrono::seconds(5);
// Far above any real need; only a runaway caller reaches it.
constexpr size_t kMaxWorkers = 1024;

struct Pool {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<ZelDispatchBlock> tasks;
  size_t available = 0;  // workers idle or starting, each about to take a task
  size_t workers = 0;
  bool warnedFull = false;
};

// Set once the process has begun to exit. An idle worker then stays: a thread that ends after the
// libraries' destructors ran (libEGL frees every thread's state then) would free its own state again.
std::atomic<bool> exiting{false};

// Leaked: detached workers may use it while the process exits.
Pool &pool() {
  static Pool *p = [] {
    std::atexit([] { exiting = true; });
    return new Pool;
  }();
  return *p;
}

void workerMain() {
  Pool &p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    const auto idleUntil = Clock::now() + kIdleWorkerLifetime;
    if (!p.cv.wait_until(lock, idleUntil, [&p] { return !p.tasks.empty(); })) {
      if (exiting) continue;
      --p.available;
      --p.workers;
      return;
    }
    ZelDispatchBlock task = std::move(p.tasks.front());
    p.tasks.pop_front();
    --p.available;
    lock.unlock();
    runBlock(task);
    task = nullptr;  // what the block captured goes before the worker counts as free again
    lock.lock();
    ++p.available;
  }
}

struct Deferred {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<DeferredKey, std::function<void()>> calls;
  uint64_t nextId = 1;
  bool started = false;
};

Deferred &deferred() {
  static Deferred *d = new Deferred;
  return *d;
}

void deferredMain() {
  Deferred &d = deferred();
  std::unique_lock<std::mutex> lock(d.mutex);
  for (;;) {
    if (d.calls.empty()) {
      d.cv.wait(lock);
      continue;
    }
    auto first = d.calls.begin();
    const Clock::time_point due = first->first.first;  // a copy: the entry may go while this waits
    if (due > Clock::now()) {
      d.cv.wait_until(lock, due);
      continue;
    }
    std::function<void()> call = std::move(first->second);
    d.calls.erase(first);
    lock.unlock();
    runBlock(call);
    call = nullptr;
    lock.lock();
  }
}

thread_local QueueFrame *innermostFrame = nullptr;

std::atomic<void (*)(const char *)> failureHandler{nullptr};

void reportFailure(const char *file, int line, const char *function, const std::string &text) {
  if (auto handler = failureHandler.load()) return handler(text.c_str());
  ZelLog(file, line, function, "%s", text.c_str());
}
#define ZEL_DISPATCH_FAILURE(text) reportFailure(__FILE__, __LINE__, __func__, text)

}  // namespace

std::optional<Clock::time_point> deadlineAfter(double seconds) {
  if (seconds >= kForeverSeconds) return std::nullopt;
  const auto now = Clock::now();
  if (!(seconds > 0)) return now;
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void runBlock(const ZelDispatchBlock &block) {
  if (!block) return;
  try {
    block();
  } catch (const std::exception &e) {
    ZEL_DISPATCH_FAILURE(std::string("Error: A dispatched block failed: ") + e.what() + ".");
  } catch (...) {
    ZEL_DISPATCH_FAILURE("Error: A dispatched block failed.");
  }
}

void poolSubmit(ZelDispatchBlock task) {
  Pool &p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  p.tasks.push_back(std::move(task));
  if (p.tasks.size() <= p.available) {
    p.cv.notify_one();
    return;
  }
  if (p.workers >= kMaxWorkers) {
    if (!p.warnedFull) ZEL_LOG("the dispatch pool has %zu workers, all busy; blocks wait", p.workers);
    p.warnedFull = true;
    return;
  }
  ++p.available;
  ++p.workers;
  lock.unlock();
  try {
    std::thread(workerMain).detach();
  } catch (const std::exception &e) {
    ZEL_DISPATCH_FAILURE(std::string("Error: Couldn't start a dispatch worker: ") + e.what() + ".");
    lock.lock();
    --p.available;
    --p.workers;
  }
}

DeferredKey deferredAdd(Clock::time_point when, std::function<void()> call) {
  Deferred &d = deferred();
  std::unique_lock<std::mutex> lock(d.mutex);
  if (!d.started) {
    try {
      std::thread(deferredMain).detach();
      d.started = true;
    } catch (const std::exception &e) {
      ZEL_DISPATCH_FAILURE(std::string("Error: Couldn't start the dispatch timer thread: ") + e.what() + ".");
    }
  }
  DeferredKey key{when, d.nextId++};
  d.calls.emplace(key, std::move(call));
  if (d.calls.begin()->first == key) d.cv.notify_one();
  return key;
}

std::function<void()> deferredRemove(const DeferredKey &key) {
  Deferred &d = deferred();
  std::lock_guard<std::mutex> lock(d.mutex);
  auto it = d.calls.find(key);
  if (it == d.calls.end()) return {};
  std::function<void()> call = std::move(it->second);
  d.calls.erase(it);
  return call;
}

QueueFrame::QueueFrame(const ZelDispatchQueueImpl *queue) : queue_(queue), previous_(innermostFrame) {
  innermostFrame = this;
}

QueueFrame::~QueueFrame() { innermostFrame = previous_; }

bool isRunningQueue(const ZelDispatchQueueImpl *queue) {
  for (const QueueFrame *f = innermostFrame; f; f = f->previous_)
    if (f->queue_ == queue) return true;
  return false;
}

}  // namespace zel::dispatch

void ZelDispatch_setFailureHandler(void (*handler)(const char *line)) { zel::dispatch::failureHandler = handler; }
