#pragma once
// A private session bus with the real xdg-desktop-portal frontend on it, for tests of the portal roads.
//
// It starts, each by its pid and each with a deadline of its own:
//   1. dbus-daemon with a configuration of its own (a session bus on a socket in the fixture's temporary
//      folder, no service activation), whose address it reads back;
//   2. the test backends, each a program that takes its DBusName on that bus, described to the frontend
//      by a .portal file of its own (DBusName, Interfaces, UseIn) in the fixture's portal folder;
//   3. the frontend, pointed at that folder by XDG_DESKTOP_PORTAL_DIR and at the desktop by
//      XDG_CURRENT_DESKTOP; it is up once it owns org.freedesktop.portal.Desktop.
// Stop (or the destructor) ends them in the reverse order: SIGTERM, then SIGKILL after 5 s.
//
// environment() is what a child process (the application) needs to reach this bus and portal;
// exportEnvironment() sets the same in this process, for a client under test in it. Each daemon's
// output goes to a file in the folder; logs() gathers them for a failed test's message.
//
//   ZelPortalBus::Options options;
//   options.backends.push_back(ZelPortalBus::shortcutsBackend());
//   ZelPortalBus bus(options);
//   ASSERT_TRUE(bus.isRunning()) << bus.error() << bus.logs();
//
// Backend programs live in tests/support/portal/ (one executable per .cc, found by backendProgram()).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ZelPortalBus {
 public:
  struct Backend {
    std::string program;                  // absolute path
    std::vector<std::string> arguments;   // after the program
    std::string busName;                  // the DBusName it owns
    std::vector<std::string> interfaces;  // e.g. "org.freedesktop.impl.portal.GlobalShortcuts"
    std::vector<std::string> environment; // extra NAME=value for it alone
    std::string useIn;                    // its .portal file's UseIn; empty: the fixture's desktop
    pid_t pid = -1;                       // set while it runs
  };

  struct Options {
    std::string desktop = "zeltest";       // XDG_CURRENT_DESKTOP, and every .portal file's UseIn
    std::vector<Backend> backends;
    bool startFrontend = true;             // false: the bus and backends only (a session without portals)
    std::vector<std::string> environment;  // extra NAME=value for every daemon
    std::chrono::seconds startLimit{20};   // for each daemon to come up
  };

  // The shortcuts backend of the tests (tests/support/portal/zel-test-shortcuts-portal.cc), under
  // `busName`, with its extra arguments.
  static Backend shortcutsBackend(const std::vector<std::string> &arguments = {},
                                  const std::string &busName = "org.freedesktop.impl.portal.desktop.zeltest");
  // The path of the backend program built from tests/support/portal/<name>.cc.
  static std::string backendProgram(const std::string &name);
  // dbus-daemon and the frontend are installed.
  static bool isAvailable();
  static std::string frontendProgram();

  explicit ZelPortalBus(const Options &options);
  ~ZelPortalBus();
  ZelPortalBus(const ZelPortalBus &) = delete;
  ZelPortalBus &operator=(const ZelPortalBus &) = delete;

  bool isRunning() const { return error_.empty(); }
  const std::string &error() const { return error_; }  // why it did not start; empty when it runs
  const std::string &address() const { return address_; }
  const std::string &folder() const { return folder_; }        // the fixture's temporary folder
  const std::string &portalFolder() const { return portals_; }  // XDG_DESKTOP_PORTAL_DIR
  const std::string &desktop() const { return options_.desktop; }
  pid_t busPid() const { return busPid_; }
  pid_t frontendPid() const { return frontendPid_; }
  const std::vector<Backend> &backends() const { return options_.backends; }

  // DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP and XDG_DESKTOP_PORTAL_DIR as NAME=value.
  std::vector<std::string> environment() const;
  void exportEnvironment() const;

  // Whether `name` has an owner on the bus now; waits up to `limit` for one.
  bool hasOwner(const std::string &name) const;
  bool waitForOwner(const std::string &name, std::chrono::milliseconds limit) const;

  // Ends one backend (SIGKILL by default: a desktop that goes away) or the frontend, and reaps it.
  void killBackend(size_t index, int signal = 9);
  void killFrontend(int signal = 9);

  // The daemons' output so far, each headed by its name.
  std::string logs() const;

  // Ends every daemon and removes the folder; safe to call twice.
  void stop();

 private:
  pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnvironment,
              const std::string &logName, int addressFd = -1);
  bool startBus();
  bool writePortalFile(const Backend &backend);

  Options options_;
  std::string error_, folder_, portals_, address_;
  pid_t busPid_ = -1, frontendPid_ = -1;
  std::vector<std::string> logNames_;
};

// Skips the current test when the bus or the frontend is not installed.
#define ZEL_REQUIRE_PORTAL_BUS()                                                                  \
  do {                                                                                            \
    if (!ZelPortalBus::isAvailable()) GTEST_SKIP() << "dbus-daemon or xdg-desktop-portal is missing"; \
  } while (0)
