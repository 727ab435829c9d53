// Waits of the main thread that keep the main queue running.

#include <algorithm>
#include <thread>

#include "platform/dispatch/ZelDispatchInternal.h"

using namespace zel::dispatch;

namespace {

// How long one drain waits for a block before the condition is looked at again.
constexpr double kSlice = 0.002;

}  // namespace

bool ZelDispatch_waitServingMainQueue(const std::function<bool()> &done, double timeout) {
  std::optional<Clock::time_point> deadline = deadlineAfter(timeout);
  const bool onMain = ZelDispatch_isMainThread();
  for (;;) {
    if (done()) return true;
    Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) return false;
    double slice = kSlice;
    if (deadline) slice = std::min(slice, std::chrono::duration<double>(*deadline - now).count());
    if (onMain)
      ZelDispatch_drainMainQueue(slice);
    else
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
  }
}

bool ZelDispatchSemaphore_waitServingMainQueue(const ZelDispatchSemaphore &semaphore, double timeout) {
  if (!ZelDispatch_isMainThread()) return ZelDispatchSemaphore_wait(semaphore, timeout);
  if (!semaphore) return false;
  return ZelDispatch_waitServingMainQueue([&] { return ZelDispatchSemaphore_wait(semaphore, 0); }, timeout);
}

bool ZelDispatchGroup_waitServingMainQueue(const ZelDispatchGroup &group, double timeout) {
  if (!ZelDispatch_isMainThread()) return ZelDispatchGroup_wait(group, timeout);
  if (!group) return true;
  return ZelDispatch_waitServingMainQueue([&] { return ZelDispatchGroup_wait(group, 0); }, timeout);
}

void ZelDispatch_syncServingMainQueue(const ZelDispatchQueue &queue, const ZelDispatchBlock &block) {
  if (!queue || !ZelDispatch_isMainThread() || queue == ZelDispatch_getMainQueue() ||
      ZelDispatch_isCurrentQueue(queue)) {
    ZelDispatch_sync(queue, block);
    return;
  }
  ZelDispatchSemaphore done = ZelDispatchSemaphore_create(0);
  ZelDispatch_async(queue, [&block, done] {
    runBlock(block);
    ZelDispatchSemaphore_signal(done);
  });
  ZelDispatchSemaphore_waitServingMainQueue(done, ZEL_DISPATCH_FOREVER);
}
