// The process's one PipeWire loop, its cores, and the session's daemon watched across its restarts.

#include "platform/pipewire/ZelPipeWire.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/heap/ZelHeap.h"

namespace {

using Clock = std::chrono::steady_clock;

// A decimal of at most `most` digits, nothing else.
bool isDecimal(const char *text, size_t most) {
  const size_t n = text ? strlen(text) : 0;
  return n > 0 && n <= most && strspn(text, "0123456789") == n;
}

bool parseId(const char *text, uint32_t *id) {
  if (!isDecimal(text, 10)) return false;
  uint64_t v = 0;
  for (const char *p = text; *p; ++p) v = v * 10 + uint64_t(*p - '0');
  if (v >= UINT32_MAX) return false;
  *id = uint32_t(v);
  return true;
}

struct Loop {
  pw_thread_loop *loop = nullptr;
  pw_context *context = nullptr;
};

Loop &theLoop() {
  static Loop *l = [] {
    auto *made = new Loop;  // lives to the end: streams may still be torn down at exit
    pw_init(nullptr, nullptr);
    made->loop = pw_thread_loop_new("zel-pipewire", nullptr);
    if (made->loop) made->context = pw_context_new(pw_thread_loop_get_loop(made->loop), nullptr, 0);
    if (!made->loop || !made->context || pw_thread_loop_start(made->loop) < 0) {
      ZEL_LOG("Error: PipeWire's thread loop could not be made: %s", strerror(errno));
      made->loop = nullptr;
      made->context = nullptr;
    }
    return made;
  }();
  return *l;
}

// ---- a core's events (loop thread) ------------------------------------------------------------------

void onCoreDone(void *data, uint32_t id, int seq);

void breakCore(ZelPipeWireCore *c, const std::string &why);

void onCoreError(void *data, uint32_t id, int, int res, const char *message) {
  auto *c = static_cast<ZelPipeWireCore *>(data);
  if (id == PW_ID_CORE && res == -EPIPE) breakCore(c, std::string("its connection closed (") + message + ")");
}

const pw_core_events coreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = onCoreDone;
  e.error = onCoreError;
  return e;
}();

void onGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props) {
  auto *c = static_cast<ZelPipeWireCore *>(data);
  if (!type) return;
  if (strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char *serial = props ? spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL) : nullptr;
    c->nodes[id] = isDecimal(serial, 20) ? serial : "";  // a serial is 64 bits
  } else if (strcmp(type, PW_TYPE_INTERFACE_Link) == 0 && props) {
    uint32_t output, input;
    if (!parseId(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE), &output) ||
        !parseId(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE), &input))
      return;
    c->links[id] = {output, input};
    auto watchers = c->linkWatchers;
    for (auto &[wid, watcher] : watchers) watcher(output, input);
  }
}

void onGlobalRemove(void *data, uint32_t id) {
  auto *c = static_cast<ZelPipeWireCore *>(data);
  c->nodes.erase(id);
  c->links.erase(id);
  auto watchers = c->watchers;
  for (auto &[wid, watcher] : watchers) watcher(id);
}

const pw_registry_events registryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = onGlobal;
  e.global_remove = onGlobalRemove;
  return e;
}();

// Listens to the new core and its registry, and asks for the round trip that proves a daemon is behind it.
void attach(ZelPipeWireCore *c) {
  pw_core_add_listener(c->core, &c->coreListener, &coreEvents, c);
  c->registry = pw_core_get_registry(c->core, PW_VERSION_REGISTRY, 0);
  if (c->registry) pw_registry_add_listener(c->registry, &c->registryListener, &registryEvents, c);
  c->pendingSync = pw_core_sync(c->core, PW_ID_CORE, 0);
}

// ---- the session's daemon ---------------------------------------------------------------------------

// Attempts while there is no daemon, and the pause after a loss before the next.
constexpr auto kRetry = std::chrono::seconds(1);

struct Session {
  ZelPipeWireCore *core = nullptr;  // the current attempt or connection
  bool up = false, everTried = false;
  std::map<int, ZelPipeWireSessionWatcher> watchers;
  std::map<int, bool> toldAbsent;
  int nextWatcher = 1;
  spa_source *timer = nullptr;
};

Session &session() {
  static auto *s = new Session;  // lives to the end, with the loop
  return *s;
}

void tell(ZelPipeWireSession state, const std::string &why) {
  Session &s = session();
  auto watchers = s.watchers;
  for (auto &[id, watcher] : watchers) {
    if (!s.watchers.count(id)) continue;  // removed by an earlier one
    if (state == ZelPipeWireSession::absent) {
      if (s.toldAbsent[id]) continue;
      s.toldAbsent[id] = true;
    }
    watcher(state, state == ZelPipeWireSession::up ? s.core : nullptr, why);
  }
}

void arm(std::chrono::milliseconds after) {
  Session &s = session();
  if (!s.timer) return;
  timespec value{time_t(after.count() / 1000), long(after.count() % 1000) * 1000000L};
  if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;  // 0 disarms
  timespec none{0, 0};
  pw_loop_update_timer(pw_thread_loop_get_loop(theLoop().loop), s.timer, &value, &none, false);
}

// Drops the session's core (loop lock): what lived on it was destroyed by its watchers.
void dropCore() {
  Session &s = session();
  if (!s.core) return;
  ZelPipeWireCore *c = s.core;
  s.core = nullptr;
  spa_hook_remove(&c->coreListener);
  if (c->registry) {
    spa_hook_remove(&c->registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(c->registry));
  }
  if (c->core) pw_core_disconnect(c->core);
  delete c;
}

// One attempt (loop lock): a socket that is not there is no daemon, without asking PipeWire to connect.
void attempt() {
  Session &s = session();
  if (s.core || s.watchers.empty()) return;
  const bool first = !s.everTried;
  s.everTried = true;
  std::string socket = ZelPipeWire_sessionSocket();
  struct stat st;
  pw_core *core = nullptr;
  if (!socket.empty() && stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    core = pw_context_connect(theLoop().context, nullptr, 0);
  if (!core) {
    if (first) tell(ZelPipeWireSession::absent, socket.empty() ? "no runtime folder" : "nothing listens at " + socket);
    arm(kRetry);
    return;
  }
  auto *c = new ZelPipeWireCore;
  c->loop = theLoop().loop;
  c->core = core;
  s.core = c;
  attach(c);
  arm(kRetry);  // a core that never answers is given up and tried again
}

void onTimer(void *, uint64_t) {
  Session &s = session();
  if (s.core && (s.core->broken || (!s.up && !s.core->synced))) {
    const bool wasUp = s.up;
    const std::string why = s.core->broken ? s.core->brokenWhy : "it did not answer";
    s.up = false;
    if (wasUp) tell(ZelPipeWireSession::lost, why);
    dropCore();
    if (!wasUp) tell(ZelPipeWireSession::absent, why);  // once per watcher
  }
  if (!s.core) attempt();
}

}  // namespace

namespace {

void onCoreDone(void *data, uint32_t id, int seq) {
  auto *c = static_cast<ZelPipeWireCore *>(data);
  if (id != PW_ID_CORE || seq != c->pendingSync) return;
  c->synced = true;
  pw_thread_loop_signal(c->loop, false);
  Session &s = session();
  if (c == s.core && !s.up && !c->broken) {
    s.up = true;
    tell(ZelPipeWireSession::up, "");
  }
}

void breakCore(ZelPipeWireCore *c, const std::string &why) {
  if (c->broken) return;
  c->broken = true;
  c->brokenWhy = why;
  pw_thread_loop_signal(c->loop, false);
  auto watchers = c->watchers;
  for (auto &[id, watcher] : watchers) watcher(0);
  // The session's core is dropped by the timer: not inside its own event.
  if (c == session().core) arm(std::chrono::milliseconds(0));
}

}  // namespace

pw_thread_loop *ZelPipeWire_loop() { return theLoop().loop; }
pw_context *ZelPipeWire_context() { return theLoop().context; }

bool ZelPipeWireCore_connectFd(ZelPipeWireCore *c, int fd, int timeoutMs, const std::function<bool()> &stopped,
                               std::string *why) {
  pw_thread_loop *loop = ZelPipeWire_loop();
  if (!loop) {
    close(fd);
    *why = "its thread loop could not be made";
    return false;
  }
  c->loop = loop;
  ZelPipeWireLock lock;
  c->core = pw_context_connect_fd(ZelPipeWire_context(), fd, nullptr, 0);  // takes the descriptor
  if (!c->core) {
    *why = std::string("the remote refused the connection (") + strerror(errno) + ")";
    return false;
  }
  attach(c);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!c->synced && !c->broken && Clock::now() < deadline && !(stopped && stopped())) {
    timespec abstime;
    pw_thread_loop_get_time(loop, &abstime, 100 * SPA_NSEC_PER_MSEC);
    pw_thread_loop_timed_wait_full(loop, &abstime);
  }
  bool ok = c->synced && !c->broken;
  if (!ok) *why = c->broken ? c->brokenWhy : "nothing answered behind the remote";
  return ok;
}

int ZelPipeWire_watchSession(ZelPipeWireSessionWatcher watcher) {
  if (!ZelPipeWire_loop() || !watcher) return 0;
  ZelPipeWireLock lock;
  Session &s = session();
  if (!s.timer) s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(theLoop().loop), onTimer, nullptr);
  const int id = s.nextWatcher++;
  s.watchers[id] = watcher;
  if (s.up) {
    watcher(ZelPipeWireSession::up, s.core, "");
  } else if (!s.core && s.everTried) {
    s.toldAbsent[id] = true;
    watcher(ZelPipeWireSession::absent, nullptr, "nothing answered");
  } else if (!s.core) {
    attempt();
  }
  return id;
}

void ZelPipeWire_unwatchSession(int id) {
  if (!id || !ZelPipeWire_loop()) return;
  ZelPipeWireLock lock;
  session().watchers.erase(id);
  session().toldAbsent.erase(id);
}

std::string ZelPipeWire_sessionSocket() {
  const char *remote = getenv("PIPEWIRE_REMOTE");
  std::string name = remote && *remote ? remote : "pipewire-0";
  if (name[0] == '/') return name;
  for (const char *variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    const char *folder = getenv(variable);
    if (folder && *folder) return std::string(folder) + "/" + name;
  }
  return "";
}
