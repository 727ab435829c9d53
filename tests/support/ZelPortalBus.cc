#include "tests/support/ZelPortalBus.h"
#include "tests/support/ZelDaemonProcess.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

using zel::testing::findOnPath;
using zel::testing::stopPid;
using zel::testing::readFile;

using Clock = std::chrono::steady_clock;
constexpr int childAddressFd = 3;

std::string joined(const std::vector<std::string> &items, char separator) {
  std::string out;
  for (const std::string &item : items) out += item + separator;
  return out;
}

}  // namespace

std::string ZelPortalBus::frontendProgram() {
  for (const char *path : {"/usr/libexec/xdg-desktop-portal", "/usr/lib/xdg-desktop-portal"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

bool ZelPortalBus::isAvailable() { return !findOnPath("dbus-daemon").empty() && !frontendProgram().empty(); }

std::string ZelPortalBus::backendProgram(const std::string &name) { return std::string(ZEL_TEST_PORTAL_BIN) + "/" + name; }

ZelPortalBus::Backend ZelPortalBus::shortcutsBackend(const std::vector<std::string> &arguments,
                                                     const std::string &busName) {
  Backend b;
  b.program = backendProgram("zel-test-shortcuts-portal");
  b.arguments = {"--name", busName};
  b.arguments.insert(b.arguments.end(), arguments.begin(), arguments.end());
  b.busName = busName;
  b.interfaces = {"org.freedesktop.impl.portal.GlobalShortcuts"};
  return b;
}

ZelPortalBus::ZelPortalBus(const Options &options) : options_(options) {
  if (!isAvailable()) {
    error_ = "dbus-daemon or xdg-desktop-portal is not installed";
    return;
  }
  char pattern[] = "/tmp/zel-portal-bus-XXXXXX";
  if (!mkdtemp(pattern)) {
    error_ = std::string("no temporary folder: ") + strerror(errno);
    return;
  }
  folder_ = pattern;
  portals_ = folder_ + "/portals";
  mkdir(portals_.c_str(), 0700);
  mkdir((folder_ + "/runtime").c_str(), 0700);
  if (!startBus()) return;

  for (Backend &b : options_.backends) {
    if (!writePortalFile(b)) return;
    std::vector<std::string> argv{b.program};
    argv.insert(argv.end(), b.arguments.begin(), b.arguments.end());
    std::string logName = std::filesystem::path(b.program).filename().string() + "-" + std::to_string(&b - &options_.backends[0]);
    b.pid = spawn(argv, b.environment, logName);
    if (b.pid <= 0) {
      error_ = "could not start " + b.program;
      return;
    }
    if (!waitForOwner(b.busName, options_.startLimit)) {
      error_ = b.program + " did not take " + b.busName + " within " + std::to_string(options_.startLimit.count()) + " s";
      return;
    }
  }

  if (options_.startFrontend) {
    frontendPid_ = spawn({frontendProgram(), "--replace"}, {}, "xdg-desktop-portal");
    if (frontendPid_ <= 0) {
      error_ = "could not start the frontend";
      return;
    }
    if (!waitForOwner("org.freedesktop.portal.Desktop", options_.startLimit)) {
      error_ = "the frontend did not take org.freedesktop.portal.Desktop within " +
               std::to_string(options_.startLimit.count()) + " s";
      return;
    }
  }
}

ZelPortalBus::~ZelPortalBus() { stop(); }

pid_t ZelPortalBus::spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnvironment,
                          const std::string &logName, int addressFd) {
  // The inherited environment, with this bus and portal folder in place of the user's.
  std::vector<std::string> env;
  const std::vector<std::string> replaced = environment();
  const std::vector<std::string> *lists[] = {&replaced, &options_.environment, &extraEnvironment};
  auto overridden = [&](const char *entry) {
    std::string e = entry;
    std::string name = e.substr(0, e.find('='));
    for (const std::vector<std::string> *list : lists)
      for (const std::string &r : *list)
        if (r.compare(0, name.size() + 1, name + "=") == 0) return true;
    return name == "XDG_RUNTIME_DIR" || name == "DBUS_SYSTEM_BUS_ADDRESS" || name == "GSETTINGS_BACKEND" ||
           name == "GIO_USE_VFS";
  };
  for (char **e = environ; *e; ++e)
    if (!overridden(*e)) env.push_back(*e);
  for (const std::vector<std::string> *list : lists)
    env.insert(env.end(), list->begin(), list->end());
  // Nothing of the user's session: no dconf, no GVfs daemons, no system services.
  env.push_back("XDG_RUNTIME_DIR=" + folder_ + "/runtime");
  env.push_back("GSETTINGS_BACKEND=memory");
  env.push_back("GIO_USE_VFS=local");
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/no-system-bus");

  std::string logPath = folder_ + "/" + logName + ".log";
  logNames_.push_back(logName);
  return zel::testing::spawnDaemon(argv, env, logPath, addressFd, childAddressFd);
}

bool ZelPortalBus::startBus() {
  std::string config = folder_ + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << folder_
        << "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!out) return error_ = "could not write " + config, false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return error_ = std::string("no pipe: ") + strerror(errno), false;
  busPid_ = spawn({findOnPath("dbus-daemon"), "--nofork", "--nopidfile", "--config-file=" + config,
                   "--print-address=" + std::to_string(childAddressFd)},
                  {}, "dbus-daemon", fds[1]);
  close(fds[1]);
  if (busPid_ <= 0) {
    close(fds[0]);
    return error_ = "could not start dbus-daemon", false;
  }
  // The daemon writes its address and a line feed once it listens.
  std::string line;
  auto deadline = Clock::now() + options_.startLimit;
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  if (line.empty()) return error_ = "dbus-daemon gave no address", false;
  address_ = line;
  return true;
}

bool ZelPortalBus::writePortalFile(const Backend &b) {
  std::string path = portals_ + "/" + b.busName + ".portal";
  std::ofstream out(path);
  out << "[portal]\nDBusName=" << b.busName << "\nInterfaces=" << joined(b.interfaces, ';')
      << "\nUseIn=" << (b.useIn.empty() ? options_.desktop : b.useIn) << "\n";
  if (!out) return error_ = "could not write " + path, false;
  return true;
}

std::vector<std::string> ZelPortalBus::environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_CURRENT_DESKTOP=" + options_.desktop,
          "XDG_DESKTOP_PORTAL_DIR=" + portals_};
}

void ZelPortalBus::exportEnvironment() const {
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", options_.desktop.c_str(), 1);
  setenv("XDG_DESKTOP_PORTAL_DIR", portals_.c_str(), 1);
}

bool ZelPortalBus::hasOwner(const std::string &name) const {
  if (address_.empty()) return false;
  GError *error = nullptr;
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

bool ZelPortalBus::waitForOwner(const std::string &name, std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  do {
    if (hasOwner(name)) return true;
    if (busPid_ > 0 && kill(busPid_, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return false;
}

void ZelPortalBus::killBackend(size_t index, int signal) {
  if (index < options_.backends.size()) stopPid(options_.backends[index].pid, signal);
}

void ZelPortalBus::killFrontend(int signal) { stopPid(frontendPid_, signal); }

std::string ZelPortalBus::logs() const {
  std::string out;
  for (const std::string &name : logNames_) {
    std::string text = readFile(folder_ + "/" + name + ".log");
    if (!text.empty()) out += "\n--- " + name + " ---\n" + text;
  }
  return out;
}

void ZelPortalBus::stop() {
  stopPid(frontendPid_);
  for (auto it = options_.backends.rbegin(); it != options_.backends.rend(); ++it) stopPid(it->pid);
  stopPid(busPid_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}
