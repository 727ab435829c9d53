// Queues: serial queues drained on the pool one block at a time, concurrent queues running straight on the
// pool, and the main queue that only the main thread drains.

#include <atomic>

#include "platform/dispatch/ZelDispatchInternal.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::dispatch;

namespace {

std::atomic<pthread_t> mainThread{0};

// The thread that loads the library is the main thread until told otherwise.
[[maybe_unused]] const bool mainThreadRecorded = [] {
  mainThread.store(pthread_self());
  return true;
}();

// Leaked: pool threads may still reach them while the process exits.
const ZelDispatchQueue &globalQueue() {
  static auto *q = new ZelDispatchQueue(
      std::make_shared<ZelDispatchQueueImpl>(ZelDispatchQueueKind::global, "zel.dispatch.global"));
  return *q;
}

const ZelDispatchQueue &mainQueue() {
  static auto *q = new ZelDispatchQueue(
      std::make_shared<ZelDispatchQueueImpl>(ZelDispatchQueueKind::main, "zel.dispatch.main"));
  return *q;
}

void drainSerial(const ZelDispatchQueue &queue);

// Called by whoever owns a serial queue when it is done: hands the queue on to a drain, or frees it.
void releaseSerial(const ZelDispatchQueue &queue) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  if (queue->items.empty()) {
    queue->running = false;
    return;
  }
  lock.unlock();
  poolSubmit([queue] { drainSerial(queue); });
}

void drainSerial(const ZelDispatchQueue &queue) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    if (queue->items.empty()) {
      queue->running = false;
      return;
    }
    ZelDispatchQueueImpl::Item item = std::move(queue->items.front());
    queue->items.pop_front();
    if (item.turn) {
      // A sync caller runs its block on its own thread while it owns the queue, then releases it.
      lock.unlock();
      item.turn->raise();
      return;
    }
    lock.unlock();
    {
      QueueFrame frame(queue.get());
      runBlock(item.block);
    }
    item.block = nullptr;
    lock.lock();
  }
}

void runInline(const ZelDispatchQueue &queue, const ZelDispatchBlock &block) {
  QueueFrame frame(queue.get());
  runBlock(block);
}

}  // namespace

ZelDispatchQueue ZelDispatch_createSerialQueue(const char *label) {
  return std::make_shared<ZelDispatchQueueImpl>(ZelDispatchQueueKind::serial, label);
}

ZelDispatchQueue ZelDispatch_createConcurrentQueue(const char *label) {
  return std::make_shared<ZelDispatchQueueImpl>(ZelDispatchQueueKind::concurrent, label);
}

ZelDispatchQueue ZelDispatch_getGlobalQueue() { return globalQueue(); }

ZelDispatchQueue ZelDispatch_getMainQueue() { return mainQueue(); }

const char *ZelDispatch_getLabel(const ZelDispatchQueue &queue) { return queue ? queue->label.c_str() : ""; }

void ZelDispatch_async(const ZelDispatchQueue &queue, ZelDispatchBlock block) {
  if (!queue) {
    ZEL_LOG("async onto no queue: block dropped");
    return;
  }
  switch (queue->kind) {
    case ZelDispatchQueueKind::serial: {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->items.push_back({std::move(block), nullptr});
      if (queue->running) return;
      queue->running = true;
      lock.unlock();
      poolSubmit([queue] { drainSerial(queue); });
      return;
    }
    case ZelDispatchQueueKind::concurrent:
    case ZelDispatchQueueKind::global:
      poolSubmit([queue, block = std::move(block)]() mutable {
        {
          QueueFrame frame(queue.get());
          runBlock(block);
        }
        block = nullptr;
      });
      return;
    case ZelDispatchQueueKind::main: {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->items.push_back({std::move(block), nullptr});
      queue->cv.notify_one();
      return;
    }
  }
}

void ZelDispatch_sync(const ZelDispatchQueue &queue, const ZelDispatchBlock &block) {
  if (!queue) {
    ZEL_LOG("sync onto no queue: block dropped");
    return;
  }
  switch (queue->kind) {
    case ZelDispatchQueueKind::serial: {
      if (isRunningQueue(queue.get())) {
        ZEL_LOG("sync onto serial queue \"%s\" from one of its own blocks: running inline instead of deadlocking",
                queue->label.c_str());
        runInline(queue, block);
        return;
      }
      std::unique_lock<std::mutex> lock(queue->mutex);
      if (!queue->running) {
        queue->running = true;  // idle (so empty): take it at once
        lock.unlock();
      } else {
        auto turn = std::make_shared<Signal>();
        queue->items.push_back({nullptr, turn});
        lock.unlock();
        turn->wait();
      }
      runInline(queue, block);
      releaseSerial(queue);
      return;
    }
    case ZelDispatchQueueKind::concurrent:
    case ZelDispatchQueueKind::global:
      runInline(queue, block);
      return;
    case ZelDispatchQueueKind::main: {
      if (ZelDispatch_isMainThread()) {
        runInline(queue, block);
        return;
      }
      auto done = std::make_shared<Signal>();
      ZelDispatch_async(queue, [&block, done] {
        runBlock(block);
        done->raise();
      });
      done->wait();
      return;
    }
  }
}

void ZelDispatch_after(double seconds, const ZelDispatchQueue &queue, ZelDispatchBlock block) {
  if (!queue) {
    ZEL_LOG("after onto no queue: block dropped");
    return;
  }
  std::optional<Clock::time_point> when = deadlineAfter(seconds);
  if (!when) return;  // forever never comes
  if (*when <= Clock::now()) {
    ZelDispatch_async(queue, std::move(block));
    return;
  }
  deferredAdd(*when, [queue, block = std::move(block)]() mutable { ZelDispatch_async(queue, std::move(block)); });
}

bool ZelDispatch_isCurrentQueue(const ZelDispatchQueue &queue) {
  if (!queue) return false;
  // Main-thread code and main-queue blocks are serialised with each other, so the main thread is always on it.
  if (queue->kind == ZelDispatchQueueKind::main && ZelDispatch_isMainThread()) return true;
  return isRunningQueue(queue.get());
}

void ZelDispatch_setMainThread() { mainThread.store(pthread_self()); }

bool ZelDispatch_isMainThread() { return pthread_equal(mainThread.load(), pthread_self()) != 0; }

size_t ZelDispatch_drainMainQueue(double timeout) {
  if (!ZelDispatch_isMainThread()) {
    ZEL_LOG("the main queue drains only on the main thread");
    return 0;
  }
  const ZelDispatchQueue &queue = mainQueue();
  std::unique_lock<std::mutex> lock(queue->mutex);
  if (!waitUntil(queue->cv, lock, deadlineAfter(timeout), [&queue] { return !queue->items.empty(); })) return 0;
  // Blocks queued while this drain runs wait for the next one, so a block that requeues itself cannot hold the
  // main thread here for ever.
  size_t toRun = queue->items.size();
  size_t ran = 0;
  while (ran < toRun && !queue->items.empty()) {
    ZelDispatchQueueImpl::Item item = std::move(queue->items.front());
    queue->items.pop_front();
    lock.unlock();
    runInline(queue, item.block);
    item.block = nullptr;
    ++ran;
    lock.lock();
  }
  return ran;
}
