// Stops of the real application that something outside holds: its X server stopped (SIGSTOP), standard
// error a full pipe, a control request waiting on the lifecycle. The application is driven over its
// control endpoint by a dealer socket in the runner's place, which can send while a request waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelXvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLong = 60s;

// The application with `args`, its standard error on `errorFd`.
struct App {
  pid_t pid = -1;

  App(const std::vector<std::string> &givenEnv, const std::vector<std::string> &args, int errorFd) {
    // The exit-time leak check counts towards the stop bound these tests check; all made before the
    // fork, after which the child may take no lock (see startChild).
    std::vector<std::string> given = {zel::testing::leakOptionsWithoutSymbols()};
    given.insert(given.end(), givenEnv.begin(), givenEnv.end());
    std::vector<std::string> environment = zel::testing::environmentWith(given), arguments = {ZEL_APPLICATION_PATH};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char *> envp, argv;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string &a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(errorFd, 2);
      int out = open("/dev/null", O_WRONLY);
      if (out >= 0) dup2(out, 1);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~App() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status (128 + signal), or -1 when it still ran after `limit`.
  int waitExit(Clock::duration limit) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
};

// The control endpoint's peer. Each request goes out as a correlating REQ socket sends it (an id, the
// empty delimiter, the request), so that replies that come out of order are told apart by their id.
class Peer {
 public:
  explicit Peer(const std::string &url) : socket_(context_, zmq::socket_type::dealer) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.bind(url);
  }
  void send(const std::string &id, const std::string &request) {
    socket_.send(zmq::buffer(id), zmq::send_flags::sndmore);
    socket_.send(zmq::message_t(), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(request), zmq::send_flags::none);
  }
  // Replies by id, until every one of `ids` has one or `limit` passed.
  std::map<std::string, std::string> receive(const std::set<std::string> &ids, Clock::duration limit) {
    std::map<std::string, std::string> replies;
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
      bool all = true;
      for (const std::string &id : ids) all = all && replies.count(id);
      if (all) break;
      zmq::pollitem_t item{socket_.handle(), 0, ZMQ_POLLIN, 0};
      if (zmq::poll(&item, 1, 100ms) <= 0) continue;
      std::vector<zmq::message_t> frames;
      do {
        frames.emplace_back();
        if (!socket_.recv(frames.back())) break;
      } while (frames.back().more());
      if (frames.size() == 3 && frames[1].size() == 0) replies[frames[0].to_string()] = frames[2].to_string();
    }
    return replies;
  }
  bool awaitStarted() {
    for (auto end = Clock::now() + kLong; Clock::now() < end;) {
      send("status", R"({"command":"status"})");
      if (receive({"status"}, 1s)["status"].find(R"("started":true)") != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
};

std::set<std::string> mappedSegments(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (size_t at = line.find("/dev/shm/"); at != std::string::npos) {
      std::string name = line.substr(at);
      if (size_t deleted = name.find(" (deleted)"); deleted != std::string::npos) name.resize(deleted);
      names.insert(name);
    }
  return names;
}

std::string readAll(const std::string &path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class StopEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!ZelXvfb::isAvailable()) GTEST_SKIP() << "Xvfb is not installed";
    char name[] = "/tmp/zel-stop-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    server_ = std::make_unique<ZelXvfb>();
    ASSERT_TRUE(server_->isRunning());
    ASSERT_TRUE(server_->splitIntoTwoMonitors());
  }
  void TearDown() override {
    if (server_) {
      kill(server_->pid(), SIGCONT);
      server_->stop();
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::vector<std::string> env() const { return {"DISPLAY=" + server_->display(), "ZEL_VIDEO_DIR=" + video()}; }
  std::string video() const { return folder_ + "/video"; }
  std::string control() const { return "--zel-control=ipc://" + folder_ + "/control"; }
  void expectNothingLeft(const std::set<std::string> &segments) {
    std::error_code error;
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::directory_iterator(video(), error)) entries.push_back(e.path());
    EXPECT_TRUE(entries.empty()) << entries.front();
    EXPECT_FALSE(segments.empty());
    for (const std::string &segment : segments) EXPECT_FALSE(std::filesystem::exists(segment)) << segment;
  }

  std::string folder_;
  std::unique_ptr<ZelXvfb> server_;
};

// Standard error a full pipe that nobody reads and the X server stopped: a SIGTERM still ends the
// application within its bound, status 1, its video server's entry and segments removed. It still ran
// a minute later: the stop watch blocked in the X give-up's line, and exit() in a flush behind it.
TEST_F(StopEndToEnd, ASigtermEndsItWithItsXServerStoppedAndStandardErrorFull) {
  int errors[2];
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  Peer peer("ipc://" + folder_ + "/control");
  App app(env(), {control()}, errors[1]);
  ASSERT_TRUE(peer.awaitStarted()) << "not started within " << kLong.count() << " s";
  std::this_thread::sleep_for(1s);  // frames are being captured and published
  const std::set<std::string> segments = mappedSegments(app.pid);
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(1s);  // the capture's next read waits on the server
  // Filled through a description of its own, so that the application's stays a blocking one.
  int filler = open(("/proc/self/fd/" + std::to_string(errors[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  char block[4096] = {};
  while (write(filler, block, sizeof block) > 0) {
  }
  close(filler);
  close(errors[1]);
  kill(app.pid, SIGTERM);
  const int status = app.waitExit(30s);
  close(errors[0]);
  EXPECT_EQ(status, 1) << "(-1: still running 30 s after SIGTERM)";
  expectNothingLeft(segments);
}

// Started paused, its X server stopped, an unpause waits for the triggers' start for as long as the
// server is stopped: a stop and a status sent behind it are answered meanwhile, and the stop ends the
// application within seconds (the server given up, in one line, status 1). Both waited behind the
// unpause until the server ran again.
TEST_F(StopEndToEnd, AStopBehindAnUnpauseThatWaitsIsAnsweredAndEndsIt) {
  const std::string errors = folder_ + "/errors";
  int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errorFd, 0);
  Peer peer("ipc://" + folder_ + "/control");
  App app(env(), {control(), "--zel-pause"}, errorFd);
  close(errorFd);
  ASSERT_TRUE(peer.awaitStarted()) << "not started within " << kLong.count() << " s:\n" << readAll(errors);
  const std::set<std::string> segments = mappedSegments(app.pid);
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  peer.send("unpause", R"({"command":"unpause"})");
  std::this_thread::sleep_for(300ms);  // the unpause waits on the server
  peer.send("stop", R"({"command":"stop"})");
  peer.send("status", R"({"command":"status"})");
  std::map<std::string, std::string> replies = peer.receive({"stop", "status"}, 10s);
  EXPECT_EQ(replies["stop"], R"({"ok":true})");
  EXPECT_NE(replies["status"].find(R"("stopRequested":true)"), std::string::npos) << replies["status"];
  const int status = app.waitExit(30s);
  EXPECT_EQ(status, 1) << "(-1: still running 30 s after the stop)\n" << readAll(errors);
  EXPECT_NE(readAll(errors).find("Error: The X server \"" + server_->display() + "\" does not answer."),
            std::string::npos)
      << readAll(errors);
  expectNothingLeft(segments);
}

}  // namespace

namespace {

// The application's telemetry, read on a thread of its own as it comes (the application drops notices
// that wait too long): how many came that hold `part`, and how many `other`.
class TelemetryCount {
 public:
  TelemetryCount(const std::string &url, std::string part, std::string other)
      : socket_(context_, zmq::socket_type::pull), part_(std::move(part)), other_(std::move(other)) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::rcvtimeo, 100);
    socket_.bind(url);
    thread_ = std::thread([this] {
      while (!done_) {
        zmq::message_t notice;
        if (!socket_.recv(notice)) continue;
        const std::string text = notice.to_string();
        if (text.find(part_) != std::string::npos) ++count_;
        if (text.find(other_) != std::string::npos) ++otherCount_;
      }
    });
  }
  ~TelemetryCount() {
    done_ = true;
    thread_.join();
  }
  int count() const { return count_; }
  int otherCount() const { return otherCount_; }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
  std::string part_, other_;
  std::atomic<bool> done_{false};
  std::atomic<int> count_{0}, otherCount_{0};
  std::thread thread_;
};

// A flood of fired key events, each answered before the next is sent as the runner sends them, then a
// stop: every fire answered ok ran, the stop is answered and the application ends with status 0, well
// within the 15 s bound after which it would end itself. It ended at that bound ("did not stop within
// 15 s"), the stop waiting behind every fired event; later, fires past the few waiting were answered ok
// and never ran. The flood is of the key's release, whose event runs no chain; the presses in it each
// run the graph (and wait for room behind the eight that may wait).
TEST_F(StopEndToEnd, AStopDoesNotWaitBehindAFloodOfFiredKeyEvents) {
  const std::string errors = folder_ + "/errors";
  int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errorFd, 0);
  Peer peer("ipc://" + folder_ + "/control");
  // The trigger's own notice, sent once by each of its events that runs.
  TelemetryCount pressed("ipc://" + folder_ + "/telemetry", R"("port":"ReceiveKeyboardButtons4:pressed")",
                         R"("port":"ReceiveKeyboardButtons4:released")");
  App app(env(), {control(), "--zel-telemetry=ipc://" + folder_ + "/telemetry"}, errorFd);
  close(errorFd);
  ASSERT_TRUE(peer.awaitStarted()) << "not started within " << kLong.count() << " s:\n" << readAll(errors);
  int answered = 0, presses = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "fire" + std::to_string(i);
    const bool press = i % 100 == 0;
    peer.send(id, std::string(R"({"command":"firePortEvent","port":"ReceiveKeyboardButtons4:)") +
                      (press ? "pressed" : "released") + "\"}");
    if (peer.receive({id}, 10s)[id] != R"({"ok":true})") break;
    ++answered;
    presses += press;
  }
  EXPECT_EQ(answered, 3000);
  peer.send("stop", R"({"command":"stop"})");
  EXPECT_EQ(peer.receive({"stop"}, 10s)["stop"], R"({"ok":true})");
  const int status = app.waitExit(14s);
  EXPECT_EQ(status, 0) << "(-1: still running 14 s after the stop)\n" << readAll(errors);
  EXPECT_EQ(readAll(errors).find("did not"), std::string::npos) << readAll(errors);
  // Every one answered ok ran before the application ended (its notices may trail it a moment).
  for (auto end = Clock::now() + 5s; pressed.count() + pressed.otherCount() < answered && Clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pressed.count(), presses);
  EXPECT_EQ(pressed.otherCount(), answered - presses);
}

}  // namespace
