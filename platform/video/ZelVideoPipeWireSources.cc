// The session's video source nodes, watched on the process's PipeWire connection: a registry of our own
// on the session's core, each Video/Source node bound for its full properties (the registry gives only a
// few), all of it dropped with the core when the daemon goes and taken again when it is back.

#include "platform/video/ZelVideoPipeWireSources.h"

#include <string.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "platform/heap/ZelHeap.h"
#include "platform/pipewire/ZelPipeWire.h"

namespace zel::video {

namespace {

// Past this many, further nodes (and clients) are not bound but wait, by id, until earlier ones go: a peer
// that makes nodes without end costs a bounded amount, and a later source is still listed once there is
// room. Past kMostWaiting ids waiting, more are forgotten. Each is said once, and again only once there
// was room for half the bound meanwhile.
constexpr size_t kMostNodes = 256;
constexpr size_t kMostWaiting = 65536;
// A text of a node's properties longer than this is not taken as a name.
constexpr size_t kMostText = 1024;

struct Node {
  struct Catalogue *catalogue = nullptr;
  uint32_t id = 0;
  pw_proxy *proxy = nullptr;
  spa_hook listener{}, proxyListener{};
  bool infoSeen = false;
  uint32_t clientId = UINT32_MAX;
  PipeWireNode seen;
};

// A client of the daemon, for the name of the application that made a node (a stream's node often
// carries none of its own).
struct Client {
  pw_proxy *proxy = nullptr;
  spa_hook listener{};
  std::string app;
  pid_t pid = 0;        // what the client says (application.process.id)
  pid_t securePid = 0;  // what the daemon recorded of the client's socket (pipewire.sec.pid)
};

struct Catalogue {
  int watch = 0;
  ZelPipeWireCore *core = nullptr;
  pw_registry *registry = nullptr;
  spa_hook registryListener{}, coreListener{};
  int sync = -1;
  int syncRound = 0;
  // The first answer (or no daemon) came: a listing no longer waits.
  bool ready = false;
  std::map<uint32_t, std::unique_ptr<Node>> nodes;
  std::map<uint32_t, std::unique_ptr<Client>> clients;
  // Globals past the bound, by id, waiting for room.
  std::set<uint32_t> waitingNodes, waitingClients;
  bool saidFull = false, saidForgotten = false;
};

Catalogue &catalogue() {
  static auto *c = new Catalogue;  // with the loop, to the end
  return *c;
}

bool decimal(const char *text, uint64_t *value) {
  const size_t n = text ? strlen(text) : 0;
  if (n == 0 || n > 19 || strspn(text, "0123456789") != n) return false;
  uint64_t v = 0;
  for (const char *p = text; *p; ++p) v = v * 10 + uint64_t(*p - '0');
  *value = v;
  return true;
}

std::string text(const spa_dict *props, const char *key) {
  const char *value = props ? spa_dict_lookup(props, key) : nullptr;
  if (!value) return "";
  size_t n = strnlen(value, kMostText + 1);
  return n > kMostText ? std::string() : std::string(value, n);
}

void dropNode(Node *n) {
  spa_hook_remove(&n->listener);
  spa_hook_remove(&n->proxyListener);
  pw_proxy_destroy(n->proxy);
}

void onNodeInfo(void *data, const pw_node_info *info) {
  auto *n = static_cast<Node *>(data);
  if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props) return;
  const spa_dict *props = info->props;
  if (text(props, PW_KEY_MEDIA_CLASS) != "Video/Source") {
    n->infoSeen = false;  // no longer a source: not listed
    return;
  }
  uint64_t serial = 0, pid = 0;
  if (!decimal(spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL), &serial)) return;
  n->seen.serial = serial;
  n->seen.name = text(props, PW_KEY_NODE_NAME);
  n->seen.description = text(props, PW_KEY_NODE_DESCRIPTION);
  if (n->seen.description.empty()) n->seen.description = text(props, PW_KEY_NODE_NICK);
  if (n->seen.description.empty()) n->seen.description = n->seen.name;
  n->seen.app = text(props, PW_KEY_APP_NAME);
  n->seen.identifier = text(props, kPipeWireIdentifierKey);
  n->seen.pid = decimal(spa_dict_lookup(props, PW_KEY_APP_PROCESS_ID), &pid) && pid <= INT32_MAX ? pid_t(pid) : 0;
  uint64_t client = 0;
  n->clientId = decimal(spa_dict_lookup(props, PW_KEY_CLIENT_ID), &client) && client < UINT32_MAX ? uint32_t(client)
                                                                                                  : UINT32_MAX;
  n->infoSeen = true;
}

void onClientInfo(void *data, const pw_client_info *info) {
  auto *c = static_cast<Client *>(data);
  if (!info || !(info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) || !info->props) return;
  c->app = text(info->props, PW_KEY_APP_NAME);
  uint64_t pid = 0;
  c->pid = decimal(spa_dict_lookup(info->props, PW_KEY_APP_PROCESS_ID), &pid) && pid <= INT32_MAX ? pid_t(pid) : 0;
  // Set by the daemon from the socket's credentials; a client cannot change it.
  c->securePid =
      decimal(spa_dict_lookup(info->props, PW_KEY_SEC_PID), &pid) && pid > 0 && pid <= INT32_MAX ? pid_t(pid) : 0;
}

const pw_client_events clientEvents = [] {
  pw_client_events e{};
  e.version = PW_VERSION_CLIENT_EVENTS;
  e.info = onClientInfo;
  return e;
}();

const pw_node_events nodeEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.info = onNodeInfo;
  return e;
}();

void onProxyRemoved(void *data) {
  // The daemon took the node away before the registry said so: forget it now.
  auto *n = static_cast<Node *>(data);
  n->infoSeen = false;
}

const pw_proxy_events proxyEvents = [] {
  pw_proxy_events e{};
  e.version = PW_VERSION_PROXY_EVENTS;
  e.removed = onProxyRemoved;
  return e;
}();

void bindClient(Catalogue *c, uint32_t id) {
  auto *proxy =
      static_cast<pw_proxy *>(pw_registry_bind(c->registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
  if (!proxy) return;
  auto client = std::make_unique<Client>();
  client->proxy = proxy;
  pw_proxy_add_object_listener(proxy, &client->listener, &clientEvents, client.get());
  c->clients[id] = std::move(client);
}

void bindNode(Catalogue *c, uint32_t id) {
  auto *proxy = static_cast<pw_proxy *>(pw_registry_bind(c->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (!proxy) return;
  auto n = std::make_unique<Node>();
  n->catalogue = c;
  n->id = id;
  n->proxy = proxy;
  n->seen.seenNs = ZelVideo_now();
  pw_proxy_add_object_listener(proxy, &n->listener, &nodeEvents, n.get());
  pw_proxy_add_listener(proxy, &n->proxyListener, &proxyEvents, n.get());
  c->nodes[id] = std::move(n);
}

// A global past the bound waits for room.
void waitForRoom(Catalogue *c, std::set<uint32_t> &waiting, uint32_t id) {
  if (!c->saidFull) {
    c->saidFull = true;
    ZEL_LOG("Warning: More than %zu PipeWire video sources (or clients) on this session; the later ones are "
            "listed as earlier ones go.", kMostNodes);
  }
  if (waiting.size() < kMostWaiting) {
    waiting.insert(id);
  } else if (!c->saidForgotten) {
    c->saidForgotten = true;
    ZEL_LOG("Warning: More than %zu PipeWire video sources wait to be listed; later ones are not listed.",
            kMostWaiting);
  }
}

void onGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props) {
  auto *c = static_cast<Catalogue *>(data);
  if (type && strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    if (c->clients.count(id)) return;
    if (c->clients.size() >= kMostNodes)
      waitForRoom(c, c->waitingClients, id);
    else
      bindClient(c, id);
    return;
  }
  if (!type || strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
  // The registry's few properties hold the class: only sources are bound.
  if (text(props, PW_KEY_MEDIA_CLASS) != "Video/Source" || c->nodes.count(id)) return;
  if (c->nodes.size() >= kMostNodes)
    waitForRoom(c, c->waitingNodes, id);
  else
    bindNode(c, id);
}

void dropClient(Client *client) {
  spa_hook_remove(&client->listener);
  pw_proxy_destroy(client->proxy);
}

// Well below the bound again: a later crowd is said again (one flapping at the bound is not).
void roomAgain(Catalogue *c) {
  if (c->waitingNodes.empty() && c->waitingClients.empty() && c->nodes.size() < kMostNodes / 2 &&
      c->clients.size() < kMostNodes / 2)
    c->saidFull = c->saidForgotten = false;
}

void onGlobalRemove(void *data, uint32_t id) {
  auto *c = static_cast<Catalogue *>(data);
  c->waitingClients.erase(id);
  c->waitingNodes.erase(id);
  if (auto client = c->clients.find(id); client != c->clients.end()) {
    dropClient(client->second.get());
    c->clients.erase(client);
    // Room for the oldest that waits.
    if (!c->waitingClients.empty()) {
      const uint32_t next = *c->waitingClients.begin();
      c->waitingClients.erase(c->waitingClients.begin());
      bindClient(c, next);
    }
    roomAgain(c);
    return;
  }
  auto found = c->nodes.find(id);
  if (found == c->nodes.end()) return;
  dropNode(found->second.get());
  c->nodes.erase(found);
  if (!c->waitingNodes.empty()) {
    const uint32_t next = *c->waitingNodes.begin();
    c->waitingNodes.erase(c->waitingNodes.begin());
    bindNode(c, next);
  }
  roomAgain(c);
}

const pw_registry_events registryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = onGlobal;
  e.global_remove = onGlobalRemove;
  return e;
}();

void onCoreDone(void *data, uint32_t id, int seq) {
  auto *c = static_cast<Catalogue *>(data);
  if (id != PW_ID_CORE || seq != c->sync) return;
  // The first round trip brings the globals (and sends the binds), the second their properties.
  if (++c->syncRound < 2) {
    c->sync = pw_core_sync(c->core->core, PW_ID_CORE, 0);
    return;
  }
  c->ready = true;
  pw_thread_loop_signal(c->core->loop, false);
}

const pw_core_events coreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = onCoreDone;
  return e;
}();

void detach(Catalogue &c) {
  for (auto &[id, n] : c.nodes) dropNode(n.get());
  c.nodes.clear();
  for (auto &[id, client] : c.clients) dropClient(client.get());
  c.clients.clear();
  c.waitingNodes.clear();
  c.waitingClients.clear();
  c.saidFull = c.saidForgotten = false;
  if (c.registry) {
    spa_hook_remove(&c.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(c.registry));
    c.registry = nullptr;
  }
  if (c.core) spa_hook_remove(&c.coreListener);
  c.core = nullptr;
}

// Under the loop lock.
void onSession(ZelPipeWireSession state, ZelPipeWireCore *core, const std::string &) {
  Catalogue &c = catalogue();
  detach(c);
  if (state != ZelPipeWireSession::up || !core) {
    c.ready = true;  // nothing to wait for
    if (pw_thread_loop *loop = ZelPipeWire_loop()) pw_thread_loop_signal(loop, false);
    return;
  }
  c.core = core;
  c.syncRound = 0;
  c.registry = pw_core_get_registry(core->core, PW_VERSION_REGISTRY, 0);
  if (!c.registry) {
    c.core = nullptr;
    c.ready = true;
    return;
  }
  pw_registry_add_listener(c.registry, &c.registryListener, &registryEvents, &c);
  pw_core_add_listener(core->core, &c.coreListener, &coreEvents, &c);
  c.sync = pw_core_sync(core->core, PW_ID_CORE, 0);
}

}  // namespace

std::vector<PipeWireNode> pipeWireVideoNodes() {
  std::vector<PipeWireNode> found;
  pw_thread_loop *loop = ZelPipeWire_loop();
  if (!loop) return found;
  ZelPipeWireLock lock;
  Catalogue &c = catalogue();
  if (!c.watch) {
    c.watch = ZelPipeWire_watchSession(onSession);
    // Never on the loop's own thread: it is the one that answers.
    if (pw_thread_loop_in_thread(loop)) c.ready = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!c.ready && std::chrono::steady_clock::now() < deadline) {
      timespec abstime;
      pw_thread_loop_get_time(loop, &abstime, 100 * SPA_NSEC_PER_MSEC);
      pw_thread_loop_timed_wait_full(loop, &abstime);
    }
  }
  for (auto &[id, n] : c.nodes) {
    if (!n->infoSeen) continue;
    found.push_back(n->seen);
    auto client = c.clients.find(n->clientId);
    if (client == c.clients.end()) continue;
    if (found.back().app.empty()) found.back().app = client->second->app;
    if (!found.back().pid) found.back().pid = client->second->pid;
    found.back().securePid = client->second->securePid;
  }
  return found;
}

std::string pipeWireIdentifier(uint64_t serial) { return kPipeWirePrefix + std::to_string(serial); }

bool parsePipeWireIdentifier(const std::string &identifier, uint64_t *serial) {
  const size_t prefix = strlen(kPipeWirePrefix);
  if (identifier.compare(0, prefix, kPipeWirePrefix) != 0) return false;
  std::string digits = identifier.substr(prefix);
  // One spelling per node: no leading zeros.
  if (digits.size() > 1 && digits[0] == '0') return false;
  return decimal(digits.c_str(), serial);
}

ZelVideoServerInfo pipeWireServerInfo(const PipeWireNode &node) {
  ZelVideoServerInfo info;
  info.uuid = pipeWireIdentifier(node.serial);
  info.name = node.description;
  info.app = node.app;
  // The process the daemon recorded, when it did: the one the node says is only its word.
  info.pid = node.securePid > 0 ? node.securePid : node.pid;
  info.announcedNs = node.seenNs;
  info.pipeWireSerial = node.serial;
  info.pipeWireName = node.name;
  return info;
}

bool findPipeWireNode(uint64_t serial, PipeWireNode *node) {
  for (const PipeWireNode &n : pipeWireVideoNodes())
    if (n.serial == serial) {
      *node = n;
      return true;
    }
  return false;
}

}  // namespace zel::video
