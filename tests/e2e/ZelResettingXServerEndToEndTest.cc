// The real application on an X server that resets whenever its last client leaves (Xvfb's and Xorg's
// default, and what xvfb-run starts): every start runs, its fires are answered and its stop ends it with
// status 0. A connection of its own that closed while it was the server's only client (the check of the
// server's authorization, before the connection it keeps) reset the server under the start, whose next
// connection was then refused ("Connection reset by peer"), a third to half of the starts. The server's
// audit shows it whether or not a start met it: no start may leave the server without a client of its
// own before its last connection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelXvfb.h"

namespace {

using namespace std::chrono_literals;
using zel::testing::ChildResult;

struct Folder {
  Folder() {
    char name[] = "/tmp/zel-reset-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

// A start, a few fired key events (Shift+Space, Shift+2, Shift+1) and a stop, through zel-runner.
const char *const kScript =
    R"({"runner":"waitFor","type":"started","timeout":60}
{"command":"firePortEvent","port":"ReceiveKeyboardButtons4:pressed"}
{"command":"firePortEvent","port":"ReceiveKeyboardButtons2:pressed"}
{"runner":"sleep","seconds":0.3}
{"command":"firePortEvent","port":"ReceiveKeyboardButtons:pressed"}
{"command":"firePortEvent","port":"ReceiveKeyboardButtons4:pressed"}
{"command":"stop"}
)";

// `prefix` (such as xvfb-run) before the runner; the application's video folder in `folder`.
ChildResult runScript(const Folder &folder, const std::vector<std::string> &prefix, const std::vector<std::string> &env) {
  const std::string script = folder.path + "/script", video = folder.path + "/video";
  std::ofstream(script) << kScript;
  std::filesystem::create_directory(video);
  std::filesystem::permissions(video, std::filesystem::perms::owner_all);
  std::vector<std::string> args = prefix;
  for (const std::string &a : {std::string(ZEL_RUNNER_PATH), std::string("--timeout"), std::string("120"),
                               std::string("--script"), script, std::string("--"), std::string(ZEL_APPLICATION_PATH)})
    args.push_back(a);
  std::vector<std::string> environment = env;
  environment.push_back("ZEL_VIDEO_DIR=" + video);
  return zel::testing::finishChild(zel::testing::startChild(args, environment), 180s);
}

void expectRan(const ChildResult &r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  // The stop's reply and every fire's.
  size_t ok = 0;
  for (size_t at = r.out.find("\"ok\":true"); at != std::string::npos; at = r.out.find("\"ok\":true", at + 1)) ++ok;
  EXPECT_EQ(ok, 5u) << r.out;
}

// From the server's audit lines ("client N connected from local host ( ... pid=P )", "client N
// disconnected"): the processes that left the server with none of their connections open and then
// connected again (a reset came in between, or could have).
std::vector<std::string> processesThatLeftAndCameBack(const std::string &audit) {
  std::map<int, int> pidOfClient;
  std::map<int, int> open;
  std::set<int> left;
  std::vector<std::string> found;
  std::istringstream lines(audit);
  for (std::string line; std::getline(lines, line);) {
    int client = 0, pid = 0;
    const size_t at = line.find(": client ");
    if (at == std::string::npos || sscanf(line.c_str() + at, ": client %d", &client) != 1) continue;
    if (line.find(" disconnected") != std::string::npos) {
      auto it = pidOfClient.find(client);
      if (it == pidOfClient.end()) continue;
      if (--open[it->second] == 0) left.insert(it->second);
      pidOfClient.erase(it);
    } else if (const size_t p = line.find("pid="); line.find(" connected") != std::string::npos &&
                                                     p != std::string::npos && sscanf(line.c_str() + p, "pid=%d", &pid) == 1) {
      if (left.erase(pid)) found.push_back("process " + std::to_string(pid) + ": " + line);
      pidOfClient[client] = pid;
      ++open[pid];
    }
  }
  return found;
}

}  // namespace

TEST(ResettingXServer, EveryStartRunsItsScriptAndStopsWithStatusZero) {
  if (!ZelXvfb::isAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  Folder logs;
  const std::string audit = logs.path + "/audit";
  ZelXvfb server(1280, 800, false, {"-audit", "4"}, true, audit);
  ASSERT_TRUE(server.isRunning());
  // One server for every start: each one's end has reset it again.
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    Folder folder;
    expectRan(runScript(folder, {}, {"DISPLAY=" + server.display()}));
  }
  server.stop();
  // Whether or not a start met the reset, none left the server without a client of its own meanwhile.
  std::ifstream in(audit);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find(" connected"), std::string::npos) << lines;
  for (const std::string &fault : processesThatLeftAndCameBack(lines)) ADD_FAILURE() << fault;
}

TEST(ResettingXServer, UnderXvfbRunTheStartRuns) {
  const std::string xvfbRun = zel::testing::findOnPath("xvfb-run");
  if (xvfbRun.empty() || !ZelXvfb::isAvailable()) GTEST_SKIP() << "xvfb-run is not installed";
  Folder folder;
  // Its own display number (-a) and cookie file; the server it starts is stopped by it at the end.
  expectRan(runScript(folder, {xvfbRun, "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp"}, {}));
}
