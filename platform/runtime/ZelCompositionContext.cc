#include <cstdlib>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntimeInternal.h"

using zel::runtime::CompositionContext;
using zel::runtime::NodeMetadata;
using zel::runtime::PortLocation;
using zel::runtime::PortMetadata;

namespace {

CompositionContext *compositionOf(ZelCompositionState *state) {
  if (!state || !state->runtimeState) return nullptr;
  return &state->runtimeState->impl->composition;
}

const ZelDispatchSemaphore &noSemaphore() {
  static auto *none = new ZelDispatchSemaphore;
  return *none;
}

const ZelDispatchQueue &noQueue() {
  static auto *none = new ZelDispatchQueue;
  return *none;
}

}  // namespace

const PortLocation *CompositionContext::findPort(const char *portIdentifier) const {
  if (!portIdentifier) return nullptr;
  auto it = ports.find(std::string_view(portIdentifier));
  return it == ports.end() ? nullptr : &it->second;
}

ZelPortContext *CompositionContext::portContext(const PortLocation &location) const {
  if (location.nodeIndex >= nodeContexts.size()) return nullptr;
  ZelNodeContext *node = nodeContexts[location.nodeIndex];
  return zelGetNodeContextPortContext(node, location.portIndex);
}

void CompositionContext::freeContexts(ZelCompositionState *state) {
  for (size_t n = 0; n < nodeContexts.size(); ++n) {
    ZelNodeContext *node = nodeContexts[n];
    if (!node) continue;
    const NodeMetadata *metadata = n < nodes.size() ? &nodes[n] : nullptr;
    for (uint64_t p = 0; p < node->portContextCount; ++p) {
      ZelPortContext *port = node->portContexts[p];
      if (!port) continue;
      if (port->data && metadata && metadata->releasePortData && p < metadata->ports.size())
        metadata->releasePortData(port->data, metadata->ports[p].typeIndex);
      free(port->data);
      delete port;
    }
    free(node->portContexts);
    free(node->instanceData);
    delete node;
  }
  nodeContexts.clear();
  nodes.clear();
  ports.clear();
}

extern "C" void zelAddNodeMetadata(ZelCompositionState *state, const char *nodeIdentifier,
                                   ZelCreateContextForNodeFunction createContext, ZelSetPortValueFunction setPortValue,
                                   ZelGetPortValueFunction getPortValue,
                                   ZelFireTriggerPortEventFunction fireTriggerPortEvent,
                                   ZelReleasePortDataFunction releasePortData) {
  CompositionContext *composition = compositionOf(state);
  if (!composition) return;
  NodeMetadata node;
  node.identifier = nodeIdentifier ? nodeIdentifier : "";
  node.createContext = createContext;
  node.setPortValue = setPortValue;
  node.getPortValue = getPortValue;
  node.fireTriggerPortEvent = fireTriggerPortEvent;
  node.releasePortData = releasePortData;
  composition->nodes.push_back(std::move(node));
}

extern "C" void zelAddPortMetadata(ZelCompositionState *state, const char *portIdentifier, const char *portName,
                                   uint64_t typeIndex, const char *initialValue) {
  CompositionContext *composition = compositionOf(state);
  if (!composition) return;
  if (composition->nodes.empty()) {
    ZEL_LOG("Warning: port '%s' added before any node; ignored.", portIdentifier ? portIdentifier : "");
    return;
  }
  NodeMetadata &node = composition->nodes.back();
  PortMetadata port;
  port.identifier = portIdentifier ? portIdentifier : "";
  port.name = portName ? portName : "";
  port.typeIndex = typeIndex;
  port.initialValue = initialValue ? initialValue : "";
  PortLocation location{composition->nodes.size() - 1, node.ports.size(), typeIndex};
  if (!composition->ports.emplace(port.identifier, location).second)
    ZEL_LOG("Warning: port '%s' is registered twice; the first one is kept for lookups.", port.identifier.c_str());
  node.ports.push_back(std::move(port));
}

extern "C" void zelInitContextForTopLevelComposition(ZelCompositionState *state, bool isInteractive,
                                                     uint64_t publishedOutputPortCount) {
  CompositionContext *composition = compositionOf(state);
  if (!composition) return;
  if (!composition->nodeContexts.empty()) {
    ZEL_LOG("Warning: the composition's contexts exist already; not made again.");
    return;
  }
  composition->nodeContexts.assign(composition->nodes.size(), nullptr);
  for (size_t n = 0; n < composition->nodes.size(); ++n) {
    const NodeMetadata &node = composition->nodes[n];
    ZelNodeContext *context = node.createContext ? node.createContext(n) : nullptr;
    if (!context) ZEL_LOG("Warning: node %zu ('%s') got no context.", n, node.identifier.c_str());
    composition->nodeContexts[n] = context;
  }
  // Every data port starts with its initial value; the buffers were never written before.
  for (size_t n = 0; n < composition->nodes.size(); ++n) {
    const NodeMetadata &node = composition->nodes[n];
    if (!node.setPortValue) continue;
    for (const PortMetadata &port : node.ports) {
      if (port.typeIndex >= ZEL_EVENT_ONLY_TYPE_INDEX) continue;
      if (!zelGetDataForPort(state, port.identifier.c_str())) continue;
      node.setPortValue(state, port.identifier.c_str(), port.initialValue.c_str(), 0, 0, 0, 0, 1);
    }
  }
}

extern "C" void zelFiniContextForTopLevelComposition(ZelCompositionState *state) {
  CompositionContext *composition = compositionOf(state);
  if (!composition) return;
  composition->freeContexts(state);
}

extern "C" ZelNodeContext *zelCreateNodeContext(bool hasInstanceData, bool isComposition, uint64_t outputEventCount) {
  auto *node = new ZelNodeContext;
  node->hasInstanceData = hasInstanceData;
  node->semaphore = ZelDispatchSemaphore_create(1);
  return node;
}

extern "C" ZelPortContext *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName) {
  auto *port = new ZelPortContext;
  port->data = data;
  port->isTrigger = isTrigger;
  if (isTrigger) {
    port->triggerQueue = ZelDispatch_createSerialQueue(triggerQueueName ? triggerQueueName : "");
    port->triggerSemaphore = ZelDispatchSemaphore_create(1);
  }
  return port;
}

extern "C" void zelSetNodeContextPortContexts(ZelNodeContext *nodeContext, ZelPortContext **portContexts,
                                              uint64_t portContextCount) {
  if (!nodeContext) return;
  if (nodeContext->portContexts) {
    for (uint64_t p = 0; p < nodeContext->portContextCount; ++p) {
      if (nodeContext->portContexts[p]) free(nodeContext->portContexts[p]->data);
      delete nodeContext->portContexts[p];
    }
    free(nodeContext->portContexts);
  }
  nodeContext->portContexts = portContexts;
  nodeContext->portContextCount = portContexts ? portContextCount : 0;
}

extern "C" ZelNodeContext *zelGetNodeContext(ZelCompositionState *state, uint64_t nodeIndex) {
  CompositionContext *composition = compositionOf(state);
  if (!composition || nodeIndex >= composition->nodeContexts.size()) return nullptr;
  return composition->nodeContexts[nodeIndex];
}

extern "C" ZelPortContext *zelGetNodeContextPortContext(ZelNodeContext *nodeContext, uint64_t portIndex) {
  if (!nodeContext || portIndex >= nodeContext->portContextCount) return nullptr;
  return nodeContext->portContexts[portIndex];
}

extern "C" void *zelGetNodeContextInstanceData(ZelNodeContext *nodeContext) {
  return nodeContext ? nodeContext->instanceData : nullptr;
}

extern "C" void zelSetNodeContextInstanceData(ZelNodeContext *nodeContext, void *instanceData) {
  if (!nodeContext) return;
  if (nodeContext->instanceData && nodeContext->instanceData != instanceData) free(nodeContext->instanceData);
  nodeContext->instanceData = instanceData;
}

const ZelDispatchSemaphore &zelGetNodeContextSemaphore(ZelNodeContext *nodeContext) {
  return nodeContext ? nodeContext->semaphore : noSemaphore();
}

extern "C" uint64_t zelGetNodeContextClaimingEventId(ZelNodeContext *nodeContext) {
  return nodeContext ? nodeContext->claimingEventId.load(std::memory_order_acquire) : 0;
}

extern "C" void zelSetNodeContextClaimingEventId(ZelNodeContext *nodeContext, uint64_t eventId) {
  if (nodeContext) nodeContext->claimingEventId.store(eventId, std::memory_order_release);
}

extern "C" void zelResetNodeContextEvents(ZelNodeContext *nodeContext) {
  if (!nodeContext) return;
  for (uint64_t p = 0; p < nodeContext->portContextCount; ++p)
    if (nodeContext->portContexts[p]) nodeContext->portContexts[p]->event = false;
}

extern "C" void *zelGetPortContextData(ZelPortContext *portContext) {
  return portContext ? portContext->data : nullptr;
}

extern "C" bool zelGetPortContextEvent(ZelPortContext *portContext) {
  return portContext ? portContext->event : false;
}

extern "C" void zelSetPortContextEvent(ZelPortContext *portContext, bool event) {
  if (portContext) portContext->event = event;
}

extern "C" const void *zelGetPortContextTriggerFunction(ZelPortContext *portContext) {
  return portContext ? portContext->triggerFunction : nullptr;
}

extern "C" void zelSetPortContextTriggerFunction(ZelPortContext *portContext, const void *triggerFunction) {
  if (portContext) portContext->triggerFunction = triggerFunction;
}

const ZelDispatchQueue &zelGetPortContextTriggerQueue(ZelPortContext *portContext) {
  return portContext ? portContext->triggerQueue : noQueue();
}

const ZelDispatchSemaphore &zelGetPortContextTriggerSemaphore(ZelPortContext *portContext) {
  return portContext ? portContext->triggerSemaphore : noSemaphore();
}

extern "C" void *zelGetDataForPort(ZelCompositionState *state, const char *portIdentifier) {
  CompositionContext *composition = compositionOf(state);
  if (!composition) return nullptr;
  const PortLocation *location = composition->findPort(portIdentifier);
  if (!location || location->typeIndex >= ZEL_EVENT_ONLY_TYPE_INDEX) return nullptr;
  return zelGetPortContextData(composition->portContext(*location));
}

extern "C" uint64_t zelGetNodeIndexForPort(ZelCompositionState *state, const char *portIdentifier) {
  CompositionContext *composition = compositionOf(state);
  const PortLocation *location = composition ? composition->findPort(portIdentifier) : nullptr;
  return location ? location->nodeIndex : ZEL_UNKNOWN_INDEX;
}

extern "C" uint64_t zelGetTypeIndexForPort(ZelCompositionState *state, const char *portIdentifier) {
  CompositionContext *composition = compositionOf(state);
  const PortLocation *location = composition ? composition->findPort(portIdentifier) : nullptr;
  return location ? location->typeIndex : ZEL_UNKNOWN_INDEX;
}

const ZelDispatchSemaphore &zelGetNodeSemaphoreForPort(ZelCompositionState *state,
                                                                  const char *portIdentifier) {
  CompositionContext *composition = compositionOf(state);
  const PortLocation *location = composition ? composition->findPort(portIdentifier) : nullptr;
  if (!location || location->nodeIndex >= composition->nodeContexts.size()) return noSemaphore();
  return zelGetNodeContextSemaphore(composition->nodeContexts[location->nodeIndex]);
}

extern "C" int zelIsNodeBeingAddedOrReplaced(ZelCompositionState *state, const char *nodeIdentifier,
                                             struct json_object **nodeState) {
  if (nodeState) *nodeState = nullptr;
  return 1;
}

extern "C" int zelIsNodeBeingRemovedOrReplaced(ZelCompositionState *state, const char *nodeIdentifier,
                                               struct json_object **nodeState) {
  if (nodeState) *nodeState = nullptr;
  return 1;
}

extern "C" void zelSpunOffExecutingEvent(void *compositionContext, uint64_t eventId) {
  // A spun-off event runs on its own like any other; only the diagnostics mention it.
  if (compositionContext && ZelIsDebugEnabled()) ZEL_LOG("event %llu spun off", (unsigned long long)eventId);
}
