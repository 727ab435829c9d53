#pragma once
// The process's one PipeWire connection: one thread loop and context for every user (the screen cast, the
// video servers), and on it
// - the session's core, found as PipeWire's own clients find the daemon (PIPEWIRE_REMOTE, else
//   "pipewire-0" in PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR), connected again whenever the daemon comes
//   back, told to the watchers of the session;
// - cores on a descriptor handed over by someone else (a portal's remote), checked once at the start.
// Nothing here waits without a bound: the one wait (a descriptor's check) is ended by its stop too.

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The loop, made and started on first use and never stopped (streams may still be torn down at exit);
// NULL (logged once) when it cannot be made. Callbacks of everything made on its context run on its
// thread with its lock held.
pw_thread_loop *ZelPipeWire_loop();
pw_context *ZelPipeWire_context();

// Holds the loop's lock for a scope (the lock is recursive; a callback of the loop holds it already).
class ZelPipeWireLock {
 public:
  ZelPipeWireLock() : loop_(ZelPipeWire_loop()) {
    if (loop_) pw_thread_loop_lock(loop_);
  }
  ~ZelPipeWireLock() {
    if (loop_) pw_thread_loop_unlock(loop_);
  }
  ZelPipeWireLock(const ZelPipeWireLock &) = delete;
  ZelPipeWireLock &operator=(const ZelPipeWireLock &) = delete;
  bool held() const { return loop_ != nullptr; }

 private:
  pw_thread_loop *loop_;
};

// One core on the loop, with what its registry shows. Every field is read and written under the loop lock.
struct ZelPipeWireCore {
  pw_thread_loop *loop = nullptr;
  pw_core *core = nullptr;
  pw_registry *registry = nullptr;
  spa_hook coreListener{}, registryListener{};
  // Set once the remote broke: every stream on it is over.
  bool broken = false;
  std::string brokenWhy;
  int pendingSync = -1;
  bool synced = false;
  // Called when a node goes away or the remote breaks (node 0); by id of the watcher.
  std::map<int, std::function<void(uint32_t node)>> watchers;
  int nextWatcher = 1;
  // The nodes by id, with their serials, and the links by id, with their output and input nodes; a new
  // link goes to every link watcher.
  std::map<uint32_t, std::string> nodes;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links;
  std::map<int, std::function<void(uint32_t output, uint32_t input)>> linkWatchers;
};

// Connects the core to the remote on `fd` (taking the descriptor) and checks, within `timeoutMs`, that
// PipeWire answers behind it; `stopped`, asked every 100 ms, ends the wait early. False with why.
// Not on the loop's thread.
bool ZelPipeWireCore_connectFd(ZelPipeWireCore *core, int fd, int timeoutMs, const std::function<bool()> &stopped,
                               std::string *why);

// ---- the session's daemon ----------------------------------------------------------------------------

enum class ZelPipeWireSession {
  absent,  // no daemon answered the first attempt (told once per watcher); attempts go on
  up,      // the core answers: make what lives on it
  lost,    // the daemon went away after it was up: what lived on the core is gone; attempts go on
};
// Called under the loop lock (on the loop's thread, or on the thread that adds the watcher for the state
// at that moment) with the core while it is up, NULL otherwise, and why it was lost.
using ZelPipeWireSessionWatcher =
    std::function<void(ZelPipeWireSession state, ZelPipeWireCore *core, const std::string &why)>;
// Watching starts the session's connection (at most one attempt a second while there is no daemon).
// 0 when there is no loop.
int ZelPipeWire_watchSession(ZelPipeWireSessionWatcher watcher);
// After this returns the watcher is not called again (call it under the loop lock or not, from any thread).
void ZelPipeWire_unwatchSession(int id);
// The path of the session daemon's socket as PipeWire's clients find it; "" when the environment names none.
std::string ZelPipeWire_sessionSocket();
