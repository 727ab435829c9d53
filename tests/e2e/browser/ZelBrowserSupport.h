#pragma once
// What the browser tests share: a program of the test's in a process group of its own, the application,
// the session's environment for the browser, headless Chromium on a test desktop, and the page's
// "zel-result" lines.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelWaylandDesktop.h"

extern char **environ;

namespace zel::browser {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::testing::Child;
using zel::testing::ChildResult;
using zel::testing::readFile;

// A program of the test's, its output in a file, in a process group of its own so that what it starts
// (a browser's helpers) ends with it.
class Program {
 public:
  Program(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log)
      : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDONLY);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || out < 0) _exit(126);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char *> args, envp;
      for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
      envp.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  ~Program() { stop(); }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  bool running() const { return pid_ > 0; }
  // Whether it has ended (it is reaped only by stop()).
  bool ended() const {
    siginfo_t info{};
    return pid_ <= 0 || waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_;
  }
  std::string output() const { return readFile(log_); }

  // Waits for `text` in the output while the program runs.
  bool waitFor(const std::string &text, Clock::duration limit) const {
    auto deadline = Clock::now() + limit;
    do {
      if (output().find(text) != std::string::npos) return true;
      siginfo_t info{};
      if (pid_ <= 0 || waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_)
        return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return false;
  }

  // SIGTERM, SIGKILL past 10 s; then whatever is left of its group. The leader is reaped last, so that its
  // id, and the group's, cannot have been taken by another process when the group is signalled.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + 10s;
    siginfo_t info{};
    while (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != pid_) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// The application, stopped by SIGTERM (SIGKILL when the test ends before it).
class Application {
 public:
  explicit Application(const std::vector<std::string> &env) : child_(zel::testing::startChild({ZEL_APPLICATION_PATH}, env)) {}
  ~Application() {
    if (running_) {
      kill(child_.pid, SIGKILL);
      zel::testing::finishChild(child_, 30s);
    }
  }
  ChildResult stop() {
    running_ = false;
    kill(child_.pid, SIGTERM);
    return zel::testing::finishChild(child_, 90s);
  }

 private:
  Child child_;
  bool running_ = true;
};

// The test's environment with the desktop's in place of the user's session, without a display.
inline std::vector<std::string> sessionEnvironment(const std::vector<std::string> &mine) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string name(*e, strcspn(*e, "="));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR" || name == "PIPEWIRE_REMOTE" ||
        name == "HOME")
      continue;
    bool replaced = false;
    for (const std::string &m : mine) replaced = replaced || m.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), mine.begin(), mine.end());
  return env;
}

// The page's results: the text of each "zel-result ..." console line, in order.
inline std::vector<std::string> results(const std::string &log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  const std::string mark = "\"zel-result ";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    size_t end = line.rfind("\", source:");
    if (end == std::string::npos || end < at + mark.size()) continue;
    out.push_back(line.substr(at + mark.size(), end - at - mark.size()));
  }
  return out;
}

// The browser's log without its complaints about the buses a test session does not have.
inline std::string browserLog(const std::string &log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("dbus/") == std::string::npos) out += line + "\n";
  return out;
}

inline std::string resultAfter(const std::vector<std::string> &lines, const std::string &key) {
  for (const std::string &l : lines)
    if (l.compare(0, key.size() + 1, key + " ") == 0) return l.substr(key.size() + 1);
  return "";
}


// A test that runs headless Chromium on a test desktop, from a folder of its own (its profile, home and
// runtime directory); skipped where no desktop can run or Chromium is not installed.
class ChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_WAYLAND_DESKTOP();
    chromium_ = zel::testing::findOnPath("chromium");
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    char pattern[] = "/tmp/zel-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Chromium showing `page`, headless, on the desktop's session bus.
  std::unique_ptr<Program> startBrowser(ZelWaylandDesktop &desktop, const std::string &page) {
    std::vector<std::string> argv{chromium_,
                                  "--headless=new",
                                  "--user-data-dir=" + folder_ + "/profile",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--enable-features=WebRtcPipeWireCamera",
                                  "--use-fake-ui-for-media-stream",
                                  "--enable-logging=stderr",
                                  "--v=0"};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("file://" + page);
    mkdir((folder_ + "/home").c_str(), 0700);
    mkdir((folder_ + "/runtime").c_str(), 0700);
    std::vector<std::string> mine{"HOME=" + folder_ + "/home", "XDG_RUNTIME_DIR=" + folder_ + "/runtime"};
    // The desktop's session bus and portal, nothing of the application's.
    for (const std::string &e : desktop.bus().environment()) mine.push_back(e);
    return std::make_unique<Program>(argv, sessionEnvironment(mine), folder_ + "/chromium.log");
  }

  std::string chromium_, folder_;
};

}  // namespace zel::browser
