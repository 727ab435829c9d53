// Port values by identifier (get, set, fire, release) and the set-up's data-only transmissions.

#include <cstdlib>
#include <cstring>
#include <utility>

#include "composition/ZelCompositionAdapters.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::composition;

namespace {

constexpr size_t kMaxValueSize = 128;
struct SavedValue {
  alignas(16) unsigned char bytes[kMaxValueSize];
};

// Holds a node's semaphore for the scope when asked to.
class NodeSemaphoreGuard {
 public:
  NodeSemaphoreGuard(const ZelDispatchSemaphore &semaphore, bool take) : semaphore_(take ? &semaphore : nullptr) {
    if (semaphore_) ZelDispatchSemaphore_wait(*semaphore_, ZEL_DISPATCH_FOREVER);
  }
  ~NodeSemaphoreGuard() {
    if (semaphore_) ZelDispatchSemaphore_signal(*semaphore_);
  }
  NodeSemaphoreGuard(const NodeSemaphoreGuard &) = delete;
  NodeSemaphoreGuard &operator=(const NodeSemaphoreGuard &) = delete;

 private:
  const ZelDispatchSemaphore *semaphore_;
};

template <class T>
T &at(ZelCompositionState *state, uint64_t node, uint64_t port) {
  return *static_cast<T *>(zelGetPortContextData(portContext(state, node, port)));
}

template <class F>
F triggerFunction(ZelCompositionState *state, uint64_t node, uint64_t port) {
  return reinterpret_cast<F>(zelGetPortContextTriggerFunction(portContext(state, node, port)));
}

void setItemEvents(ZelCompositionState *state, const ListMaker &maker) {
  for (uint64_t i = 1; i <= maker.itemCount; ++i) zelSetPortContextEvent(portContext(state, maker.node, i), true);
}

void setListEventFromInputs(ZelCompositionState *state, const ListMaker &maker) {
  bool any = false;
  for (uint64_t i = 0; i <= maker.itemCount; ++i) any = any || zelGetPortContextEvent(portContext(state, maker.node, i));
  zelSetPortContextEvent(portContext(state, maker.node, maker.itemCount + 1), any);
}

// Recomputes a list maker's list and stores it in the one port it feeds (value only, no event). The fed
// node is claimed for `eventId` (at once when the caller already holds it with that id).
void reevaluateList(ZelCompositionState *state, const ListMaker &maker, uint64_t eventId) {
  ZelCompositionQorb57__compositionWaitForNode(state, maker.toNode, eventId, true);

  setItemEvents(state, maker);
  runListMaker(state, maker.node);
  setListEventFromInputs(state, maker);

  const uint64_t listPort = maker.itemCount + 1;
  const char *fedId = portIdentifier(maker.toNode, maker.toPort);
  const char *listId = portIdentifier(maker.node, listPort);
  bool fedAsked = zelShouldSendPortDataTelemetry(state, fedId);
  bool listAsked = zelShouldSendPortDataTelemetry(state, listId);
  const TypeOps *ops = typeOps(nodes()[maker.node].ports[listPort].typeIndex);
  char *summary =
      fedAsked || listAsked ? ops->getSummary(zelGetPortContextData(portContext(state, maker.node, listPort))) : nullptr;
  zelSendOutputPortsUpdated(state, listId, false, summary != nullptr, summary);
  storeValue(state, maker.node, listPort, maker.toNode, maker.toPort);
  zelSendInputPortsUpdated(state, fedId, false, fedAsked, fedAsked ? summary : nullptr);
  free(summary);

  zelResetNodeContextEvents(zelGetNodeContext(state, maker.node));
}

// What a set holds while it writes: with the thread-safe flag the port's node and, for a list maker
// whose list is recomputed, the node it feeds, claimed with one fresh event id in ascending order like
// every claim list (taking the maker's semaphore first and then the lower fed node would deadlock
// against trigger start and stop, which claim all nodes ascending). Without the flag only a recomputed
// list's fed node is claimed.
class SetClaims {
 public:
  SetClaims(ZelCompositionState *state, uint64_t node, const ListMaker *maker, bool threadSafe)
      : state_(state), eventId_(zelGetNextEventId(state)) {
    if (threadSafe) nodes_[count_++] = node;
    if (maker) nodes_[count_++] = maker->toNode;
    if (count_ == 2 && nodes_[0] > nodes_[1]) std::swap(nodes_[0], nodes_[1]);
    claimNodes(state_, nodes_, count_, eventId_);
  }
  ~SetClaims() {
    for (size_t i = count_; i-- > 0;) releaseNode(state_, nodes_[i]);
  }
  SetClaims(const SetClaims &) = delete;
  SetClaims &operator=(const SetClaims &) = delete;
  uint64_t eventId() const { return eventId_; }

 private:
  ZelCompositionState *state_;
  uint64_t eventId_;
  uint64_t nodes_[2] = {};
  size_t count_ = 0;
};

}  // namespace

extern "C" void ZelCompositionQorb57__compositionPerformDataOnlyTransmissions(ZelCompositionState *state) {
  for (const ListMaker &maker : listMakers()) {
    setItemEvents(state, maker);
    runListMaker(state, maker.node);
    setListEventFromInputs(state, maker);
    storeValue(state, maker.node, maker.itemCount + 1, maker.toNode, maker.toPort);
    zelResetNodeContextEvents(zelGetNodeContext(state, maker.node));
  }
}

extern "C" char *ZelCompositionQorb57__compositionGetPortValue(ZelCompositionState *state, const char *portIdentifier,
                                                               int serializationKind, int isThreadSafe) {
  void *data = zelGetDataForPort(state, portIdentifier);
  if (!data) return nullptr;
  const TypeOps *ops = typeOps(zelGetTypeIndexForPort(state, portIdentifier));
  if (!ops) return nullptr;
  NodeSemaphoreGuard guard(zelGetNodeSemaphoreForPort(state, portIdentifier), isThreadSafe);
  if (serializationKind == 0) return ops->getSummary(data);
  if (serializationKind != 1 && ops->getInterprocessString) return ops->getInterprocessString(data);
  return ops->getString(data);
}

extern "C" void ZelCompositionQorb57__compositionSetPortValue(ZelCompositionState *state, const char *portIdentifier,
                                                              const char *valueAsString, int isThreadSafe,
                                                              int shouldUpdateTriggersAndDataOnlyNodes,
                                                              int shouldSendTelemetry, int hasOldValue,
                                                              int hasNewValue) {
  void *data = zelGetDataForPort(state, portIdentifier);
  if (!data) return;
  const TypeOps *ops = typeOps(zelGetTypeIndexForPort(state, portIdentifier));
  uint64_t node = zelGetNodeIndexForPort(state, portIdentifier);
  if (!ops) return;
  const ListMaker *maker = shouldUpdateTriggersAndDataOnlyNodes ? listMakerOf(node) : nullptr;
  char *summary = nullptr;
  {
    SetClaims claims(state, node, maker, isThreadSafe);
    SavedValue old;
    if (hasOldValue && ops->held) memcpy(old.bytes, data, ops->size);
    if (hasNewValue) {
      ops->makeFromString(valueAsString, data);
      if (ops->held) ops->retain(data);
      if (shouldSendTelemetry) summary = ops->getSummary(data);
    }
    if (hasOldValue && ops->held) ops->release(old.bytes);

    if (shouldUpdateTriggersAndDataOnlyNodes) {
      if (auto update = nodes()[node].adapters.triggerUpdate)
        update(NodePorts(state, node));
      else if (maker)
        reevaluateList(state, *maker, claims.eventId());
    }
  }
  // A set reports data received, with no summary when no new value was stored.
  if (shouldSendTelemetry) zelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
  free(summary);
}

extern "C" void ZelCompositionQorb57__compositionFireTriggerPortEvent(ZelCompositionState *state,
                                                                      const char *portIdentifier) {
  if (!portIdentifier) return;
  for (int t = 0; t < kTriggerCount; ++t) {
    const TriggerInfo &trigger = triggers()[t];
    if (strcmp(portIdentifier, trigger.portIdentifier) != 0) continue;
    if (!trigger.hasValue) {
      FiringForRuntime runtimes;
      if (auto fire = triggerFunction<ZelCompositionTriggerVoid>(state, trigger.node, trigger.port)) fire();
      return;
    }
    uint64_t eventId = zelGetNextEventId(state);
    ZelCompositionQorb57__compositionWaitForNode(state, trigger.node, eventId, true);
    if (nodes()[trigger.node].ports[trigger.port].typeIndex == porttype::ZelImage) {
      if (auto fire = triggerFunction<ZelCompositionTriggerImage>(state, trigger.node, trigger.port))
        fire(at<ZelImage>(state, trigger.node, trigger.port));
    } else if (auto fire = triggerFunction<ZelCompositionTriggerReal>(state, trigger.node, trigger.port)) {
      fire(at<ZelReal>(state, trigger.node, trigger.port));
    }
    releaseNode(state, trigger.node);
    return;
  }
}

extern "C" void ZelCompositionQorb57__compositionReleasePortData(void *portData, uint64_t typeIndex) {
  const TypeOps *ops = typeOps(typeIndex);
  if (portData && ops && ops->held) ops->release(portData);
}

extern "C" void ZelCompositionQorb57__compositionSetPublishedInputPortValue(ZelCompositionState *state,
                                                                            const char *portName,
                                                                            const char *valueAsString,
                                                                            bool isThreadSafe) {}
