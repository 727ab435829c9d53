#include <chrono>
#include <cstdlib>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntimeInternal.h"
#include "platform/runtime/ZelRuntimeTesting.h"

using zel::runtime::EventTable;

namespace {

ZelRuntimeState::Impl *runtimeOf(ZelCompositionState *state) {
  return state && state->runtimeState ? state->runtimeState->impl : nullptr;
}

struct ScheduleObserver {
  std::mutex mutex;
  std::function<void(uint64_t, uint64_t, const std::vector<uint64_t> &)> function;
  std::atomic<bool> set{false};
};

ScheduleObserver &scheduleObserver() {
  static auto *o = new ScheduleObserver;
  return *o;
}

void observeSchedule(uint64_t eventId, uint64_t chainIndex, const std::vector<uint64_t> &upstream) {
  ScheduleObserver &o = scheduleObserver();
  if (!o.set.load(std::memory_order_acquire)) return;
  std::function<void(uint64_t, uint64_t, const std::vector<uint64_t> &)> function;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    function = o.function;
  }
  if (function) function(eventId, chainIndex, upstream);
}

thread_local zel::runtime::FireRecord *fireRecord = nullptr;

const ZelDispatchGroup &noGroup() {
  static auto *none = new ZelDispatchGroup;
  return *none;
}

}  // namespace

void ZelRuntime_setChainScheduleObserver(
    std::function<void(uint64_t eventId, uint64_t chainIndex, const std::vector<uint64_t> &upstream)> function) {
  ScheduleObserver &o = scheduleObserver();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.set = static_cast<bool>(function);
  o.function = std::move(function);
}

zel::runtime::RecordingFires::RecordingFires(FireRecord &record) : previous_(fireRecord) { fireRecord = &record; }
zel::runtime::RecordingFires::~RecordingFires() { fireRecord = previous_; }

// ---- Event table ---------------------------------------------------------------------------------------

void EventTable::open(uint64_t eventId, uint64_t chainCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  Record &record = records_[eventId];
  record = Record();
  record.chainCount = chainCount;
  record.finished.assign(chainCount, false);
}

bool EventTable::upstreamFinished(const Record &record, const std::vector<uint64_t> &upstream) {
  for (uint64_t chain : upstream)
    if (chain >= record.finished.size() || !record.finished[chain]) return false;
  return true;
}

void EventTable::scheduleChain(uint64_t eventId, uint64_t chainIndex, std::vector<uint64_t> upstream,
                               std::function<void()> run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(eventId);
    if (it != records_.end() && !upstreamFinished(it->second, upstream)) {
      // A chain is scheduled by the first of its upstream chains, often before the others are done.
      it->second.pending.push_back({chainIndex, std::move(upstream), std::move(run)});
      return;
    }
    if (it == records_.end())
      ZEL_LOG("Warning: chain %llu scheduled for event %llu, which is not open; running it at once.",
              (unsigned long long)chainIndex, (unsigned long long)eventId);
  }
  run();
}

void EventTable::grantThreads(uint64_t eventId, uint64_t chainIndex) {
  // Threads are not rationed: every ready chain runs on the elastic global queue. Nothing to record.
}

// The event still counts as open until its finished notice is out (see closed), so that a stop waiting for
// idleness never tears the runtime down under a thread that is still reporting.
void EventTable::closeLocked(std::unordered_map<uint64_t, Record>::iterator it, bool &send) {
  send = !it->second.finishedSent;
  records_.erase(it);
  ++closing_;
}

void EventTable::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  --closing_;
  if (closing_ == 0) idle_.notify_all();
}

void EventTable::chainFinished(uint64_t eventId, uint64_t chainIndex) {
  std::vector<std::function<void()>> ready;
  bool send = false, closing = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(eventId);
    if (it == records_.end()) {
      ZEL_LOG("Warning: chain %llu finished for event %llu, which is not open.", (unsigned long long)chainIndex,
              (unsigned long long)eventId);
      return;
    }
    Record &record = it->second;
    if (chainIndex >= record.finished.size()) record.finished.resize(chainIndex + 1, false);
    if (!record.finished[chainIndex]) {
      record.finished[chainIndex] = true;
      ++record.finishedCount;
    }
    for (auto p = record.pending.begin(); p != record.pending.end();) {
      if (upstreamFinished(record, p->upstream)) {
        ready.push_back(std::move(p->run));
        p = record.pending.erase(p);
      } else {
        ++p;
      }
    }
    if (ready.empty() && record.pending.empty() && record.finishedCount >= record.chainCount) {
      closeLocked(it, send);
      closing = true;
    }
  }
  for (auto &run : ready) run();
  if (send) sendEventFinished_(eventId);
  if (closing) closed();
}

void EventTable::triggerWorkerFinished(uint64_t eventId) {
  bool send = true, closing = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(eventId);
    if (it != records_.end()) {
      closeLocked(it, send);
      closing = true;
    }
  }
  if (send) sendEventFinished_(eventId);
  if (closing) closed();
}

bool EventTable::markFinishedSent(uint64_t eventId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(eventId);
  if (it == records_.end()) return true;
  if (it->second.finishedSent) return false;
  it->second.finishedSent = true;
  return true;
}

bool EventTable::waitUntilIdle(double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                        [this] { return records_.empty() && closing_ == 0; });
}

void EventTable::waitUntilReported() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return closing_ == 0; });
}

std::vector<uint64_t> EventTable::openEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint64_t> ids;
  for (const auto &[id, record] : records_) ids.push_back(id);
  return ids;
}

bool EventTable::anyOpen(const std::vector<uint64_t> &eventIds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t id : eventIds)
    if (records_.count(id)) return true;
  return false;
}

size_t EventTable::openEventCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size() + closing_;
}

// ---- Module functions ----------------------------------------------------------------------------------

extern "C" uint64_t zelGetNextEventId(ZelCompositionState *state) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  static std::atomic<uint64_t> withoutRuntime{1};
  std::atomic<uint64_t> &counter = runtime ? runtime->nextEventId : withoutRuntime;
  uint64_t id = counter.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = counter.fetch_add(1, std::memory_order_relaxed);  // 0 means "no event"
  return id;
}

extern "C" ZelTriggerWorkerContext *zelCreateTriggerWorkerContext(ZelCompositionState *state, void *dataCopy,
                                                                  uint64_t *eventIdCopy) {
  auto *context = static_cast<ZelTriggerWorkerContext *>(malloc(sizeof(ZelTriggerWorkerContext)));
  if (!context) return nullptr;
  context->compositionState = state;
  context->dataCopy = dataCopy;
  context->eventIdCopy = eventIdCopy;
  return context;
}

extern "C" void zelFreeTriggerWorkerContext(ZelTriggerWorkerContext *context) {
  if (!context) return;
  free(context->dataCopy);
  free(context->eventIdCopy);
  free(context);
}

void zelScheduleTriggerWorker(ZelCompositionState *state, const ZelDispatchQueue &queue, void *context,
                                         ZelWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                                         uint64_t eventId, uint64_t chainCount) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  if (runtime) runtime->events.open(eventId, chainCount);
  if (!worker) return;
  if (fireRecord) fireRecord->scheduled = true;
  ZelDispatch_async(queue, [worker, context] { worker(context); });
}

void zelScheduleChainWorker(ZelCompositionState *state, const ZelDispatchQueue &queue, void *context,
                                       ZelWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                                       uint64_t eventId, uint64_t chainIndex, uint64_t *upstreamChainIndices,
                                       uint64_t upstreamChainIndicesCount) {
  std::vector<uint64_t> upstream;
  if (upstreamChainIndices) upstream.assign(upstreamChainIndices, upstreamChainIndices + upstreamChainIndicesCount);
  free(upstreamChainIndices);
  observeSchedule(eventId, chainIndex, upstream);
  if (!worker) return;
  auto run = [queue, worker, context] { ZelDispatch_async(queue, [worker, context] { worker(context); }); };
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  if (!runtime) {
    run();
    return;
  }
  runtime->events.scheduleChain(eventId, chainIndex, std::move(upstream), std::move(run));
}

extern "C" void zelGrantThreadsToChain(ZelCompositionState *state, int minThreadsNeeded, int maxThreadsNeeded,
                                       uint64_t eventId, uint64_t chainIndex) {
  if (ZelRuntimeState::Impl *runtime = runtimeOf(state)) runtime->events.grantThreads(eventId, chainIndex);
}

extern "C" void zelReturnThreadsForChainWorker(ZelCompositionState *state, uint64_t eventId, uint64_t chainIndex) {
  if (ZelRuntimeState::Impl *runtime = runtimeOf(state)) runtime->events.chainFinished(eventId, chainIndex);
}

extern "C" void zelReturnThreadsForTriggerWorker(ZelCompositionState *state, uint64_t eventId) {
  if (ZelRuntimeState::Impl *runtime = runtimeOf(state)) runtime->events.triggerWorkerFinished(eventId);
}

const ZelDispatchGroup &zelGetTriggerWorkersScheduled(ZelCompositionState *state) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  return runtime ? runtime->triggerWorkersScheduled : noGroup();
}

extern "C" bool zelIsPaused(ZelCompositionState *state) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  return runtime && runtime->paused.load(std::memory_order_acquire);
}
