#pragma once
// A PipeWire session for tests, made of the real daemons: a private session bus (ZelPortalBus without
// the portal frontend), the PipeWire daemon and WirePlumber in the bus's runtime folder. Each started and
// stopped by its pid, each wait with a deadline; the daemons can be killed and started again.
//
//   ZelPipeWireSession session;
//   ASSERT_TRUE(session.isRunning()) << session.error() << session.logs();
//   startChild({app}, session.environment());    // XDG_RUNTIME_DIR and the bus
//   std::string dump = session.dump();            // pw-dump's JSON
//   session.kill();  session.start();             // the daemon gone, and back

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ZelPortalBus.h"

class ZelPipeWireSession {
 public:
  // pipewire, wireplumber, pw-dump and the bus are installed.
  static bool isAvailable();
  // With `daemons` false only the bus and the folder: a session without PipeWire (start() brings it).
  explicit ZelPipeWireSession(bool daemons = true);
  ~ZelPipeWireSession();
  ZelPipeWireSession(const ZelPipeWireSession &) = delete;
  ZelPipeWireSession &operator=(const ZelPipeWireSession &) = delete;

  bool isRunning() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  std::string logs() const;

  // Starts the daemons (again): true once PipeWire listens and WirePlumber is up.
  bool start();
  // Ends both daemons with the signal, and reaps them.
  void kill(int signal = 9);
  bool daemonsRunning() const { return pipewire_ > 0; }

  const std::string &runtimeFolder() const { return runtime_; }
  // XDG_RUNTIME_DIR and the bus, as NAME=value (PIPEWIRE_REMOTE and PIPEWIRE_RUNTIME_DIR are not set).
  std::vector<std::string> environment() const;
  // The same for a child, with the rest of this process's environment (PIPEWIRE_* and XDG_RUNTIME_DIR
  // replaced).
  std::vector<std::string> childEnvironment(const std::vector<std::string> &extra = {}) const;
  // pw-dump's output, "" when it failed (within 20 s).
  std::string dump() const;
  // The node objects of the dump whose property `key` is `value`, each as its JSON text (spaced, "/" as is).
  std::vector<std::string> nodesWith(const std::string &key, const std::string &value) const;
  // Waits until `nodesWith(key, value)` has `count` entries.
  bool waitForNodes(const std::string &key, const std::string &value, size_t count,
                    std::chrono::milliseconds limit) const;

 private:
  pid_t spawn(const std::vector<std::string> &argv, const std::string &logName);

  std::string error_, runtime_;
  std::unique_ptr<ZelPortalBus> bus_;
  pid_t pipewire_ = -1, wireplumber_ = -1;
  int starts_ = 0;
  std::vector<std::string> logNames_;
};

#define ZEL_REQUIRE_PIPEWIRE()                                                                         \
  do {                                                                                                 \
    if (!ZelPipeWireSession::isAvailable()) GTEST_SKIP() << "pipewire, wireplumber or dbus is missing"; \
  } while (0)
