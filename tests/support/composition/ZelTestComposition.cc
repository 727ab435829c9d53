// A three-node composition for testing the runtime, written the way the generated composition code is:
// exported entry points, per-node callbacks, a trigger entry and worker per trigger, claiming, and
// telemetry. Every entry point it is called through is appended to the file named by
// ZEL_TEST_COMPOSITION_LOG, when that is set. With ZEL_TEST_COMPOSITION_STOP_AT_START set, it stops itself
// as its triggers start, and its trigger stop does not go to the main thread. ZEL_TEST_COMPOSITION_SPIN_MS
// makes each Spin event take that many milliseconds, as a run of a real graph does.
//
//   0 FireOnStart: refresh, started (trigger; fired by trigger start)
//   1 Value: refresh, value (integer, initially 5), sameValue (integer)
//   2 Spin: refresh, spunOff (trigger, no cables)
//
// The start event reaches Value:value along an event-only cable; Value then copies value to sameValue.

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntime.h"
#include "runtime/ZelRuntime.h"
#include "type/ZelInteger.h"

namespace {

constexpr uint64_t kNodeCount = 3;

struct Port {
  const char *identifier;
  const char *name;
  uint64_t typeIndex;
  const char *initialValue;
  bool trigger;
};

const Port fireOnStartPorts[] = {{"FireOnStart:refresh", "refresh", 23, "", false},
                                 {"FireOnStart:started", "started", 23, "", true}};
const Port valuePorts[] = {{"Value:refresh", "refresh", 23, "", false},
                           {"Value:value", "value", 8, "5", false},
                           {"Value:sameValue", "sameValue", 8, "", false}};
const Port spinPorts[] = {{"Spin:refresh", "refresh", 23, "", false}, {"Spin:spunOff", "spunOff", 23, "", true}};

struct Node {
  const char *identifier;
  const Port *ports;
  uint64_t portCount;
};

const Node nodes[kNodeCount] = {{"FireOnStart", fireOnStartPorts, 2}, {"Value", valuePorts, 3}, {"Spin", spinPorts, 2}};

void record(const std::string &line) {
  const char *path = getenv("ZEL_TEST_COMPOSITION_LOG");
  if (!path || !*path) return;
  if (FILE *f = fopen(path, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

ZelCompositionState *makeTop() { return zelCreateCompositionState(zelRuntimeState, "Top"); }

bool waitForNode(ZelCompositionState *state, uint64_t nodeIndex, uint64_t eventId) {
  for (;;) {
    ZelNodeContext *node = zelGetNodeContext(state, nodeIndex);
    if (zelGetNodeContextClaimingEventId(node) == eventId) return true;
    if (ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(node), 0.001))
      zelSetNodeContextClaimingEventId(node, eventId);
  }
}

void releaseNode(ZelCompositionState *state, uint64_t nodeIndex) {
  ZelNodeContext *node = zelGetNodeContext(state, nodeIndex);
  zelSetNodeContextClaimingEventId(node, 0);
  ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(node));
}

void claimAllAndRelease(ZelCompositionState *state, void (*between)(ZelCompositionState *)) {
  uint64_t eventId = zelGetNextEventId(state);
  for (uint64_t n = 0; n < kNodeCount; ++n) waitForNode(state, n, eventId);
  if (between) between(state);
  for (uint64_t n = 0; n < kNodeCount; ++n) releaseNode(state, n);
}

ZelPortContext *portContext(ZelCompositionState *state, uint64_t node, uint64_t port) {
  return zelGetNodeContextPortContext(zelGetNodeContext(state, node), port);
}

// ---- Per-node callbacks ----

ZelNodeContext *createContextForNode(uint64_t index) {
  if (index >= kNodeCount) return nullptr;
  const Node &node = nodes[index];
  ZelNodeContext *context = zelCreateNodeContext(false, 0, 0);
  auto **ports = static_cast<ZelPortContext **>(malloc(sizeof(ZelPortContext *) * node.portCount));
  for (uint64_t p = 0; p < node.portCount; ++p) {
    const Port &port = node.ports[p];
    void *buffer = port.typeIndex < 23 ? calloc(1, sizeof(ZelInteger)) : nullptr;
    std::string label = port.trigger ? std::string("zel.test.composition.") + port.identifier : "";
    ports[p] = zelCreatePortContext(buffer, port.trigger, label.c_str());
  }
  zelSetNodeContextPortContexts(context, ports, node.portCount);
  return context;
}

void setPortValue(ZelCompositionState *state, const char *portIdentifier, const char *valueAsString, int isThreadSafe,
                  int shouldUpdate, int shouldSendTelemetry, int hasOldValue, int hasNewValue) {
  auto *data = static_cast<ZelInteger *>(zelGetDataForPort(state, portIdentifier));
  if (!data) return;
  const ZelDispatchSemaphore &semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
  if (isThreadSafe) ZelDispatchSemaphore_wait(semaphore, ZEL_DISPATCH_FOREVER);
  char *summary = nullptr;
  if (hasNewValue) {
    *data = ZelInteger_makeFromString(valueAsString);
    if (shouldSendTelemetry) summary = ZelInteger_getSummary(*data);
  }
  if (isThreadSafe) ZelDispatchSemaphore_signal(semaphore);
  if (shouldSendTelemetry) zelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
  free(summary);
}

char *getPortValue(ZelCompositionState *state, const char *portIdentifier, int kind, int isThreadSafe) {
  auto *data = static_cast<ZelInteger *>(zelGetDataForPort(state, portIdentifier));
  if (!data) return nullptr;
  const ZelDispatchSemaphore &semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
  if (isThreadSafe) ZelDispatchSemaphore_wait(semaphore, ZEL_DISPATCH_FOREVER);
  char *text = kind == 0 ? ZelInteger_getSummary(*data) : ZelInteger_getString(*data);
  if (isThreadSafe) ZelDispatchSemaphore_signal(semaphore);
  return text;
}

void fireTriggerPortEvent(ZelCompositionState *state, const char *portIdentifier) {
  ZelPortContext *port = nullptr;
  if (!strcmp(portIdentifier, "FireOnStart:started"))
    port = portContext(state, 0, 1);
  else if (!strcmp(portIdentifier, "Spin:spunOff"))
    port = portContext(state, 2, 1);
  if (!port) return;
  if (auto trigger = reinterpret_cast<void (*)(void)>(zelGetPortContextTriggerFunction(port))) trigger();
}

void releasePortData(void *portData, uint64_t typeIndex) {}

// ---- Events ----

void Value__transmit(ZelCompositionState *state) {
  char *summary = nullptr;
  bool wanted = zelShouldSendPortDataTelemetry(state, "Value:sameValue");
  if (wanted) summary = ZelInteger_getSummary(*static_cast<ZelInteger *>(zelGetDataForPort(state, "Value:sameValue")));
  zelSendOutputPortsUpdated(state, "Value:sameValue", true, wanted, summary);
  free(summary);
  zelResetNodeContextEvents(zelGetNodeContext(state, 1));
}

bool Value__execute(ZelCompositionState *state) {
  ZelNodeContext *node = zelGetNodeContext(state, 1);
  bool ran = zelGetPortContextEvent(zelGetNodeContextPortContext(node, 0)) ||
             zelGetPortContextEvent(zelGetNodeContextPortContext(node, 1));
  if (!ran) return false;
  zelSendNodeExecutionStarted(state, "Value");
  *static_cast<ZelInteger *>(zelGetDataForPort(state, "Value:sameValue")) =
      *static_cast<ZelInteger *>(zelGetDataForPort(state, "Value:value"));
  zelSetPortContextEvent(zelGetNodeContextPortContext(node, 2), true);
  zelSendNodeExecutionFinished(state, "Value");
  return true;
}

// Runs a trigger's event: `claims` up front, the event-only cable into Value:value when `toValue`, and the
// one chain (Value) inline when there is one.
void runTriggerWorker(void *argument, uint64_t triggerNode, const char *triggerPort, bool toValue) {
  auto *context = static_cast<ZelTriggerWorkerContext *>(argument);
  ZelCompositionState *state = context->compositionState;
  uint64_t eventId = *context->eventIdCopy;
  const ZelDispatchGroup &group = zelGetTriggerWorkersScheduled(state);
  if (zelIsPaused(state)) {
    zelSendEventFinished(state, eventId);
    ZelDispatchGroup_leave(group);
    zelReturnThreadsForTriggerWorker(state, eventId);
  } else {
    waitForNode(state, triggerNode, eventId);
    if (toValue) waitForNode(state, 1, eventId);
    zelSendOutputPortsUpdated(state, triggerPort, true, false, nullptr);
    if (toValue) {
      bool wanted = zelShouldSendPortDataTelemetry(state, "Value:value");
      char *summary =
          wanted ? ZelInteger_getSummary(*static_cast<ZelInteger *>(zelGetDataForPort(state, "Value:value"))) : nullptr;
      zelSetPortContextEvent(portContext(state, 1, 1), true);
      zelSendInputPortsUpdated(state, "Value:value", true, false, summary);
      free(summary);
    }
    if (!toValue)
      if (const char *ms = getenv("ZEL_TEST_COMPOSITION_SPIN_MS")) usleep(static_cast<useconds_t>(atoi(ms)) * 1000);
    releaseNode(state, triggerNode);
    ZelDispatchGroup_leave(group);
    if (!toValue) {
      zelReturnThreadsForTriggerWorker(state, eventId);
    } else {
      zelGrantThreadsToChain(state, 1, 1, eventId, 0);
      Value__execute(state);
      Value__transmit(state);
      releaseNode(state, 1);
      zelReturnThreadsForChainWorker(state, eventId, 0);
    }
  }
  zelFreeTriggerWorkerContext(context);
  ZelRelease(state);
}

}  // namespace

extern "C" {

void ZelTestComposition__FireOnStart__started(void *context) {
  runTriggerWorker(context, 0, "FireOnStart:started", true);
}

void ZelTestComposition__Spin__spunOff(void *context) { runTriggerWorker(context, 2, "Spin:spunOff", false); }

static void fire(uint64_t node, uint64_t port, ZelWorkerFunction worker, uint64_t chainCount, bool spunOff) {
  ZelCompositionState *state = makeTop();
  ZelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
  ZelRetain(state);
  ZelPortContext *portContext = zelGetNodeContextPortContext(zelGetNodeContext(state, node), port);
  ZelDispatchGroup_enter(zelGetTriggerWorkersScheduled(state));
  uint64_t eventId = zelGetNextEventId(state);
  if (spunOff) zelSpunOffExecutingEvent(zelGetCompositionContext(state), eventId);
  auto *eventIdBox = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
  *eventIdBox = eventId;
  ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state, nullptr, eventIdBox);
  zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(portContext), context, worker, 1, 1, eventId,
                           chainCount);
}

void Top__ZelTestComposition__FireOnStart__started(void) {
  fire(0, 1, ZelTestComposition__FireOnStart__started, 1, false);
}

void Top__ZelTestComposition__Spin__spunOff(void) { fire(2, 1, ZelTestComposition__Spin__spunOff, 0, true); }

void zelSetup(void) {
  record("zelSetup");
  ZelCompositionState *state = makeTop();
  for (const Node &node : nodes) {
    zelAddNodeMetadata(state, node.identifier, createContextForNode, setPortValue, getPortValue, fireTriggerPortEvent,
                       releasePortData);
    for (uint64_t p = 0; p < node.portCount; ++p)
      zelAddPortMetadata(state, node.ports[p].identifier, node.ports[p].name, node.ports[p].typeIndex,
                         node.ports[p].initialValue);
  }
  zelInitContextForTopLevelComposition(state, 1, 0);
  zelSetPortContextTriggerFunction(portContext(state, 0, 1),
                                   reinterpret_cast<const void *>(Top__ZelTestComposition__FireOnStart__started));
  zelSetPortContextTriggerFunction(portContext(state, 2, 1),
                                   reinterpret_cast<const void *>(Top__ZelTestComposition__Spin__spunOff));
  zelFreeCompositionState(state);
}

void zelCleanup(void) {
  record("zelCleanup");
  ZelCompositionState *state = makeTop();
  zelFiniContextForTopLevelComposition(state);
  zelFreeCompositionState(state);
}

void zelInstanceInit(void) {
  // Node classes set themselves up on the main queue; this only works while the main thread pumps it.
  bool onMain = false;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] { onMain = ZelDispatch_isMainThread(); });
  record(std::string("zelInstanceInit main=") + (onMain ? "1" : "0"));
}

void zelInstanceFini(void) { record("zelInstanceFini"); }

void zelInstanceTriggerStart(void) {
  record("zelInstanceTriggerStart");
  ZelCompositionState *state = makeTop();
  claimAllAndRelease(state, [](ZelCompositionState *s) {
    auto started = reinterpret_cast<void (*)(void)>(zelGetPortContextTriggerFunction(portContext(s, 0, 1)));
    started();
  });
  // A stop ordered while starting runs right after the start, and (its trigger stop not needing the main
  // thread) is over before the main thread, busy meanwhile as on a loaded machine, looks again.
  if (getenv("ZEL_TEST_COMPOSITION_STOP_AT_START")) {
    ZelDispatch_async(ZelDispatch_getMainQueue(), [] { usleep(1000000); });
    zelStopComposition(state);
  }
  zelFreeCompositionState(state);
}

void zelInstanceTriggerStop(void) {
  record("zelInstanceTriggerStop");
  ZelCompositionState *state = makeTop();
  claimAllAndRelease(state, [](ZelCompositionState *) {
    bool onMain = false;
    if (!getenv("ZEL_TEST_COMPOSITION_STOP_AT_START"))
      ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] { onMain = ZelDispatch_isMainThread(); });
    record(std::string("trigger stop main=") + (onMain ? "1" : "0"));
  });
  ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZEL_DISPATCH_FOREVER);
  claimAllAndRelease(state, nullptr);
  zelFreeCompositionState(state);
}

void zelSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
  ZelCompositionState *state = makeTop();
  setPortValue(state, portIdentifier, valueAsString, 1, 1, 1, 1, 1);
  zelFreeCompositionState(state);
}

}
