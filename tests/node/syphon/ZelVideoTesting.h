#pragma once
// Interprocess video tests: a private server folder for the test binary, a server in a child process,
// and a recorder of change notices.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/video/ZelVideo.h"

extern char **environ;

namespace zeltest {

// Each test binary gets its own folder (children inherit it) and runs without an X server.
class ZelVideoFolder : public testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/zel-video-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("ZEL_VIDEO_DIR", pattern, 1);
    unsetenv("DISPLAY");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

 private:
  std::string folder_;
};
// One folder for the whole binary, however many files include this.
inline testing::Environment *const zelVideoFolder = testing::AddGlobalTestEnvironment(new ZelVideoFolder);

// Polls `done` (pumping the main queue when called on the main thread) for up to `seconds`: a bound
// for a state that comes, generous for a sanitizer build on a busy 2-core machine (a second server's
// announcement once took more than 10 s there).
inline bool waitUntil(const std::function<bool()> &done, double seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (ZelDispatch_isMainThread())
      ZelDispatch_drainMainQueue(0.01);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs `work` on another thread while this (main) thread runs the main queue, as the composition's
// threads do with calls that wait for the main queue.
inline void offMain(const std::function<void()> &work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  waitUntil([&] { return done.load(); }, 60);
  t.join();
}

#ifdef ZEL_VIDEO_TEST_SERVER
// The helper server process: announced under `name`, publishing a 64x32 frame of one colour, or, with a
// size, a frame of noise of that size.
class ChildServer {
 public:
  ChildServer(const std::string &name, const uint8_t bgra[4], unsigned width = 0, unsigned height = 0) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {ZEL_VIDEO_TEST_SERVER, name};
    for (int i = 0; i < 4; ++i) args.push_back(std::to_string(bgra[i]));
    if (width && height) args.insert(args.end(), {std::to_string(width), std::to_string(height)});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZEL_VIDEO_TEST_SERVER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    // Its start (GL set up in a sanitizer build) took more than 30 s on a busy machine.
    std::string line = readLine(120);
    if (line.rfind("ready ", 0) == 0) uuid_ = line.substr(6);
    EXPECT_FALSE(uuid_.empty()) << "the server \"" << name << "\" did not start: " << line;
  }
  ~ChildServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(in_);
    close(out_);
  }
  const std::string &uuid() const { return uuid_; }
  // Sends a command and waits until the child has carried it out.
  void command(const std::string &line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(readLine(), "done " + line);
  }
  void kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string readLine(double seconds = 30) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string uuid_;
};
#endif

// Collects change notices from the watcher.
class ChangeRecorder {
 public:
  ChangeRecorder() {
    id_ = ZelVideo_addObserver([this](ZelVideoChange change, const ZelVideoServerInfo &info) {
      std::lock_guard<std::mutex> lock(mutex_);
      changes_.push_back({change, info});
    });
  }
  ~ChangeRecorder() { ZelVideo_removeObserver(id_); }
  size_t count(ZelVideoChange change, const std::string &uuid) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto &[c, info] : changes_) n += c == change && info.uuid == uuid;
    return n;
  }
  std::string lastName(const std::string &uuid) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string name;
    for (auto &[c, info] : changes_)
      if (info.uuid == uuid) name = info.name;
    return name;
  }

 private:
  int id_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<ZelVideoChange, ZelVideoServerInfo>> changes_;
};

inline bool isListed(const std::string &uuid, std::string *name = nullptr) {
  for (const ZelVideoServerInfo &s : ZelVideo_listServers())
    if (s.uuid == uuid) {
      if (name) *name = s.name;
      return true;
    }
  return false;
}

}  // namespace zeltest
