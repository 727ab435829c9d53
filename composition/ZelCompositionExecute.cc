// The execute and transmit wrappers: one generic algorithm each, with one adapter per node that gathers
// the node class's arguments from the node's ports.

#include <cstdlib>
#include <cstring>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionNodeClasses.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/heap/ZelHeap.h"

namespace zel::composition {

namespace {

constexpr size_t kMaxValueSize = 128;
static_assert(sizeof(ZelScreen) <= kMaxValueSize && sizeof(ZelFont) <= kMaxValueSize);

struct SavedValue {
  alignas(16) unsigned char bytes[kMaxValueSize];
};

struct Ports {
  ZelNodeContext *node;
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

// Calls a node class with the state current for the thread; a class missing from the build is skipped.
struct CurrentState {
  explicit CurrentState(ZelCompositionState *state) { zelAddCompositionStateToThreadLocalStorage(state); }
  ~CurrentState() { zelRemoveCompositionStateFromThreadLocalStorage(); }
  CurrentState(const CurrentState &) = delete;
  CurrentState &operator=(const CurrentState &) = delete;
};

#define ZEL_CALL(entry, ...)                              \
  do {                                                    \
    if (auto f = ZelComposition_getNodeClasses().entry) { \
      CurrentState current(state);                        \
      f(__VA_ARGS__);                                     \
    }                                                     \
  } while (0)

// Calls the node's class with its inputs; `flags` receives the output events the class reports itself.
void callClass(ZelCompositionState *state, uint64_t node, const Ports &p, bool flags[2]) {
  switch (node) {
    case 5:
    case 6:
      ZEL_CALL(zel_screen_get__nodeEvent, p.at<ZelScreen>(1), &p.at<ZelText>(2), &p.at<ZelPoint2d>(3),
               &p.at<ZelInteger>(4), &p.at<ZelInteger>(5), &p.at<ZelInteger>(6), &p.at<ZelInteger>(7));
      break;
    case 7:
      ZEL_CALL(zel_select_latest_2_ZelText__nodeEvent, p.at<ZelText>(1), p.event(1), p.at<ZelText>(2), p.event(2),
               &p.at<ZelText>(3));
      break;
    case 8:
      ZEL_CALL(zel_screen_make_name__nodeEvent, p.at<ZelText>(1), &p.at<ZelScreen>(2));
      break;
    case 9:
    case 10:
      ZEL_CALL(zel_select_latest_2_ZelInteger__nodeEvent, p.at<ZelInteger>(1), p.event(1), p.at<ZelInteger>(2),
               p.event(2), &p.at<ZelInteger>(3));
      break;
    case 11:
      ZEL_CALL(zel_screen_capture__nodeInstanceEvent, p.slot(), p.at<ZelScreen>(1), p.at<ZelPoint2d>(2),
               p.at<ZelInteger>(3), p.at<ZelInteger>(4), p.trigger<ZelCompositionTriggerImage>(5));
      break;
    case 12:
      ZEL_CALL(zel_data_share_ZelInteger__nodeEvent, p.at<ZelInteger>(1), &p.at<ZelInteger>(2));
      break;
    case 13:
    case 14:
      ZEL_CALL(zel_list_cycle2_ZelInteger__nodeInstanceEvent, p.slot(), p.event(1), p.event(2), p.event(3),
               p.at<ZelList_ZelInteger>(4), p.event(4), p.at<ZelWrapMode>(5), p.event(5), &p.at<ZelInteger>(6),
               &p.at<ZelInteger>(7));
      break;
    case 15:
      ZEL_CALL(zel_list_cycle2_ZelText__nodeInstanceEvent, p.slot(), p.event(1), p.event(2), p.event(3),
               p.at<ZelList_ZelText>(4), p.event(4), p.at<ZelWrapMode>(5), p.event(5), &p.at<ZelText>(6),
               &p.at<ZelInteger>(7));
      break;
    case 16:
    case 17:
      ZEL_CALL(zel_data_summarize_ZelInteger__nodeEvent, p.at<ZelInteger>(1), &p.at<ZelText>(2));
      break;
    case 18:
    case 20:
      ZEL_CALL(zel_list_make_2_ZelText__nodeEvent, p.at<ZelText>(1), p.event(1), p.at<ZelText>(2), p.event(2),
               &p.at<ZelList_ZelText>(3), &flags[0]);
      break;
    case 19:
    case 22:
      ZEL_CALL(zel_text_append__nodeEvent, p.at<ZelList_ZelText>(1), p.at<ZelText>(2), &p.at<ZelText>(3));
      break;
    case 21:
      ZEL_CALL(zel_list_make_4_ZelText__nodeEvent, p.at<ZelText>(1), p.event(1), p.at<ZelText>(2), p.event(2),
               p.at<ZelText>(3), p.event(3), p.at<ZelText>(4), p.event(4), &p.at<ZelList_ZelText>(5), &flags[0]);
      break;
    case 23:
      ZEL_CALL(zel_layer_make_text2__nodeInstanceEvent, p.slot(), p.at<ZelText>(1), p.at<ZelFont>(2),
               p.at<ZelAnchor>(3), p.at<ZelPoint2d>(4), p.at<ZelReal>(5), p.at<ZelReal>(6), p.at<ZelReal>(7),
               &p.at<ZelCompositionLayer>(8));
      break;
    case 24:
      ZEL_CALL(zel_list_make_2_ZelLayer__nodeEvent, p.at<ZelCompositionLayer>(1), p.event(1),
               p.at<ZelCompositionLayer>(2), p.event(2), &p.at<ZelCompositionLayerList>(3), &flags[0]);
      break;
    case 25:
    case 26:
      ZEL_CALL(zel_list_make_4_ZelInteger__nodeEvent, p.at<ZelInteger>(1), p.event(1), p.at<ZelInteger>(2),
               p.event(2), p.at<ZelInteger>(3), p.event(3), p.at<ZelInteger>(4), p.event(4),
               &p.at<ZelList_ZelInteger>(5), &flags[0]);
      break;
    case 28:
      ZEL_CALL(zel_layer_render_image2__nodeInstanceEvent, p.slot(), p.at<ZelCompositionLayerList>(1),
               p.at<ZelInteger>(2), p.at<ZelInteger>(3), p.at<ZelImageColorDepth>(4), p.at<ZelMultisample>(5),
               &p.at<ZelImage>(6));
      break;
    case 29:
      ZEL_CALL(zel_image_resize__nodeInstanceEvent, p.slot(), p.at<ZelImage>(1), p.at<ZelSizingMode>(2),
               p.at<ZelInteger>(3), p.at<ZelInteger>(4), &p.at<ZelImage>(5));
      break;
    case 30:
      ZEL_CALL(zel_image_blend__nodeInstanceEvent, p.slot(), p.at<ZelImage>(1), p.at<ZelImage>(2),
               p.at<ZelBlendMode>(3), p.at<ZelReal>(4), p.at<ZelBoolean>(5), &p.at<ZelImage>(6));
      break;
    case 31:
      ZEL_CALL(zel_syphon_send__nodeInstanceEvent, p.at<ZelText>(1), p.at<ZelImage>(2), p.event(2), p.slot());
      break;
    case 32:
      ZEL_CALL(zel_motion_smooth_duration_ZelReal__nodeInstanceEvent, p.slot(), p.at<ZelReal>(1), p.event(1),
               p.at<ZelReal>(2), p.event(2), p.at<ZelReal>(3), p.event(3), p.at<ZelReal>(4), p.event(4),
               p.at<ZelCurve>(5), p.event(5), p.at<ZelCurveEasing>(6), p.event(6), &p.at<ZelReal>(7), &flags[0],
               &flags[1]);
      break;
    default:
      break;
  }
}

bool isInput(const PortInfo &port) { return port.direction == Direction::In; }
bool isOutput(const PortInfo &port) { return port.direction == Direction::Out && !port.trigger; }

// Whether an input's event reaches the node's outputs (the cycle nodes pass on only stepping events).
bool passesEvent(uint64_t node, uint64_t port) {
  if (node >= 13 && node <= 15) return port <= 2;
  return true;
}

bool isListMakerNode(uint64_t node) { return listMakerOf(node) != nullptr; }

}  // namespace

bool execute(ZelCompositionState *state, uint64_t nodeIndex) {
  const NodeInfo &node = nodes()[nodeIndex];
  Ports p{zelGetNodeContext(state, nodeIndex)};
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
  const bool countsInstance = node.hasInstance && nodeIndex != 23;

  bool flags[2] = {false, false};
  callClass(state, nodeIndex, p, flags);

  // Outputs whose events the class reports itself.
  if (isListMakerNode(nodeIndex)) {
    p.setEvent(node.ports.size() - 1, flags[0]);
  } else if (nodeIndex == 32) {
    p.setEvent(7, flags[0]);
    p.setEvent(8, flags[1]);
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
    if (isInput(node.ports[i]) && passesEvent(nodeIndex, i) && p.event(i)) outputEvent = true;
  // The smoothing node keeps its own flags only when a time event alone drove it.
  bool keepClassFlags = nodeIndex == 32 && p.event(1) && !p.event(0);
  if (nodeIndex == 32) outputEvent = p.event(0);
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
  Ports p{zelGetNodeContext(state, node)};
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

// The wrappers by name, as they appear in backtraces and to tools.
#define ZEL_NODE_WRAPPERS(X) \
  X(GetScreenValues3, 5)     \
  X(GetScreenValues2, 6)     \
  X(SelectLatest4, 7)        \
  X(SpecifyScreenByName2, 8) \
  X(SelectLatest5, 9)        \
  X(SelectLatest6, 10)       \
  X(CaptureImageOfScreen, 11) \
  X(ShareValue, 12)          \
  X(CycleThroughList, 13)    \
  X(CycleThroughList2, 14)   \
  X(CycleThroughList3, 15)   \
  X(SummarizeValue5, 16)     \
  X(SummarizeValue6, 17)     \
  X(MakeList3, 18)           \
  X(AppendTexts, 19)         \
  X(MakeList6, 20)           \
  X(AppendTexts2, 22)        \
  X(MakeTextLayer, 23)       \
  X(MakeList4, 24)           \
  X(RenderLayersToImage, 28) \
  X(ResizeImage, 29)         \
  X(BlendImages, 30)         \
  X(SendSyphonVideo, 31)     \
  X(SmoothWithDuration, 32)

#define ZEL_DEFINE_NODE_WRAPPERS(name, index)                                                        \
  extern "C" bool name##__execute(ZelCompositionState *state) { return execute(state, index); }     \
  extern "C" void name##__transmit(ZelCompositionState *state, bool ran) { transmit(state, index, ran); }
ZEL_NODE_WRAPPERS(ZEL_DEFINE_NODE_WRAPPERS)
