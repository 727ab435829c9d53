#pragma once
// What the browser tests share: a program of the test's in a process group of its own (in a network of
// its own where asked: loopback alone), the application, the session's environment for the browser,
// headless Chromium or Firefox on a test desktop, and the page's "zel-result" lines.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Writes `text` to a /proc file of this process; false if it could not.
inline bool writeProcFile(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return written;
}

// In a child about to execute its program: a network of its own with only the loopback interface, up.
// Root makes it alone; anyone else in a user namespace of its own that maps its ids to themselves (so the
// program runs as who it was, its capabilities there gone at the exec). "" or why it could not.
inline std::string isolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("no network namespace: ") + strerror(errno);
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return std::string("the user namespace's ids cannot be mapped: ") + strerror(errno);
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("no socket: ") + strerror(errno);
  ifreq request{};
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = short(request.ifr_flags | IFF_UP);
  up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
  const int error = errno;
  close(s);
  return up ? "" : std::string("the loopback interface cannot be brought up: ") + strerror(error);
}

// Why a program cannot run in a network of its own here ("" when it can), tried in a child of its own.
inline std::string ownNetworkUnavailable() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    const std::string problem = isolateNetwork();
    if (write(fds[1], problem.data(), problem.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string problem;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  if (child < 0) return std::string("no child: ") + strerror(errno);
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return problem.empty() ? "the trial child failed" : problem;
  return problem;
}

// A program of the test's, its output in a file, in a process group of its own so that what it starts
// (a browser's helpers) ends with it; with `ownNetwork`, in a network of its own (loopback alone). A
// network that cannot be had ends the child at once, the reason in its log.
class Program {
 public:
  Program(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log,
          bool ownNetwork = false)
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
      if (ownNetwork) {
        const std::string problem = isolateNetwork();
        if (!problem.empty()) {
          const std::string line = "no network of its own: " + problem + "\n";
          if (write(2, line.data(), line.size()) < 0) _exit(125);
          _exit(125);
        }
      }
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

// The page's results: the text of each "zel-result ..." console line, in order. Chromium's log says
// `... "zel-result TEXT", source: PAGE (LINE)`, Firefox's `console.log: "zel-result TEXT"`.
inline std::vector<std::string> results(const std::string &log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  const std::string mark = "\"zel-result ";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    size_t end = line.rfind("\", source:");
    if (end == std::string::npos && line.rfind("console.log: ", 0) == 0 && line.back() == '"') end = line.size() - 1;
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


enum class Browser { chromium, firefox };

inline std::string browserName(Browser browser) { return browser == Browser::chromium ? "Chromium" : "Firefox"; }

// A test that runs a headless browser (Debian's Chromium or Firefox ESR) on a test desktop, from a folder
// of its own (its profile, home and runtime directory); skipped where no desktop can run or the browser is
// not installed.
class BrowserTest : public ::testing::Test {
 protected:
  explicit BrowserTest(Browser browser) : browser_(browser) {}
  void SetUp() override {
    ZEL_REQUIRE_WAYLAND_DESKTOP();
    program_ = zel::testing::findOnPath(browser_ == Browser::chromium ? "chromium" : "firefox-esr");
    if (program_.empty()) GTEST_SKIP() << browserName(browser_) << " is not installed";
    char pattern[] = "/tmp/zel-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // The browser showing `page`, headless, on the desktop's session bus, its camera through the portal;
  // with `ownNetwork` in a network of its own, where a call in one page connects over loopback.
  std::unique_ptr<Program> startBrowser(ZelWaylandDesktop &desktop, const std::string &page, bool ownNetwork = false) {
    mkdir((folder_ + "/home").c_str(), 0700);
    mkdir((folder_ + "/runtime").c_str(), 0700);
    mkdir((folder_ + "/profile").c_str(), 0700);
    std::vector<std::string> mine{"HOME=" + folder_ + "/home", "XDG_RUNTIME_DIR=" + folder_ + "/runtime"};
    // The desktop's session bus and portal, nothing of the application's.
    for (const std::string &e : desktop.bus().environment()) mine.push_back(e);
    std::vector<std::string> argv;
    if (browser_ == Browser::chromium) {
      argv = {program_,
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
      // Its calls leave out the loopback interface, the only one a network of the test's own has, and
      // give host candidates under mDNS names, which nothing answers there.
      if (ownNetwork)
        argv.insert(argv.end(), {"--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"});
      // Chromium refuses to start as root with its sandbox on.
      if (geteuid() == 0) argv.push_back("--no-sandbox");
    } else {
      // Its camera through the portal (PipeWire), the permission asked of the portal alone, the page's
      // console on standard output, loopback candidates and plain addresses in calls, and nothing fetched.
      std::ofstream prefs(folder_ + "/profile/user.js");
      for (const char *pref : {"\"media.webrtc.camera.allow-pipewire\", true", "\"media.navigator.permission.disabled\", true",
                               "\"devtools.console.stdout.content\", true", "\"media.peerconnection.ice.loopback\", true",
                               "\"media.peerconnection.ice.obfuscate_host_addresses\", false",
                               "\"media.autoplay.default\", 0", "\"browser.shell.checkDefaultBrowser\", false",
                               "\"app.update.auto\", false", "\"datareporting.policy.dataSubmissionEnabled\", false",
                               "\"toolkit.telemetry.reportingpolicy.firstRun\", false",
                               "\"browser.aboutwelcome.enabled\", false", "\"network.captive-portal-service.enabled\", false",
                               "\"network.connectivity-service.enabled\", false", "\"extensions.update.enabled\", false",
                               "\"browser.safebrowsing.update.enabled\", false"})
        prefs << "user_pref(" << pref << ");\n";
      prefs.close();
      argv = {program_, "--headless", "--no-remote", "--profile", folder_ + "/profile"};
      mine.push_back("MOZ_CRASHREPORTER_DISABLE=1");
    }
    argv.push_back("file://" + page);
    return std::make_unique<Program>(argv, sessionEnvironment(mine), folder_ + "/browser.log", ownNetwork);
  }

  Browser browser_;
  std::string program_, folder_;
};

class ChromiumTest : public BrowserTest {
 protected:
  ChromiumTest() : BrowserTest(Browser::chromium) {}
};

}  // namespace zel::browser
