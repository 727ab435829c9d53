// Registration of the graph with the runtime, node contexts, and claiming.

#include <cstdlib>
#include <string>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionTypes.h"
#include "runtime/ZelRuntime.h"

namespace {

// The reverse-domain prefix of the trigger queues' labels.
constexpr const char *kQueuePrefix = "org.drellmoorquint";

}  // namespace

namespace zel::composition {

ZelPortContext *portContext(ZelCompositionState *state, uint64_t node, uint64_t port) {
  return zelGetNodeContextPortContext(zelGetNodeContext(state, node), port);
}

void **instanceSlot(ZelCompositionState *state, uint64_t node) {
  return static_cast<void **>(zelGetNodeContextInstanceData(zelGetNodeContext(state, node)));
}

ZelCompositionState *makeTopState() { return zelCreateCompositionState(zelRuntimeState, "Top"); }

void releaseNode(ZelCompositionState *state, uint64_t nodeIndex) {
  ZelNodeContext *node = zelGetNodeContext(state, nodeIndex);
  zelSetNodeContextClaimingEventId(node, 0);
  ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(node));
}

void claimNodes(ZelCompositionState *state, const uint64_t *nodes, size_t count, uint64_t eventId) {
  for (size_t i = 0; i < count; ++i) ZelCompositionQorb57__compositionWaitForNode(state, nodes[i], eventId, true);
}

}  // namespace zel::composition

using namespace zel::composition;

extern "C" void ZelCompositionQorb57__compositionAddNodeMetadata(ZelCompositionState *state) {
  const auto &all = nodes();
  for (uint64_t n = 0; n < all.size(); ++n) {
    zelAddNodeMetadata(state, all[n].identifier, ZelCompositionQorb57__compositionCreateContextForNode,
                       ZelCompositionQorb57__compositionSetPortValue, ZelCompositionQorb57__compositionGetPortValue,
                       ZelCompositionQorb57__compositionFireTriggerPortEvent,
                       ZelCompositionQorb57__compositionReleasePortData);
    for (uint64_t p = 0; p < all[n].ports.size(); ++p) {
      const PortInfo &port = all[n].ports[p];
      zelAddPortMetadata(state, portIdentifier(n, p), port.name, port.typeIndex, port.initialValue);
    }
  }
}

extern "C" ZelNodeContext *ZelCompositionQorb57__compositionCreateContextForNode(uint64_t nodeIndex) {
  if (nodeIndex >= kNodeCount) return nullptr;
  const NodeInfo &node = nodes()[nodeIndex];
  ZelNodeContext *context = zelCreateNodeContext(node.hasInstance, 0, 0);
  auto **ports = static_cast<ZelPortContext **>(malloc(sizeof(ZelPortContext *) * node.ports.size()));
  for (uint64_t p = 0; p < node.ports.size(); ++p) {
    const PortInfo &port = node.ports[p];
    const TypeOps *ops = typeOps(port.typeIndex);
    // Zero-filled: the runtime stores the initial values right after, and a first store releases nothing.
    void *buffer = ops ? calloc(1, ops->size) : nullptr;
    std::string label = port.trigger ? std::string(kQueuePrefix) + ".composition." + portIdentifier(nodeIndex, p) : "";
    ports[p] = zelCreatePortContext(buffer, port.trigger, label.c_str());
  }
  zelSetNodeContextPortContexts(context, ports, node.ports.size());
  return context;
}

extern "C" bool ZelCompositionQorb57__compositionWaitForNode(ZelCompositionState *state, uint64_t nodeIndex,
                                                             uint64_t eventId, bool shouldBlock) {
  bool keepTrying = true;
  const double step = shouldBlock ? 0.001 : 0;
  for (;;) {
    ZelNodeContext *node = zelGetNodeContext(state, nodeIndex);
    if (!node) return false;
    // Checked first each time: a waiter whose own event took the node from another chain stops here.
    if (zelGetNodeContextClaimingEventId(node) == eventId) return keepTrying;
    if (!keepTrying) return false;
    if (ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(node), step))
      zelSetNodeContextClaimingEventId(node, eventId);
    else if (!shouldBlock)
      keepTrying = false;
  }
}
