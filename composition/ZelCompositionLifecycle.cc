// Node instances: create and destroy them, and start and stop the trigger nodes while holding every node.

#include <json-c/json.h>

#include <cstdlib>

#include "composition/ZelCompositionAdapters.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::composition;

namespace {

// Holds every node for one fresh event, claimed and released in ascending order.
class AllNodes {
 public:
  explicit AllNodes(ZelCompositionState *state) : state_(state) {
    uint64_t eventId = zelGetNextEventId(state);
    for (uint64_t n = 0; n < kNodeCount; ++n) ZelCompositionQorb57__compositionWaitForNode(state, n, eventId, true);
  }
  ~AllNodes() {
    for (uint64_t n = 0; n < kNodeCount; ++n) releaseNode(state_, n);
  }
  AllNodes(const AllNodes &) = delete;
  AllNodes &operator=(const AllNodes &) = delete;

 private:
  ZelCompositionState *state_;
};

}  // namespace

extern "C" void ZelCompositionQorb57__nodeInstanceInit(ZelCompositionState *state) {
  for (uint64_t node : instanceOrder()) {
    json_object *nodeState = nullptr;
    if (!zelIsNodeBeingAddedOrReplaced(state, nodes()[node].identifier, &nodeState)) continue;
    void *instance = nullptr;
    if (auto init = nodes()[node].adapters.init) {
      CurrentState current(state);
      instance = init(NodePorts(state, node));
    }
    auto **slot = static_cast<void **>(malloc(sizeof(void *)));
    *slot = instance;
    zelSetNodeContextInstanceData(zelGetNodeContext(state, node), slot);
    if (!nodes()[node].integerInstance) ZelRetain(instance);
    json_object_put(nodeState);
  }
}

extern "C" void ZelCompositionQorb57__nodeInstanceFini(ZelCompositionState *state, void *instanceData) {
  for (uint64_t node : instanceOrder()) {
    json_object *nodeState = nullptr;
    if (!zelIsNodeBeingRemovedOrReplaced(state, nodes()[node].identifier, &nodeState)) continue;
    void **slot = instanceSlot(state, node);
    if (slot && !nodes()[node].integerInstance) {
      if (auto fini = nodes()[node].adapters.fini) fini(NodePorts(state, node));
      ZelRelease(*slot);  // the composition's own reference
    }
    json_object_put(nodeState);
  }
}

// The trigger nodes start and stop in instance order, each while every node is held.
extern "C" void ZelCompositionQorb57__nodeInstanceTriggerStart(ZelCompositionState *state, void *instanceData) {
  AllNodes all(state);
  for (uint64_t node : instanceOrder())
    if (auto start = nodes()[node].adapters.triggerStart) start(NodePorts(state, node));
}

extern "C" void ZelCompositionQorb57__nodeInstanceTriggerStop(ZelCompositionState *state, void *instanceData) {
  {
    AllNodes all(state);
    for (uint64_t node : instanceOrder())
      if (auto stop = nodes()[node].adapters.triggerStop) stop(NodePorts(state, node));
  }
  ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZEL_DISPATCH_FOREVER);
  // Once more: returns only when no chain that the last workers started holds a node.
  AllNodes again(state);
}
