// Node instances: create and destroy them, and start and stop the trigger nodes while holding every node.

#include <json-c/json.h>

#include <cstdlib>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionNodeClasses.h"
#include "platform/heap/ZelHeap.h"

using namespace zel::composition;

namespace {

template <class T>
T &at(ZelCompositionState *state, uint64_t node, uint64_t port) {
  return *static_cast<T *>(zelGetPortContextData(portContext(state, node, port)));
}

template <class F>
F triggerFunction(ZelCompositionState *state, uint64_t node, uint64_t port) {
  return reinterpret_cast<F>(zelGetPortContextTriggerFunction(portContext(state, node, port)));
}

// Makes the state current for a node-class call; with a slot, counts the instance the class leaves in it
// and lets go of the one it held before.
class ClassCall {
 public:
  ClassCall(ZelCompositionState *state, void **slot) : slot_(slot), old_(slot ? *slot : nullptr) {
    zelAddCompositionStateToThreadLocalStorage(state);
  }
  ~ClassCall() {
    zelRemoveCompositionStateFromThreadLocalStorage();
    if (slot_) {
      ZelRetain(*slot_);
      ZelRelease(old_);
    }
  }
  ClassCall(const ClassCall &) = delete;
  ClassCall &operator=(const ClassCall &) = delete;

 private:
  void **slot_;
  void *old_;
};

void *initInstance(ZelCompositionState *state, uint64_t node) {
  const ZelCompositionNodeClasses &c = ZelComposition_getNodeClasses();
  ClassCall call(state, nullptr);
  auto make = [](void *(*init)(void)) { return init ? init() : nullptr; };
  switch (node) {
    case 4: return make(c.zel_event_fireOnDisplayRefresh__nodeInstanceInit);
    case 30: return make(c.zel_image_blend__nodeInstanceInit);
    case 13:
    case 14: return make(c.zel_list_cycle2_ZelInteger__nodeInstanceInit);
    case 15: return make(c.zel_list_cycle2_ZelText__nodeInstanceInit);
    case 11: return make(c.zel_screen_capture__nodeInstanceInit);
    case 0: return make(c.zel_event_fireOnStart__nodeInstanceInit);
    case 23:
      return c.zel_layer_make_text2__nodeInstanceInit
                 ? reinterpret_cast<void *>(static_cast<uintptr_t>(c.zel_layer_make_text2__nodeInstanceInit()))
                 : nullptr;
    case 1:
    case 2:
    case 3: return make(c.zel_keyboard_button2__nodeInstanceInit);
    case 32: return make(c.zel_motion_smooth_duration_ZelReal__nodeInstanceInit);
    case 31:
      return c.zel_syphon_send__nodeInstanceInit ? c.zel_syphon_send__nodeInstanceInit(at<ZelText>(state, 31, 1))
                                                 : nullptr;
    case 29: return make(c.zel_image_resize__nodeInstanceInit);
    case 28: return make(c.zel_layer_render_image2__nodeInstanceInit);
    default: return nullptr;
  }
}

void (*finiFunction(uint64_t node))(void **) {
  const ZelCompositionNodeClasses &c = ZelComposition_getNodeClasses();
  switch (node) {
    case 4: return c.zel_event_fireOnDisplayRefresh__nodeInstanceFini;
    case 30: return c.zel_image_blend__nodeInstanceFini;
    case 11: return c.zel_screen_capture__nodeInstanceFini;
    case 0: return c.zel_event_fireOnStart__nodeInstanceFini;
    case 1:
    case 2:
    case 3: return c.zel_keyboard_button2__nodeInstanceFini;
    case 32: return c.zel_motion_smooth_duration_ZelReal__nodeInstanceFini;
    case 31: return c.zel_syphon_send__nodeInstanceFini;
    case 29: return c.zel_image_resize__nodeInstanceFini;
    case 28: return c.zel_layer_render_image2__nodeInstanceFini;
    default: return nullptr;
  }
}

bool hasFini(uint64_t node) { return node != 13 && node != 14 && node != 15 && node != 23; }

// Holds all 33 nodes for one fresh event, claimed and released in ascending order.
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

void startKeyboard(ZelCompositionState *state, uint64_t node) {
  const ZelCompositionNodeClasses &c = ZelComposition_getNodeClasses();
  if (!c.zel_keyboard_button2__nodeInstanceTriggerStart) return;
  void **slot = instanceSlot(state, node);
  ClassCall call(state, slot);
  c.zel_keyboard_button2__nodeInstanceTriggerStart(
      slot, at<ZelCompositionRenderedLayers>(state, node, 1), at<ZelKey>(state, node, 2),
      at<ZelModifierKey>(state, node, 3), at<ZelBoolean>(state, node, 4),
      triggerFunction<ZelCompositionTriggerVoid>(state, node, 5), triggerFunction<ZelCompositionTriggerVoid>(state, node, 6));
}

void stopWith(ZelCompositionState *state, uint64_t node, void (*stop)(void **)) {
  if (!stop) return;
  void **slot = instanceSlot(state, node);
  ClassCall call(state, slot);
  stop(slot);
}

}  // namespace

extern "C" void ZelCompositionQorb57__nodeInstanceInit(ZelCompositionState *state) {
  for (uint64_t node : instanceOrder()) {
    json_object *nodeState = nullptr;
    if (!zelIsNodeBeingAddedOrReplaced(state, nodes()[node].identifier, &nodeState)) continue;
    void *instance = initInstance(state, node);
    auto **slot = static_cast<void **>(malloc(sizeof(void *)));
    *slot = instance;
    zelSetNodeContextInstanceData(zelGetNodeContext(state, node), slot);
    if (node != 23) ZelRetain(instance);  // the text layer's instance is an integer id
    json_object_put(nodeState);
  }
}

extern "C" void ZelCompositionQorb57__nodeInstanceFini(ZelCompositionState *state, void *instanceData) {
  for (uint64_t node : instanceOrder()) {
    json_object *nodeState = nullptr;
    if (!zelIsNodeBeingRemovedOrReplaced(state, nodes()[node].identifier, &nodeState)) continue;
    void **slot = instanceSlot(state, node);
    if (slot && node != 23) {
      if (hasFini(node)) {
        if (void (*fini)(void **) = finiFunction(node)) {
          ClassCall call(state, slot);
          fini(slot);
        }
      }
      ZelRelease(*slot);  // the composition's own reference
    }
    json_object_put(nodeState);
  }
}

extern "C" void ZelCompositionQorb57__nodeInstanceTriggerStart(ZelCompositionState *state, void *instanceData) {
  const ZelCompositionNodeClasses &c = ZelComposition_getNodeClasses();
  AllNodes all(state);
  if (c.zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart) {
    void **slot = instanceSlot(state, 4);
    ClassCall call(state, slot);
    c.zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(
        slot, triggerFunction<ZelCompositionTriggerReal>(state, 4, 1));
  }
  if (c.zel_screen_capture__nodeInstanceTriggerStart) {
    void **slot = instanceSlot(state, 11);
    ClassCall call(state, slot);
    c.zel_screen_capture__nodeInstanceTriggerStart(slot, at<ZelScreen>(state, 11, 1), at<ZelPoint2d>(state, 11, 2),
                                                   at<ZelInteger>(state, 11, 3), at<ZelInteger>(state, 11, 4),
                                                   triggerFunction<ZelCompositionTriggerImage>(state, 11, 5));
  }
  if (c.zel_event_fireOnStart__nodeInstanceTriggerStart) {
    void **slot = instanceSlot(state, 0);
    ClassCall call(state, slot);
    c.zel_event_fireOnStart__nodeInstanceTriggerStart(slot, triggerFunction<ZelCompositionTriggerVoid>(state, 0, 1));
  }
  startKeyboard(state, 2);
  startKeyboard(state, 1);
  startKeyboard(state, 3);
}

extern "C" void ZelCompositionQorb57__nodeInstanceTriggerStop(ZelCompositionState *state, void *instanceData) {
  const ZelCompositionNodeClasses &c = ZelComposition_getNodeClasses();
  {
    AllNodes all(state);
    stopWith(state, 4, c.zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop);
    stopWith(state, 11, c.zel_screen_capture__nodeInstanceTriggerStop);
    stopWith(state, 2, c.zel_keyboard_button2__nodeInstanceTriggerStop);
    stopWith(state, 1, c.zel_keyboard_button2__nodeInstanceTriggerStop);
    stopWith(state, 3, c.zel_keyboard_button2__nodeInstanceTriggerStop);
  }
  ZelDispatchGroup_wait(zelGetTriggerWorkersScheduled(state), ZEL_DISPATCH_FOREVER);
  // Once more: returns only when no chain that the last workers started holds a node.
  AllNodes again(state);
}
