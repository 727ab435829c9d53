#include "composition/ZelCompositionGraph.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "platform/heap/ZelHeap.h"

namespace zel::composition {

namespace {

struct Identifiers {
  std::vector<std::vector<std::string>> byNode;
  std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> byName;
};

// The graph's tables are leaked on purpose: threads still running while the process exits (a display
// tick after a fault's stop fires an event) read them after static destructors would have freed them.
const Identifiers &identifiers() {
  static const Identifiers &ids = *new Identifiers([] {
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
  }());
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

// What a trigger's route does not imply: whether its events drop while one is on its way, whether it claims
// every node its event reaches up front (or only the node behind its cable), the threads it asks for, its
// chains by their first nodes in chain order, and the chain that runs inline.
struct TriggerRow {
  Trigger trigger;
  const char *port;
  bool dropMode;
  bool claimsRoute;
  int minThreads, maxThreads;
  std::vector<uint64_t> chainStarts;
  uint64_t inlineStart;
};

using namespace nodeid;

const std::vector<TriggerRow> &triggerRows() {
  static const std::vector<TriggerRow> &rows = *new std::vector<TriggerRow>{
      {CapturedImage, "CaptureImageOfScreen:capturedImage", true, false, 1, 1, {ResizeImage}, ResizeImage},
      {RequestedFrame, "FireOnDisplayRefresh:requestedFrame", true, true, 1, 1, {SmoothWithDuration},
       SmoothWithDuration},
      {Started,
       "FireOnStart:started",
       false,
       true,
       1,
       9,
       {ShareValue, CycleThroughList, CycleThroughList2, SummarizeValue5, SummarizeValue6, MakeList3, GetScreenValues2,
        CycleThroughList3, MakeList6, SelectLatest4, ResizeImage, BlendImages, SelectLatest6, SelectLatest5,
        SmoothWithDuration, CaptureImageOfScreen},
       GetScreenValues2},
      {SpunOff, "ManuallyFirableTrigger:spunOff", false, false, 1, 1, {}, 0},
      {Shift2Pressed, "ReceiveKeyboardButtons2:pressed", false, false, 1, 3,
       {GetScreenValues3, SelectLatest4, SelectLatest6, SelectLatest5, CaptureImageOfScreen}, GetScreenValues3},
      {Shift2Released, "ReceiveKeyboardButtons2:released", false, false, 1, 1, {}, 0},
      {ShiftSpacePressed,
       "ReceiveKeyboardButtons4:pressed",
       false,
       false,
       1,
       6,
       {ShareValue, CycleThroughList, CycleThroughList2, SummarizeValue5, SummarizeValue6, MakeList3, CycleThroughList3,
        MakeList6, ResizeImage, BlendImages, SmoothWithDuration},
       ShareValue},
      {ShiftSpaceReleased, "ReceiveKeyboardButtons4:released", false, false, 1, 1, {}, 0},
      {Shift1Pressed, "ReceiveKeyboardButtons:pressed", false, false, 1, 3,
       {GetScreenValues2, SelectLatest4, SelectLatest6, SelectLatest5, CaptureImageOfScreen}, GetScreenValues2},
      {Shift1Released, "ReceiveKeyboardButtons:released", false, false, 1, 1, {}, 0},
  };
  return rows;
}

using NodeSet = std::set<uint64_t>;

// A trigger's route as its cables give it: the inputs each reached node gets events on, and from them the
// nodes whose events go on (through ordinary outputs: a trigger port fires only on its own thread).
struct Route {
  std::vector<std::set<uint64_t>> eventPorts = std::vector<std::set<uint64_t>>(kNodeCount);
  NodeSet reached, entry;

  bool emits(uint64_t node) const {
    for (uint64_t port : eventPorts[node])
      if (nodes()[node].passesEvent(port)) return true;
    return false;
  }
  NodeSet successors(uint64_t node) const {
    NodeSet r;
    if (!emits(node)) return r;
    for (const Cable &c : cables())
      if (c.fromNode == node && c.carries != Carries::ValueOnly && !nodes()[node].ports[c.fromPort].trigger)
        r.insert(c.toNode);
    return r;
  }
  NodeSet predecessors(uint64_t node) const {
    NodeSet r;
    for (uint64_t n : reached)
      if (successors(n).count(node)) r.insert(n);
    return r;
  }
  NodeSet downstream(uint64_t node) const {
    NodeSet seen, work = successors(node);
    while (!work.empty()) {
      uint64_t n = *work.begin();
      work.erase(work.begin());
      if (seen.insert(n).second)
        for (uint64_t s : successors(n)) work.insert(s);
    }
    return seen;
  }
};

Route routeOf(uint64_t node, uint64_t port) {
  Route r;
  std::vector<std::pair<uint64_t, uint64_t>> work;  // (node, input port) events to follow
  auto follow = [&](size_t cableIndex) {
    const Cable &c = cables()[cableIndex];
    if (c.carries == Carries::ValueOnly) return;
    if (r.eventPorts[c.toNode].insert(c.toPort).second) work.emplace_back(c.toNode, c.toPort);
    r.reached.insert(c.toNode);
  };
  for (size_t c : cablesFrom(node, port)) {
    follow(c);
    r.entry.insert(cables()[c].toNode);
  }
  // The graph has no cycles: every (node, port) pair is followed once.
  while (!work.empty()) {
    uint64_t n = work.back().first;
    work.pop_back();
    if (!r.emits(n)) continue;
    for (uint64_t p = 0; p < nodes()[n].ports.size(); ++p)
      if (nodes()[n].ports[p].direction == Direction::Out && !nodes()[n].ports[p].trigger)
        for (size_t c : cablesFrom(n, p)) follow(c);
  }
  return r;
}

// Worker names live as long as the tables.
const char *keepName(std::string name) {
  static std::deque<std::string> *names = new std::deque<std::string>;
  return names->emplace_back(std::move(name)).c_str();
}

struct Derived {
  std::vector<TriggerInfo> triggers = std::vector<TriggerInfo>(kTriggerCount);
  std::vector<std::vector<std::vector<uint64_t>>> waitLists =
      std::vector<std::vector<std::vector<uint64_t>>>(kTriggerCount, std::vector<std::vector<uint64_t>>(kNodeCount));
};

// A chain goes on from its first node while the node's event reaches one node, which no other node's
// event reaches.
std::vector<uint64_t> chainFrom(const Route &route, uint64_t first) {
  std::vector<uint64_t> chain{first};
  for (;;) {
    NodeSet next = route.successors(chain.back());
    if (next.size() != 1 || route.predecessors(*next.begin()) != NodeSet{chain.back()}) return chain;
    chain.push_back(*next.begin());
  }
}

Derived derive() {
  Derived d;
  for (const TriggerRow &row : triggerRows()) {
    TriggerInfo &t = d.triggers[row.trigger];
    if (!findPort(row.port, t.node, t.port)) ZEL_LOG("Error: the trigger %s names an unknown port.", row.port);
    t.portIdentifier = row.port;
    t.hasValue = nodes()[t.node].ports[t.port].typeIndex != kEventOnly;
    t.dropMode = row.dropMode;
    t.minThreads = row.minThreads;
    t.maxThreads = row.maxThreads;
    t.cables = cablesFrom(t.node, t.port);
    const Route route = routeOf(t.node, t.port);

    NodeSet claims = row.claimsRoute ? route.reached : route.entry;
    claims.insert(t.node);
    t.claims.assign(claims.begin(), claims.end());

    std::map<uint64_t, uint64_t> chainOf;
    for (uint64_t first : row.chainStarts) {
      ChainInfo chain{chainFrom(route, first), {}, {}, nullptr};
      for (uint64_t n : chain.nodes) chainOf[n] = t.chains.size();
      t.chains.push_back(std::move(chain));
    }
    if (chainOf.size() != route.reached.size())
      ZEL_LOG("Error: the chains of %s cover %zu of the %zu nodes its event reaches.", row.port, chainOf.size(),
              route.reached.size());
    t.inlineChain = -1;
    const std::string prefix = std::string(nodes()[t.node].identifier) + "__" + nodes()[t.node].ports[t.port].name;
    for (uint64_t c = 0; c < t.chains.size(); ++c) {
      ChainInfo &chain = t.chains[c];
      NodeSet upstream;
      for (uint64_t n : route.predecessors(chain.nodes.front())) upstream.insert(chainOf[n]);
      chain.upstream.assign(upstream.begin(), upstream.end());
      // A chain that follows several is scheduled once, by the lowest of them.
      if (!chain.upstream.empty()) t.chains[chain.upstream.front()].schedules.push_back(c);
      if (chain.nodes.front() == row.inlineStart)
        t.inlineChain = static_cast<int>(c);
      else
        chain.workerName = keepName(prefix + "__" + nodes()[chain.nodes.front()].identifier + "__worker");
    }

    for (uint64_t n : route.reached) {
      NodeSet next = route.successors(n);
      NodeSet wait = next.size() > 1 ? route.downstream(n) : next;
      d.waitLists[row.trigger][n].assign(wait.begin(), wait.end());
    }
  }
  return d;
}

const Derived &derived() {
  static const Derived &d = *new Derived(derive());
  return d;
}

}  // namespace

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
  static const std::vector<Cable> &all = *new std::vector<Cable>([] {
    std::vector<Cable> r;
    for (const CableRow &row : cableRows) {
      Cable c{};
      if (!findPort(row.from, c.fromNode, c.fromPort) || !findPort(row.to, c.toNode, c.toPort))
        ZEL_LOG("Error: the cable %s → %s names an unknown port.", row.from, row.to);
      c.carries = row.carries;
      r.push_back(c);
    }
    return r;
  }());
  return all;
}

const std::vector<size_t> &cablesFrom(uint64_t node, uint64_t port) {
  static const auto &byPort = *new std::vector<std::vector<std::vector<size_t>>>([] {
    std::vector<std::vector<std::vector<size_t>>> r(nodes().size());
    for (uint64_t n = 0; n < nodes().size(); ++n) r[n].resize(nodes()[n].ports.size());
    const auto &all = cables();
    for (size_t i = 0; i < all.size(); ++i) r[all[i].fromNode][all[i].fromPort].push_back(i);
    return r;
  }());
  static const std::vector<size_t> &none = *new std::vector<size_t>;
  if (node >= byPort.size() || port >= byPort[node].size()) return none;
  return byPort[node][port];
}

const std::vector<TriggerInfo> &triggers() { return derived().triggers; }

int chainBeginningWith(int trigger, uint64_t node) {
  if (trigger < 0 || trigger >= kTriggerCount) return -1;
  const std::vector<ChainInfo> &chains = triggers()[trigger].chains;
  for (size_t c = 0; c < chains.size(); ++c)
    if (chains[c].nodes.front() == node) return static_cast<int>(c);
  return -1;
}

const std::vector<uint64_t> &waitList(int trigger, uint64_t node) {
  static const std::vector<uint64_t> &none = *new std::vector<uint64_t>;
  if (trigger < 0 || trigger >= kTriggerCount || node >= kNodeCount) return none;
  return derived().waitLists[trigger][node];
}

const std::vector<uint64_t> &instanceOrder() {
  static const std::vector<uint64_t> &order = *new std::vector<uint64_t>{FireOnDisplayRefresh, BlendImages,  CycleThroughList2,
                                              CycleThroughList3,    CaptureImageOfScreen, CycleThroughList,
                                              FireOnStart,          MakeTextLayer, ReceiveKeyboardButtons2,
                                              ReceiveKeyboardButtons4, SmoothWithDuration, SendSyphonVideo,
                                              ResizeImage,          RenderLayersToImage, ReceiveKeyboardButtons};
  return order;
}

// The list makers in the order of the data-only transmissions; each list feeds one port.
const std::vector<ListMaker> &listMakers() {
  static const std::vector<ListMaker> &all = *new std::vector<ListMaker>([] {
    std::vector<ListMaker> r;
    for (uint64_t n : {MakeList6, MakeList5, MakeList4, MakeList, MakeList2, MakeList3}) {
      ListMaker m{n, nodes()[n].ports.size() - 2, 0, 0};
      const std::vector<size_t> &fed = cablesFrom(n, m.itemCount + 1);
      if (fed.size() == 1) {
        m.toNode = cables()[fed[0]].toNode;
        m.toPort = cables()[fed[0]].toPort;
      } else {
        ZEL_LOG("Error: the list of %s feeds %zu ports.", nodes()[n].identifier, fed.size());
      }
      r.push_back(m);
    }
    return r;
  }());
  return all;
}

const ListMaker *listMakerOf(uint64_t node) {
  for (const ListMaker &m : listMakers())
    if (m.node == node) return &m;
  return nullptr;
}

}  // namespace zel::composition
