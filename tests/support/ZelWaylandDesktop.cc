#include "tests/support/ZelWaylandDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/x11/ZelX11.h"
#include "tests/support/ZelDaemonProcess.h"

extern char **environ;

namespace {

using zel::testing::findOnPath;
using zel::testing::stopPid;
using zel::testing::readFile;

using Clock = std::chrono::steady_clock;

// Waits until `matches` finds what it looks for in the file, or the process ends, or the deadline.
bool waitForText(const std::string &path, pid_t pid, std::chrono::milliseconds limit,
                 const std::function<bool(const std::string &)> &matches) {
  auto deadline = Clock::now() + limit;
  do {
    if (matches(readFile(path))) return true;
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) return matches(readFile(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return false;
}

std::string hex(uint32_t rgb) {
  char text[8];
  snprintf(text, sizeof text, "%06x", rgb & 0xffffff);
  return text;
}

}  // namespace

bool ZelWaylandDesktop::isAvailable() {
  return ZelPortalBus::isAvailable() && !findOnPath("weston").empty() && !findOnPath("Xwayland").empty() &&
         !findOnPath("pipewire").empty() && !findOnPath("wireplumber").empty();
}

ZelWaylandDesktop::ZelWaylandDesktop() : ZelWaylandDesktop(Options()) {}

ZelWaylandDesktop::ZelWaylandDesktop(const Options &options) : options_(options) {
  if (!isAvailable()) {
    error_ = "weston, Xwayland, PipeWire, WirePlumber or the portal bus is not installed";
    return;
  }
  char pattern[] = "/tmp/zel-wayland-XXXXXX";
  if (!mkdtemp(pattern)) {
    error_ = std::string("no temporary folder: ") + strerror(errno);
    return;
  }
  folder_ = pattern;
  config_ = folder_ + "/config";
  video_ = folder_ + "/video";
  castLog_ = folder_ + "/screencast.log";
  accessLog_ = folder_ + "/access.log";
  streams_ = folder_ + "/streams";
  for (const std::string &d : {config_, video_, folder_ + "/data", folder_ + "/wayland"}) mkdir(d.c_str(), 0700);
  std::ofstream(streams_).flush();

  ZelPortalBus::Options bus;
  bus.startFrontend = options_.frontend;
  bus.startLimit = options_.startLimit;
  bus.environment = {"XDG_DATA_HOME=" + folder_ + "/data", "XDG_CONFIG_HOME=" + folder_ + "/portal-config"};
  ZelPortalBus::Backend store;
  store.program = "/usr/libexec/xdg-permission-store";
  store.arguments = {"--replace"};
  store.busName = "org.freedesktop.impl.portal.PermissionStore";
  store.interfaces = {"org.freedesktop.impl.portal.PermissionStore"};
  if (access(store.program.c_str(), X_OK) == 0) bus.backends.push_back(store);
  if (options_.screenCast) {
    ZelPortalBus::Backend cast;
    cast.program = ZelPortalBus::backendProgram("zel-test-screencast-backend");
    cast.busName = "org.freedesktop.impl.portal.desktop.zeltestcast";
    cast.arguments = {"--name", cast.busName, "--streams", streams_, "--answer", options_.answer, "--log", castLog_,
                      "--create", options_.create};
    cast.interfaces = {"org.freedesktop.impl.portal.ScreenCast"};
    bus.backends.push_back(cast);
  }
  if (options_.shortcuts) bus.backends.push_back(ZelPortalBus::shortcutsBackend(options_.shortcutsArguments));
  if (options_.access) {
    ZelPortalBus::Backend access;
    access.program = ZelPortalBus::backendProgram("zel-test-access-backend");
    access.busName = "org.freedesktop.impl.portal.desktop.zeltestaccess";
    access.arguments = {"--name", access.busName, "--log", accessLog_};
    access.interfaces = {"org.freedesktop.impl.portal.Access"};
    bus.backends.push_back(access);
  }
  bus_ = std::make_unique<ZelPortalBus>(bus);
  if (!bus_->isRunning()) {
    error_ = "the portal bus: " + bus_->error();
    return;
  }
  if (!startWeston() || !splitMonitors()) return;
  if (options_.pipewire && (!startPipeWire() || !startProducers())) return;
  // The monitors the user shares, at their places.
  std::ofstream out(streams_);
  for (size_t i = 0; i < options_.monitors.size(); ++i) {
    const Monitor &m = options_.monitors[i];
    // Without PipeWire the nodes are made up: the desktop still answers, and only the remote is empty.
    uint32_t node = i < nodes_.size() ? nodes_[i] : uint32_t(1000 + i);
    if (m.stale) node += 100000;
    if (m.shared)
      out << node << " " << (m.atOrigin ? 0 : m.x) << " " << (m.atOrigin ? 0 : m.y) << " " << m.width << " " << m.height
          << "\n";
  }
  if (!out) error_ = "could not write " + streams_;
}

ZelWaylandDesktop::~ZelWaylandDesktop() { stop(); }

std::vector<std::string> ZelWaylandDesktop::childEnvironment(const std::vector<std::string> &extra) const {
  std::vector<std::string> env;
  const std::vector<std::string> mine = bus_->environment();
  auto replaced = [&](const std::string &entry) {
    std::string name = entry.substr(0, entry.find('='));
    for (const auto *list : {&mine, &extra})
      for (const std::string &r : *list)
        if (r.compare(0, name.size() + 1, name + "=") == 0) return true;
    return name == "XDG_RUNTIME_DIR" || name == "WAYLAND_DISPLAY" || name == "DISPLAY" || name == "PIPEWIRE_REMOTE" ||
           name == "PIPEWIRE_RUNTIME_DIR";
  };
  for (char **e = environ; *e; ++e)
    if (!replaced(*e)) env.push_back(*e);
  env.insert(env.end(), mine.begin(), mine.end());
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t ZelWaylandDesktop::spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                               const std::string &logName) {
  std::string logPath = folder_ + "/" + logName + ".log";
  logNames_.push_back(logName);
  return zel::testing::spawnDaemon(argv, env, logPath);
}

bool ZelWaylandDesktop::startWeston() {
  int width = 0, height = 0;
  for (const Monitor &m : options_.monitors) {
    width = std::max(width, m.x + m.width);
    height = std::max(height, m.y + m.height);
  }
  // XWayland's sockets live here; an X server usually makes the folder.
  if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);  // past the umask, as X servers make it
  std::string log = folder_ + "/weston-output.log";
  const std::string socket = "zel-wayland-" + std::to_string(getpid());
  wayland_ = folder_ + "/wayland/" + socket;
  weston_ = spawn({findOnPath("weston"), "--backend=headless-backend.so", "--xwayland", "--use-pixman",
                   "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                   "--socket=" + socket, "--idle-time=0", "--no-config", "--log=" + log},
                  childEnvironment({"XDG_RUNTIME_DIR=" + folder_ + "/wayland"}), "weston");
  logNames_.push_back("weston-output");
  if (weston_ <= 0) return error_ = "could not start weston", false;
  std::string display;
  bool up = waitForText(log, weston_, options_.startLimit, [&](const std::string &text) {
    const std::string listening = "xserver listening on display :";
    size_t at = text.find(listening);
    if (at == std::string::npos) return false;
    size_t from = at + listening.size() - 1, end = text.find_first_not_of("0123456789", from + 1);
    if (end == std::string::npos || end == from + 1) return false;
    display = text.substr(from, end - from);
    return true;
  });
  if (!up) return error_ = "weston's XWayland did not listen", false;
  display_ = display;
  return true;
}

bool ZelWaylandDesktop::splitMonitors() {
  // The first connection starts XWayland; its set-up waits for it.
  Display *d = ZelX11_openDisplay(display_.c_str());
  if (!d) return error_ = "could not connect to XWayland at " + display_, false;
  Window root = DefaultRootWindow(d);
  XRRScreenResources *resources = XRRGetScreenResources(d, root);
  RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
  if (resources) XRRFreeScreenResources(resources);
  bool ok = output != 0;
  if (ok && options_.monitors.size() > 1) {
    XSetCloseDownMode(d, RetainPermanent);
    XRRSetOutputPrimary(d, root, output);
    for (size_t i = 0; i < options_.monitors.size(); ++i) {
      const Monitor &m = options_.monitors[i];
      XRRMonitorInfo *info = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
      info->name = XInternAtom(d, m.name.c_str(), False);
      info->primary = i == 0;
      info->automatic = False;
      info->x = m.x;
      info->y = m.y;
      info->width = m.width;
      info->height = m.height;
      info->mwidth = m.width * 254 / 960;
      info->mheight = m.height * 254 / 960;
      if (i == 0) info->outputs[0] = output;
      ZelX11ErrorTrap trap(d);
      XRRSetMonitor(d, root, info);
      ok = trap.finish() == Success && ok;
      XRRFreeMonitors(info);
    }
    XSync(d, False);
  }
  ZelX11_closeDisplay(d);
  if (!ok) return error_ = "could not split XWayland's screen into monitors", false;
  return true;
}

bool ZelWaylandDesktop::startPipeWire() {
  const std::vector<std::string> env = childEnvironment({"XDG_RUNTIME_DIR=" + bus_->folder() + "/runtime"});
  pipewire_ = spawn({findOnPath("pipewire")}, env, "pipewire");
  if (pipewire_ <= 0) return error_ = "could not start pipewire", false;
  std::string socket = bus_->folder() + "/runtime/pipewire-0";
  auto deadline = Clock::now() + options_.startLimit;
  while (access(socket.c_str(), F_OK) != 0) {
    if (Clock::now() > deadline || waitpid(pipewire_, nullptr, WNOHANG) == pipewire_)
      return error_ = "pipewire did not listen", false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  wireplumber_ = spawn({findOnPath("wireplumber")}, env, "wireplumber");
  if (wireplumber_ <= 0) return error_ = "could not start wireplumber", false;
  return true;
}

bool ZelWaylandDesktop::startProducers() {
  const std::vector<std::string> env = childEnvironment({"XDG_RUNTIME_DIR=" + bus_->folder() + "/runtime"});
  for (size_t i = 0; i < options_.monitors.size(); ++i) {
    const Monitor &m = options_.monitors[i];
    std::vector<std::string> argv{ZelPortalBus::backendProgram("zel-test-pw-producer"), "--name", "zel-test-" + m.name,
                                  "--size", std::to_string(m.width) + "x" + std::to_string(m.height), "--fps",
                                  std::to_string(m.fps), "--top", hex(m.top), "--bottom", hex(m.bottom), "--format",
                                  m.format, "--cut-after", std::to_string(m.cutAfter)};
    if (m.moving) argv.push_back("--moving");
    if (m.strip) argv.push_back("--strip");
    if (m.stamp) argv.push_back("--stamp");
    argv.insert(argv.end(), m.producerArguments.begin(), m.producerArguments.end());
    std::string name = "producer-" + std::to_string(i);
    pid_t pid = spawn(argv, env, name);
    producers_.push_back(pid);
    if (pid <= 0) return error_ = "could not start the producer of " + m.name, false;
    uint32_t node = 0;
    bool up = waitForText(folder_ + "/" + name + ".log", pid, options_.startLimit, [&](const std::string &text) {
      size_t at = text.find("node ");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      node = uint32_t(strtoul(text.c_str() + at + 5, nullptr, 10));
      return true;
    });
    if (!up || !node) return error_ = "the producer of " + m.name + " made no node", false;
    nodes_.push_back(node);
  }
  if (options_.camera) {
    camera_ = spawn({ZelPortalBus::backendProgram("zel-test-pw-producer"), "--name", "zel-test-camera", "--size",
                     "640x480", "--fps", "30", "--top", hex(kCameraColour), "--bottom", hex(kCameraColour)},
                    env, "camera");
    if (camera_ <= 0 || !waitForText(folder_ + "/camera.log", camera_, options_.startLimit, [&](const std::string &text) {
          size_t at = text.find("node ");
          if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
          cameraNode_ = uint32_t(strtoul(text.c_str() + at + 5, nullptr, 10));
          return true;
        }))
      return error_ = "the camera made no node", false;
  }
  return true;
}

std::vector<std::string> ZelWaylandDesktop::environment() const {
  std::vector<std::string> env = bus_ ? bus_->environment() : std::vector<std::string>{};
  env.push_back("DISPLAY=" + display_);
  env.push_back("XDG_CONFIG_HOME=" + config_);
  env.push_back("ZEL_VIDEO_DIR=" + video_);
  return env;
}

std::string ZelWaylandDesktop::castLog() const { return readFile(castLog_); }
std::string ZelWaylandDesktop::accessLog() const { return readFile(accessLog_); }

bool ZelWaylandDesktop::waitForCastLog(const std::string &text, std::chrono::milliseconds limit) const {
  return waitForText(castLog_, -1, limit, [&](const std::string &log) { return log.find(text) != std::string::npos; });
}

std::string ZelWaylandDesktop::logs() const {
  std::string out = bus_ ? bus_->logs() : "";
  for (const std::string &name : logNames_) {
    std::string text = readFile(folder_ + "/" + name + ".log");
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    if (!text.empty()) out += "\n--- " + name + " ---\n" + text;
  }
  return out;
}

void ZelWaylandDesktop::signalCastBackend(int signal) {
  if (!bus_) return;
  for (const ZelPortalBus::Backend &b : bus_->backends())
    if (b.program.find("zel-test-screencast-backend") != std::string::npos && b.pid > 0) kill(b.pid, signal);
}

void ZelWaylandDesktop::closeSessions() { signalCastBackend(SIGUSR1); }
void ZelWaylandDesktop::answerStart() { signalCastBackend(SIGUSR2); }

void ZelWaylandDesktop::killProducer(size_t index, int signal) {
  if (index < producers_.size()) stopPid(producers_[index], signal);
}

void ZelWaylandDesktop::signalProducer(size_t index, int signal) {
  if (index < producers_.size() && producers_[index] > 0) kill(producers_[index], signal);
}

bool ZelWaylandDesktop::waitForCut(size_t index, std::chrono::milliseconds limit) {
  if (index >= producers_.size()) return false;
  return waitForText(folder_ + "/producer-" + std::to_string(index) + ".log", -1, limit,
                     [](const std::string &text) { return text.find("cut\n") != std::string::npos; });
}

void ZelWaylandDesktop::killPipeWire(int signal) {
  stopPid(wireplumber_, signal);
  stopPid(pipewire_, signal);
}

void ZelWaylandDesktop::killWirePlumber(int signal) { stopPid(wireplumber_, signal); }

void ZelWaylandDesktop::stop() {
  for (pid_t &p : producers_) stopPid(p);
  stopPid(camera_);
  stopPid(wireplumber_);
  stopPid(pipewire_);
  stopPid(weston_);
  if (bus_) bus_->stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}
