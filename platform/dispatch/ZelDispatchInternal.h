#pragma once
// Shared pieces of the dispatch library: time, the elastic pool, the deferred-call thread, the per-thread
// stack of queues being run, and the queue object itself.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/ZelDispatch.h"

namespace zel::dispatch {

using Clock = std::chrono::steady_clock;

// Spans at or above this many seconds wait without end (so ZEL_DISPATCH_FOREVER never overflows a clock).
constexpr double kForeverSeconds = 1e9;

// The moment `seconds` from now; nullopt for forever; now for zero, negative or NaN.
std::optional<Clock::time_point> deadlineAfter(double seconds);

// Waits on `cv` until `done()` holds or the deadline passes; returns done().
template <class Predicate>
bool waitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
               const std::optional<Clock::time_point> &deadline, Predicate done) {
  if (!deadline) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_until(lock, *deadline, done);
}

// Runs a block; an exception it throws is logged and stops there.
void runBlock(const ZelDispatchBlock &block);

// The elastic pool behind every concurrent queue and every serial queue's drain.
void poolSubmit(ZelDispatchBlock task);

// Calls made on the deferred-call thread at a given time (`after` and timer ticks). Each call must be short.
using DeferredKey = std::pair<Clock::time_point, uint64_t>;
DeferredKey deferredAdd(Clock::time_point when, std::function<void()> call);
// Takes a call off the list; returns it (to be destroyed by the caller outside its locks) or an empty one
// when it already ran or is running.
std::function<void()> deferredRemove(const DeferredKey &key);

// The queues whose blocks the calling thread is running, innermost first.
class QueueFrame {
 public:
  explicit QueueFrame(const ZelDispatchQueueImpl *queue);
  ~QueueFrame();
  QueueFrame(const QueueFrame &) = delete;
  QueueFrame &operator=(const QueueFrame &) = delete;

 private:
  const ZelDispatchQueueImpl *queue_;
  QueueFrame *previous_;
  friend bool isRunningQueue(const ZelDispatchQueueImpl *queue);
};
bool isRunningQueue(const ZelDispatchQueueImpl *queue);

// A one-shot hand-over between two threads, shared so that neither side outlives it.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  bool raised = false;
  void raise() {
    std::lock_guard<std::mutex> lock(mutex);
    raised = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return raised; });
  }
};

}  // namespace zel::dispatch

enum class ZelDispatchQueueKind { serial, concurrent, global, main };

struct ZelDispatchQueueImpl : std::enable_shared_from_this<ZelDispatchQueueImpl> {
  struct Item {
    ZelDispatchBlock block;
    // A sync caller waiting for its turn on a serial queue: the queue passes to it instead of running a block.
    std::shared_ptr<zel::dispatch::Signal> turn;
  };

  ZelDispatchQueueImpl(ZelDispatchQueueKind k, const char *l) : kind(k), label(l ? l : "") {}

  const ZelDispatchQueueKind kind;
  const std::string label;
  std::mutex mutex;
  std::condition_variable cv;  // main queue: a block arrived
  std::deque<Item> items;      // serial and main queues
  bool running = false;        // serial queue: a drain or a sync caller owns the queue
};
