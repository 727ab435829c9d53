#pragma once
// The composition's graph as tables: nodes and ports, cables, the routes of the ten triggers, the instance
// order and the data-only transmissions. Everything else in composition/ is generic code over these.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zel::composition {

constexpr uint64_t kNodeCount = 33;
constexpr uint64_t kPortCount = 177;
constexpr uint8_t kEventOnly = 23;
constexpr const char *kModuleKey = "ZelCompositionQorb57";

enum class Direction : uint8_t { In, Out };

struct PortInfo {
  const char *name;
  uint8_t typeIndex;
  const char *initialValue;  // JSON text as registered; "" for none
  Direction direction;
  bool trigger;
};

struct NodeInfo {
  const char *identifier;
  const char *nodeClass;
  bool hasInstance;
  std::vector<PortInfo> ports;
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
// The 42 cables in table order (grouped by source node, copy order within an output).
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
  std::vector<size_t> cables;    // 0-based cable indexes from the trigger port, in copy order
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

// The nodes a node's chain claims after executing it and before transmitting it, on a route.
const std::vector<uint64_t> &waitList(int trigger, uint64_t node);

// Stateful nodes in instance order (init, fini, trigger start and stop).
const std::vector<uint64_t> &instanceOrder();

struct ListMaker {
  uint64_t node;
  uint64_t itemCount;  // item ports 1..n, list port n+1
  uint64_t toNode, toPort;
};
// The six list makers in the order of the data-only transmissions.
const std::vector<ListMaker> &listMakers();
const ListMaker *listMakerOf(uint64_t node);

}  // namespace zel::composition
