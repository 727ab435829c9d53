#pragma once
// What the composition calls in the runtime: composition states, node and port metadata and contexts,
// event ids and node claiming fields, trigger and chain scheduling, and telemetry. Every function may be
// called from any thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/dispatch/ZelDispatch.h"

class ZelRuntimeState;
struct json_object;

extern "C" {

// A runtime state paired with a composition identifier ("Top" for the top level). One malloc'd block
// that holds its own copy of the identifier, so `free` (or `zelFreeCompositionState`) frees all of it.
struct ZelCompositionState {
  ZelRuntimeState *runtimeState;
  const char *compositionIdentifier;
};

ZelCompositionState *zelCreateCompositionState(ZelRuntimeState *runtimeState, const char *compositionIdentifier);
void zelFreeCompositionState(ZelCompositionState *state);
// A per-thread stack: add pushes (the caller keeps the state alive while it is pushed), remove pops.
void zelAddCompositionStateToThreadLocalStorage(ZelCompositionState *state);
void zelRemoveCompositionStateFromThreadLocalStorage(void);
// A new copy of the calling thread's current state (freed with free), or NULL when it has none.
ZelCompositionState *zelCopyCompositionStateFromThreadLocalStorage(void);
// The composition's context object (owned by the runtime) and its identifier, fixed for the runtime state.
void *zelGetCompositionContext(ZelCompositionState *state);
uint64_t zelGetCompositionUniqueIdentifier(ZelCompositionState *state);

// ---- Metadata and contexts -------------------------------------------------------------------------

typedef struct ZelNodeContext ZelNodeContext;
typedef struct ZelPortContext ZelPortContext;

// Port type index of ports without data.
#define ZEL_EVENT_ONLY_TYPE_INDEX 23
// What the by-identifier getters answer for an unknown port.
#define ZEL_UNKNOWN_INDEX UINT64_MAX

typedef ZelNodeContext *(*ZelCreateContextForNodeFunction)(uint64_t nodeIndex);
typedef void (*ZelSetPortValueFunction)(ZelCompositionState *state, const char *portIdentifier,
                                        const char *valueAsString, int isThreadSafe,
                                        int shouldUpdateTriggersAndDataOnlyNodes, int shouldSendTelemetry,
                                        int hasOldValue, int hasNewValue);
// Kind 0: summary, 1: JSON text, 2: interprocess JSON text. The text is the caller's to free.
typedef char *(*ZelGetPortValueFunction)(ZelCompositionState *state, const char *portIdentifier,
                                         int serializationKind, int isThreadSafe);
typedef void (*ZelFireTriggerPortEventFunction)(ZelCompositionState *state, const char *portIdentifier);
typedef void (*ZelReleasePortDataFunction)(void *portData, uint64_t typeIndex);

// Node index = order of these calls; a port belongs to the node added last.
void zelAddNodeMetadata(ZelCompositionState *state, const char *nodeIdentifier,
                        ZelCreateContextForNodeFunction createContext, ZelSetPortValueFunction setPortValue,
                        ZelGetPortValueFunction getPortValue, ZelFireTriggerPortEventFunction fireTriggerPortEvent,
                        ZelReleasePortDataFunction releasePortData);
void zelAddPortMetadata(ZelCompositionState *state, const char *portIdentifier, const char *portName,
                        uint64_t typeIndex, const char *initialValue);

// Makes every node's context through its create-context callback, then stores each data port's initial
// value through the node's set callback (only the set flag; an empty initial value gives the type's
// default).
void zelInitContextForTopLevelComposition(ZelCompositionState *state, bool isInteractive,
                                          uint64_t publishedOutputPortCount);
// Releases every data port's value through the release callback and frees the contexts, their port
// buffers, port-context arrays and instance slots (all of which must come from malloc), and the metadata.
void zelFiniContextForTopLevelComposition(ZelCompositionState *state);

// A node context with a semaphore of count one and no claiming event.
ZelNodeContext *zelCreateNodeContext(bool hasInstanceData, bool isComposition, uint64_t outputEventCount);
// `data` is a malloc'd buffer for one value (NULL for an event-only port), owned by the context from now
// on. A trigger port gets a serial queue labelled `triggerQueueName` and a semaphore of count one.
ZelPortContext *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
// Takes ownership of the malloc'd array and of the port contexts in it.
void zelSetNodeContextPortContexts(ZelNodeContext *nodeContext, ZelPortContext **portContexts,
                                   uint64_t portContextCount);

ZelNodeContext *zelGetNodeContext(ZelCompositionState *state, uint64_t nodeIndex);
ZelPortContext *zelGetNodeContextPortContext(ZelNodeContext *nodeContext, uint64_t portIndex);
void *zelGetNodeContextInstanceData(ZelNodeContext *nodeContext);
void zelSetNodeContextInstanceData(ZelNodeContext *nodeContext, void *instanceData);
extern "C++" const ZelDispatchSemaphore &zelGetNodeContextSemaphore(ZelNodeContext *nodeContext);
uint64_t zelGetNodeContextClaimingEventId(ZelNodeContext *nodeContext);
void zelSetNodeContextClaimingEventId(ZelNodeContext *nodeContext, uint64_t eventId);
// Clears the event flag of every port of the node.
void zelResetNodeContextEvents(ZelNodeContext *nodeContext);

void *zelGetPortContextData(ZelPortContext *portContext);
bool zelGetPortContextEvent(ZelPortContext *portContext);
void zelSetPortContextEvent(ZelPortContext *portContext, bool event);
const void *zelGetPortContextTriggerFunction(ZelPortContext *portContext);
void zelSetPortContextTriggerFunction(ZelPortContext *portContext, const void *triggerFunction);
extern "C++" const ZelDispatchQueue &zelGetPortContextTriggerQueue(ZelPortContext *portContext);
extern "C++" const ZelDispatchSemaphore &zelGetPortContextTriggerSemaphore(ZelPortContext *portContext);

// By port identifier ("Node:port"); NULL or ZEL_UNKNOWN_INDEX for an unknown port, NULL data for an
// event-only port.
void *zelGetDataForPort(ZelCompositionState *state, const char *portIdentifier);
uint64_t zelGetNodeIndexForPort(ZelCompositionState *state, const char *portIdentifier);
uint64_t zelGetTypeIndexForPort(ZelCompositionState *state, const char *portIdentifier);
extern "C++" const ZelDispatchSemaphore &zelGetNodeSemaphoreForPort(ZelCompositionState *state,
                                                                    const char *portIdentifier);

// Nodes are never added, removed or replaced while the composition runs: always 1, with no node state.
int zelIsNodeBeingAddedOrReplaced(ZelCompositionState *state, const char *nodeIdentifier,
                                  struct json_object **nodeState);
int zelIsNodeBeingRemovedOrReplaced(ZelCompositionState *state, const char *nodeIdentifier,
                                    struct json_object **nodeState);

// ---- Events and scheduling -------------------------------------------------------------------------

// Unique for the runtime state and never 0.
uint64_t zelGetNextEventId(ZelCompositionState *state);

// The first three fields are what the trigger worker reads back.
struct ZelTriggerWorkerContext {
  ZelCompositionState *compositionState;
  void *dataCopy;           // malloc'd value box, or NULL
  uint64_t *eventIdCopy;    // malloc'd event-id box
};

typedef void (*ZelWorkerFunction)(void *context);

ZelTriggerWorkerContext *zelCreateTriggerWorkerContext(ZelCompositionState *state, void *dataCopy,
                                                       uint64_t *eventIdCopy);
// Frees both boxes and the context (not the composition state).
void zelFreeTriggerWorkerContext(ZelTriggerWorkerContext *context);

// Opens the event's record (`chainCount` chains) and runs the worker on `queue`.
extern "C++" void zelScheduleTriggerWorker(ZelCompositionState *state, const ZelDispatchQueue &queue, void *context,
                                           ZelWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                                           uint64_t eventId, uint64_t chainCount);
// Runs the worker on `queue` once every chain in the upstream array (malloc'd, owned by the runtime from
// now on; NULL with a count of 0 is fine) has returned its threads for this event.
extern "C++" void zelScheduleChainWorker(ZelCompositionState *state, const ZelDispatchQueue &queue, void *context,
                                         ZelWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                                         uint64_t eventId, uint64_t chainIndex, uint64_t *upstreamChainIndices,
                                         uint64_t upstreamChainIndicesCount);
// The chain that the trigger worker runs on its own thread.
void zelGrantThreadsToChain(ZelCompositionState *state, int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, uint64_t chainIndex);
// The chain has finished; chains waiting for it may start. When every chain of the event has finished,
// the event is reported finished.
void zelReturnThreadsForChainWorker(ZelCompositionState *state, uint64_t eventId, uint64_t chainIndex);
// A trigger worker that ran no chain (none behind the trigger, or the composition is paused) finishes
// its event; "event finished" is reported unless it already was.
void zelReturnThreadsForTriggerWorker(ZelCompositionState *state, uint64_t eventId);
// Counts trigger firings from their entry until their worker has passed the value on.
extern "C++" const ZelDispatchGroup &zelGetTriggerWorkersScheduled(ZelCompositionState *state);
bool zelIsPaused(ZelCompositionState *state);
void zelSpunOffExecutingEvent(void *compositionContext, uint64_t eventId);

// ---- Telemetry -------------------------------------------------------------------------------------
// Each call sends one notice to the telemetry endpoint without blocking. Summaries stay the caller's.

void zelSendNodeExecutionStarted(ZelCompositionState *state, const char *nodeIdentifier);
void zelSendNodeExecutionFinished(ZelCompositionState *state, const char *nodeIdentifier);
void zelSendInputPortsUpdated(ZelCompositionState *state, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *dataSummary);
void zelSendOutputPortsUpdated(ZelCompositionState *state, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *dataSummary);
// For an event whose record is open (scheduled and not yet finished) this counts as its one finished
// notice: returning its threads afterwards does not report it again.
void zelSendEventFinished(ZelCompositionState *state, uint64_t eventId);
void zelSendEventDropped(ZelCompositionState *state, const char *portIdentifier);
// True when the runner subscribed to this port's data (or to every port's).
bool zelShouldSendPortDataTelemetry(ZelCompositionState *state, const char *portIdentifier);


// ---- The app layer ---------------------------------------------------------------------------------

// The app library sits above the runtime, so it hands the runtime what the runtime calls in it (when it
// is loaded). Without it, nothing is called.
typedef struct ZelRuntimeAppHooks {
  void (*runCompositionFiniCallbacks)(void);      // after the composition has stopped
  void (*setWorkingDirectory)(const char *path);  // once the runtime state knows its working directory
} ZelRuntimeAppHooks;
void ZelRuntime_setAppHooks(ZelRuntimeAppHooks hooks);

}
