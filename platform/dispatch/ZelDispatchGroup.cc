// Groups: a count of unfinished work with waiters and blocks to run once it reaches zero.

#include <vector>

#include "platform/dispatch/ZelDispatchInternal.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::dispatch;

struct ZelDispatchGroupImpl {
  std::mutex mutex;
  std::condition_variable cv;
  long count = 0;
  std::vector<std::pair<ZelDispatchQueue, ZelDispatchBlock>> notifications;
};

ZelDispatchGroup ZelDispatchGroup_create() { return std::make_shared<ZelDispatchGroupImpl>(); }

void ZelDispatchGroup_enter(const ZelDispatchGroup &group) {
  if (!group) return;
  std::lock_guard<std::mutex> lock(group->mutex);
  ++group->count;
}

void ZelDispatchGroup_leave(const ZelDispatchGroup &group) {
  if (!group) return;
  std::vector<std::pair<ZelDispatchQueue, ZelDispatchBlock>> due;
  {
    std::lock_guard<std::mutex> lock(group->mutex);
    if (group->count == 0) {
      ZEL_LOG("group left more often than entered: ignored");
      return;
    }
    if (--group->count > 0) return;
    due.swap(group->notifications);
    group->cv.notify_all();
  }
  for (auto &[queue, block] : due) ZelDispatch_async(queue, std::move(block));
}

void ZelDispatchGroup_async(const ZelDispatchGroup &group, const ZelDispatchQueue &queue, ZelDispatchBlock block) {
  if (!group || !queue) {
    ZEL_LOG("group async without a group or a queue: block dropped");
    return;
  }
  ZelDispatchGroup_enter(group);
  ZelDispatch_async(queue, [group, block = std::move(block)]() mutable {
    runBlock(block);
    block = nullptr;  // what it captured is gone before a waiter wakes
    ZelDispatchGroup_leave(group);
  });
}

bool ZelDispatchGroup_wait(const ZelDispatchGroup &group, double timeout) {
  if (!group) return true;
  std::unique_lock<std::mutex> lock(group->mutex);
  return waitUntil(group->cv, lock, deadlineAfter(timeout), [&group] { return group->count == 0; });
}

void ZelDispatchGroup_notify(const ZelDispatchGroup &group, const ZelDispatchQueue &queue, ZelDispatchBlock block) {
  if (!group || !queue) {
    ZEL_LOG("group notify without a group or a queue: block dropped");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(group->mutex);
    if (group->count > 0) {
      group->notifications.emplace_back(queue, std::move(block));
      return;
    }
  }
  ZelDispatch_async(queue, std::move(block));
}
