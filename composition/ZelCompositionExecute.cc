// The execute and transmit wrappers: one generic algorithm each, with one adapter per node that gathers
// the node class's arguments from the node's ports.

#include <cstdlib>
#include <cstring>

#include "composition/ZelCompositionAdapters.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/heap/ZelHeap.h"

namespace zel::composition {

namespace {

constexpr size_t kMaxValueSize = 128;
static_assert(sizeof(ZelScreen) <= kMaxValueSize && sizeof(ZelFont) <= kMaxValueSize);

struct SavedValue {
  alignas(16) unsigned char bytes[kMaxValueSize];
};

// Calls the node's class with its inputs; `flags` receives the output events the class reports itself.
void callClass(ZelCompositionState *state, uint64_t node, const NodePorts &p, bool flags[2]) {
  if (auto call = nodes()[node].adapters.call) call(p, flags);
}

bool isInput(const PortInfo &port) { return port.direction == Direction::In; }
bool isOutput(const PortInfo &port) { return port.direction == Direction::Out && !port.trigger; }

bool isListMakerNode(uint64_t node) { return listMakerOf(node) != nullptr; }

}  // namespace

bool execute(ZelCompositionState *state, uint64_t nodeIndex) {
  const NodeInfo &node = nodes()[nodeIndex];
  NodePorts p(state, nodeIndex);
  bool ran = false;
  for (uint64_t i = 0; i < node.ports.size(); ++i)
    if (isInput(node.ports[i]) && p.event(i)) ran = true;
  if (!ran) return false;
  zelSendNodeExecutionStarted(state, node.identifier);

  SavedValue old[10];
  for (uint64_t i = 0; i < node.ports.size() && i < 10; ++i) {
    const TypeOps *ops = typeOps(node.ports[i].typeIndex);
    if (isOutput(node.ports[i]) && ops && ops->held) memcpy(old[i].bytes, p.data(i), ops->size);
  }
  void **slot = p.slot();
  void *oldInstance = slot ? *slot : nullptr;
  const bool countsInstance = node.hasInstance && !node.integerInstance;
  const bool classOnTime = node.outputEvents == OutputEvents::ClassOnTime;

  bool flags[2] = {false, false};
  callClass(state, nodeIndex, p, flags);

  // Outputs whose events the class reports itself.
  if (isListMakerNode(nodeIndex)) {
    p.setEvent(node.ports.size() - 1, flags[0]);
  } else if (classOnTime) {
    p.setEvent(node.ports.size() - 2, flags[0]);
    p.setEvent(node.ports.size() - 1, flags[1]);
  }

  for (uint64_t i = 0; i < node.ports.size() && i < 10; ++i) {
    const TypeOps *ops = typeOps(node.ports[i].typeIndex);
    if (!isOutput(node.ports[i]) || !ops || !ops->held) continue;
    ops->retain(p.data(i));  // first: writing back the value held keeps it alive
    ops->release(old[i].bytes);
  }
  if (countsInstance && slot) {
    ZelRetain(*slot);
    ZelRelease(oldInstance);
  }

  bool outputEvent = false;
  for (uint64_t i = 0; i < node.ports.size(); ++i)
    if (isInput(node.ports[i]) && node.passesEvent(i) && p.event(i)) outputEvent = true;
  // The smoothing node keeps its own flags only when a time event alone drove it.
  bool keepClassFlags = classOnTime && p.event(1) && !p.event(0);
  if (classOnTime) outputEvent = p.event(0);
  if (!keepClassFlags)
    for (uint64_t i = 0; i < node.ports.size(); ++i)
      if (isOutput(node.ports[i])) p.setEvent(i, outputEvent);

  zelSendNodeExecutionFinished(state, node.identifier);
  return true;
}

namespace {

void copyAlongCable(ZelCompositionState *state, const Cable &cable, bool destinationAsked, const char *summary) {
  ZelPortContext *destination = portContext(state, cable.toNode, cable.toPort);
  const char *destinationId = portIdentifier(cable.toNode, cable.toPort);
  const TypeOps *ops = typeOps(nodes()[cable.toNode].ports[cable.toPort].typeIndex);
  switch (cable.carries) {
    case Carries::ValueAndEvent:
      storeValue(state, cable.fromNode, cable.fromPort, cable.toNode, cable.toPort);
      zelSetPortContextEvent(destination, true);
      zelSendInputPortsUpdated(state, destinationId, true, destinationAsked, destinationAsked ? summary : nullptr);
      break;
    case Carries::EventOnly: {
      zelSetPortContextEvent(destination, true);
      char *own = destinationAsked && ops ? ops->getSummary(zelGetPortContextData(destination)) : nullptr;
      zelSendInputPortsUpdated(state, destinationId, true, false, own);
      free(own);
      break;
    }
    case Carries::ValueOnly:
      break;
  }
}

}  // namespace

void storeValue(ZelCompositionState *state, uint64_t fromNode, uint64_t fromPort, uint64_t toNode, uint64_t toPort) {
  const TypeOps *ops = typeOps(nodes()[toNode].ports[toPort].typeIndex);
  void *to = zelGetPortContextData(portContext(state, toNode, toPort));
  void *from = zelGetPortContextData(portContext(state, fromNode, fromPort));
  if (!ops || !to || !from) return;
  SavedValue old;
  memcpy(old.bytes, to, ops->size);
  memcpy(to, from, ops->size);
  if (ops->held) {
    ops->retain(to);
    ops->release(old.bytes);
  }
}

void passOn(ZelCompositionState *state, uint64_t node, uint64_t port) {
  const std::vector<size_t> &outgoing = cablesFrom(node, port);
  const auto &all = cables();
  bool asked[8] = {};
  bool makeSummary = false;
  for (size_t i = 0; i < outgoing.size() && i < 8; ++i) {
    const Cable &c = all[outgoing[i]];
    asked[i] = zelShouldSendPortDataTelemetry(state, portIdentifier(c.toNode, c.toPort));
    if (asked[i] && c.carries == Carries::ValueAndEvent) makeSummary = true;
  }
  const TypeOps *ops = typeOps(nodes()[node].ports[port].typeIndex);
  const char *identifier = portIdentifier(node, port);
  if (ops && zelShouldSendPortDataTelemetry(state, identifier)) makeSummary = true;
  char *summary = makeSummary && ops ? ops->getSummary(zelGetPortContextData(portContext(state, node, port))) : nullptr;
  zelSendOutputPortsUpdated(state, identifier, true, summary != nullptr, summary);
  for (size_t i = 0; i < outgoing.size() && i < 8; ++i) copyAlongCable(state, all[outgoing[i]], asked[i], summary);
  free(summary);
}

void transmit(ZelCompositionState *state, uint64_t nodeIndex, bool ran) {
  if (!ran) return;
  const NodeInfo &node = nodes()[nodeIndex];
  ZelNodeContext *context = zelGetNodeContext(state, nodeIndex);
  for (uint64_t i = 0; i < node.ports.size(); ++i)
    if (isOutput(node.ports[i]) && zelGetPortContextEvent(zelGetNodeContextPortContext(context, i)))
      passOn(state, nodeIndex, i);
  zelResetNodeContextEvents(context);
}

bool runListMaker(ZelCompositionState *state, uint64_t node) {
  const ListMaker *maker = listMakerOf(node);
  if (!maker) return false;
  NodePorts p(state, node);
  const uint64_t listPort = maker->itemCount + 1;
  const TypeOps *ops = typeOps(nodes()[node].ports[listPort].typeIndex);
  SavedValue old;
  memcpy(old.bytes, p.data(listPort), ops->size);
  bool flags[2] = {false, false};
  callClass(state, node, p, flags);
  p.setEvent(listPort, flags[0]);
  ops->retain(p.data(listPort));
  ops->release(old.bytes);
  return flags[0];
}

}  // namespace zel::composition

using namespace zel::composition;

// The wrappers by name, as they appear in backtraces and to tools: one pair per Wrapped node.
#define ZEL_NODE_WRAPPERS_Bare(name)
#define ZEL_NODE_WRAPPERS_Wrapped(name)                                                                          \
  extern "C" bool name##__execute(ZelCompositionState *state) { return execute(state, nodeid::name); }          \
  extern "C" void name##__transmit(ZelCompositionState *state, bool ran) { transmit(state, nodeid::name, ran); }
#define ZEL_DEFINE_NODE_WRAPPERS(name, entries) ZEL_NODE_WRAPPERS_##entries(name)
ZEL_COMPOSITION_NODES(ZEL_DEFINE_NODE_WRAPPERS)
