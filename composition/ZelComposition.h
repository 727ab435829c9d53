#pragma once
// The composition's generated functions, by the names the runtime and the node classes know them, and the
// generic steps they share.

#include <stdbool.h>
#include <stdint.h>

#include "platform/runtime/ZelRuntime.h"

extern "C" {

extern const char *ZelCompositionQorb57__moduleDetails;
extern const char *zelTopLevelCompositionIdentifier;

// Exported entry points, found by name by the runtime.
void zelSetup(void);
void zelCleanup(void);
void zelInstanceInit(void);
void zelInstanceFini(void);
void zelInstanceTriggerStart(void);
void zelInstanceTriggerStop(void);
void zelSetInputPortValue(const char *portIdentifier, const char *valueAsString);
// NULL when the JSON text can be a value of the port's type, else why not (for the caller to free).
char *zelGetInputPortValueProblem(const char *portIdentifier, const char *valueAsString);
// Sets the port as zelSetInputPortValue does, once what the value names could be had: NULL when it was
// set, else why not (for the caller to free), and the port keeps its value.
char *zelTakeInputPortValue(const char *portIdentifier, const char *valueAsString);
unsigned int getPublishedInputPortCount(void);
unsigned int getPublishedOutputPortCount(void);
char **getPublishedInputPortNames(void);
char **getPublishedOutputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedOutputPortTypes(void);
char **getPublishedInputPortDetails(void);
char **getPublishedOutputPortDetails(void);
char *getPublishedInputPortValue(const char *portName, bool shouldUseInterprocessSerialization);
char *getPublishedOutputPortValue(const char *portName, bool shouldUseInterprocessSerialization);
void setPublishedInputPortValue(const char *portName, const char *valueAsString);
void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount);
bool zelShouldShowSplashWindow(void);

// Graph, contexts and metadata.
void ZelCompositionQorb57__compositionAddNodeMetadata(ZelCompositionState *state);
ZelNodeContext *ZelCompositionQorb57__compositionCreateContextForNode(uint64_t nodeIndex);
char *ZelCompositionQorb57__compositionGetPortValueProblem(ZelCompositionState *state, const char *portIdentifier,
                                                          const char *valueAsString);
// Why a value the port's type reads is one its node cannot use (malloc'd), or NULL.
char *ZelCompositionQorb57__compositionGetPortUseProblem(const char *portIdentifier, const char *valueAsString);
void ZelCompositionQorb57__compositionPerformDataOnlyTransmissions(ZelCompositionState *state);

// Port value access.
void ZelCompositionQorb57__compositionSetPortValue(ZelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, int isThreadSafe,
                                                   int shouldUpdateTriggersAndDataOnlyNodes, int shouldSendTelemetry,
                                                   int hasOldValue, int hasNewValue);
char *ZelCompositionQorb57__compositionGetPortValue(ZelCompositionState *state, const char *portIdentifier,
                                                    int serializationKind, int isThreadSafe);
void ZelCompositionQorb57__compositionFireTriggerPortEvent(ZelCompositionState *state, const char *portIdentifier);
void ZelCompositionQorb57__compositionReleasePortData(void *portData, uint64_t typeIndex);
void ZelCompositionQorb57__compositionSetPublishedInputPortValue(ZelCompositionState *state, const char *portName,
                                                                 const char *valueAsString, bool isThreadSafe);

// Claiming: true when the event holds the node on return.
bool ZelCompositionQorb57__compositionWaitForNode(ZelCompositionState *state, uint64_t nodeIndex, uint64_t eventId,
                                                  bool shouldBlock);

// Instances.
void ZelCompositionQorb57__nodeInstanceInit(ZelCompositionState *state);
void ZelCompositionQorb57__nodeInstanceFini(ZelCompositionState *state, void *instanceData);
void ZelCompositionQorb57__nodeInstanceTriggerStart(ZelCompositionState *state, void *instanceData);
void ZelCompositionQorb57__nodeInstanceTriggerStop(ZelCompositionState *state, void *instanceData);

// Shared by the chains of one event.
struct ZelChainWorkerContext {
  ZelCompositionState *compositionState;
  uint64_t *eventIdCopy;
};
void zelFreeChainWorkerContext(void *chainWorkerContext);

}

namespace zel::composition {

// Sets the node's claiming id to 0, then signals its semaphore.
void releaseNode(ZelCompositionState *state, uint64_t nodeIndex);
void claimNodes(ZelCompositionState *state, const uint64_t *nodes, size_t count, uint64_t eventId);

// The execute and transmit wrappers of a node, by index.
bool execute(ZelCompositionState *state, uint64_t node);
void transmit(ZelCompositionState *state, uint64_t node, bool ran);
// Output telemetry of an output port with an event, and the copy along its cables.
void passOn(ZelCompositionState *state, uint64_t node, uint64_t port);

// Runs a list maker's class over its item ports into its list port (retaining the new list, releasing the
// old); returns the output-event flag the class reported.
bool runListMaker(ZelCompositionState *state, uint64_t node);
// Stores the value of one port into another of the same type, retaining the new and releasing the old.
void storeValue(ZelCompositionState *state, uint64_t fromNode, uint64_t fromPort, uint64_t toNode, uint64_t toPort);

ZelPortContext *portContext(ZelCompositionState *state, uint64_t node, uint64_t port);
void **instanceSlot(ZelCompositionState *state, uint64_t node);

// The named functions of the routes: a trigger's entry (installed as its port's trigger function), its
// worker, and the worker of a scheduled chain (NULL for the inline chain).
const void *triggerEntryFunction(int trigger);
ZelWorkerFunction triggerWorkerFunction(int trigger);
ZelWorkerFunction chainWorkerFunction(int trigger, uint64_t chain);

// Top-level composition state for the exported entry points and the trigger entries.
ZelCompositionState *makeTopState();

}  // namespace zel::composition
