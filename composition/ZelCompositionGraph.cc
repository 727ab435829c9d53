#include "composition/ZelCompositionGraph.h"

#include <cstring>
#include <map>
#include <string_view>

#include "platform/heap/ZelHeap.h"

namespace zel::composition {

namespace {

constexpr Direction I = Direction::In;
constexpr Direction O = Direction::Out;

PortInfo in(const char *name, uint8_t type, const char *initial = "") { return {name, type, initial, I, false}; }
PortInfo out(const char *name, uint8_t type) { return {name, type, "", O, false}; }
PortInfo trig(const char *name, uint8_t type) { return {name, type, "", O, true}; }
PortInfo refresh() { return in("refresh", kEventOnly); }

std::vector<PortInfo> keyboardPorts(const char *key) {
  return {refresh(),          in("window", 15),       in("key", 16, key),
          in("modifierKey", 17, "\"shift\""), in("repeatWhenHeld", 5, "false"), trig("pressed", kEventOnly),
          trig("released", kEventOnly)};
}

std::vector<PortInfo> screenGetPorts(const char *screen) {
  return {refresh(),         in("screen", 9, screen), out("name", 1),         out("topLeft", 10),
          out("width", 8),   out("height", 8),        out("dpiHorizontal", 8), out("dpiVertical", 8)};
}

std::vector<PortInfo> selectPorts(uint8_t type) {
  return {refresh(), in("option1", type), in("option2", type), out("latest", type)};
}

std::vector<PortInfo> cyclePorts(uint8_t listType, uint8_t itemType) {
  return {refresh(),          in("goForward", kEventOnly), in("goBackward", kEventOnly), in("goToFirst", kEventOnly),
          in("list", listType), in("wrapMode", 7, "\"wrap\""), out("item", itemType),  out("position", 8)};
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
  return {refresh(), in("texts", 0), in("separator", 1, separator), out("compositeText", 1)};
}

std::vector<NodeInfo> makeNodes() {
  return {
      {"FireOnStart", "zel.event.fireOnStart", true, {refresh(), trig("started", kEventOnly)}},
      {"ReceiveKeyboardButtons4", "zel.keyboard.button2", true, keyboardPorts("\"Space\"")},
      {"ReceiveKeyboardButtons2", "zel.keyboard.button2", true, keyboardPorts("\"2\"")},
      {"ReceiveKeyboardButtons", "zel.keyboard.button2", true, keyboardPorts("\"1\"")},
      {"FireOnDisplayRefresh", "zel.event.fireOnDisplayRefresh", true, {refresh(), trig("requestedFrame", 2)}},
      {"GetScreenValues3", "zel.screen.get", false, screenGetPorts("{\"type\":\"secondary\"}")},
      {"GetScreenValues2", "zel.screen.get", false, screenGetPorts("{\"type\":\"primary\"}")},
      {"SelectLatest4", "zel.select.latest.2.ZelText", false, selectPorts(1)},
      {"SpecifyScreenByName2", "zel.screen.make.name", false, {refresh(), in("name", 1), out("screen", 9)}},
      {"SelectLatest5", "zel.select.latest.2.ZelInteger", false, selectPorts(8)},
      {"SelectLatest6", "zel.select.latest.2.ZelInteger", false, selectPorts(8)},
      {"CaptureImageOfScreen",
       "zel.screen.capture",
       true,
       {refresh(), in("screen", 9, "{\"type\":\"secondary\"}"), in("topLeft", 10), in("width", 8, "640"),
        in("height", 8, "480"), trig("capturedImage", 3)}},
      {"ShareValue", "zel.data.share.ZelInteger", false, {refresh(), in("value", 8), out("sameValue", 8)}},
      {"CycleThroughList", "zel.list.cycle2.ZelInteger", true, cyclePorts(6, 8)},
      {"CycleThroughList2", "zel.list.cycle2.ZelInteger", true, cyclePorts(6, 8)},
      {"CycleThroughList3", "zel.list.cycle2.ZelText", true, cyclePorts(0, 1)},
      {"SummarizeValue5", "zel.data.summarize.ZelInteger", false, {refresh(), in("value", 8), out("summary", 1)}},
      {"SummarizeValue6", "zel.data.summarize.ZelInteger", false, {refresh(), in("value", 8), out("summary", 1)}},
      {"MakeList3", "zel.list.make.2.ZelText", false, make2Ports(1, 0)},
      {"AppendTexts", "zel.text.append", false, appendPorts("\"x\"")},
      {"MakeList6", "zel.list.make.2.ZelText", false, make2Ports(1, 0)},
      {"MakeList5", "zel.list.make.4.ZelText", false,
       make4Ports(1, 0, "\"Full HD\"", "\"UHD\"", "\"4K\"", "\"Standard HD\"")},
      {"AppendTexts2", "zel.text.append", false, appendPorts("\"  \"")},
      {"MakeTextLayer",
       "zel.layer.make.text2",
       true,
       {refresh(), in("text", 1, "\"Hello World!\""),
        in("font", 11,
           "{\"fontName\":\"Avenir-Medium\",\"pointSize\":72,\"underline\":false,\"color\":{\"r\":1,\"g\":1,\"b\":1,"
           "\"a\":1},\"alignment\":\"left\",\"characterSpacing\":1,\"lineSpacing\":1}"),
        in("anchor", 12, "{\"horizontalAlignment\":\"center\",\"verticalAlignment\":\"center\"}"),
        in("center", 10, "{\"x\":0.0,\"y\":0.0}"), in("rotation", 2), in("wrapWidth", 2, "Infinity"),
        in("opacity", 2, "1.0"), out("layer", 13)}},
      {"MakeList4", "zel.list.make.2.ZelLayer", false, make2Ports(13, 14)},
      {"MakeList2", "zel.list.make.4.ZelInteger", false, make4Ports(8, 6, "1080", "2160", "2160", "720")},
      {"MakeList", "zel.list.make.4.ZelInteger", false, make4Ports(8, 6, "1920", "3840", "4096", "1280")},
      {"ManuallyFirableTrigger", "zel.event.spinOffEvent2", false,
       {refresh(), in("fire", kEventOnly), trig("spunOff", kEventOnly)}},
      {"RenderLayersToImage",
       "zel.layer.render.image2",
       true,
       {refresh(), in("layers", 14), in("width", 8, "1024"), in("height", 8, "768"), in("colorDepth", 21, "\"8bpc\""),
        in("multisampling", 22, "\"4\""), out("image", 3)}},
      {"ResizeImage",
       "zel.image.resize",
       true,
       {refresh(), in("image", 3), in("sizingMode", 20, "\"fit\""), in("width", 8, "640"), in("height", 8, "480"),
        out("resizedImage", 3)}},
      {"BlendImages",
       "zel.image.blend",
       true,
       {refresh(), in("background", 3), in("foreground", 3), in("blendMode", 4, "\"normal\""),
        in("foregroundOpacity", 2, "0.5"), in("replaceOpacity", 5, "true"), out("blended", 3)}},
      {"SendSyphonVideo", "zel.syphon.send", true,
       {refresh(), in("serverName", 1, "\"Drellmoorquint\""), in("sendImage", 3)}},
      {"SmoothWithDuration",
       "zel.motion.smooth.duration.ZelReal",
       true,
       {refresh(), in("time", 2, "0.0"), in("setPosition", 2, "0.5"), in("setTarget", 2, "0"), in("duration", 2, "2"),
        in("curve", 18, "\"linear\""), in("easing", 19, "\"in\""), out("position", 2),
        out("reachedTarget", kEventOnly)}},
  };
}

struct Identifiers {
  std::vector<std::vector<std::string>> byNode;
  std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> byName;
};

const Identifiers &identifiers() {
  static const Identifiers ids = [] {
    Identifiers r;
    const auto &all = nodes();
    r.byNode.resize(all.size());
    for (uint64_t n = 0; n < all.size(); ++n)
      for (uint64_t p = 0; p < all[n].ports.size(); ++p) {
        std::string id = std::string(all[n].identifier) + ":" + all[n].ports[p].name;
        r.byNode[n].push_back(id);
        r.byName.emplace(id, std::make_pair(n, p));
      }
    return r;
  }();
  return ids;
}

struct CableRow {
  const char *from, *to;
  Carries carries;
};

constexpr Carries VE = Carries::ValueAndEvent;
constexpr Carries E = Carries::EventOnly;
constexpr Carries V = Carries::ValueOnly;

const CableRow cableRows[] = {
    {"FireOnStart:started", "ShareValue:value", E},                               // 1
    {"FireOnStart:started", "GetScreenValues2:screen", E},                        // 2
    {"ReceiveKeyboardButtons4:pressed", "ShareValue:value", E},                   // 3
    {"ReceiveKeyboardButtons2:pressed", "GetScreenValues3:screen", E},            // 4
    {"ReceiveKeyboardButtons:pressed", "GetScreenValues2:screen", E},             // 5
    {"FireOnDisplayRefresh:requestedFrame", "SmoothWithDuration:time", VE},       // 6
    {"GetScreenValues3:name", "SelectLatest4:option2", VE},                       // 7
    {"GetScreenValues3:width", "SelectLatest5:option2", VE},                      // 8
    {"GetScreenValues3:height", "SelectLatest6:option2", VE},                     // 9
    {"GetScreenValues2:name", "SelectLatest4:option1", VE},                       // 10
    {"GetScreenValues2:width", "SelectLatest5:option1", VE},                      // 11
    {"GetScreenValues2:height", "SelectLatest6:option1", VE},                     // 12
    {"SelectLatest4:latest", "SpecifyScreenByName2:name", VE},                    // 13
    {"SpecifyScreenByName2:screen", "CaptureImageOfScreen:screen", VE},           // 14
    {"SelectLatest5:latest", "CaptureImageOfScreen:width", VE},                   // 15
    {"SelectLatest6:latest", "CaptureImageOfScreen:height", VE},                  // 16
    {"CaptureImageOfScreen:capturedImage", "ResizeImage:image", VE},              // 17
    {"ShareValue:sameValue", "SmoothWithDuration:setPosition", E},                // 18
    {"ShareValue:sameValue", "SmoothWithDuration:setTarget", E},                  // 19
    {"ShareValue:sameValue", "CycleThroughList:goForward", E},                    // 20
    {"ShareValue:sameValue", "CycleThroughList2:goForward", E},                   // 21
    {"ShareValue:sameValue", "CycleThroughList3:goForward", E},                   // 22
    {"CycleThroughList:item", "ResizeImage:width", VE},                           // 23
    {"CycleThroughList:item", "SummarizeValue5:value", VE},                       // 24
    {"CycleThroughList2:item", "ResizeImage:height", VE},                         // 25
    {"CycleThroughList2:item", "SummarizeValue6:value", VE},                      // 26
    {"CycleThroughList3:item", "MakeList6:1", VE},                                // 27
    {"SummarizeValue5:summary", "MakeList3:1", VE},                               // 28
    {"SummarizeValue6:summary", "MakeList3:2", VE},                               // 29
    {"MakeList3:list", "AppendTexts:texts", VE},                                  // 30
    {"AppendTexts:compositeText", "MakeList6:2", VE},                             // 31
    {"MakeList6:list", "AppendTexts2:texts", VE},                                 // 32
    {"MakeList5:list", "CycleThroughList3:list", V},                              // 33
    {"AppendTexts2:compositeText", "MakeTextLayer:text", VE},                     // 34
    {"MakeTextLayer:layer", "MakeList4:1", VE},                                   // 35
    {"MakeList4:list", "RenderLayersToImage:layers", VE},                         // 36
    {"MakeList2:list", "CycleThroughList2:list", V},                              // 37
    {"MakeList:list", "CycleThroughList:list", V},                                // 38
    {"RenderLayersToImage:image", "BlendImages:foreground", VE},                  // 39
    {"ResizeImage:resizedImage", "BlendImages:background", VE},                   // 40
    {"BlendImages:blended", "SendSyphonVideo:sendImage", VE},                     // 41
    {"SmoothWithDuration:position", "BlendImages:foregroundOpacity", VE},         // 42
};

std::vector<uint64_t> range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> r;
  for (uint64_t n = first; n <= last; ++n) r.push_back(n);
  return r;
}

std::vector<uint64_t> concat(std::initializer_list<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> r;
  for (const auto &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Chains of the Shift+1 and Shift+2 routes, which differ in their first node and their workers' names.
std::vector<ChainInfo> screenKeyChains(uint64_t screenNode, bool shift2) {
  return {
      {{screenNode}, {}, {1, 2, 3}, nullptr},
      {{7, 8}, {0}, {4}, shift2 ? "ReceiveKeyboardButtons2__pressed__SelectLatest4__worker"
                                : "ReceiveKeyboardButtons__pressed__SelectLatest4__worker"},
      {{10}, {0}, {}, shift2 ? "ReceiveKeyboardButtons2__pressed__SelectLatest6__worker"
                             : "ReceiveKeyboardButtons__pressed__SelectLatest6__worker"},
      {{9}, {0}, {}, shift2 ? "ReceiveKeyboardButtons2__pressed__SelectLatest5__worker"
                            : "ReceiveKeyboardButtons__pressed__SelectLatest5__worker"},
      {{11}, {1, 2, 3}, {}, shift2 ? "ReceiveKeyboardButtons2__pressed__CaptureImageOfScreen__worker"
                                   : "ReceiveKeyboardButtons__pressed__CaptureImageOfScreen__worker"},
  };
}

size_t cable(int number) { return static_cast<size_t>(number - 1); }

std::vector<TriggerInfo> makeTriggers() {
  std::vector<TriggerInfo> t(kTriggerCount);
  t[CapturedImage] = {"CaptureImageOfScreen:capturedImage", 11, 5, true, true, 1, 1, {11, 29}, {cable(17)}, 0,
                      {{{29, 30, 31}, {}, {}, nullptr}}};
  t[RequestedFrame] = {"FireOnDisplayRefresh:requestedFrame", 4, 1, true, true, 1, 1, {4, 30, 31, 32}, {cable(6)}, 0,
                       {{{32, 30, 31}, {}, {}, nullptr}}};
  t[Started] = {"FireOnStart:started",
                0,
                1,
                false,
                false,
                1,
                9,
                concat({{0}, range(6, 20), range(22, 24), range(28, 32)}),
                {cable(1), cable(2)},
                6,
                {
                    {{12}, {}, {1, 2, 7, 14}, "FireOnStart__started__ShareValue__worker"},
                    {{13}, {0}, {3, 10}, "FireOnStart__started__CycleThroughList__worker"},
                    {{14}, {0}, {4}, "FireOnStart__started__CycleThroughList2__worker"},
                    {{16}, {1}, {5}, "FireOnStart__started__SummarizeValue5__worker"},
                    {{17}, {2}, {}, "FireOnStart__started__SummarizeValue6__worker"},
                    {{18, 19}, {3, 4}, {8}, "FireOnStart__started__MakeList3__worker"},
                    {{6}, {}, {9, 12, 13}, nullptr},
                    {{15}, {0}, {}, "FireOnStart__started__CycleThroughList3__worker"},
                    {{20, 22, 23, 24, 28}, {5, 7}, {11}, "FireOnStart__started__MakeList6__worker"},
                    {{7, 8}, {6}, {15}, "FireOnStart__started__SelectLatest4__worker"},
                    {{29}, {1, 2}, {}, "FireOnStart__started__ResizeImage__worker"},
                    {{30, 31}, {8, 10}, {}, "FireOnStart__started__BlendImages__worker"},
                    {{10}, {6}, {}, "FireOnStart__started__SelectLatest6__worker"},
                    {{9}, {6}, {}, "FireOnStart__started__SelectLatest5__worker"},
                    {{32}, {0}, {}, "FireOnStart__started__SmoothWithDuration__worker"},
                    {{11}, {9, 12, 13}, {}, "FireOnStart__started__CaptureImageOfScreen__worker"},
                }};
  t[SpunOff] = {"ManuallyFirableTrigger:spunOff", 27, 2, false, false, 1, 1, {27}, {}, -1, {}};
  t[Shift2Pressed] = {"ReceiveKeyboardButtons2:pressed", 2, 5, false, false, 1, 3, {2, 5}, {cable(4)}, 0,
                      screenKeyChains(5, true)};
  t[Shift2Released] = {"ReceiveKeyboardButtons2:released", 2, 6, false, false, 1, 1, {2}, {}, -1, {}};
  t[ShiftSpacePressed] = {"ReceiveKeyboardButtons4:pressed",
                          1,
                          5,
                          false,
                          false,
                          1,
                          6,
                          {1, 12},
                          {cable(3)},
                          0,
                          {
                              {{12}, {}, {1, 2, 6, 10}, nullptr},
                              {{13}, {0}, {3, 8}, "ReceiveKeyboardButtons4__pressed__CycleThroughList__worker"},
                              {{14}, {0}, {4}, "ReceiveKeyboardButtons4__pressed__CycleThroughList2__worker"},
                              {{16}, {1}, {5}, "ReceiveKeyboardButtons4__pressed__SummarizeValue5__worker"},
                              {{17}, {2}, {}, "ReceiveKeyboardButtons4__pressed__SummarizeValue6__worker"},
                              {{18, 19}, {3, 4}, {7}, "ReceiveKeyboardButtons4__pressed__MakeList3__worker"},
                              {{15}, {0}, {}, "ReceiveKeyboardButtons4__pressed__CycleThroughList3__worker"},
                              {{20, 22, 23, 24, 28}, {5, 6}, {9}, "ReceiveKeyboardButtons4__pressed__MakeList6__worker"},
                              {{29}, {1, 2}, {}, "ReceiveKeyboardButtons4__pressed__ResizeImage__worker"},
                              {{30, 31}, {7, 8}, {}, "ReceiveKeyboardButtons4__pressed__BlendImages__worker"},
                              {{32}, {0}, {}, "ReceiveKeyboardButtons4__pressed__SmoothWithDuration__worker"},
                          }};
  t[ShiftSpaceReleased] = {"ReceiveKeyboardButtons4:released", 1, 6, false, false, 1, 1, {1}, {}, -1, {}};
  t[Shift1Pressed] = {"ReceiveKeyboardButtons:pressed", 3, 5, false, false, 1, 3, {3, 6}, {cable(5)}, 0,
                      screenKeyChains(6, false)};
  t[Shift1Released] = {"ReceiveKeyboardButtons:released", 3, 6, false, false, 1, 1, {3}, {}, -1, {}};
  return t;
}

}  // namespace

const std::vector<NodeInfo> &nodes() {
  static const std::vector<NodeInfo> all = makeNodes();
  return all;
}

const char *portIdentifier(uint64_t node, uint64_t port) {
  const Identifiers &ids = identifiers();
  if (node >= ids.byNode.size() || port >= ids.byNode[node].size()) return "";
  return ids.byNode[node][port].c_str();
}

bool findPort(const char *identifier, uint64_t &node, uint64_t &port) {
  if (!identifier) return false;
  const Identifiers &ids = identifiers();
  auto it = ids.byName.find(std::string_view(identifier));
  if (it == ids.byName.end()) return false;
  node = it->second.first;
  port = it->second.second;
  return true;
}

const std::vector<Cable> &cables() {
  static const std::vector<Cable> all = [] {
    std::vector<Cable> r;
    for (const CableRow &row : cableRows) {
      Cable c{};
      if (!findPort(row.from, c.fromNode, c.fromPort) || !findPort(row.to, c.toNode, c.toPort))
        ZEL_LOG("Error: the cable %s → %s names an unknown port.", row.from, row.to);
      c.carries = row.carries;
      r.push_back(c);
    }
    return r;
  }();
  return all;
}

const std::vector<size_t> &cablesFrom(uint64_t node, uint64_t port) {
  static const std::vector<std::vector<std::vector<size_t>>> byPort = [] {
    std::vector<std::vector<std::vector<size_t>>> r(nodes().size());
    for (uint64_t n = 0; n < nodes().size(); ++n) r[n].resize(nodes()[n].ports.size());
    const auto &all = cables();
    for (size_t i = 0; i < all.size(); ++i) r[all[i].fromNode][all[i].fromPort].push_back(i);
    return r;
  }();
  static const std::vector<size_t> none;
  if (node >= byPort.size() || port >= byPort[node].size()) return none;
  return byPort[node][port];
}

const std::vector<TriggerInfo> &triggers() {
  static const std::vector<TriggerInfo> all = makeTriggers();
  return all;
}

const std::vector<uint64_t> &waitList(int trigger, uint64_t node) {
  static const std::vector<std::vector<uint64_t>> lists = [] {
    std::vector<std::vector<uint64_t>> w(kNodeCount);
    w[5] = w[6] = {7, 8, 9, 10, 11};
    w[7] = {8};
    w[8] = w[9] = w[10] = {11};
    w[12] = concat({range(13, 20), range(22, 24), range(28, 32)});
    w[13] = concat({{16}, range(18, 20), range(22, 24), range(28, 31)});
    w[14] = concat({range(17, 20), range(22, 24), range(28, 31)});
    w[15] = w[19] = {20};
    w[16] = w[17] = {18};
    w[18] = {19};
    w[20] = {22};
    w[22] = {23};
    w[23] = {24};
    w[24] = {28};
    w[28] = w[29] = {30};
    w[30] = {31};
    return w;
  }();
  static const std::vector<uint64_t> smoothOnRefresh = {30};
  static const std::vector<uint64_t> none;
  if (node == 32) return trigger == RequestedFrame ? smoothOnRefresh : none;
  return node < lists.size() ? lists[node] : none;
}

const std::vector<uint64_t> &instanceOrder() {
  static const std::vector<uint64_t> order = {4, 30, 14, 15, 11, 13, 0, 23, 2, 1, 32, 31, 29, 28, 3};
  return order;
}

const std::vector<ListMaker> &listMakers() {
  static const std::vector<ListMaker> all = {
      {20, 2, 22, 1}, {21, 4, 15, 4}, {24, 2, 28, 1}, {26, 4, 13, 4}, {25, 4, 14, 4}, {18, 2, 19, 1},
  };
  return all;
}

const ListMaker *listMakerOf(uint64_t node) {
  for (const ListMaker &m : listMakers())
    if (m.node == node) return &m;
  return nullptr;
}

}  // namespace zel::composition
