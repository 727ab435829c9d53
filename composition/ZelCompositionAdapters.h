#pragma once
// What a node's adapters (the functions in its row of composition/ZelCompositionNodes.cc) see of the node:
// its ports' values and events, its trigger functions and its instance slot, and the calls into node
// classes with the composition state current for the thread.

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionNodeClasses.h"
#include "platform/heap/ZelHeap.h"

namespace zel::composition {

struct NodePorts {
  ZelCompositionState *state;
  ZelNodeContext *node;

  NodePorts(ZelCompositionState *s, uint64_t nodeIndex) : state(s), node(zelGetNodeContext(s, nodeIndex)) {}
  void *data(uint64_t p) const { return zelGetPortContextData(zelGetNodeContextPortContext(node, p)); }
  template <class T>
  T &at(uint64_t p) const {
    return *static_cast<T *>(data(p));
  }
  bool event(uint64_t p) const { return zelGetPortContextEvent(zelGetNodeContextPortContext(node, p)); }
  void setEvent(uint64_t p, bool e) const { zelSetPortContextEvent(zelGetNodeContextPortContext(node, p), e); }
  template <class F>
  F trigger(uint64_t p) const {
    return reinterpret_cast<F>(zelGetPortContextTriggerFunction(zelGetNodeContextPortContext(node, p)));
  }
  void **slot() const { return static_cast<void **>(zelGetNodeContextInstanceData(node)); }
};

// The state current for the thread while a node class runs.
class CurrentState {
 public:
  explicit CurrentState(ZelCompositionState *state) { zelAddCompositionStateToThreadLocalStorage(state); }
  ~CurrentState() { zelRemoveCompositionStateFromThreadLocalStorage(); }
  CurrentState(const CurrentState &) = delete;
  CurrentState &operator=(const CurrentState &) = delete;
};

// A call that may replace the instance, with the state current: with a slot, counts the instance the class
// leaves in it and lets go of the one it held before, once the state is no longer current.
class InstanceCall {
 public:
  InstanceCall(ZelCompositionState *state, void **slot) : slot_(slot), old_(slot ? *slot : nullptr) {
    zelAddCompositionStateToThreadLocalStorage(state);
  }
  ~InstanceCall() {
    zelRemoveCompositionStateFromThreadLocalStorage();
    if (slot_) {
      ZelRetain(*slot_);
      ZelRelease(old_);
    }
  }
  InstanceCall(const InstanceCall &) = delete;
  InstanceCall &operator=(const InstanceCall &) = delete;

 private:
  void **slot_;
  void *old_;
};

inline const ZelCompositionNodeClasses &classes() { return ZelComposition_getNodeClasses(); }

// Calls a node-class entry of the table in use with the state current; an entry missing from the table is
// skipped.
#define ZEL_CALL(p, entry, ...)                       \
  do {                                                \
    if (auto f = ::zel::composition::classes().entry) { \
      ::zel::composition::CurrentState current((p).state); \
      f(__VA_ARGS__);                                 \
    }                                                 \
  } while (0)

// Calls an instance entry (its first argument the slot), counting a replaced instance.
#define ZEL_CALL_INSTANCE(p, entry, ...)                     \
  do {                                                       \
    if (auto f = ::zel::composition::classes().entry) {        \
      ::zel::composition::InstanceCall call((p).state, (p).slot()); \
      f((p).slot() __VA_OPT__(, ) __VA_ARGS__);               \
    }                                                        \
  } while (0)

}  // namespace zel::composition
