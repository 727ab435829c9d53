// Trigger entries, trigger workers and chain workers: how an event enters the graph and travels its route.

#include <atomic>
#include <cstdlib>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/heap/ZelHeap.h"
#include "runtime/ZelRuntime.h"
#include "type/ZelImage.h"
#include "type/ZelReal.h"

using namespace zel::composition;

namespace {

ZelWorkerFunction chainWorker(int trigger, uint64_t chain);
ZelWorkerFunction triggerWorker(int trigger);

ZelChainWorkerContext *contextOf(void *p) { return static_cast<ZelChainWorkerContext *>(p); }

// The keyboard's events wait in their trigger's queue, and keys held or flooded on a graph slower than
// them would grow it without end: past this many waiting, more are dropped as a drop-mode trigger's are.
// Fires over control are not counted here (the runtime bounds those itself, and eight of them waiting
// must not drop the user's own key): each key event's value box tells which it was.
constexpr int kMaxKeyEventsWaiting = 8;
std::atomic<int> keyEventsWaiting[kTriggerCount];
thread_local bool firingForRuntime = false;

bool isKeyTrigger(int trigger) { return trigger >= Shift2Pressed && trigger <= Shift1Released; }

// Schedules the chains that `chain` is the lowest upstream chain of, on the global queue.
void scheduleFollowing(int trigger, const ChainInfo &chain, ZelChainWorkerContext *context) {
  for (size_t i = 0; i < chain.schedules.size(); ++i) ZelRetain(context);
  for (uint64_t next : chain.schedules) {
    const ChainInfo &following = triggers()[trigger].chains[next];
    auto *upstream = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * following.upstream.size()));
    for (size_t u = 0; u < following.upstream.size(); ++u) upstream[u] = following.upstream[u];
    zelScheduleChainWorker(context->compositionState, ZelDispatch_getGlobalQueue(), context,
                           chainWorker(trigger, next), 1, 1, *context->eventIdCopy, next, upstream,
                           following.upstream.size());
  }
}

// Execute, wait list, transmit and release for each node; then the following chains.
void runChainNodes(int trigger, uint64_t chainIndex, ZelChainWorkerContext *context) {
  ZelCompositionState *state = context->compositionState;
  uint64_t eventId = *context->eventIdCopy;
  const ChainInfo &chain = triggers()[trigger].chains[chainIndex];
  for (uint64_t node : chain.nodes) {
    bool ran = execute(state, node);
    const std::vector<uint64_t> &wait = waitList(trigger, node);
    claimNodes(state, wait.data(), wait.size(), eventId);
    transmit(state, node, ran);
    releaseNode(state, node);
  }
  scheduleFollowing(trigger, chain, context);
}

void runScheduledChain(int trigger, uint64_t chainIndex, void *p) {
  ZelChainWorkerContext *context = contextOf(p);
  runChainNodes(trigger, chainIndex, context);
  zelReturnThreadsForChainWorker(context->compositionState, *context->eventIdCopy, chainIndex);
  ZelRelease(context);
}

void runTriggerWorker(int triggerIndex, void *p) {
  auto *workerContext = static_cast<ZelTriggerWorkerContext *>(p);
  ZelCompositionState *state = workerContext->compositionState;
  const uint64_t eventId = *workerContext->eventIdCopy;
  const TriggerInfo &trigger = triggers()[triggerIndex];
  const ZelDispatchGroup &group = zelGetTriggerWorkersScheduled(state);
  ZelPortContext *port = portContext(state, trigger.node, trigger.port);
  if (isKeyTrigger(triggerIndex) && !*static_cast<const bool *>(workerContext->dataCopy))
    keyEventsWaiting[triggerIndex].fetch_sub(1);

  if (zelIsPaused(state)) {
    if (triggerIndex == CapturedImage) ZelImage_release(*static_cast<ZelImage *>(workerContext->dataCopy));
    zelSendEventFinished(state, eventId);
    if (trigger.dropMode) ZelDispatchSemaphore_signal(zelGetPortContextTriggerSemaphore(port));
    ZelDispatchGroup_leave(group);
    zelReturnThreadsForTriggerWorker(state, eventId);
  } else {
    claimNodes(state, trigger.claims.data(), trigger.claims.size(), eventId);
    if (triggerIndex == CapturedImage) {
      auto *stored = static_cast<ZelImage *>(zelGetPortContextData(port));
      ZelImage old = *stored;
      *stored = *static_cast<ZelImage *>(workerContext->dataCopy);  // keeps the entry's reference
      ZelImage_release(old);
    } else if (triggerIndex == RequestedFrame) {
      *static_cast<ZelReal *>(zelGetPortContextData(port)) = *static_cast<ZelReal *>(workerContext->dataCopy);
    }
    passOn(state, trigger.node, trigger.port);
    releaseNode(state, trigger.node);
    if (trigger.dropMode) ZelDispatchSemaphore_signal(zelGetPortContextTriggerSemaphore(port));
    ZelDispatchGroup_leave(group);

    if (trigger.chains.empty()) {
      zelReturnThreadsForTriggerWorker(state, eventId);
    } else {
      auto *eventIdBox = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
      *eventIdBox = eventId;
      auto *context = static_cast<ZelChainWorkerContext *>(malloc(sizeof(ZelChainWorkerContext)));
      context->compositionState = state;
      context->eventIdCopy = eventIdBox;
      ZelRegisterF(context, zelFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
      ZelRetain(state);
      ZelRetain(context);
      const uint64_t inlineChain = static_cast<uint64_t>(trigger.inlineChain);
      zelGrantThreadsToChain(state, 1, 1, eventId, inlineChain);
      for (uint64_t c = 0; c < trigger.chains.size(); ++c) {
        if (c == inlineChain || !trigger.chains[c].upstream.empty()) continue;
        ZelRetain(context);
        zelScheduleChainWorker(state, ZelDispatch_getGlobalQueue(), context, chainWorker(triggerIndex, c), 1, 1,
                               *context->eventIdCopy, c, static_cast<uint64_t *>(malloc(0)), 0);
      }
      runChainNodes(triggerIndex, inlineChain, context);
      zelReturnThreadsForChainWorker(state, eventId, inlineChain);
      ZelRelease(context);
    }
  }
  zelFreeTriggerWorkerContext(workerContext);
  ZelRelease(state);
}

// Entry: a fresh state for the event, the drop test, the group, and the worker on the trigger's queue.
// `value` is the trigger's value box contents (NULL for event-only triggers).
void fire(int triggerIndex, const ZelImage *image, const ZelReal *real) {
  const TriggerInfo &trigger = triggers()[triggerIndex];
  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
  ZelRetain(state);
  ZelPortContext *port = portContext(state, trigger.node, trigger.port);
  const bool keys = isKeyTrigger(triggerIndex) && !firingForRuntime;
  const bool full = keys && keyEventsWaiting[triggerIndex].fetch_add(1) >= kMaxKeyEventsWaiting;
  if (full) keyEventsWaiting[triggerIndex].fetch_sub(1);
  if (full || (trigger.dropMode && !ZelDispatchSemaphore_wait(zelGetPortContextTriggerSemaphore(port), 0))) {
    if (image) {
      ZelImage_retain(*image);  // frees an image that nobody else holds
      ZelImage_release(*image);
    }
    zelSendEventDropped(state, trigger.portIdentifier);
    ZelRelease(state);
    return;
  }
  ZelDispatchGroup_enter(zelGetTriggerWorkersScheduled(state));
  uint64_t eventId = zelGetNextEventId(state);
  if (triggerIndex == SpunOff) zelSpunOffExecutingEvent(zelGetCompositionContext(state), eventId);
  void *valueBox = nullptr;
  if (image) {
    ZelImage_retain(*image);
    valueBox = malloc(sizeof(ZelImage));
    *static_cast<ZelImage *>(valueBox) = *image;
  } else if (real) {
    valueBox = malloc(sizeof(ZelReal));
    *static_cast<ZelReal *>(valueBox) = *real;
  } else if (isKeyTrigger(triggerIndex)) {
    valueBox = malloc(sizeof(bool));
    *static_cast<bool *>(valueBox) = firingForRuntime;  // whether it counts among the keys waiting
  }
  auto *eventIdBox = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
  *eventIdBox = eventId;
  ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state, valueBox, eventIdBox);
  zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(port), context, triggerWorker(triggerIndex),
                           trigger.minThreads, trigger.maxThreads, eventId, trigger.chains.size());
}

}  // namespace

zel::composition::FiringForRuntime::FiringForRuntime() : previous_(firingForRuntime) { firingForRuntime = true; }
zel::composition::FiringForRuntime::~FiringForRuntime() { firingForRuntime = previous_; }

extern "C" void zelFreeChainWorkerContext(void *p) {
  ZelChainWorkerContext *context = contextOf(p);
  ZelRelease(context->compositionState);
  free(context->eventIdCopy);
  free(context);
}

// ---- The named entries, trigger workers and chain workers ----------------------------------------------

#define ZEL_TRIGGERS(X)                                         \
  X(CaptureImageOfScreen, capturedImage, CapturedImage)         \
  X(FireOnDisplayRefresh, requestedFrame, RequestedFrame)       \
  X(FireOnStart, started, Started)                              \
  X(ManuallyFirableTrigger, spunOff, SpunOff)                   \
  X(ReceiveKeyboardButtons2, pressed, Shift2Pressed)            \
  X(ReceiveKeyboardButtons2, released, Shift2Released)          \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed)        \
  X(ReceiveKeyboardButtons4, released, ShiftSpaceReleased)      \
  X(ReceiveKeyboardButtons, pressed, Shift1Pressed)             \
  X(ReceiveKeyboardButtons, released, Shift1Released)

#define ZEL_DEFINE_TRIGGER_WORKER(node, port, index) \
  extern "C" void ZelCompositionQorb57__##node##__##port(void *context) { runTriggerWorker(index, context); }
ZEL_TRIGGERS(ZEL_DEFINE_TRIGGER_WORKER)

extern "C" void Top__ZelCompositionQorb57__CaptureImageOfScreen__capturedImage(ZelImage image) {
  fire(CapturedImage, &image, nullptr);
}
extern "C" void Top__ZelCompositionQorb57__FireOnDisplayRefresh__requestedFrame(ZelReal seconds) {
  fire(RequestedFrame, nullptr, &seconds);
}
#define ZEL_DEFINE_EVENT_ENTRY(node, port, index) \
  extern "C" void Top__ZelCompositionQorb57__##node##__##port(void) { fire(index, nullptr, nullptr); }
ZEL_DEFINE_EVENT_ENTRY(FireOnStart, started, Started)
ZEL_DEFINE_EVENT_ENTRY(ManuallyFirableTrigger, spunOff, SpunOff)
ZEL_DEFINE_EVENT_ENTRY(ReceiveKeyboardButtons2, pressed, Shift2Pressed)
ZEL_DEFINE_EVENT_ENTRY(ReceiveKeyboardButtons2, released, Shift2Released)
ZEL_DEFINE_EVENT_ENTRY(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed)
ZEL_DEFINE_EVENT_ENTRY(ReceiveKeyboardButtons4, released, ShiftSpaceReleased)
ZEL_DEFINE_EVENT_ENTRY(ReceiveKeyboardButtons, pressed, Shift1Pressed)
ZEL_DEFINE_EVENT_ENTRY(ReceiveKeyboardButtons, released, Shift1Released)

// (trigger node, trigger port, trigger, the chain's first node): the chain workers by name.
#define ZEL_CHAIN_WORKERS(X)                                                 \
  X(FireOnStart, started, Started, ShareValue)                               \
  X(FireOnStart, started, Started, CycleThroughList)                         \
  X(FireOnStart, started, Started, CycleThroughList2)                        \
  X(FireOnStart, started, Started, SummarizeValue5)                          \
  X(FireOnStart, started, Started, SummarizeValue6)                          \
  X(FireOnStart, started, Started, MakeList3)                                \
  X(FireOnStart, started, Started, CycleThroughList3)                        \
  X(FireOnStart, started, Started, MakeList6)                                \
  X(FireOnStart, started, Started, SelectLatest4)                            \
  X(FireOnStart, started, Started, ResizeImage)                              \
  X(FireOnStart, started, Started, BlendImages)                              \
  X(FireOnStart, started, Started, SelectLatest6)                            \
  X(FireOnStart, started, Started, SelectLatest5)                            \
  X(FireOnStart, started, Started, SmoothWithDuration)                       \
  X(FireOnStart, started, Started, CaptureImageOfScreen)                     \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, CycleThroughList)   \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, CycleThroughList2)  \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, SummarizeValue5)    \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, SummarizeValue6)    \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, MakeList3)          \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, CycleThroughList3)  \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, MakeList6)          \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, ResizeImage)        \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, BlendImages)        \
  X(ReceiveKeyboardButtons4, pressed, ShiftSpacePressed, SmoothWithDuration) \
  X(ReceiveKeyboardButtons2, pressed, Shift2Pressed, SelectLatest4)          \
  X(ReceiveKeyboardButtons2, pressed, Shift2Pressed, SelectLatest6)          \
  X(ReceiveKeyboardButtons2, pressed, Shift2Pressed, SelectLatest5)          \
  X(ReceiveKeyboardButtons2, pressed, Shift2Pressed, CaptureImageOfScreen)   \
  X(ReceiveKeyboardButtons, pressed, Shift1Pressed, SelectLatest4)           \
  X(ReceiveKeyboardButtons, pressed, Shift1Pressed, SelectLatest6)           \
  X(ReceiveKeyboardButtons, pressed, Shift1Pressed, SelectLatest5)           \
  X(ReceiveKeyboardButtons, pressed, Shift1Pressed, CaptureImageOfScreen)   

// Each finds its chain's index once, by the chain's first node.
#define ZEL_DEFINE_CHAIN_WORKER(node, port, trigger, first)                                          \
  extern "C" void node##__##port##__##first##__worker(void *context) {                              \
    static const uint64_t chain = static_cast<uint64_t>(chainBeginningWith(trigger, nodeid::first)); \
    runScheduledChain(trigger, chain, context);                                                      \
  }
ZEL_CHAIN_WORKERS(ZEL_DEFINE_CHAIN_WORKER)

namespace {

ZelWorkerFunction chainWorker(int trigger, uint64_t chain) {
  if (trigger < 0 || trigger >= kTriggerCount || chain >= triggers()[trigger].chains.size()) return nullptr;
  const uint64_t first = triggers()[trigger].chains[chain].nodes.front();
#define ZEL_CHAIN_WORKER_CASE(node, port, t, f) \
  if (trigger == t && first == nodeid::f) return node##__##port##__##f##__worker;
  ZEL_CHAIN_WORKERS(ZEL_CHAIN_WORKER_CASE)
#undef ZEL_CHAIN_WORKER_CASE
  return nullptr;
}

ZelWorkerFunction triggerWorker(int trigger) {
#define ZEL_TRIGGER_WORKER_CASE(node, port, index) \
  if (trigger == index) return ZelCompositionQorb57__##node##__##port;
  ZEL_TRIGGERS(ZEL_TRIGGER_WORKER_CASE)
#undef ZEL_TRIGGER_WORKER_CASE
  return nullptr;
}

}  // namespace

namespace zel::composition {

// The named functions of a route, for tools and tests.
ZelWorkerFunction chainWorkerFunction(int trigger, uint64_t chain) { return chainWorker(trigger, chain); }
ZelWorkerFunction triggerWorkerFunction(int trigger) { return triggerWorker(trigger); }

const void *triggerEntryFunction(int trigger) {
  switch (trigger) {
    case CapturedImage: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__CaptureImageOfScreen__capturedImage);
    case RequestedFrame: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__FireOnDisplayRefresh__requestedFrame);
    case Started: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__FireOnStart__started);
    case SpunOff: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ManuallyFirableTrigger__spunOff);
    case Shift2Pressed: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ReceiveKeyboardButtons2__pressed);
    case Shift2Released: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ReceiveKeyboardButtons2__released);
    case ShiftSpacePressed: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ReceiveKeyboardButtons4__pressed);
    case ShiftSpaceReleased: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ReceiveKeyboardButtons4__released);
    case Shift1Pressed: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ReceiveKeyboardButtons__pressed);
    case Shift1Released: return reinterpret_cast<const void *>(Top__ZelCompositionQorb57__ReceiveKeyboardButtons__released);
    default: return nullptr;
  }
}

}  // namespace zel::composition
