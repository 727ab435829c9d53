#pragma once
// The composition's graph as one description: a row per node (composition/ZelCompositionNodes.cc: its
// class, ports and adapters), the cables, and per trigger the few facts its route does not imply
// (composition/ZelCompositionGraph.cc). Claim lists, chains, wait lists and schedules are derived from
// the cables; everything else in composition/ is generic code over these tables.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "composition/ZelCompositionTypes.h"

// The nodes in node-index order, the order of metadata registration. A node's index is its place here:
// code names it as nodeid::ShareValue, never by number. A Wrapped node runs in chains and has execute and
// transmit entry points named after it (ShareValue__execute); a Bare one has none.
#define ZEL_COMPOSITION_NODES(X)   \
  X(FireOnStart, Bare)             \
  X(ReceiveKeyboardButtons4, Bare) \
  X(ReceiveKeyboardButtons2, Bare) \
  X(ReceiveKeyboardButtons, Bare)  \
  X(FireOnDisplayRefresh, Bare)    \
  X(GetScreenValues3, Wrapped)     \
  X(GetScreenValues2, Wrapped)     \
  X(SelectLatest4, Wrapped)        \
  X(SpecifyScreenByName2, Wrapped) \
  X(SelectLatest5, Wrapped)        \
  X(SelectLatest6, Wrapped)        \
  X(CaptureImageOfScreen, Wrapped) \
  X(ShareValue, Wrapped)           \
  X(CycleThroughList, Wrapped)     \
  X(CycleThroughList2, Wrapped)    \
  X(CycleThroughList3, Wrapped)    \
  X(SummarizeValue5, Wrapped)      \
  X(SummarizeValue6, Wrapped)      \
  X(MakeList3, Wrapped)            \
  X(AppendTexts, Wrapped)          \
  X(MakeList6, Wrapped)            \
  X(MakeList5, Bare)               \
  X(AppendTexts2, Wrapped)         \
  X(MakeTextLayer, Wrapped)        \
  X(MakeList4, Wrapped)            \
  X(MakeList2, Bare)               \
  X(MakeList, Bare)                \
  X(ManuallyFirableTrigger, Bare)  \
  X(RenderLayersToImage, Wrapped)  \
  X(ResizeImage, Wrapped)          \
  X(BlendImages, Wrapped)          \
  X(SendSyphonVideo, Wrapped)      \
  X(SmoothWithDuration, Wrapped)

namespace zel::composition {

namespace nodeid {
enum Id : uint64_t {
#define ZEL_COMPOSITION_NODE_ID(name, entries) name,
  ZEL_COMPOSITION_NODES(ZEL_COMPOSITION_NODE_ID)
#undef ZEL_COMPOSITION_NODE_ID
  Count
};
}  // namespace nodeid

constexpr uint64_t kNodeCount = nodeid::Count;
constexpr uint64_t kPortCount = 177;
constexpr uint8_t kEventOnly = porttype::EventOnly;
constexpr const char *kModuleKey = "ZelCompositionQorb57";

enum class Direction : uint8_t { In, Out };

struct PortInfo {
  const char *name;
  uint8_t typeIndex;
  const char *initialValue;  // JSON text as registered; "" for none
  Direction direction;
  bool trigger;
};

struct NodePorts;  // composition/ZelCompositionAdapters.h

// How a node reaches its class. Each adapter gathers the class's arguments from the node's ports; a
// missing adapter means the node has no such entry, and an entry missing from the class table is skipped.
struct NodeAdapters {
  // The event function; `flags` receives the output events the class reports itself.
  void (*call)(const NodePorts &ports, bool flags[2]) = nullptr;
  // Instance data as the class makes it (called with the state current).
  void *(*init)(const NodePorts &ports) = nullptr;
  void (*fini)(const NodePorts &ports) = nullptr;
  void (*triggerStart)(const NodePorts &ports) = nullptr;
  void (*triggerUpdate)(const NodePorts &ports) = nullptr;
  void (*triggerStop)(const NodePorts &ports) = nullptr;
};

// Which output events a node's execution leaves.
enum class OutputEvents : uint8_t {
  // Every output carries an event when an event-passing input had one.
  FromInputs,
  // The smoothing node: when its time input alone had the event, the class reports the events of its
  // position and reachedTarget outputs itself; otherwise the outputs carry the refresh port's event.
  ClassOnTime,
};

// What a node's row in composition/ZelCompositionNodes.cc gives.
struct NodeDescription {
  const char *nodeClass;
  bool hasInstance;
  std::vector<PortInfo> ports;
  NodeAdapters adapters = {};
  // Inputs whose events reach the outputs, a bit per port (the cycle nodes pass on only stepping events).
  uint64_t eventInputs = ~uint64_t(0);
  OutputEvents outputEvents = OutputEvents::FromInputs;
  // The instance data is an integer id, not a heap value (the text-layer node).
  bool integerInstance = false;
};

struct NodeInfo : NodeDescription {
  const char *identifier = "";  // from the node list

  bool passesEvent(uint64_t port) const { return port < 64 && (eventInputs >> port & 1); }
};

const std::vector<NodeInfo> &nodes();
// "Node:port", made once.
const char *portIdentifier(uint64_t node, uint64_t port);
// Node and port of an identifier; false when there is none.
bool findPort(const char *identifier, uint64_t &node, uint64_t &port);

enum class Carries : uint8_t { ValueAndEvent, EventOnly, ValueOnly };

struct Cable {
  uint64_t fromNode, fromPort, toNode, toPort;
  Carries carries;
};
// The cables in table order (grouped by source node, copy order within an output).
const std::vector<Cable> &cables();
// Cable indexes (0-based) leaving an output port, in copy order.
const std::vector<size_t> &cablesFrom(uint64_t node, uint64_t port);

struct ChainInfo {
  std::vector<uint64_t> nodes;
  std::vector<uint64_t> upstream;   // empty for root chains
  std::vector<uint64_t> schedules;  // chains this one schedules after its last node
  const char *workerName;           // NULL for the inline chain
};

struct TriggerInfo {
  const char *portIdentifier;
  uint64_t node, port;
  bool hasValue;
  bool dropMode;
  int minThreads, maxThreads;
  std::vector<uint64_t> claims;  // up-front, ascending
  std::vector<size_t> cables;    // 0-based cable indexes from the trigger port, in copy order (derived)
  int inlineChain;               // -1 when the trigger has no chain
  std::vector<ChainInfo> chains;
};

// The ten triggers in the order the fire callback compares their identifiers.
enum Trigger : int {
  CapturedImage,
  RequestedFrame,
  Started,
  SpunOff,
  Shift2Pressed,
  Shift2Released,
  ShiftSpacePressed,
  ShiftSpaceReleased,
  Shift1Pressed,
  Shift1Released,
  kTriggerCount
};
const std::vector<TriggerInfo> &triggers();
// The index of the trigger's chain that begins with the node; -1 when none does.
int chainBeginningWith(int trigger, uint64_t node);

// The nodes a node's chain claims after executing it and before transmitting it, on a route: its one
// successor, or every node it reaches when its event fans out.
const std::vector<uint64_t> &waitList(int trigger, uint64_t node);

// Stateful nodes in instance order (init, fini, and the order trigger start and stop go through).
const std::vector<uint64_t> &instanceOrder();

struct ListMaker {
  uint64_t node;
  uint64_t itemCount;  // item ports 1..n, list port n+1
  uint64_t toNode, toPort;
};
// The six list makers in the order of the data-only transmissions.
const std::vector<ListMaker> &listMakers();
const ListMaker *listMakerOf(uint64_t node);

// While one lives on a thread, the key events fired there are the runtime's (fires over control): the
// bound on key events waiting does not drop them, since the runtime makes its own fires wait for room.
class FiringForRuntime {
 public:
  FiringForRuntime();
  ~FiringForRuntime();
  FiringForRuntime(const FiringForRuntime &) = delete;
  FiringForRuntime &operator=(const FiringForRuntime &) = delete;

 private:
  bool previous_;
};

}  // namespace zel::composition
