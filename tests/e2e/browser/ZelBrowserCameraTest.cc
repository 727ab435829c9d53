// A headless Chromium with its PipeWire camera on receives the video server as a camera, through the real
// camera portal (the frontend with the tests' Access backend) on a Wayland desktop of real parts: the page
// (camera.html) lists the cameras by label and reads the frames' pixels back through a canvas.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelWaylandDesktop.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::testing::findOnPath;
using zel::testing::readFile;
using zel::testing::stopPid;

const char kServerName[] = "Drellmoorquint";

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

// The test's environment with the desktop's in place of the user's session, without a display.
std::vector<std::string> sessionEnvironment(const std::vector<std::string> &mine) {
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
std::vector<std::string> results(const std::string &log) {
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
std::string browserLog(const std::string &log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("dbus/") == std::string::npos) out += line + "\n";
  return out;
}

std::string resultAfter(const std::vector<std::string> &lines, const std::string &key) {
  for (const std::string &l : lines)
    if (l.compare(0, key.size() + 1, key + " ") == 0) return l.substr(key.size() + 1);
  return "";
}

bool near(int r, int g, int b, uint32_t rgb, int tolerance = 24) {
  return std::abs(r - int(rgb >> 16 & 255)) <= tolerance && std::abs(g - int(rgb >> 8 & 255)) <= tolerance &&
         std::abs(b - int(rgb & 255)) <= tolerance;
}

// A frame line's size and four colours: two points in the top half, two in the bottom half.
struct FrameLine {
  int width = 0, height = 0;
  int rgb[4][3] = {};
};

bool parseFrame(const std::string &text, FrameLine &f) {
  std::istringstream in(text);
  in >> f.width >> f.height;
  for (auto &c : f.rgb) in >> c[0] >> c[1] >> c[2];
  return bool(in);
}

class BrowserCamera : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_WAYLAND_DESKTOP();
    chromium_ = findOnPath("chromium");
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    char pattern[] = "/tmp/zel-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Chromium showing the page, headless, on the desktop's session bus.
  std::unique_ptr<Program> startBrowser(const ZelWaylandDesktop &desktop) {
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
    // The sandbox needs an unprivileged user.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("file://" ZEL_BROWSER_PAGE);
    mkdir((folder_ + "/home").c_str(), 0700);
    mkdir((folder_ + "/runtime").c_str(), 0700);
    std::vector<std::string> mine{"HOME=" + folder_ + "/home", "XDG_RUNTIME_DIR=" + folder_ + "/runtime"};
    for (const std::string &e : desktop.environment())
      if (e.compare(0, 8, "DISPLAY=") != 0) mine.push_back(e);
    return std::make_unique<Program>(argv, sessionEnvironment(mine), folder_ + "/chromium.log");
  }

  std::string chromium_, folder_;
};

// The server is a camera the browser lists by the server's name, and a canvas reads the screen's pixels.
TEST_F(BrowserCamera, ListsTheServerByNameAndReadsItsPixels) {
  ZelWaylandDesktop::Options options;
  options.access = true;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  const ZelWaylandDesktop::Monitor monitor = options.monitors[0];

  const std::string runtime = desktop.bus().folder() + "/runtime";
  std::vector<std::string> pipewire{"XDG_RUNTIME_DIR=" + runtime, "PIPEWIRE_REMOTE=" + runtime + "/pipewire-0"};
  Program producer({findOnPath("gst-launch-1.0"), "-q", "videotestsrc", "pattern=solid-color",
                    "foreground-color=0xff2040c0", "!", "video/x-raw,format=I420,width=640,height=480,framerate=30/1",
                    "!", "pipewiresink", "mode=provide",
                    std::string("stream-properties=props,media.class=Video/Source,media.role=Camera,node.description=") +
                        kServerName},
                   sessionEnvironment(pipewire), folder_ + "/producer.log");

  std::unique_ptr<Program> browser = startBrowser(desktop);
  ASSERT_TRUE(browser->running());
  bool ended = browser->waitFor("\"zel-result end\"", 120s);
  std::string log = browser->output();
  browser->stop();
  ASSERT_TRUE(ended) << browserLog(log) << desktop.logs() << "\n--- producer ---\n" << producer.output();
  std::vector<std::string> lines = results(log);
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  ASSERT_EQ(resultAfter(lines, "error"), "") << all << browserLog(log) << desktop.logs();

  // Through the portal: the desktop was asked once for the camera.
  EXPECT_NE(desktop.accessLog().find("AccessDialog"), std::string::npos) << desktop.logs();
  std::vector<std::string> labels;
  std::istringstream devices(resultAfter(lines, "devices"));
  for (std::string label; std::getline(devices, label, '|');) labels.push_back(label);
  EXPECT_EQ(labels, std::vector<std::string>{kServerName}) << all;
  EXPECT_EQ(resultAfter(lines, "track"), kServerName) << all;

  bool shown = false;
  for (const std::string &l : lines) {
    FrameLine f;
    if (l.rfind("frame ", 0) != 0 || !parseFrame(l.substr(6), f)) continue;
    shown = shown || (near(f.rgb[0][0], f.rgb[0][1], f.rgb[0][2], monitor.top) &&
                      near(f.rgb[1][0], f.rgb[1][1], f.rgb[1][2], monitor.top) &&
                      near(f.rgb[2][0], f.rgb[2][1], f.rgb[2][2], monitor.top) &&
                      near(f.rgb[3][0], f.rgb[3][1], f.rgb[3][2], monitor.top));
  }
  EXPECT_TRUE(shown) << all;
}

}  // namespace
