// Timer sources. Ticks come from the deferred-call thread; each tick queues one run of the handler unless a
// run is still queued or running (ticks that fall in a run are merged into it). Cancelling stops the ticks;
// once no run is left, a final block on the timer's queue runs the cancel handler and lets both handlers go,
// which breaks the cycle of a handler that holds its own timer.

#include <algorithm>

#include "platform/dispatch/ZelDispatchInternal.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::dispatch;

namespace {
thread_local const ZelDispatchTimerImpl *runningTimer = nullptr;
}

struct ZelDispatchTimerImpl : std::enable_shared_from_this<ZelDispatchTimerImpl> {
  ZelDispatchTimerImpl(ZelDispatchQueue q, ZelDispatchBlock h) : queue(std::move(q)), handler(std::move(h)) {}

  const ZelDispatchQueue queue;
  std::mutex mutex;
  std::condition_variable cv;
  ZelDispatchBlock handler;  // read without the lock while a run is pending: nothing changes it then
  ZelDispatchBlock cancelHandler;
  Clock::duration interval{};  // zero: fires once
  uint64_t generation = 0;     // bumped by every start, so ticks of an earlier start are ignored
  std::optional<DeferredKey> tick;
  bool cancelled = false;
  bool pending = false;        // a run of the handler is queued or running
  bool finishQueued = false;
  bool finished = false;

  // Under the lock. What the caller must destroy after dropping the lock goes into `dropped`.
  void scheduleTick(Clock::time_point when, std::function<void()> &dropped) {
    if (tick) dropped = deferredRemove(*tick);
    const uint64_t g = generation;
    tick = deferredAdd(when, [self = shared_from_this(), when, g] { self->fire(when, g); });
  }

  void fire(Clock::time_point when, uint64_t g) {
    std::function<void()> dropped;
    std::unique_lock<std::mutex> lock(mutex);
    if (cancelled || g != generation) return;
    tick.reset();
    if (interval > Clock::duration::zero()) {
      Clock::time_point next = when + interval;
      const auto now = Clock::now();
      if (next <= now) next += interval * ((now - next) / interval + 1);  // skip the ticks already missed
      scheduleTick(next, dropped);
    }
    if (pending) return;
    pending = true;
    lock.unlock();
    ZelDispatch_async(queue, [self = shared_from_this()] { self->run(); });
  }

  void run() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (cancelled) {
        pending = false;
        queueFinishIfDue();
        return;
      }
    }
    const ZelDispatchTimerImpl *outer = runningTimer;
    runningTimer = this;
    runBlock(handler);
    runningTimer = outer;
    std::lock_guard<std::mutex> lock(mutex);
    pending = false;
    if (cancelled) queueFinishIfDue();
  }

  // Under the lock.
  void queueFinishIfDue() {
    if (pending || finishQueued) return;
    finishQueued = true;
    ZelDispatch_async(queue, [self = shared_from_this()] { self->finish(); });
  }

  void finish() {
    ZelDispatchBlock onCancel, onTick;
    {
      std::lock_guard<std::mutex> lock(mutex);
      onCancel = std::move(cancelHandler);
      onTick = std::move(handler);
      cancelHandler = nullptr;
      handler = nullptr;
    }
    runBlock(onCancel);
    onCancel = nullptr;
    onTick = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    cv.notify_all();
  }
};

ZelDispatchTimer ZelDispatchTimer_create(const ZelDispatchQueue &queue, ZelDispatchBlock handler) {
  return std::make_shared<ZelDispatchTimerImpl>(queue ? queue : ZelDispatch_getGlobalQueue(), std::move(handler));
}

void ZelDispatchTimer_setCancelHandler(const ZelDispatchTimer &timer, ZelDispatchBlock handler) {
  if (!timer) return;
  std::lock_guard<std::mutex> lock(timer->mutex);
  if (timer->finishQueued) {
    ZEL_LOG("cancel handler set on a timer already cancelled: ignored");
    return;
  }
  timer->cancelHandler = std::move(handler);
}

void ZelDispatchTimer_start(const ZelDispatchTimer &timer, double delay, double interval) {
  if (!timer) return;
  std::function<void()> dropped;
  std::lock_guard<std::mutex> lock(timer->mutex);
  if (timer->cancelled) {
    ZEL_LOG("start of a cancelled timer: ignored");
    return;
  }
  timer->interval = Clock::duration::zero();
  if (interval > 0 && interval < kForeverSeconds) {
    // A span below the clock's resolution still repeats.
    timer->interval = std::max(Clock::duration(1), std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(interval)));
  }
  ++timer->generation;
  std::optional<Clock::time_point> first = deadlineAfter(delay);
  if (!first) {
    if (timer->tick) dropped = deferredRemove(*timer->tick);
    timer->tick.reset();
    return;
  }
  timer->scheduleTick(*first, dropped);
}

void ZelDispatchTimer_cancel(const ZelDispatchTimer &timer) {
  if (!timer) return;
  std::function<void()> dropped;
  std::lock_guard<std::mutex> lock(timer->mutex);
  if (timer->cancelled) return;
  timer->cancelled = true;
  if (timer->tick) dropped = deferredRemove(*timer->tick);
  timer->tick.reset();
  timer->queueFinishIfDue();
}

bool ZelDispatchTimer_isCancelled(const ZelDispatchTimer &timer) {
  if (!timer) return false;
  std::lock_guard<std::mutex> lock(timer->mutex);
  return timer->cancelled;
}

bool ZelDispatchTimer_waitForCancel(const ZelDispatchTimer &timer, double timeout) {
  if (!timer) return false;
  if (runningTimer == timer.get()) return ZelDispatchTimer_isCancelled(timer);
  std::optional<Clock::time_point> deadline = deadlineAfter(timeout);
  const ZelDispatchQueue &queue = timer->queue;
  if (ZelDispatch_getMainQueue() == queue && ZelDispatch_isMainThread()) {
    // The final block runs on this thread: pump the main queue while waiting.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(timer->mutex);
        if (timer->finished) return true;
      }
      const auto now = Clock::now();
      if (deadline && now >= *deadline) return false;
      const double slice = deadline ? std::min(0.01, std::chrono::duration<double>(*deadline - now).count()) : 0.01;
      ZelDispatch_drainMainQueue(slice);
    }
  }
  std::unique_lock<std::mutex> lock(timer->mutex);
  if (!timer->finished && ZelDispatch_isCurrentQueue(queue) &&
      queue->kind == ZelDispatchQueueKind::serial) {
    ZEL_LOG("wait for the cancel of a timer from a block of its own serial queue \"%s\": it would never end",
            queue->label.c_str());
    return false;
  }
  return waitUntil(timer->cv, lock, deadline, [&timer] { return timer->finished; });
}
