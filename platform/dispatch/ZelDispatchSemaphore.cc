// Counting semaphores.

#include "platform/dispatch/ZelDispatchInternal.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::dispatch;

struct ZelDispatchSemaphoreImpl {
  explicit ZelDispatchSemaphoreImpl(long c) : count(c) {}
  std::mutex mutex;
  std::condition_variable cv;
  long count;
};

ZelDispatchSemaphore ZelDispatchSemaphore_create(long count) {
  if (count < 0) {
    ZEL_LOG("semaphore with a negative count %ld: none made", count);
    return nullptr;
  }
  return std::make_shared<ZelDispatchSemaphoreImpl>(count);
}

bool ZelDispatchSemaphore_wait(const ZelDispatchSemaphore &semaphore, double timeout) {
  if (!semaphore) return false;
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  if (!waitUntil(semaphore->cv, lock, deadlineAfter(timeout), [&semaphore] { return semaphore->count > 0; }))
    return false;
  --semaphore->count;
  return true;
}

void ZelDispatchSemaphore_signal(const ZelDispatchSemaphore &semaphore) {
  if (!semaphore) return;
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  ++semaphore->count;
  semaphore->cv.notify_one();
}
