// The nodes, one row each: identifier (from ZEL_COMPOSITION_NODES), class, ports with their types and
// initial values, and the adapters that call the class with the node's ports.

#include "composition/ZelCompositionAdapters.h"
#include "platform/heap/ZelHeap.h"

namespace zel::composition {

namespace {

namespace T = porttype;
using namespace nodeid;

constexpr Direction I = Direction::In;
constexpr Direction O = Direction::Out;

PortInfo in(const char *name, uint8_t type, const char *initial = "") { return {name, type, initial, I, false}; }
PortInfo out(const char *name, uint8_t type) { return {name, type, "", O, false}; }
PortInfo trig(const char *name, uint8_t type) { return {name, type, "", O, true}; }
PortInfo refresh() { return in("refresh", T::EventOnly); }

// ---- Ports of the node classes that several nodes share ---------------------------------------------

std::vector<PortInfo> keyboardPorts(const char *key) {
  return {refresh(),
          in("window", T::ZelRenderedLayers),
          in("key", T::ZelKey, key),
          in("modifierKey", T::ZelModifierKey, "\"shift\""),
          in("repeatWhenHeld", T::ZelBoolean, "false"),
          trig("pressed", T::EventOnly),
          trig("released", T::EventOnly)};
}

std::vector<PortInfo> screenGetPorts(const char *screen) {
  return {refresh(),
          in("screen", T::ZelScreen, screen),
          out("name", T::ZelText),
          out("topLeft", T::ZelPoint2d),
          out("width", T::ZelInteger),
          out("height", T::ZelInteger),
          out("dpiHorizontal", T::ZelInteger),
          out("dpiVertical", T::ZelInteger)};
}

std::vector<PortInfo> selectPorts(uint8_t type) {
  return {refresh(), in("option1", type), in("option2", type), out("latest", type)};
}

std::vector<PortInfo> cyclePorts(uint8_t listType, uint8_t itemType) {
  return {refresh(),
          in("goForward", T::EventOnly),
          in("goBackward", T::EventOnly),
          in("goToFirst", T::EventOnly),
          in("list", listType),
          in("wrapMode", T::ZelWrapMode, "\"wrap\""),
          out("item", itemType),
          out("position", T::ZelInteger)};
}

std::vector<PortInfo> make2Ports(uint8_t itemType, uint8_t listType) {
  return {refresh(), in("1", itemType), in("2", itemType), out("list", listType)};
}

std::vector<PortInfo> make4Ports(uint8_t itemType, uint8_t listType, const char *a, const char *b, const char *c,
                                 const char *d) {
  return {refresh(), in("1", itemType, a), in("2", itemType, b), in("3", itemType, c), in("4", itemType, d),
          out("list", listType)};
}

std::vector<PortInfo> appendPorts(const char *separator) {
  return {refresh(), in("texts", T::ZelList_ZelText), in("separator", T::ZelText, separator),
          out("compositeText", T::ZelText)};
}

std::vector<PortInfo> summarizePorts() { return {refresh(), in("value", T::ZelInteger), out("summary", T::ZelText)}; }

// ---- Adapters of the node classes that several nodes share ------------------------------------------

template <void *(*ZelCompositionNodeClasses::*Init)(void)>
void *initWith(const NodePorts &) {
  auto init = classes().*Init;
  return init ? init() : nullptr;
}

template <void (*ZelCompositionNodeClasses::*Entry)(void **)>
void instanceEntry(const NodePorts &p) {
  if (auto f = classes().*Entry) {
    InstanceCall call(p.state, p.slot());
    f(p.slot());
  }
}

void screenGet(const NodePorts &p, bool[2]) {
  ZEL_CALL(p, zel_screen_get__nodeEvent, p.at<ZelScreen>(1), &p.at<ZelText>(2), &p.at<ZelPoint2d>(3),
           &p.at<ZelInteger>(4), &p.at<ZelInteger>(5), &p.at<ZelInteger>(6), &p.at<ZelInteger>(7));
}

void selectLatestInteger(const NodePorts &p, bool[2]) {
  ZEL_CALL(p, zel_select_latest_2_ZelInteger__nodeEvent, p.at<ZelInteger>(1), p.event(1), p.at<ZelInteger>(2),
           p.event(2), &p.at<ZelInteger>(3));
}

void cycleInteger(const NodePorts &p, bool[2]) {
  ZEL_CALL(p, zel_list_cycle2_ZelInteger__nodeInstanceEvent, p.slot(), p.event(1), p.event(2), p.event(3),
           p.at<ZelList_ZelInteger>(4), p.event(4), p.at<ZelWrapMode>(5), p.event(5), &p.at<ZelInteger>(6),
           &p.at<ZelInteger>(7));
}

void summarizeInteger(const NodePorts &p, bool[2]) {
  ZEL_CALL(p, zel_data_summarize_ZelInteger__nodeEvent, p.at<ZelInteger>(1), &p.at<ZelText>(2));
}

void makeTextList2(const NodePorts &p, bool flags[2]) {
  ZEL_CALL(p, zel_list_make_2_ZelText__nodeEvent, p.at<ZelText>(1), p.event(1), p.at<ZelText>(2), p.event(2),
           &p.at<ZelList_ZelText>(3), &flags[0]);
}

void appendTexts(const NodePorts &p, bool[2]) {
  ZEL_CALL(p, zel_text_append__nodeEvent, p.at<ZelList_ZelText>(1), p.at<ZelText>(2), &p.at<ZelText>(3));
}

void makeIntegerList4(const NodePorts &p, bool flags[2]) {
  ZEL_CALL(p, zel_list_make_4_ZelInteger__nodeEvent, p.at<ZelInteger>(1), p.event(1), p.at<ZelInteger>(2),
           p.event(2), p.at<ZelInteger>(3), p.event(3), p.at<ZelInteger>(4), p.event(4),
           &p.at<ZelList_ZelInteger>(5), &flags[0]);
}

void keyboardStart(const NodePorts &p) {
  ZEL_CALL_INSTANCE(p, zel_keyboard_button2__nodeInstanceTriggerStart, p.at<ZelCompositionRenderedLayers>(1),
                    p.at<ZelKey>(2), p.at<ZelModifierKey>(3), p.at<ZelBoolean>(4),
                    p.trigger<ZelCompositionTriggerVoid>(5), p.trigger<ZelCompositionTriggerVoid>(6));
}

void keyboardUpdate(const NodePorts &p) {
  ZEL_CALL_INSTANCE(p, zel_keyboard_button2__nodeInstanceTriggerUpdate, p.at<ZelCompositionRenderedLayers>(1),
                    p.at<ZelKey>(2), p.at<ZelModifierKey>(3), p.at<ZelBoolean>(4),
                    p.trigger<ZelCompositionTriggerVoid>(5), p.trigger<ZelCompositionTriggerVoid>(6));
}

const NodeAdapters keyboard = {
    .init = initWith<&ZelCompositionNodeClasses::zel_keyboard_button2__nodeInstanceInit>,
    .fini = instanceEntry<&ZelCompositionNodeClasses::zel_keyboard_button2__nodeInstanceFini>,
    .triggerStart = keyboardStart,
    .triggerUpdate = keyboardUpdate,
    .triggerStop = instanceEntry<&ZelCompositionNodeClasses::zel_keyboard_button2__nodeInstanceTriggerStop>,
};

const NodeAdapters cycleOfIntegers = {
    .call = cycleInteger,
    .init = initWith<&ZelCompositionNodeClasses::zel_list_cycle2_ZelInteger__nodeInstanceInit>,
};

// The cycle nodes pass on the events of refresh and the two stepping inputs only.
constexpr uint64_t kCycleEventInputs = 0b111;

// ---- The rows ---------------------------------------------------------------------------------------

struct Row {
  nodeid::Id id;
  NodeDescription description;
};

std::vector<Row> rows() {
  return {
      {FireOnStart, "zel.event.fireOnStart", true, {refresh(), trig("started", T::EventOnly)},
       {.init = initWith<&ZelCompositionNodeClasses::zel_event_fireOnStart__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_event_fireOnStart__nodeInstanceFini>,
        .triggerStart = [](const NodePorts &p) {
          ZEL_CALL_INSTANCE(p, zel_event_fireOnStart__nodeInstanceTriggerStart, p.trigger<ZelCompositionTriggerVoid>(1));
        }}},
      {ReceiveKeyboardButtons4, "zel.keyboard.button2", true, keyboardPorts("\"Space\""), keyboard},
      {ReceiveKeyboardButtons2, "zel.keyboard.button2", true, keyboardPorts("\"2\""), keyboard},
      {ReceiveKeyboardButtons, "zel.keyboard.button2", true, keyboardPorts("\"1\""), keyboard},
      {FireOnDisplayRefresh, "zel.event.fireOnDisplayRefresh", true, {refresh(), trig("requestedFrame", T::ZelReal)},
       {.init = initWith<&ZelCompositionNodeClasses::zel_event_fireOnDisplayRefresh__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_event_fireOnDisplayRefresh__nodeInstanceFini>,
        .triggerStart =
            [](const NodePorts &p) {
              ZEL_CALL_INSTANCE(p, zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart,
                                p.trigger<ZelCompositionTriggerReal>(1));
            },
        .triggerStop = instanceEntry<&ZelCompositionNodeClasses::zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop>}},
      {GetScreenValues3, "zel.screen.get", false, screenGetPorts("{\"type\":\"secondary\"}"), {.call = screenGet}},
      {GetScreenValues2, "zel.screen.get", false, screenGetPorts("{\"type\":\"primary\"}"), {.call = screenGet}},
      {SelectLatest4, "zel.select.latest.2.ZelText", false, selectPorts(T::ZelText),
       {.call = [](const NodePorts &p, bool[2]) {
         ZEL_CALL(p, zel_select_latest_2_ZelText__nodeEvent, p.at<ZelText>(1), p.event(1), p.at<ZelText>(2),
                  p.event(2), &p.at<ZelText>(3));
       }}},
      {SpecifyScreenByName2, "zel.screen.make.name", false,
       {refresh(), in("name", T::ZelText), out("screen", T::ZelScreen)},
       {.call = [](const NodePorts &p, bool[2]) {
         ZEL_CALL(p, zel_screen_make_name__nodeEvent, p.at<ZelText>(1), &p.at<ZelScreen>(2));
       }}},
      {SelectLatest5, "zel.select.latest.2.ZelInteger", false, selectPorts(T::ZelInteger), {.call = selectLatestInteger}},
      {SelectLatest6, "zel.select.latest.2.ZelInteger", false, selectPorts(T::ZelInteger), {.call = selectLatestInteger}},
      {CaptureImageOfScreen, "zel.screen.capture", true,
       {refresh(), in("screen", T::ZelScreen, "{\"type\":\"secondary\"}"), in("topLeft", T::ZelPoint2d),
        in("width", T::ZelInteger, "640"), in("height", T::ZelInteger, "480"), trig("capturedImage", T::ZelImage)},
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_screen_capture__nodeInstanceEvent, p.slot(), p.at<ZelScreen>(1), p.at<ZelPoint2d>(2),
                       p.at<ZelInteger>(3), p.at<ZelInteger>(4), p.trigger<ZelCompositionTriggerImage>(5));
            },
        .init = initWith<&ZelCompositionNodeClasses::zel_screen_capture__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_screen_capture__nodeInstanceFini>,
        .triggerStart =
            [](const NodePorts &p) {
              ZEL_CALL_INSTANCE(p, zel_screen_capture__nodeInstanceTriggerStart, p.at<ZelScreen>(1),
                                p.at<ZelPoint2d>(2), p.at<ZelInteger>(3), p.at<ZelInteger>(4),
                                p.trigger<ZelCompositionTriggerImage>(5));
            },
        .triggerUpdate =
            [](const NodePorts &p) {
              ZEL_CALL_INSTANCE(p, zel_screen_capture__nodeInstanceTriggerUpdate, p.at<ZelScreen>(1),
                                p.at<ZelPoint2d>(2), p.at<ZelInteger>(3), p.at<ZelInteger>(4),
                                p.trigger<ZelCompositionTriggerImage>(5));
            },
        .triggerStop = instanceEntry<&ZelCompositionNodeClasses::zel_screen_capture__nodeInstanceTriggerStop>}},
      {ShareValue, "zel.data.share.ZelInteger", false,
       {refresh(), in("value", T::ZelInteger), out("sameValue", T::ZelInteger)},
       {.call = [](const NodePorts &p, bool[2]) {
         ZEL_CALL(p, zel_data_share_ZelInteger__nodeEvent, p.at<ZelInteger>(1), &p.at<ZelInteger>(2));
       }}},
      {CycleThroughList, "zel.list.cycle2.ZelInteger", true, cyclePorts(T::ZelList_ZelInteger, T::ZelInteger),
       cycleOfIntegers, kCycleEventInputs},
      {CycleThroughList2, "zel.list.cycle2.ZelInteger", true, cyclePorts(T::ZelList_ZelInteger, T::ZelInteger),
       cycleOfIntegers, kCycleEventInputs},
      {CycleThroughList3, "zel.list.cycle2.ZelText", true, cyclePorts(T::ZelList_ZelText, T::ZelText),
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_list_cycle2_ZelText__nodeInstanceEvent, p.slot(), p.event(1), p.event(2), p.event(3),
                       p.at<ZelList_ZelText>(4), p.event(4), p.at<ZelWrapMode>(5), p.event(5), &p.at<ZelText>(6),
                       &p.at<ZelInteger>(7));
            },
        .init = initWith<&ZelCompositionNodeClasses::zel_list_cycle2_ZelText__nodeInstanceInit>},
       kCycleEventInputs},
      {SummarizeValue5, "zel.data.summarize.ZelInteger", false, summarizePorts(), {.call = summarizeInteger}},
      {SummarizeValue6, "zel.data.summarize.ZelInteger", false, summarizePorts(), {.call = summarizeInteger}},
      {MakeList3, "zel.list.make.2.ZelText", false, make2Ports(T::ZelText, T::ZelList_ZelText), {.call = makeTextList2}},
      {AppendTexts, "zel.text.append", false, appendPorts("\"x\""), {.call = appendTexts}},
      {MakeList6, "zel.list.make.2.ZelText", false, make2Ports(T::ZelText, T::ZelList_ZelText), {.call = makeTextList2}},
      {MakeList5, "zel.list.make.4.ZelText", false,
       make4Ports(T::ZelText, T::ZelList_ZelText, "\"Full HD\"", "\"UHD\"", "\"4K\"", "\"Standard HD\""),
       {.call = [](const NodePorts &p, bool flags[2]) {
         ZEL_CALL(p, zel_list_make_4_ZelText__nodeEvent, p.at<ZelText>(1), p.event(1), p.at<ZelText>(2), p.event(2),
                  p.at<ZelText>(3), p.event(3), p.at<ZelText>(4), p.event(4), &p.at<ZelList_ZelText>(5), &flags[0]);
       }}},
      {AppendTexts2, "zel.text.append", false, appendPorts("\"  \""), {.call = appendTexts}},
      {MakeTextLayer, "zel.layer.make.text2", true,
       {refresh(), in("text", T::ZelText, "\"Hello World!\""),
        in("font", T::ZelFont,
           "{\"fontName\":\"Avenir-Medium\",\"pointSize\":72,\"underline\":false,\"color\":{\"r\":1,\"g\":1,\"b\":1,"
           "\"a\":1},\"alignment\":\"left\",\"characterSpacing\":1,\"lineSpacing\":1}"),
        in("anchor", T::ZelAnchor, "{\"horizontalAlignment\":\"center\",\"verticalAlignment\":\"center\"}"),
        in("center", T::ZelPoint2d, "{\"x\":0.0,\"y\":0.0}"), in("rotation", T::ZelReal),
        in("wrapWidth", T::ZelReal, "Infinity"), in("opacity", T::ZelReal, "1.0"), out("layer", T::ZelLayer)},
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_layer_make_text2__nodeInstanceEvent, p.slot(), p.at<ZelText>(1), p.at<ZelFont>(2),
                       p.at<ZelAnchor>(3), p.at<ZelPoint2d>(4), p.at<ZelReal>(5), p.at<ZelReal>(6),
                       p.at<ZelReal>(7), &p.at<ZelCompositionLayer>(8));
            },
        // The instance is an integer id, carried in the slot's pointer.
        .init =
            [](const NodePorts &) -> void * {
              auto init = classes().zel_layer_make_text2__nodeInstanceInit;
              return init ? reinterpret_cast<void *>(static_cast<uintptr_t>(init())) : nullptr;
            }},
       ~uint64_t(0), OutputEvents::FromInputs, true},
      {MakeList4, "zel.list.make.2.ZelLayer", false, make2Ports(T::ZelLayer, T::ZelList_ZelLayer),
       {.call = [](const NodePorts &p, bool flags[2]) {
         ZEL_CALL(p, zel_list_make_2_ZelLayer__nodeEvent, p.at<ZelCompositionLayer>(1), p.event(1),
                  p.at<ZelCompositionLayer>(2), p.event(2), &p.at<ZelCompositionLayerList>(3), &flags[0]);
       }}},
      {MakeList2, "zel.list.make.4.ZelInteger", false,
       make4Ports(T::ZelInteger, T::ZelList_ZelInteger, "1080", "2160", "2160", "720"), {.call = makeIntegerList4}},
      {MakeList, "zel.list.make.4.ZelInteger", false,
       make4Ports(T::ZelInteger, T::ZelList_ZelInteger, "1920", "3840", "4096", "1280"), {.call = makeIntegerList4}},
      {ManuallyFirableTrigger, "zel.event.spinOffEvent2", false,
       {refresh(), in("fire", T::EventOnly), trig("spunOff", T::EventOnly)}},
      {RenderLayersToImage, "zel.layer.render.image2", true,
       {refresh(), in("layers", T::ZelList_ZelLayer), in("width", T::ZelInteger, "1024"),
        in("height", T::ZelInteger, "768"), in("colorDepth", T::ZelImageColorDepth, "\"8bpc\""),
        in("multisampling", T::ZelMultisample, "\"4\""), out("image", T::ZelImage)},
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_layer_render_image2__nodeInstanceEvent, p.slot(), p.at<ZelCompositionLayerList>(1),
                       p.at<ZelInteger>(2), p.at<ZelInteger>(3), p.at<ZelImageColorDepth>(4),
                       p.at<ZelMultisample>(5), &p.at<ZelImage>(6));
            },
        .init = initWith<&ZelCompositionNodeClasses::zel_layer_render_image2__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_layer_render_image2__nodeInstanceFini>}},
      {ResizeImage, "zel.image.resize", true,
       {refresh(), in("image", T::ZelImage), in("sizingMode", T::ZelSizingMode, "\"fit\""),
        in("width", T::ZelInteger, "640"), in("height", T::ZelInteger, "480"), out("resizedImage", T::ZelImage)},
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_image_resize__nodeInstanceEvent, p.slot(), p.at<ZelImage>(1), p.at<ZelSizingMode>(2),
                       p.at<ZelInteger>(3), p.at<ZelInteger>(4), &p.at<ZelImage>(5));
            },
        .init = initWith<&ZelCompositionNodeClasses::zel_image_resize__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_image_resize__nodeInstanceFini>}},
      {BlendImages, "zel.image.blend", true,
       {refresh(), in("background", T::ZelImage), in("foreground", T::ZelImage),
        in("blendMode", T::ZelBlendMode, "\"normal\""), in("foregroundOpacity", T::ZelReal, "0.5"),
        in("replaceOpacity", T::ZelBoolean, "true"), out("blended", T::ZelImage)},
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_image_blend__nodeInstanceEvent, p.slot(), p.at<ZelImage>(1), p.at<ZelImage>(2),
                       p.at<ZelBlendMode>(3), p.at<ZelReal>(4), p.at<ZelBoolean>(5), &p.at<ZelImage>(6));
            },
        .init = initWith<&ZelCompositionNodeClasses::zel_image_blend__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_image_blend__nodeInstanceFini>}},
      {SendSyphonVideo, "zel.syphon.send", true,
       {refresh(), in("serverName", T::ZelText, "\"Drellmoorquint\""), in("sendImage", T::ZelImage)},
       {.call =
            [](const NodePorts &p, bool[2]) {
              ZEL_CALL(p, zel_syphon_send__nodeInstanceEvent, p.at<ZelText>(1), p.at<ZelImage>(2), p.event(2),
                       p.slot());
            },
        .init =
            [](const NodePorts &p) -> void * {
              auto init = classes().zel_syphon_send__nodeInstanceInit;
              return init ? init(p.at<ZelText>(1)) : nullptr;
            },
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_syphon_send__nodeInstanceFini>}},
      {SmoothWithDuration, "zel.motion.smooth.duration.ZelReal", true,
       {refresh(), in("time", T::ZelReal, "0.0"), in("setPosition", T::ZelReal, "0.5"),
        in("setTarget", T::ZelReal, "0"), in("duration", T::ZelReal, "2"), in("curve", T::ZelCurve, "\"linear\""),
        in("easing", T::ZelCurveEasing, "\"in\""), out("position", T::ZelReal), out("reachedTarget", T::EventOnly)},
       {.call =
            [](const NodePorts &p, bool flags[2]) {
              ZEL_CALL(p, zel_motion_smooth_duration_ZelReal__nodeInstanceEvent, p.slot(), p.at<ZelReal>(1),
                       p.event(1), p.at<ZelReal>(2), p.event(2), p.at<ZelReal>(3), p.event(3), p.at<ZelReal>(4),
                       p.event(4), p.at<ZelCurve>(5), p.event(5), p.at<ZelCurveEasing>(6), p.event(6),
                       &p.at<ZelReal>(7), &flags[0], &flags[1]);
            },
        .init = initWith<&ZelCompositionNodeClasses::zel_motion_smooth_duration_ZelReal__nodeInstanceInit>,
        .fini = instanceEntry<&ZelCompositionNodeClasses::zel_motion_smooth_duration_ZelReal__nodeInstanceFini>},
       // Its outputs' events come from the time input (as the class reports them) and refresh.
       0b11, OutputEvents::ClassOnTime},
  };
}

const char *const kIdentifiers[] = {
#define ZEL_COMPOSITION_NODE_NAME(name, entries) #name,
    ZEL_COMPOSITION_NODES(ZEL_COMPOSITION_NODE_NAME)
#undef ZEL_COMPOSITION_NODE_NAME
};

std::vector<NodeInfo> makeNodes() {
  std::vector<NodeInfo> all(kNodeCount);
  for (uint64_t n = 0; n < kNodeCount; ++n) all[n] = NodeInfo{{"", false, {}}, kIdentifiers[n]};
  std::vector<bool> described(kNodeCount);
  for (Row &row : rows()) {
    if (row.id >= kNodeCount || described[row.id]) {
      ZEL_LOG("Error: node row %llu is out of range or given twice.", static_cast<unsigned long long>(row.id));
      continue;
    }
    described[row.id] = true;
    all[row.id] = NodeInfo{std::move(row.description), kIdentifiers[row.id]};
  }
  for (uint64_t n = 0; n < kNodeCount; ++n)
    if (!described[n]) ZEL_LOG("Error: the node %s has no row.", kIdentifiers[n]);
  return all;
}

}  // namespace

const std::vector<NodeInfo> &nodes() {
  // Leaked on purpose, as the graph's tables: threads still running at the exit read it.
  static const std::vector<NodeInfo> &all = *new std::vector<NodeInfo>(makeNodes());
  return all;
}

}  // namespace zel::composition
