#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelLoopback.h"
#include "tests/support/ZelNoHostsFile.h"
#include "tests/support/ZelXvfb.h"

namespace {

using namespace std::chrono_literals;

using Result = zel::testing::ChildResult;
using Process = zel::testing::Child;

Process start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return zel::testing::startChild(args, env);
}

Result finish(Process p, std::chrono::seconds limit = 60s) { return zel::testing::finishChild(p, limit); }

Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return finish(start(args, env));
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/zel-process-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const std::string &name) const { return path + "/" + name; }
  std::string path;
};

const std::string kUsage =
    "Usage: " ZEL_APPLICATION_PATH " [options]\n"
    "Options:\n"
    "  --help                                   Display this information.\n"
    "  --zel-licenses                           Display license information.\n";

// A telemetry file holds one JSON object per line; the lines that have every member of `pattern`.
size_t countNotices(const std::string &jsonLines, const char *pattern) {
  json_object *want = json_tokener_parse(pattern);
  size_t n = 0;
  for (const std::string &line : lines(jsonLines)) {
    json_object *notice = json_tokener_parse(line.c_str());
    bool all = notice != nullptr;
    json_object_object_foreach(want, key, value) {
      json_object *have = nullptr;
      if (!notice || !json_object_object_get_ex(notice, key, &have) || !json_object_equal(have, value)) all = false;
    }
    n += all;
    json_object_put(notice);
  }
  json_object_put(want);
  return n;
}

// Runs the test composition through zel-runner with a script; the composition's call log is in `folder`.
Result runComposition(const TempFolder &folder, const std::vector<std::string> &script,
                      const std::vector<std::string> &runnerOptions = {}) {
  std::ofstream(folder.file("script")) << [&] {
    std::string s;
    for (const std::string &line : script) s += line + "\n";
    return s;
  }();
  std::vector<std::string> args = {ZEL_RUNNER_PATH, "--timeout", "60", "--script", folder.file("script"),
                                   "--telemetry-out", folder.file("telemetry")};
  args.insert(args.end(), runnerOptions.begin(), runnerOptions.end());
  args.push_back("--");
  args.push_back(ZEL_TEST_COMPOSITION_PATH);
  return run(args, {"ZEL_TEST_COMPOSITION_LOG=" + folder.file("calls")});
}

const std::vector<std::string> kLifecycle = {"zelSetup",           "zelInstanceInit main=1", "zelInstanceTriggerStart",
                                             "zelInstanceTriggerStop", "trigger stop main=1", "zelInstanceFini",
                                             "zelCleanup"};

}  // namespace

TEST(ZelApplication, HelpPrintsTheUsageTextAndWinsOverLicenses) {
  for (auto args : {std::vector<std::string>{ZEL_APPLICATION_PATH, "--help"},
                    std::vector<std::string>{ZEL_APPLICATION_PATH, "--zel-licenses", "--help"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST(ZelApplication, UnknownOptionsAreReportedAndSkipped) {
  Result r = run({ZEL_APPLICATION_PATH, "--no-such-option", "-psn_0_99", "--zel-loader=x", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_NE(r.err.find("unrecognized option '--no-such-option'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("psn"), std::string::npos) << r.err;  // dropped before parsing
}

namespace {

// What a command prints on standard output.
std::string output(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    pclose(p);
  }
  return text;
}

// The Debian package of every library the loader resolves for the application, outside its bundle.
std::set<std::string> packagesLinkedBy(const std::string &executable) {
  std::string bundle = std::filesystem::canonical(std::filesystem::path(executable).parent_path() / "../lib");
  // Each library under every name the package database may list it by (merged /usr: /lib or /usr/lib).
  std::vector<std::vector<std::string>> libraries;
  std::string query = "dpkg-query --search";
  for (const std::string &line : lines(output("ldd " + executable))) {
    size_t arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3);
    std::string real = std::filesystem::canonical(path);
    if (real.rfind(bundle + "/", 0) == 0) continue;
    std::vector<std::string> names;
    for (const std::string &name : {path, real})
      names.insert(names.end(), {name, name.rfind("/usr/", 0) == 0 ? name.substr(4) : "/usr" + name});
    for (const std::string &name : names) query += " '" + name + "'";
    libraries.push_back(names);
  }
  std::map<std::string, std::string> packageOf;
  for (const std::string &line : lines(output(query + " 2>/dev/null"))) {
    size_t path = line.find(": /");
    if (path != std::string::npos) packageOf[line.substr(path + 2)] = line.substr(0, line.find_first_of(":, "));
  }
  std::set<std::string> packages;
  for (const std::vector<std::string> &names : libraries) {
    std::string found;
    for (const std::string &name : names)
      if (found.empty() && packageOf.count(name)) found = packageOf[name];
    EXPECT_FALSE(found.empty()) << "no package installed " << names.front();
    if (!found.empty()) packages.insert(found);
  }
  return packages;
}

}  // namespace

TEST(ZelApplication, LicensesOfTheBundle) {
  Result r = run({ZEL_APPLICATION_PATH, "--zel-licenses"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("This composition may include software licensed under the following terms:\n\n", 0), 0u);
  struct Licence {
    const char *name, *source;
  };
  for (Licence l : {Licence{"json-c", "/usr/share/doc/libjson-c-dev/copyright"},
                    Licence{"libxml2", "/usr/share/doc/libxml2-dev/copyright"},
                    Licence{"http-parser", "/usr/share/doc/libhttp-parser-dev/copyright"}}) {
    std::string block = std::string("=== ") + l.name + " =====================================================\n\n" +
                        readFile(l.source) + "\n\n\n";
    EXPECT_NE(r.out.find(block), std::string::npos) << l.name;
  }
  // Every library it links (ZeroMQ, FFmpeg, FreeType, HarfBuzz, ICU, GTK, the C library...) has its text
  // there, under its package's name or, where two packages carry the same text, once.
  std::set<std::string> packages = packagesLinkedBy(ZEL_APPLICATION_PATH);
  EXPECT_GT(packages.size(), 20u);
  for (const char *expected : {"libzmq5", "libfreetype6", "libharfbuzz0b", "libgtk-3-0", "libc6"})
    EXPECT_EQ(packages.count(expected), 1u) << expected;
  for (const std::string &package : packages) {
    std::string text = readFile("/usr/share/doc/" + package + "/copyright");
    EXPECT_FALSE(text.empty()) << package;
    EXPECT_NE(r.out.find("=====================================================\n\n" + text + "\n\n\n"), std::string::npos)
        << package;
  }

  TempFolder empty;
  std::filesystem::create_directories(empty.path + "/Zel.framework/Versions/2/Documentation/Licenses");
  std::ofstream(empty.path + "/Zel.framework/Versions/2/Documentation/Licenses/.hidden") << "x";
  Result none = run({ZEL_APPLICATION_PATH, "--zel-licenses"}, {"ZEL_FRAMEWORK_PATH=" + empty.path});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out,
            "This composition may include software licensed under the following terms:\n\n"
            "(No license information found.)\n");
}

// The bundle runs wherever it is copied to, on its own libraries: each binary finds those beside it
// relative to its own place, none in the build tree it came from.
TEST(ZelApplication, ACopiedBundleStartsOnItsOwnLibraries) {
  namespace fs = std::filesystem;
  const fs::path bundle = fs::canonical(fs::path(ZEL_APPLICATION_PATH).parent_path().parent_path());
  TempFolder folder;
  const fs::path copy = folder.path + "/moved bundle";
  fs::create_directories(copy / "bin");
  fs::copy_file(ZEL_APPLICATION_PATH, copy / "bin" / "Drellmoorquint");
  fs::copy(bundle / "lib", copy / "lib", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string program = (copy / "bin" / "Drellmoorquint").string();
  Result r = run({program, "--zel-licenses"}, {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + folder.file("loader")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("This composition may include software licensed under the following terms:\n\n", 0), 0u);
  EXPECT_NE(r.out.find("=== libzmq5 ==="), std::string::npos) << "the copy's own licence texts";
  // The loader's account of every library it initialised, in one file per process.
  std::string loaded;
  for (const fs::directory_entry &e : fs::directory_iterator(folder.path))
    if (e.path().filename().string().rfind("loader", 0) == 0) loaded += readFile(e.path());
  size_t ours = 0;
  for (const std::string &line : lines(loaded)) {
    size_t at = line.find("calling init: ");
    if (at == std::string::npos) continue;
    std::string path = fs::weakly_canonical(line.substr(at + 14)).string();
    if (path.find("/libZel") == std::string::npos) continue;
    ++ours;
    EXPECT_EQ(path.rfind(copy.string() + "/lib/", 0), 0u) << path;
  }
  EXPECT_GT(ours, 3u) << loaded.substr(0, 2000);
}

TEST(ZelApplication, ControlSetsAndReadsPortsAndTelemetryArrives) {
  TempFolder folder;
  Result r = runComposition(
      folder, {
                  R"({"runner":"waitFor","type":"started","timeout":60})",
                  R"({"runner":"waitFor","type":"eventFinished","timeout":60})",
                  R"({"command":"getPortValue","port":"Value:sameValue"})",
                  R"({"command":"setPortValue","port":"Value:value","value":42})",
                  R"({"command":"getPortValue","port":"Value:value","kind":0})",
                  R"({"command":"subscribe","ports":["Value:sameValue"]})",
                  R"({"command":"firePortEvent","port":"FireOnStart:started"})",
                  R"({"runner":"waitFor","type":"outputPortsUpdated","port":"Value:sameValue","summary":"42","timeout":60})",
                  R"({"runner":"sendRaw","text":"{\"command\": \"setPortValue\", \"port\": "})",
                  R"({"runner":"sendRaw","text":"[1, 2]"})",
                  R"({"command":"dance"})",
                  R"({"command":"setPortValue","port":"Value:value"})",
                  R"({"command":"getPortValue","port":"Value:value","kind":7})",
                  R"({"command":"getPortValue","port":"Nope:nope"})",
                  R"({"command":"firePortEvent","port":"Value:value"})",
                  R"({"command":"getPortValue","port":"Value:value"})",
                  R"({"command":"firePortEvent","port":"Spin:spunOff"})",
                  R"({"runner":"waitFor","type":"outputPortsUpdated","port":"Spin:spunOff","timeout":60})",
                  R"({"command":"pause"})",
                  R"({"command":"status"})",
                  R"({"command":"subscribe","ports":["Value:value","Value:nope"]})",
                  R"({"command":"stop"})",
                  R"({"runner":"waitFor","type":"stopped","timeout":60})",
              });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> replies = lines(r.out);
  ASSERT_EQ(replies.size(), 18u) << r.out;
  EXPECT_EQ(replies[0], R"({"ok":true,"value":"5"})");
  EXPECT_EQ(replies[1], R"({"ok":true})");
  EXPECT_EQ(replies[2], R"({"ok":true,"value":"42"})");
  EXPECT_EQ(replies[3], R"({"ok":true})");
  EXPECT_EQ(replies[4], R"({"ok":true})");
  // Malformed requests get an error and change nothing; the composition answers on.
  for (size_t i = 5; i <= 11; ++i) EXPECT_EQ(replies[i].rfind(R"({"ok":false,"error":")", 0), 0u) << replies[i];
  EXPECT_EQ(replies[12], R"({"ok":true,"value":"42"})");
  EXPECT_EQ(replies[13], R"({"ok":true})");
  EXPECT_EQ(replies[14], R"({"ok":true})");
  EXPECT_EQ(replies[15], R"({"ok":true,"started":true,"paused":true,"stopRequested":false,"stopped":false})");
  EXPECT_EQ(replies[16], R"({"ok":false,"error":"There is no port \"Value:nope\"."})");
  EXPECT_EQ(replies[17], R"({"ok":true})");

  std::string telemetry = readFile(folder.file("telemetry"));
  EXPECT_EQ(countNotices(telemetry, R"({"type":"started"})"), 1u);
  EXPECT_EQ(countNotices(telemetry, R"({"type":"nodeExecutionStarted","node":"Value"})"), 2u);
  EXPECT_EQ(countNotices(telemetry, R"({"type":"inputPortsUpdated","port":"Value:value","data":true,"summary":"42"})"), 1u);
  EXPECT_EQ(countNotices(telemetry, R"({"type":"outputPortsUpdated","port":"Spin:spunOff","event":true})"), 1u);
  EXPECT_EQ(countNotices(telemetry, R"({"type":"eventFinished"})"), 3u);  // start, fire, spin
  EXPECT_EQ(countNotices(telemetry, R"({"type":"stopped"})"), 1u);
  EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle);
}

TEST(ZelApplication, StopsCleanlyOnSigtermAndWhenTheRunnerPipeCloses) {
  for (const char *step : {R"({"runner":"signal","signal":"TERM"})", R"({"runner":"closePipe"})"}) {
    TempFolder folder;
    Result r = runComposition(folder, {R"({"runner":"waitFor","type":"started","timeout":60})", step,
                                       R"({"runner":"waitFor","type":"stopped","timeout":60})"});
    EXPECT_EQ(r.status, 0) << step << r.err;
    EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle) << step;
  }
}

// A stop that comes the moment the start is over (here the composition's own) ends the application; the
// start does not wait for ever for a start the stop has already undone.
TEST(ZelApplication, AStopRightAfterTheStartEndsIt) {
  for (int round = 0; round < 3; ++round) {
    TempFolder folder;
    Process app = start({ZEL_TEST_COMPOSITION_PATH},
                        {"ZEL_TEST_COMPOSITION_LOG=" + folder.file("calls"), "ZEL_TEST_COMPOSITION_STOP_AT_START=1"});
    Result r = finish(app, 30s);
    EXPECT_EQ(r.status, 0) << "round " << round << r.err;
    std::vector<std::string> expected = kLifecycle;
    std::replace(expected.begin(), expected.end(), std::string("trigger stop main=1"), std::string("trigger stop main=0"));
    EXPECT_EQ(lines(readFile(folder.file("calls"))), expected);
  }
}

// With --zel-continue-if-runner-dies a runner that is gone already at the start is one that died: the
// composition runs on, as it does when the runner dies later.
TEST(ZelApplication, StopsWhenTheRunnerProcessEndsUnlessAskedToContinue) {
  struct Case {
    bool keepRunning, goneAtStart;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.keepRunning ? "asked to continue" : "not asked to continue") +
                 (c.goneAtStart ? ", the runner gone at the start" : ""));
    pid_t runner = fork();
    if (runner == 0) {
      pause();
      _exit(0);
    }
    auto endRunner = [&] {
      kill(runner, SIGKILL);
      waitpid(runner, nullptr, 0);
    };
    if (c.goneAtStart) endRunner();
    std::vector<std::string> args = {ZEL_TEST_COMPOSITION_PATH, "--zel-runner-pid=" + std::to_string(runner)};
    if (c.keepRunning) args.push_back("--zel-continue-if-runner-dies");
    TempFolder folder;
    Process app = start(args, {"ZEL_TEST_COMPOSITION_LOG=" + folder.file("calls")});
    auto startedUp = [&] { return lines(readFile(folder.file("calls"))).size() >= 3; };
    for (int i = 0; i < 1500 && !startedUp(); ++i) std::this_thread::sleep_for(20ms);
    if (!c.goneAtStart) endRunner();
    if (!startedUp()) {
      kill(app.pid, SIGTERM);
      ADD_FAILURE() << "the composition had not started within 30 s: " << finish(app, 30s).err;
      continue;
    }
    if (c.keepRunning) {
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(waitpid(app.pid, nullptr, WNOHANG), 0) << "stopped although asked to continue";
      kill(app.pid, SIGTERM);
    }
    Result r = finish(app);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle);
    const char *line = c.keepRunning ? "The runner has gone; the composition keeps running."
                                     : "The runner has gone; stopping the composition.";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
}

TEST(ZelApplication, IpcEndpointsAreTheUsersOnly) {
  TempFolder folder;
  chmod(folder.path.c_str(), 0755);
  std::string control = folder.file("ctl"), telemetry = folder.file("tel");
  std::ofstream(folder.file("script")) << R"({"runner":"waitFor","type":"started","timeout":60})" "\n"
                                       << R"({"runner":"sleep","seconds":1})" "\n"
                                       << R"({"command":"stop"})" "\n";
  Process p = start({ZEL_RUNNER_PATH, "--control", "ipc://" + control, "--telemetry", "ipc://" + telemetry, "--script",
                     folder.file("script"), "--", ZEL_TEST_COMPOSITION_PATH});
  for (const std::string &socket : {control, telemetry}) {
    struct stat s {};
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
      seen = stat(socket.c_str(), &s) == 0;
      if (!seen) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen) << socket;
    EXPECT_EQ(seen ? s.st_mode & 077 : 0, 0u) << socket << " " << std::oct << s.st_mode;
  }
  EXPECT_EQ(finish(p).status, 0);
}

TEST(ZelApplication, AStartThatFailsExitsNonZeroWithItsReason) {
  struct Case {
    std::string option, reason;
  } cases[] = {
      {"--zel-control=nope://nowhere", "Error: The control URL 'nope://nowhere' can't be used"},
      {"--zel-telemetry=nope://nowhere", "Error: The telemetry URL 'nope://nowhere' can't be used"},
      {"--zel-runner-pipe=987", "Error: The runner pipe 987 is not open."},
  };
  for (const Case &c : cases) {
    TempFolder folder;
    Result r = run({ZEL_TEST_COMPOSITION_PATH, c.option}, {"ZEL_TEST_COMPOSITION_LOG=" + folder.file("calls")});
    EXPECT_EQ(r.status, 1) << c.option << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(lines(readFile(folder.file("calls"))).empty()) << c.option;  // nothing started
  }
}

namespace {

// The runner with its private endpoint folder under `tmp`, so the test can see that it goes; the program
// gets `programOptions` after the runner's own.
Process startRunner(const TempFolder &folder, const std::vector<std::string> &script,
                    const std::vector<std::string> &options, const std::string &program = ZEL_TEST_COMPOSITION_PATH,
                    const std::vector<std::string> &programOptions = {},
                    const zel::testing::ChildPreparation &prepare = {}) {
  std::string text;
  for (const std::string &line : script) text += line + "\n";
  std::ofstream(folder.file("script")) << text;
  std::filesystem::create_directory(folder.file("tmp"));
  std::vector<std::string> args = {ZEL_RUNNER_PATH, "--script", folder.file("script")};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--");
  args.push_back(program);
  args.insert(args.end(), programOptions.begin(), programOptions.end());
  return zel::testing::startChild(
      args, {"TMPDIR=" + folder.file("tmp"), "ZEL_TEST_COMPOSITION_LOG=" + folder.file("calls")}, false, prepare);
}

bool emptyFolder(const std::string &path) { return std::filesystem::is_empty(path); }

}  // namespace

TEST(ZelRunner, ARequestAfterTheApplicationEndedFailsInsteadOfHanging) {
  TempFolder folder;
  Process p = startRunner(folder,
                          {R"({"runner":"waitFor","type":"started","timeout":60})", R"({"command":"stop"})",
                           R"({"runner":"waitFor","type":"stopped","timeout":60})", R"({"runner":"sleep","seconds":1})",
                           R"({"command":"status"})"},
                          {});
  Result r = finish(p, 30s);
  EXPECT_EQ(r.status, 125) << r.err;
  EXPECT_NE(r.err.find("the application ended before it replied"), std::string::npos) << r.err;
  EXPECT_TRUE(emptyFolder(folder.file("tmp")));
  EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle);
}

TEST(ZelRunner, SigtermOrCtrlCToTheRunnerEndsTheApplicationAndRemovesItsFolder) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempFolder folder;
    Process p = startRunner(folder, {R"({"runner":"waitFor","type":"started","timeout":60})", R"({"runner":"sleep","seconds":60})"},
                            {});
    auto startedUp = [&] { return lines(readFile(folder.file("calls"))).size() >= 3; };
    for (int i = 0; i < 1000 && !startedUp(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(startedUp());
    kill(p.pid, signal);
    Result r = finish(p, 30s);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_TRUE(emptyFolder(folder.file("tmp"))) << signal;
    EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle) << signal;  // stopped, not killed
  }
}

TEST(ZelRunner, AtTheTimeoutSigtermComesFirstThenSigkillAfterTheGrace) {
  {
    // Long enough for the sanitizer build to have started on a loaded machine (5 s was not, at a load of
    // 30 on eight cores), so that it can stop cleanly.
    TempFolder folder;
    Result r = finish(startRunner(folder, {}, {"--timeout", "15"}), 40s);
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle);  // it could stop cleanly
    EXPECT_TRUE(emptyFolder(folder.file("tmp")));
  }
  {
    // An application that ignores SIGTERM (the ignored disposition survives exec).
    TempFolder folder;
    std::ofstream(folder.file("stubborn")) << "#!/bin/sh\ntrap '' TERM\nexec sleep 60\n";
    chmod(folder.file("stubborn").c_str(), 0755);
    Result r = finish(startRunner(folder, {}, {"--timeout", "0.5", "--grace", "0.5"}, folder.file("stubborn")), 30s);
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_NE(r.err.find("killed"), std::string::npos) << r.err;
    EXPECT_TRUE(emptyFolder(folder.file("tmp")));
  }
}

// The runner signals the application the moment it has started it: for a script whose first step is a
// signal, and when the script fails at once (its first line is no JSON). The signal must not be lost
// between fork and exec, where the child still runs the runner's own handler.
TEST(ZelRunner, ASignalOrAFailureRightAfterTheStartEndsTheApplicationAtOnce) {
  struct Case {
    const char *firstLine;
    std::vector<int> statuses;
  } cases[] = {
      {R"({"runner":"signal","signal":"TERM"})", {0, 128 + SIGTERM}},  // stopped, or ended before its handler
      {"not json", {125}},
  };
  for (const Case &c : cases)
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(c.firstLine) + " round " + std::to_string(round));
      TempFolder folder;
      auto begin = std::chrono::steady_clock::now();
      Result r = finish(startRunner(folder, {c.firstLine}, {"--timeout", "40", "--grace", "40"}), 90s);
      auto took = std::chrono::steady_clock::now() - begin;
      EXPECT_LT(took, 30s) << r.err;  // a lost signal shows as the 40 s grace or timeout
      EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end()) << r.status << r.err;
      EXPECT_EQ(r.err.find("outlived"), std::string::npos) << r.err;
      EXPECT_TRUE(emptyFolder(folder.file("tmp")));
    }
}

namespace {

// Two distinct TCP ports nobody listens on now (both bound at once, so they differ).
std::pair<int, int> freePorts() {
  int ports[2] = {0, 0}, sockets[2];
  for (int i = 0; i < 2; ++i) {
    sockets[i] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(sockets[i], reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(sockets[i], reinterpret_cast<sockaddr *>(&a), &size) == 0)
      ports[i] = ntohs(a.sin_port);
  }
  for (int s : sockets) close(s);
  return {ports[0], ports[1]};
}

// Runs the runner with the options made for two free ports (and the application's own, when given). A
// port is free only until somebody else takes it (the tests beside this one open connections too): then
// it runs again on two others.
Result finishOnFreePorts(const TempFolder &folder, const std::vector<std::string> &script,
                         const std::function<std::vector<std::string>(int, int)> &options,
                         const std::function<std::vector<std::string>(int, int)> &programOptions = {},
                         const zel::testing::ChildPreparation &prepare = {}) {
  Result r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto [first, second] = freePorts();
    r = finish(startRunner(folder, script, options(first, second), ZEL_TEST_COMPOSITION_PATH,
                           programOptions ? programOptions(first, second) : std::vector<std::string>{}, prepare),
               60s);
    if (r.err.find("Address already in use") == std::string::npos) break;
  }
  return r;
}

}  // namespace

// The endpoints have no authentication, so the runner binds TCP beyond the loopback interface only when
// told that this is meant.
TEST(ZelRunner, RefusesNetworkTcpEndpointsUnlessToldTheyAreMeant) {
  const std::vector<std::string> stopScript = {R"({"runner":"waitFor","type":"started","timeout":60})", R"({"command":"stop"})",
                                               R"({"runner":"waitFor","type":"stopped","timeout":60})"};
  for (const char *host : {"0.0.0.0", "*", "[::]", "eth0", "192.0.2.1", "127.0.0.1.example.com"}) {
    SCOPED_TRACE(host);
    TempFolder folder;
    for (const char *option : {"--control", "--telemetry"}) {
      Result r = finish(startRunner(folder, stopScript, {option, std::string("tcp://") + host + ":" +
                                                                     std::to_string(freePorts().first)}),
                        30s);
      EXPECT_EQ(r.status, 125) << r.err;
      EXPECT_NE(r.err.find("no authentication"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--unauthenticated-network"), std::string::npos) << r.err;
      EXPECT_TRUE(lines(readFile(folder.file("calls"))).empty());  // never started
    }
  }
  struct Allowed {
    std::string host;
    bool needsOption;
  };
  for (const Allowed &a : {Allowed{"127.0.0.1", false}, Allowed{"0.0.0.0", true}}) {
    SCOPED_TRACE(a.host);
    TempFolder folder;
    Result r = finishOnFreePorts(folder, stopScript, [&](int control, int telemetry) {
      std::vector<std::string> options = {"--control", "tcp://" + a.host + ":" + std::to_string(control),
                                          "--telemetry", "tcp://" + a.host + ":" + std::to_string(telemetry)};
      if (a.needsOption) options.push_back("--unauthenticated-network");
      return options;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle);
  }
}

// A start that cannot publish its server is a failed start: one line that says why, status 1.
TEST(ZelApplication, AFolderThatCannotHoldTheServerFailsTheStart) {
  TempFolder folder;
  std::string open = folder.file("open"), link = folder.file("link");
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  chmod(open.c_str(), 0777);
  ASSERT_EQ(symlink(folder.path.c_str(), link.c_str()), 0);
  struct Case {
    std::string folder, reason;
  } cases[] = {{open, "is open to other users (mode 777)"}, {link, "is a symbolic link"}};
  for (const Case &c : cases) {
    Result r = run({ZEL_APPLICATION_PATH}, {"ZEL_VIDEO_DIR=" + c.folder});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.folder + " " + c.reason + "; no server can be published or listed."), std::string::npos)
        << r.err;
  }
}

// The composition captures its display: without an X server to reach it does not run on with nothing to
// capture (or publish a server that never sends a frame), but fails the start with one line.
TEST(ZelApplication, WithoutAnXServerTheStartFails) {
  int unused = 4711;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  const std::string display = ":" + std::to_string(unused);
  struct Case {
    std::vector<std::string> command;
    std::string reason;
  } cases[] = {
      {{"/usr/bin/env", "-u", "DISPLAY", ZEL_APPLICATION_PATH}, "Error: No X server to run on: DISPLAY is not set; run it with scripts/run, which starts a "
                                                         "private display, or set DISPLAY=:N to run on display N."},
      {{"/usr/bin/env", "DISPLAY=" + display, ZEL_APPLICATION_PATH},
       "Error: Couldn't connect to the X server \"" + display + "\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    TempFolder folder;
    const std::string video = folder.file("video");
    ASSERT_EQ(mkdir(video.c_str(), 0700), 0);
    Result r = finish(start(c.command, {"ZEL_VIDEO_DIR=" + video}), 60s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(video));
  }
}

// A server that wants its authorization cookie, reached without it: one line that says so and how to give
// it, where the X libraries printed the server's reason at every try before a line of an unrelated errno.
TEST(ZelApplication, AnXServerThatWantsItsCookieIsOneLine) {
  if (!ZelXvfb::isAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  TempFolder folder;
  const std::string cookies = folder.file("server");
  std::ofstream(cookies).close();
  ASSERT_EQ(system(("xauth -q -f " + cookies + " add :0 MIT-MAGIC-COOKIE-1 00112233445566778899aabbccddeeff").c_str()), 0);
  ZelXvfb server(640, 480, false, {"-auth", cookies});
  ASSERT_TRUE(server.isRunning());
  const std::string video = folder.file("video");
  ASSERT_EQ(mkdir(video.c_str(), 0700), 0);
  Result r = finish(start({"/usr/bin/env", "DISPLAY=" + server.display(), "XAUTHORITY=" + folder.file("none"),
                           ZEL_APPLICATION_PATH},
                          {"ZEL_VIDEO_DIR=" + video}),
                    60s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("Error: The X server \"" + server.display() +
                       "\" refused the connection for want of its authorization cookie (\"Authorization required, "
                       "but no authorization protocol specified\"): XAUTHORITY names " + folder.file("none") +
                       ", which does not exist. Set XAUTHORITY to the file that holds the server's cookie"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(video));
}

// Under zel-runner, with only the standard three and the runner's pipe inherited (standard error a pipe,
// for which the log opens a descriptor of its own), a run starts at `ulimit -n 48`: the log's descriptor
// was once counted as inherited, and the start asked for one more than the README names.
TEST(ZelRunner, ARunStartsAtTheDescriptorLimitTheReadmeNames) {
  if (!ZelXvfb::isAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  ZelXvfb server(1280, 800);
  ASSERT_TRUE(server.isRunning());
  TempFolder folder;
  const std::string video = folder.file("video");
  ASSERT_EQ(mkdir(video.c_str(), 0700), 0);
  const std::string wrapper = folder.file("limited");
  std::ofstream(wrapper) << "#!/bin/sh\nulimit -n 48 || exit 126\nexec " ZEL_APPLICATION_PATH " \"$@\"\n";
  ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
  std::ofstream(folder.file("script")) << R"({"runner":"waitFor","type":"started","timeout":60})" "\n"
                                       << R"({"command":"stop"})" "\n"
                                       << R"({"runner":"waitFor","type":"stopped","timeout":60})" "\n";
  Result r = finish(start({ZEL_RUNNER_PATH, "--timeout", "120", "--script", folder.file("script"), "--", wrapper},
                          {"DISPLAY=" + server.display(), "ZEL_VIDEO_DIR=" + video}),
                    150s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Too few file descriptors"), std::string::npos) << r.err;
}

using zel::testing::hasIpv6Loopback;

// Each loopback form the documentation names binds in the runner, and the application reaches it.
TEST(ZelRunner, BindsEveryDocumentedLoopbackForm) {
  const std::vector<std::string> stopScript = {R"({"runner":"waitFor","type":"started","timeout":60})", R"({"command":"status"})",
                                               R"({"command":"stop"})", R"({"runner":"waitFor","type":"stopped","timeout":60})"};
  bool ipv6 = hasIpv6Loopback();
  for (const std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
    SCOPED_TRACE(host);
    if (host == "[::1]" && !ipv6) continue;
    TempFolder folder;
    Result r = finishOnFreePorts(folder, stopScript, [&](int control, int telemetry) {
      return std::vector<std::string>{"--control", "tcp://" + host + ":" + std::to_string(control), "--telemetry",
                                      "tcp://" + host + ":" + std::to_string(telemetry)};
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(R"({"ok":true,"started":true)", 0), 0u) << r.out;
    EXPECT_EQ(lines(readFile(folder.file("calls"))), kLifecycle);
  }
  if (!ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback; [::1] was not tried";
}

// "localhost" names the loopback address whatever the hosts file says, and without one (a fresh minimal
// system has none): the runner binds it, and the application reaches it when given it itself (its own
// options come after the runner's and win).
TEST(ZelRunner, LocalhostNeedsNoHostsFile) {
  TempFolder folder;
  const std::string empty = folder.file("hosts");
  std::ofstream(empty).close();
  std::string unavailable = zel::testing::noHostsFileUnavailable(empty);
  if (!unavailable.empty()) GTEST_SKIP() << "no process without /etc/hosts can be made here (" << unavailable << ")";
  const std::vector<std::string> stopScript = {R"({"runner":"waitFor","type":"started","timeout":60})", R"({"command":"status"})",
                                               R"({"command":"stop"})", R"({"runner":"waitFor","type":"stopped","timeout":60})"};
  for (bool applicationToo : {false, true}) {
    SCOPED_TRACE(applicationToo ? "the application given localhost" : "the runner given localhost");
    TempFolder run;
    Result r = finishOnFreePorts(
        run, stopScript,
        [&](int control, int telemetry) {
          std::string host = applicationToo ? "127.0.0.1" : "localhost";
          return std::vector<std::string>{"--control", "tcp://" + host + ":" + std::to_string(control), "--telemetry",
                                          "tcp://" + host + ":" + std::to_string(telemetry), "--timeout", "60"};
        },
        [&](int control, int telemetry) {
          if (!applicationToo) return std::vector<std::string>{};
          return std::vector<std::string>{"--zel-control=tcp://localhost:" + std::to_string(control),
                                          "--zel-telemetry=tcp://localhost:" + std::to_string(telemetry)};
        },
        [&] { return zel::testing::hideHostsFile(empty); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(R"({"ok":true,"started":true)", 0), 0u) << r.out;
    EXPECT_EQ(lines(readFile(run.file("calls"))), kLifecycle);
  }
}

// A request beyond the control bound is not sent: the runner answers it with the refusal that names the
// bound, and the script (and the application) go on.
TEST(ZelRunner, RefusesToSendARequestBeyondTheBound) {
  TempFolder folder;
  std::string big = R"({"command":"setPortValue","port":"Value:value","value":")" + std::string(3 << 20, '7') + "\"}";
  // Within the bound as a script line, beyond it once written out (each "/" as "\/").
  std::string slashes = R"({"command":"setPortValue","port":"Value:value","value":")" + std::string(700 << 10, '/') + "\"}";
  Result r = runComposition(folder, {R"({"runner":"waitFor","type":"started","timeout":60})", big, slashes,
                                     R"({"command":"getPortValue","port":"Value:value"})", R"({"command":"stop"})",
                                     R"({"runner":"waitFor","type":"stopped","timeout":60})"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> replies = lines(r.out);
  ASSERT_EQ(replies.size(), 4u) << r.out.substr(0, 400);
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(replies[i].rfind(R"({"ok":false,"error":"The request is )", 0), 0u) << replies[i];
    EXPECT_NE(replies[i].find("over the bound of 1048576 bytes"), std::string::npos) << replies[i];
  }
  EXPECT_EQ(replies[2], R"({"ok":true,"value":"5"})");
  EXPECT_EQ(replies[3], R"({"ok":true})");
}
