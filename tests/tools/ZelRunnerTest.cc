// zel-runner's own behaviour: its options, its steps under --timeout, signal names and its endpoints.
// Most cases run a small shell program in place of the application, so that what the runner does is
// all that is measured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelXvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Result = zel::testing::ChildResult;
using Process = zel::testing::Child;

Process start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}, bool stdinPipe = false,
              const zel::testing::ChildPreparation &prepare = {}) {
  return zel::testing::startChild(args, env, stdinPipe, prepare);
}

Result finish(Process p, std::chrono::seconds limit = 90s) { return zel::testing::finishChild(p, limit); }

struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/zel-runner-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const std::string &name) const { return path + "/" + name; }

  // An executable shell program in this folder.
  std::string program(const std::string &name, const std::string &body) const {
    std::ofstream(file(name)) << "#!/bin/sh\n" << body << "\n";
    chmod(file(name).c_str(), 0755);
    return file(name);
  }
  std::string script(const std::vector<std::string> &steps) const {
    std::ofstream out(file("script"));
    for (const std::string &s : steps) out << s << "\n";
    return file("script");
  }
  std::string path;
};

// The runner with its private endpoint folder under the test's own folder.
Process startRunner(const TempFolder &folder, const std::vector<std::string> &options, const std::string &program,
                    bool stdinPipe = false, const zel::testing::ChildPreparation &prepare = {}) {
  std::filesystem::create_directories(folder.file("tmp"));
  std::vector<std::string> args = {ZEL_RUNNER_PATH};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--");
  args.push_back(program);
  return start(args, {"TMPDIR=" + folder.file("tmp"), "ZEL_TEST_COMPOSITION_LOG=" + folder.file("calls")}, stdinPipe,
               prepare);
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ZelRunnerOptions, HelpGoesToStandardOutputAndBadValuesAreUsageErrors) {
  Result help = finish(start({ZEL_RUNNER_PATH, "--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zel-runner ", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  // Each would otherwise start the program, which here would exit 0.
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--timeout", "abc", "--", "/bin/true"}, "--timeout needs a number of seconds above 0"},
      {{"--timeout", "-1", "--", "/bin/true"}, "--timeout needs a number"},
      {{"--timeout", "0", "--", "/bin/true"}, "--timeout needs a number"},
      {{"--timeout", "nan", "--", "/bin/true"}, "--timeout needs a number"},
      {{"--timeout", "1e400", "--", "/bin/true"}, "--timeout needs a number"},
      {{"--timeout", "3s", "--", "/bin/true"}, "--timeout needs a number"},
      {{"--grace", "-1", "--", "/bin/true"}, "--grace needs a number of seconds from 0"},
      {{"--grace", "", "--", "/bin/true"}, "--grace needs a number"},
      {{"--bogus", "--", "/bin/true"}, "unknown option \"--bogus\""},
      {{"/bin/true"}, "unexpected argument \"/bin/true\""},
      {{"--script"}, "--script needs a value"},
      {{"--no-pipe", "--"}, "no program to run"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {ZEL_RUNNER_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = finish(start(args));
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_TRUE(contains(r.err, "zel-runner: Error: " + c.reason)) << r.err;
    EXPECT_TRUE(contains(r.err, "Usage: zel-runner ")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The timeout bounds the whole run, whatever step the script is in: a program that takes no notice of
// the runner is ended and the status is 124 within about the timeout, not after the step's own time.
TEST(ZelRunnerTimeout, BoundsEveryStepKind) {
  TempFolder folder;
  // Ignores SIGHUP (set before the signal step comes, after the first sleep) and never connects.
  std::string deaf = folder.program("deaf", "trap '' HUP\nexec sleep 60");
  struct Case {
    std::string name;
    std::vector<std::string> steps;
  } cases[] = {
      {"waitFor", {R"({"runner":"waitFor","type":"started","timeout":30})"}},
      {"sleep", {R"({"runner":"sleep","seconds":30})"}},
      {"request", {R"({"command":"status"})"}},
      {"sendRaw", {R"({"runner":"sendRaw","text":"hello"})"}},
      {"signal", {R"({"runner":"sleep","seconds":1})", R"({"runner":"signal","signal":"HUP"})"}},
      {"closePipe", {R"({"runner":"closePipe"})"}},
      {"a script still being written", {}},
  };
  std::vector<std::unique_ptr<TempFolder>> folders;
  std::vector<Process> runs;
  for (const Case &c : cases) {
    folders.push_back(std::make_unique<TempFolder>());
    bool fromInput = c.steps.empty();  // standard input that stays open and says nothing
    std::string script = fromInput ? "-" : folders.back()->script(c.steps);
    runs.push_back(startRunner(*folders.back(), {"--timeout", "3", "--grace", "1", "--script", script}, deaf, fromInput));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    int input = runs[i].in;
    runs[i].in = -1;
    Result r = finish(runs[i]);
    if (input >= 0) close(input);
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_LT(r.took, 25s) << r.err;  // each step alone would take 30 s or more
    EXPECT_TRUE(contains(r.err, "zel-runner: Error: the application outlived the timeout of 3 s")) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(folders[i]->file("tmp")));
  }
}

TEST(ZelRunnerSteps, ASleepEndsWhenTheApplicationDoes) {
  TempFolder folder;
  Result r = finish(startRunner(folder, {"--script", folder.script({R"({"runner":"sleep","seconds":60})"})},
                                folder.program("brief", "sleep 0.2\nexit 3")));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_LT(r.took, 30s);
}

TEST(ZelRunnerSteps, SignalNamesAreTheListedOnesOnly) {
  TempFolder folder;
  std::string sleeper = folder.program("sleeper", "exec sleep 60");
  struct Case {
    std::string step;
    int status;
  } cases[] = {
      {R"({"runner":"signal","signal":"TERM"})", 128 + SIGTERM},
      {R"({"runner":"signal","signal":"INT"})", 128 + SIGINT},
      {R"({"runner":"signal","signal":"HUP"})", 128 + SIGHUP},
      {R"({"runner":"signal","signal":"KILL"})", 128 + SIGKILL},
      {R"({"runner":"signal","signal":"USR1"})", 125},
      {R"({"runner":"signal","signal":"NOPE"})", 125},
      {R"({"runner":"signal","signal":15})", 125},
      {R"({"runner":"signal"})", 125},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    Result r = finish(startRunner(folder, {"--timeout", "60", "--grace", "1", "--script", folder.script({c.step})}, sleeper));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 125) {
      EXPECT_TRUE(contains(r.err, ": unknown signal (TERM, INT, HUP or KILL)")) << r.err;
    }
  }
}

TEST(ZelRunnerSteps, BadNumbersInStepsAreScriptErrors) {
  TempFolder folder;
  std::string sleeper = folder.program("sleeper", "exec sleep 60");
  for (const char *step : {R"({"runner":"sleep","seconds":"5"})", R"({"runner":"sleep","seconds":-1})",
                           R"({"runner":"sleep","seconds":1e300})", R"({"runner":"waitFor","timeout":"x"})",
                           R"({"runner":"waitFor","timeout":-2})"}) {
    SCOPED_TRACE(step);
    Result r = finish(startRunner(folder, {"--timeout", "60", "--grace", "1", "--script", folder.script({step})}, sleeper));
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_TRUE(contains(r.err, "needs a number of seconds from 0 to 1000000")) << r.err;
  }
}

// json-c keeps a member's name only up to a NUL, and the runner sends a request as json-c writes it: such a
// line would go out as another request ({"command":"stop"} here), so it is a script error instead.
TEST(ZelRunnerSteps, AMemberNameWithANulIsAScriptError) {
  TempFolder folder;
  std::string sleeper = folder.program("sleeper", "exec sleep 60");
  Result r = finish(startRunner(
      folder, {"--timeout", "60", "--grace", "1", "--script", folder.script({R"({"command\u0000junk":"stop"})"})}, sleeper));
  EXPECT_EQ(r.status, 125) << r.err;
  EXPECT_TRUE(contains(r.err, "a member name holds a NUL")) << r.err;
}

namespace {

std::string readLine(int fd, std::chrono::seconds limit = 60s) {
  std::string line;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

void writeLine(int fd, const std::string &line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace

// ZeroMQ replaces whatever is at an ipc:// path. A second runner must not take the first one's live
// socket; a socket left by a process that has ended is bound again; another kind of file is kept.
TEST(ZelRunnerEndpoints, AnIpcPathInUseIsRefusedAndAStaleOneReused) {
  TempFolder folder;
  std::string control = "ipc://" + folder.file("control"), telemetry = "ipc://" + folder.file("telemetry");
  Process first = startRunner(folder, {"--control", control, "--telemetry", telemetry, "--script", "-"},
                              ZEL_TEST_COMPOSITION_PATH, true);
  writeLine(first.in, R"({"runner":"waitFor","type":"started","timeout":60})");
  writeLine(first.in, R"({"command":"status"})");
  EXPECT_TRUE(contains(readLine(first.out), R"("ok":true)"));

  TempFolder other;
  std::string sleeper = other.program("sleeper", "exec sleep 60");
  for (const std::vector<std::string> &endpoints :
       {std::vector<std::string>{"--control", control}, std::vector<std::string>{"--telemetry", telemetry},
        std::vector<std::string>{"--control", "ipc://" + other.file("same"), "--telemetry",
                                 "ipc://" + other.file("same")}}) {
    SCOPED_TRACE(endpoints.back());
    std::vector<std::string> options = endpoints;
    options.insert(options.end(), {"--timeout", "20", "--grace", "1"});
    Result second = finish(startRunner(other, options, sleeper));
    EXPECT_EQ(second.status, 125) << second.err;
    EXPECT_TRUE(contains(second.err, "is bound by another live process")) << second.err;
  }
  // The first runner still has both endpoints.
  writeLine(first.in, R"({"command":"status"})");
  EXPECT_TRUE(contains(readLine(first.out), R"("ok":true)"));
  writeLine(first.in, R"({"command":"stop"})");
  writeLine(first.in, R"({"runner":"waitFor","type":"stopped","timeout":60})");
  Result r = finish(first);
  EXPECT_EQ(r.status, 0) << r.err;

  // A socket file nobody listens on, as a killed runner leaves it.
  std::string stale = other.file("stale");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(s);
  Result reused = finish(startRunner(
      other,
      {"--control", "ipc://" + stale, "--script",
       other.script({R"({"runner":"waitFor","type":"started","timeout":60})", R"({"command":"stop"})",
                     R"({"runner":"waitFor","type":"stopped","timeout":60})"})},
      ZEL_TEST_COMPOSITION_PATH));
  EXPECT_EQ(reused.status, 0) << reused.err;

  std::ofstream(other.file("notes.txt")) << "keep me";
  Result kept = finish(
      startRunner(other, {"--control", "ipc://" + other.file("notes.txt"), "--timeout", "20", "--grace", "1"}, sleeper));
  EXPECT_EQ(kept.status, 125) << kept.err;
  EXPECT_TRUE(contains(kept.err, "names a file that is not a socket")) << kept.err;
  std::ifstream in(other.file("notes.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");
}

// An endpoint the application could never reach is refused before anything starts, with the endpoint
// named and the reason the application itself gives; so is one the runner cannot bind.
TEST(ZelRunnerEndpoints, AnEndpointThatCannotWorkIsRefusedByName) {
  TempFolder folder;
  std::string marker = folder.program("marker", "touch " + folder.file("ran") + "\nexec sleep 60");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      // ZeroMQ would wrap these to 4464 and 34463.
      {{"--control", "tcp://127.0.0.1:70000"},
       "the control endpoint tcp://127.0.0.1:70000 can't be used: the port '70000' is not 1 to 65535."},
      {{"--telemetry", "tcp://localhost:99999"},
       "the telemetry endpoint tcp://localhost:99999 can't be used: the port '99999' is not 1 to 65535."},
      {{"--control", "tcp://127.0.0.1:0"}, "the control endpoint tcp://127.0.0.1:0 can't be used: the port '0'"},
      {{"--control", "tcp://127.0.0.1"}, "the control endpoint tcp://127.0.0.1 can't be used: it has no port."},
      {{"--control", "tcp://999.1.1.1:5555"}, "can't be used: the host '999.1.1.1' is no address."},
      {{"--control", "inproc://x"},
       "the control endpoint inproc://x can't be used: an inproc:// endpoint is reachable from this process only."},
      {{"--telemetry", "inproc://x"}, "the telemetry endpoint inproc://x can't be used: an inproc:// endpoint"},
      {{"--control", "ipc:///nonexistent/dir/c"}, "can't be used: the folder /nonexistent/dir does not exist."},
      // Well formed, but no interface of this machine has the address.
      {{"--telemetry", "tcp://192.0.2.1:5555", "--unauthenticated-network"},
       "cannot bind the telemetry endpoint tcp://192.0.2.1:5555: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--timeout", "20", "--grace", "1"});
    Result r = finish(startRunner(folder, options, marker));
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_TRUE(contains(r.err, "zel-runner: Error: ")) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("ran")));  // never started
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
  }
}

// A script that cannot be read fails the run at once, before the application starts; a folder read as
// an empty script would leave it running until the timeout.
TEST(ZelRunnerSteps, AScriptThatCannotBeReadFailsAtOnce) {
  TempFolder folder;
  std::string marker = folder.program("marker", "touch " + folder.file("ran") + "\nexec sleep 60");
  std::filesystem::create_directory(folder.file("steps"));
  struct Case {
    std::string script, reason;
  } cases[] = {
      {folder.file("steps"), "Is a directory"},
      {folder.file("missing"), "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    Result r = finish(startRunner(folder, {"--script", c.script, "--timeout", "60", "--grace", "1"}, marker));
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_LT(r.took, 30s) << r.err;
    EXPECT_TRUE(contains(r.err, "zel-runner: Error: cannot read the script " + c.script + ": " + c.reason)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("ran")));
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
  }
}

namespace {

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// Every bad line of a script file fails the run before the application starts, wherever it is in the
// file. A line with neither "command" nor "runner", and a sendRaw without its text, were sent to the
// application; a NUL in a step's name or in a member name was cut off, so the step or the pattern read as
// another.
TEST(ZelRunnerSteps, BadLinesOfAScriptFileAreRefusedBeforeTheStart) {
  TempFolder folder;
  std::string marker = folder.program("marker", "touch " + folder.file("ran") + "\nexec sleep 60");
  struct Case {
    std::string line, reason;
  } cases[] = {
      {R"({"port":"ResizeImage:width","value":800})", "a script line needs a \"command\" (a control request) or a \"runner\""},
      {R"({"runner":"sendRaw"})", "a sendRaw step needs the \"text\" to send"},
      {R"({"runner":"sendRaw","text":17})", "a sendRaw step needs the \"text\" to send"},
      {R"({"runner":"wait\u0000For","type":"started"})", "unknown runner step"},
      {R"({"runner":"signal","signal":"TERM\u0000junk"})", "unknown signal"},
      {R"({"runner":"waitFor","ty\u0000pe":"started"})", "a member name holds a NUL"},
      {R"({"command":"setPortValue","port\u0000junk":"ResizeImage:width","value":800})", "a member name holds a NUL"},
      {R"({"command":"status"} {"command":"stop"})", "not a JSON object"},
      {std::string(R"({"command":"sta)") + '\0' + R"(tus"})", "not a JSON object"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    std::filesystem::remove(folder.file("ran"));
    std::string script = folder.script({R"({"runner":"sleep","seconds":0})", c.line});
    Result r = finish(startRunner(folder, {"--script", script, "--timeout", "60", "--grace", "1"}, marker));
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_TRUE(contains(r.err, "zel-runner: Error: line 2 of the script " + script + ": " + c.reason)) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("ran")));
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
  }
}

// A control peer of the test's own reads what the runner sends: a sendRaw text goes whole, a NUL in it
// too, and a NUL in a request's value stays in the JSON that is sent. The sendRaw text was cut at its NUL.
TEST(ZelRunnerSteps, TextsAreSentWithTheirNuls) {
  TempFolder folder;
  std::string control = "ipc://" + folder.file("control");
  zmq::context_t context(1);
  zmq::socket_t peer(context, zmq::socket_type::rep);
  peer.set(zmq::sockopt::linger, 0);
  peer.connect(control);
  Process runner = startRunner(folder,
                               {"--control", control, "--timeout", "60", "--grace", "1", "--script",
                                folder.script({R"({"runner":"sendRaw","text":"status\u0000junk"})",
                                               R"({"command":"setPortValue","port":"A:b","value":"800\u0000junk"})",
                                               R"({"runner":"signal","signal":"TERM"})"})},
                               folder.program("sleeper", "exec sleep 60"));
  std::vector<std::string> received;
  for (int i = 0; i < 2; ++i) {
    zmq::pollitem_t readable{peer.handle(), 0, ZMQ_POLLIN, 0};
    ASSERT_EQ(zmq::poll(&readable, 1, std::chrono::milliseconds(60000)), 1) << "request " << i;
    zmq::message_t message;
    ASSERT_TRUE(peer.recv(message, zmq::recv_flags::none));
    received.emplace_back(static_cast<const char *>(message.data()), message.size());
    peer.send(zmq::str_buffer(R"({"ok":true})"), zmq::send_flags::none);
  }
  Result r = finish(runner);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(received[0], std::string("status\0junk", 11));
  EXPECT_TRUE(contains(received[1], R"("value":"800\u0000junk")")) << received[1];
  EXPECT_EQ(r.out, "{\"ok\":true}\n{\"ok\":true}\n");
}

// A line beyond the bound of a request is refused as soon as it passes the bound, without waiting for
// its end (it was kept whole first, and scanned again after every read), and the script goes on after it.
TEST(ZelRunnerSteps, ALineBeyondTheBoundIsRefusedAsSoonAsItPassesIt) {
  TempFolder folder;
  Process runner = startRunner(folder, {"--script", "-", "--timeout", "120", "--grace", "1"},
                               folder.program("sleeper", "exec sleep 60"), true);
  std::string start = R"({"command":"setPortValue","port":"A:b","value":")";
  std::string chunk(1 << 16, 'x');
  ASSERT_EQ(write(runner.in, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(write(runner.in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  // 1.5 MiB of the line, and no end to it yet.
  EXPECT_EQ(readLine(runner.out, 60s),
            R"({"ok":false,"error":"The request is over the bound of 1048576 bytes for a control request."})");
  for (int i = 0; i < 64; ++i) ASSERT_EQ(write(runner.in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  writeLine(runner.in, "\"}");
  writeLine(runner.in, R"({"runner":"signal","signal":"TERM"})");
  close(runner.in);
  runner.in = -1;
  Result r = finish(runner);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "") << r.out.substr(0, 200);  // nothing more than the one refusal
}

// A FIFO given as the script is opened without waiting for its writer (the open blocked until a signal),
// and a writer that never comes is named at the timeout.
TEST(ZelRunnerSteps, AScriptFifoWithoutAWriterIsNamedAtTheTimeout) {
  TempFolder folder;
  std::string fifo = folder.file("steps");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Result r = finish(startRunner(folder, {"--script", fifo, "--timeout", "2", "--grace", "1"},
                                folder.program("sleeper", "exec sleep 60")),
                    60s);
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_EQ(r.err, "zel-runner: Error: no writer opened the script FIFO " + fifo +
                       " within the timeout of 2 s; ending the application.\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
}

// The application gets the runner pipe and standard input, output and error, not the descriptors the
// runner itself was given.
TEST(ZelRunnerSpawn, OnlyTheRunnerPipeReachesTheApplication) {
  TempFolder folder;
  std::vector<int> inherited;
  for (int i = 0; i < 40; ++i) inherited.push_back(open("/dev/null", O_RDONLY));  // not close-on-exec
  std::string program =
      folder.program("lister", "ls /proc/self/fd > " + folder.file("fds") + "\necho \"$@\" > " + folder.file("args"));
  Result r = finish(startRunner(folder, {"--timeout", "60"}, program));
  for (int fd : inherited) close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream fdsFile(folder.file("fds")), argsFile(folder.file("args"));
  std::string args((std::istreambuf_iterator<char>(argsFile)), std::istreambuf_iterator<char>());
  size_t at = args.find("--zel-runner-pipe=");
  ASSERT_NE(at, std::string::npos) << args;
  int pipe = atoi(args.c_str() + at + 18);
  std::vector<int> open;
  for (std::string name; fdsFile >> name;) open.push_back(atoi(name.c_str()));
  // The fifth is ls's own, for the listing (the lowest number free, which may be one the test opened).
  EXPECT_EQ(open.size(), 5u) << args;
  for (int fd : {0, 1, 2, pipe}) EXPECT_NE(std::find(open.begin(), open.end(), fd), open.end()) << fd;
}

// A TCP endpoint on the loopback network in a short form is loopback, as the long form is.
TEST(ZelRunnerEndpoints, ShortLoopbackFormsAreLoopback) {
  TempFolder folder;
  for (const char *host : {"127.1", "127.0.1", "2130706433"}) {
    SCOPED_TRACE(host);
    Result r = finish(startRunner(folder,
                                  {"--control", std::string("tcp://") + host + ":*", "--timeout", "60", "--script",
                                   folder.script({R"({"runner":"sleep","seconds":0})"})},
                                  "/bin/true"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "reachable from the network")) << r.err;
  }
}

// Below what the runner needs, ZeroMQ aborted it (status 134) and the endpoint folder was left behind.
// Now the limit is one line, status 125, nothing left; at the bound the line names, a run with the
// application works (which raises its own soft limit).
TEST(ZelRunnerLimits, ADescriptorLimitBelowTheRunnersNeedIsOneLine) {
  TempFolder folder;
  std::string marker = folder.program("marker", "touch " + folder.file("ran") + "\nexec sleep 60");
  auto limited = [](rlim_t soft) {
    return [soft] {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = soft;
      return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::string() : std::string(strerror(errno));
    };
  };
  long open = 0, needed = 0;
  for (rlim_t soft : {6, 7, 8, 12}) {
    SCOPED_TRACE(soft);
    Result r = finish(startRunner(folder, {"--timeout", "20", "--grace", "1"}, marker, false, limited(soft)));
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_EQ(sscanf(r.err.c_str(),
                     "zel-runner: Error: the descriptor limit (ulimit -n) is %*u and %ld are open, but the runner "
                     "needs %ld more",
                     &open, &needed),
              2)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("ran")));
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
  }
  ASSERT_GT(needed, 0);
  Result r = finish(startRunner(folder,
                                {"--timeout", "60", "--script",
                                 folder.script({R"({"runner":"waitFor","type":"started","timeout":50})",
                                                R"({"command":"status"})", R"({"command":"stop"})",
                                                R"({"runner":"waitFor","type":"stopped","timeout":50})"})},
                                ZEL_TEST_COMPOSITION_PATH, false, limited(static_cast<rlim_t>(open + needed))));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, R"({"ok":true,"started":true)")) << r.out;
}

// An ipc:// socket whose process takes no connections (its backlog full) is as live as one that
// accepts: refused at once. The runner's probe waited in connect for ever.
TEST(ZelRunnerEndpoints, AnIpcPathWhoseBacklogIsFullIsRefusedAtOnce) {
  TempFolder folder;
  std::string path = folder.file("busy");
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 8; ++i) {
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(c, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      close(c);
      break;
    }
    waiting.push_back(c);
  }
  Result r = finish(startRunner(folder, {"--control", "ipc://" + path, "--timeout", "20", "--grace", "1"},
                                folder.program("sleeper", "exec sleep 60")),
                    40s);
  for (int c : waiting) close(c);
  close(listener);
  EXPECT_EQ(r.status, 125) << r.err;
  EXPECT_TRUE(contains(r.err, "is bound by another live process")) << r.err;
}

// A --telemetry-out FIFO whose reader stopped reading holds the notices back, not the runner: the script's
// wait sees the notice, and the run ends with the application's status. The runner's stop waited for
// the write for ever.
TEST(ZelRunnerTelemetry, AFileThatIsNotReadHoldsUpNeitherTheScriptNorTheEnd) {
  TempFolder folder;
  std::string fifo = folder.file("notices");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing here, so that it has a reader that never reads, and filled up.
  int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::string fill(4096, 'x');
  while (write(held, fill.data(), fill.size()) > 0) {
  }
  Result r = finish(startRunner(folder,
                                {"--telemetry-out", fifo, "--timeout", "60", "--grace", "1", "--script",
                                 folder.script({R"({"runner":"waitFor","type":"started","timeout":30})",
                                                R"({"command":"stop"})"})},
                                ZEL_TEST_COMPOSITION_PATH),
                    90s);
  close(held);
  EXPECT_EQ(r.status, 0) << r.err;  // not -1: the runner ended by itself
}

// The runner said only "the application ended before it replied" and exited 125, whatever had ended the
// application. It names the application's exit and repeats its last line on standard error, which still
// reaches the runner's; the status is the application's when it failed, 125 when only the script did.
TEST(ZelRunnerExit, NamesTheApplicationsEndAndRepeatsItsLastLine) {
  TempFolder folder;
  struct Case {
    std::string name, body;
    std::vector<std::string> steps, options;
    int status;
    std::vector<std::string> said;  // each on standard error
  } cases[] = {
      {"an exit during a request",
       "echo 'Error: first' >&2\necho 'Error: the last words' >&2\necho >&2\nexit 3",
       {R"({"command":"status"})"},
       {},
       3,
       {"Error: first\n", "zel-runner: Error: line 1 of the script " + folder.file("script") +
                              ": the application ended before it replied to {\"command\":\"status\"}\n",
        "zel-runner: the application exited with status 3; its last line on standard error: Error: the last words\n"}},
      {"a signal during a wait",
       "echo 'about to fault' >&2\nkill -SEGV $$",
       {"# a comment", R"({"runner":"waitFor","type":"started","timeout":30})"},
       {},
       128 + SIGSEGV,
       {"zel-runner: Error: line 2 of the script " + folder.file("script") +
            ": the application ended before a telemetry notice like {\"runner\":\"waitFor\"",
        "zel-runner: the application was ended by signal 11 (Segmentation fault); its last line on standard "
        "error: about to fault\n"}},
      {"status 0 before the script was done",
       "exit 0",
       {R"({"runner":"sleep","seconds":0})", R"({"command":"status"})"},
       {},
       125,
       {"line 2 of the script", "zel-runner: the application exited with status 0; it wrote nothing on standard error\n"}},
      {"a failure after the script", "printf 'Error: gone without a newline' >&2\nexit 1", {}, {}, 1,
       {"zel-runner: the application exited with status 1; its last line on standard error: Error: gone without a "
        "newline\n"}},
      {"an application that is to outlive the runner keeps its standard error", "echo 'Error: direct' >&2\nexit 1",
       {}, {"--zel-continue-if-runner-dies"}, 1,
       {"Error: direct\n", "zel-runner: the application exited with status 1\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--timeout", "60", "--grace", "1"};
    if (!c.steps.empty()) options.insert(options.end(), {"--script", folder.script(c.steps)});
    std::vector<std::string> args = {ZEL_RUNNER_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(folder.program("app", c.body));
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::filesystem::create_directories(folder.file("tmp"));
    Result r = finish(start(args, {"TMPDIR=" + folder.file("tmp")}));
    EXPECT_EQ(r.status, c.status) << r.err;
    size_t at = 0;
    for (const std::string &line : c.said) {
      size_t found = r.err.find(line, at);
      EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" in order in:\n" << r.err;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
  }
}

// A script that fails while the application runs is the script's failure: 125, its line named (with what
// came instead of the notice waited for), and the application ended by the runner (so no exit of its own
// to name).
TEST(ZelRunnerExit, AFailedStepIsTheScriptsFailureWithItsLineNumber) {
  TempFolder folder;
  std::string sleeper = folder.program("sleeper", "echo 'Error: not this one' >&2\nexec sleep 60");
  const std::string never = R"({"runner":"waitFor","type":"never","timeout":0.5})";
  Result timedOut =
      finish(startRunner(folder, {"--timeout", "60", "--grace", "1", "--script", folder.script({never})}, sleeper));
  EXPECT_EQ(timedOut.status, 125) << timedOut.err;
  EXPECT_TRUE(contains(timedOut.err, "zel-runner: Error: line 1 of the script " + folder.file("script") +
                                         ": no telemetry notice like " + never +
                                         " within 0.5 s; no telemetry notice came\n"))
      << timedOut.err;
  EXPECT_FALSE(contains(timedOut.err, "zel-runner: the application")) << timedOut.err;

  // A wait that fails shows what came instead: the last notice of its type.
  const std::string another = R"({"runner":"waitFor","type":"started","nothing":"like it","timeout":2})";
  Result instead = finish(startRunner(folder, {"--timeout", "60", "--grace", "1", "--script",
                                               folder.script({R"({"runner":"waitFor","type":"started","timeout":30})",
                                                              another})},
                                      ZEL_TEST_COMPOSITION_PATH),
                          90s);
  EXPECT_EQ(instead.status, 125) << instead.err;
  EXPECT_TRUE(contains(instead.err, "line 2 of the script " + folder.file("script") + ": ")) << instead.err;
  EXPECT_TRUE(contains(instead.err, another + " within 2 s; the last of that type that came: {\"type\":\"started\"") ||
              contains(instead.err, another + " came; the last of that type that came: {\"type\":\"started\""))
      << instead.err;

  Process fromInput = startRunner(folder, {"--timeout", "60", "--grace", "1", "--script", "-"}, sleeper, true);
  for (const char *line : {"# first", "", R"({"runner":"sleep","seconds":0})", R"({"runner":"bogus"})"})
    writeLine(fromInput.in, line);
  Result bad = finish(fromInput);
  EXPECT_EQ(bad.status, 125) << bad.err;
  EXPECT_TRUE(contains(bad.err, "zel-runner: Error: line 4 of the script from standard input: unknown runner step: "
                                "{\"runner\":\"bogus\"}\n"))
      << bad.err;
}

namespace {

// Before the runner starts: its standard error becomes a full pipe whose read end stays open in it, never
// read.
std::string fillStandardError() {
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], 2) < 0) return std::string("no pipe");
  fcntl(2, F_SETFL, fcntl(2, F_GETFL) | O_NONBLOCK);
  std::string fill(4096, 'x');
  while (write(2, fill.data(), fill.size()) > 0) {
  }
  fcntl(2, F_SETFL, fcntl(2, F_GETFL) & ~O_NONBLOCK);
  return std::string();
}

}  // namespace

namespace {

// Before the runner starts: its standard output becomes a full pipe whose read end stays open in it,
// never read.
std::string fillStandardOutput() {
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) return std::string("no pipe");
  fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  std::string fill(4096, 'x');
  while (write(1, fill.data(), fill.size()) > 0) {
  }
  fcntl(1, F_SETFL, fcntl(1, F_GETFL) & ~O_NONBLOCK);
  return std::string();
}

template <class F>
bool eventuallyTrue(F done, Clock::duration limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (done()) return true;
  return done();
}

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The runner's child processes.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Whether a thread of `pid` waits to write to its standard output: in a write to it, or in a poll for room
// on it (the call it is in, from the kernel's record of it: number, then arguments; a poll's descriptors
// read from the process's memory, as its parent may).
bool isBlockedWritingStandardOutput(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code e;
  for (const auto &task : std::filesystem::directory_iterator(proc + "/task", e)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string first, second;
    if (!(in >> number >> first >> second)) continue;
    if (number == SYS_write && first == "0x1") return true;
    if (number != SYS_poll || second != "0x1") continue;
    pollfd waited{};
    int memory = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) continue;
    const bool read = pread(memory, &waited, sizeof waited, static_cast<off_t>(std::stoull(first, nullptr, 16))) ==
                      static_cast<ssize_t>(sizeof waited);
    close(memory);
    if (read && waited.fd == 1 && (waited.events & POLLOUT)) return true;
  }
  return false;
}

}  // namespace

// The application's standard error passes through the runner. When nobody reads the runner's own, the
// relay of those lines must not hold the runner's end: SIGTERM still ends it.
TEST(ZelRunnerExit, AStandardErrorNobodyReadsHoldsUpNoStop) {
  TempFolder folder;
  std::string writer = folder.program("writer", "head -c 1000000 /dev/zero >&2\nexec sleep 60");
  Process p = startRunner(folder, {"--grace", "1"}, writer, false, fillStandardError);
  // With its application started, the runner has its signal handlers; the relay blocks on the full pipe
  // soon after, and the repeated signals below find it either way.
  ASSERT_TRUE(eventuallyTrue([&] { return childrenOf(p.pid).size() == 1; }, 60s));
  // Repeated: the runner's own lines wait on the full pipe too, and each signal cuts one short.
  int status = 0;
  pid_t ended = 0;
  for (auto until = Clock::now() + 30s; Clock::now() < until && ended == 0;) {
    kill(p.pid, SIGTERM);
    std::this_thread::sleep_for(200ms);
    ended = waitpid(p.pid, &status, WNOHANG);
  }
  if (ended == 0) kill(p.pid, SIGKILL);
  Result r = finish(p);
  if (ended == p.pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_EQ(ended, p.pid) << "the runner did not end";
  EXPECT_EQ(r.status, 128 + SIGTERM);
}


// One SIGTERM is enough: the runner's own line on its way out waits for the full standard error only a
// while. It waited there until another signal came.
TEST(ZelRunnerExit, OneSigtermEndsARunnerWhoseStandardErrorIsFull) {
  TempFolder folder;
  std::string sleeper = folder.program("sleeper", "exec sleep 60");
  Process p = startRunner(folder, {"--grace", "1"}, sleeper, false, fillStandardError);
  // With its application started, the runner has its signal handlers and waits on it.
  ASSERT_TRUE(eventuallyTrue([&] { return childrenOf(p.pid).size() == 1; }, 60s));
  kill(p.pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (auto until = Clock::now() + 30s; Clock::now() < until && ended == 0;) {
    std::this_thread::sleep_for(100ms);
    ended = waitpid(p.pid, &status, WNOHANG);
  }
  if (ended == 0) kill(p.pid, SIGKILL);
  Result r = finish(p);
  if (ended == p.pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_EQ(ended, p.pid) << "the runner did not end after one SIGTERM";
  EXPECT_EQ(r.status, 128 + SIGTERM);
}

// A reader of the runner's standard output that does not read holds neither one SIGTERM nor --timeout:
// each ends the runner and the application within their bounds. The reply's write waited for ever.
TEST(ZelRunnerExit, AStandardOutputNobodyReadsHoldsUpNoEnd) {
  struct Case {
    std::vector<std::string> options;
    bool signal;
    int status;
  } cases[] = {{{"--grace", "1"}, true, 128 + SIGTERM}, {{"--grace", "1", "--timeout", "30"}, false, 124}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    TempFolder folder;
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--script", folder.script({R"({"runner":"waitFor","type":"started","timeout":60})",
                                                                R"({"command":"status"})",
                                                                R"({"runner":"sleep","seconds":60})"})});
    const auto begun = Clock::now();
    Process p = startRunner(folder, options, ZEL_TEST_COMPOSITION_PATH, false, fillStandardOutput);
    // The reply's line waits on the full pipe once the application has started.
    std::vector<pid_t> application;
    ASSERT_TRUE(eventuallyTrue([&] { return (application = childrenOf(p.pid)).size() == 1; }, 60s));
    ASSERT_TRUE(eventuallyTrue([&] { return contains(readFile(folder.file("calls")), "zelInstanceTriggerStart"); }, 60s));
    // Started, and the status reply's line waits on the pipe.
    EXPECT_TRUE(eventuallyTrue([&] { return isBlockedWritingStandardOutput(p.pid); }, 60s)) << "the runner is not blocked";
    const auto from = Clock::now();
    if (c.signal) kill(p.pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (auto until = Clock::now() + 60s; Clock::now() < until && ended == 0;) {
      std::this_thread::sleep_for(100ms);
      ended = waitpid(p.pid, &status, WNOHANG);
    }
    if (ended == 0) kill(p.pid, SIGKILL);
    Result r = finish(p);
    if (ended == p.pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(ended, p.pid) << "the runner did not end";
    EXPECT_EQ(r.status, c.status);
    // The timeout counts from the runner's start, which a slow application start may take most of.
    if (c.signal)
      EXPECT_LT(Clock::now() - from, 20s);
    else
      EXPECT_LT(Clock::now() - begun, 50s);
    EXPECT_NE(kill(application[0], 0), 0) << "the application still runs";
  }
}

namespace {

// The lines of a fenced block of docs/control.md that follows the marker line, without the fences.
std::vector<std::string> documentedBlock(const std::string &marker) {
  std::ifstream doc(ZEL_CONTROL_DOC);
  std::vector<std::string> block;
  bool after = false, inside = false;
  for (std::string line; std::getline(doc, line);) {
    if (!after) {
      after = line == marker;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (inside) return block;
      inside = true;
      continue;
    }
    if (inside) block.push_back(line);
  }
  return {};
}

// Runs the real application on a private two-monitor Xvfb (named LEFT and RIGHT, as scripts/run's are).
struct ApplicationDisplay {
  ApplicationDisplay() {
    if (!ZelXvfb::isAvailable()) return;
    server = std::make_unique<ZelXvfb>();
    if (server->isRunning() && server->splitIntoTwoMonitors()) ready = true;
    std::filesystem::create_directory(folder.file("video"));
    chmod(folder.file("video").c_str(), 0700);
  }
  std::vector<std::string> environment() const {
    return {"DISPLAY=" + server->display(), "ZEL_VIDEO_DIR=" + folder.file("video"), "TMPDIR=" + folder.file("tmp")};
  }
  TempFolder folder;
  std::unique_ptr<ZelXvfb> server;
  bool ready = false;
};

}  // namespace

// The recipe of docs/control.md, as it stands there: the zel-runner script changes the preset and both
// screens and prints what they became, and so does the Python client.
TEST(ZelRunnerRecipe, TheDocumentedRequestsChangeThePresetAndTheScreen) {
  ApplicationDisplay display;
  if (!display.server) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(display.ready);
  std::vector<std::string> steps =
      documentedBlock("<!-- The recipe: a test runs these lines with zel-runner against the application. -->");
  ASSERT_GT(steps.size(), 5u) << "no recipe in " << ZEL_CONTROL_DOC;
  std::filesystem::create_directories(display.folder.file("tmp"));
  Result r = finish(start({ZEL_RUNNER_PATH, "--timeout", "240", "--script", display.folder.script(steps), "--",
                           ZEL_APPLICATION_PATH},
                          display.environment()),
                    300s);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::vector<std::string> values;
  for (const std::string &line : linesOf(r.out))
    if (contains(line, "\"value\"")) values.push_back(line);
  EXPECT_EQ(values, (std::vector<std::string>{R"({"ok":true,"value":"\"UHD  3840x2160\""})",
                                               R"({"ok":true,"value":"\"RIGHT\""})", R"({"ok":true,"value":"\"LEFT\""})"}))
      << r.out;

  std::vector<std::string> client =
      documentedBlock("<!-- The client: a test runs this program against the application. -->");
  ASSERT_GT(client.size(), 10u) << "no client in " << ZEL_CONTROL_DOC;
  if (system("/usr/bin/python3 -c 'import zmq' 2>/dev/null") != 0)
    GTEST_SKIP() << "Debian's python3-zmq is not installed (scripts/install-deps installs it)";
  std::ofstream(display.folder.file("control.py")) << [&] {
    std::string text;
    for (const std::string &line : client) text += line + "\n";
    return text;
  }();
  Result py = finish(start({"/usr/bin/python3", display.folder.file("control.py"), ZEL_APPLICATION_PATH},
                           display.environment()),
                     300s);
  EXPECT_EQ(py.status, 0) << py.err;
  EXPECT_TRUE(contains(py.out, "MakeTextLayer:text is UHD  3840x2160\n")) << py.out;
  EXPECT_TRUE(contains(py.out, "SpecifyScreenByName2:name is RIGHT\n")) << py.out;
  EXPECT_TRUE(contains(py.out, "SpecifyScreenByName2:name is LEFT\n")) << py.out;
}

// Without DISPLAY the application sent its started notice and then ended, and the runner said only that
// it ended before it replied (status 125). The runner gives the application's status and its last line,
// which says what to do.
TEST(ZelRunnerExit, AnApplicationWithoutADisplayIsNamedWithItsLineAndStatus) {
  TempFolder folder;
  std::filesystem::create_directory(folder.file("video"));
  chmod(folder.file("video").c_str(), 0700);
  Result r = finish(startRunner(folder,
                                {"--timeout", "120", "--script",
                                 folder.script({R"({"runner":"waitFor","type":"started","timeout":60})",
                                                R"({"command":"status"})", R"({"runner":"sleep","seconds":60})",
                                                R"({"command":"status"})"})},
                                ZEL_APPLICATION_PATH, false, [&] {
                                  unsetenv("DISPLAY");
                                  setenv("ZEL_VIDEO_DIR", folder.file("video").c_str(), 1);
                                  return std::string();
                                }),
                    180s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err,
                       "zel-runner: the application exited with status 1; its last line on standard error: "))
      << r.err;
  EXPECT_TRUE(contains(r.err, "Error: No X server to run on: DISPLAY is not set; run it with scripts/run, which "
                              "starts a private display, or set DISPLAY=:N to run on display N.\n"))
      << r.err;
}
