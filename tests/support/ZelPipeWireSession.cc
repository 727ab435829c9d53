#include "tests/support/ZelPipeWireSession.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using zel::testing::findOnPath;
using zel::testing::readFile;
using zel::testing::stopPid;

constexpr auto kStartLimit = std::chrono::seconds(30);

}  // namespace

bool ZelPipeWireSession::isAvailable() {
  return ZelPortalBus::isAvailable() && !findOnPath("pipewire").empty() && !findOnPath("wireplumber").empty() &&
         !findOnPath("pw-dump").empty();
}

ZelPipeWireSession::ZelPipeWireSession(bool daemons) {
  if (!isAvailable()) {
    error_ = "pipewire, wireplumber, pw-dump or the bus is not installed";
    return;
  }
  ZelPortalBus::Options options;
  options.startFrontend = false;
  bus_ = std::make_unique<ZelPortalBus>(options);
  if (!bus_->isRunning()) {
    error_ = "the bus: " + bus_->error();
    return;
  }
  runtime_ = bus_->folder() + "/runtime";
  if (daemons) start();
}

ZelPipeWireSession::~ZelPipeWireSession() {
  kill(SIGTERM);
  if (bus_) bus_->stop();
}

std::vector<std::string> ZelPipeWireSession::environment() const {
  std::vector<std::string> env = bus_ ? bus_->environment() : std::vector<std::string>{};
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  return env;
}

std::vector<std::string> ZelPipeWireSession::childEnvironment(const std::vector<std::string> &extra) const {
  std::vector<std::string> mine = environment();
  mine.insert(mine.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e, name = entry.substr(0, entry.find('='));
    bool replaced = name == "PIPEWIRE_REMOTE" || name == "PIPEWIRE_RUNTIME_DIR" || name == "XDG_RUNTIME_DIR";
    for (const std::string &m : mine) replaced = replaced || m.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), mine.begin(), mine.end());
  return env;
}

pid_t ZelPipeWireSession::spawn(const std::vector<std::string> &argv, const std::string &logName) {
  const std::string log = bus_->folder() + "/" + logName + ".log";
  logNames_.push_back(logName);
  return zel::testing::spawnDaemon(argv, childEnvironment(), log);
}

bool ZelPipeWireSession::start() {
  if (!bus_ || !bus_->isRunning() || pipewire_ > 0) return pipewire_ > 0;
  const std::string n = std::to_string(++starts_);
  const std::string socket = runtime_ + "/pipewire-0";
  unlink(socket.c_str());  // a killed daemon's
  pipewire_ = spawn({findOnPath("pipewire")}, "pipewire-" + n);
  if (pipewire_ <= 0) return error_ = "could not start pipewire", false;
  auto deadline = Clock::now() + kStartLimit;
  while (access(socket.c_str(), F_OK) != 0) {
    if (Clock::now() > deadline || waitpid(pipewire_, nullptr, WNOHANG) == pipewire_) {
      pipewire_ = -1;
      return error_ = "pipewire did not listen", false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  wireplumber_ = spawn({findOnPath("wireplumber")}, "wireplumber-" + n);
  if (wireplumber_ <= 0) return error_ = "could not start wireplumber", false;
  // WirePlumber is up once its client shows in the dump.
  while (dump().find("\"application.name\": \"WirePlumber\"") == std::string::npos) {
    if (Clock::now() > deadline || waitpid(wireplumber_, nullptr, WNOHANG) == wireplumber_)
      return error_ = "wireplumber did not come up", false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_.clear();
  return true;
}

void ZelPipeWireSession::kill(int signal) {
  stopPid(wireplumber_, signal);
  stopPid(pipewire_, signal);
}

std::string ZelPipeWireSession::dump() const {
  if (pipewire_ <= 0) return "";
  zel::testing::ChildResult r =
      zel::testing::finishChild(zel::testing::startChild({findOnPath("pw-dump")}, environment()), std::chrono::seconds(20));
  return r.status == 0 ? r.out : "";
}

std::vector<std::string> ZelPipeWireSession::nodesWith(const std::string &key, const std::string &value) const {
  std::vector<std::string> found;
  json_object *all = json_tokener_parse(dump().c_str());
  if (!all || !json_object_is_type(all, json_type_array)) {
    json_object_put(all);
    return found;
  }
  for (size_t i = 0; i < json_object_array_length(all); ++i) {
    json_object *o = json_object_array_get_idx(all, i), *type, *info, *props, *v;
    if (!json_object_object_get_ex(o, "type", &type) ||
        strcmp(json_object_get_string(type), "PipeWire:Interface:Node") != 0 ||
        !json_object_object_get_ex(o, "info", &info) || !json_object_object_get_ex(info, "props", &props) ||
        !json_object_object_get_ex(props, key.c_str(), &v))
      continue;
    if (json_object_get_string(v) == value)
      found.push_back(json_object_to_json_string_ext(o, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE));
  }
  json_object_put(all);
  return found;
}

bool ZelPipeWireSession::waitForNodes(const std::string &key, const std::string &value, size_t count,
                                      std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  do {
    if (nodesWith(key, value).size() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (Clock::now() < deadline);
  return false;
}

std::string ZelPipeWireSession::logs() const {
  std::string out = bus_ ? bus_->logs() : "";
  for (const std::string &name : logNames_) {
    std::string text = readFile(bus_->folder() + "/" + name + ".log");
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    if (!text.empty()) out += "\n--- " + name + " ---\n" + text;
  }
  return out;
}
