// The application on a Wayland desktop of real parts (ZelWaylandDesktop): what it publishes is what the
// desktop shares through its screen-cast portal, and every fault of that road ends the run with one line
// and status 1, leaving nothing behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/ZelVideo.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelWaylandDesktop.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/e2e/wayland/ZelWaylandFrames.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::testing::Child;
using zel::testing::ChildResult;
using zel::wayland::Frame;
using zel::wayland::kLong;
using zel::wayland::near;
using zel::wayland::Receiver;

// A 1280x800 monitor fitted into a 1920x1080 frame fills its height: its halves are the frame's halves.
bool showsMonitor(const Frame &f, const ZelWaylandDesktop::Monitor &m) {
  return f.width == 1920 && f.height == 1080 && near(f.at(960, 100), m.top) && near(f.at(400, 150), m.top) &&
         near(f.at(960, 1000), m.bottom) && near(f.at(1500, 950), m.bottom);
}

using zel::testing::readFile;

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

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The application on the desktop, with its shared-memory segments noted while it runs.
class Application {
 public:
  // `extra` adds to the desktop's environment; `prepare` runs in the child before the application does.
  explicit Application(const ZelWaylandDesktop &desktop, const std::vector<std::string> &extra = {},
                       const zel::testing::ChildPreparation &prepare = {}) {
    std::vector<std::string> env = desktop.environment();
    env.insert(env.end(), extra.begin(), extra.end());
    child_ = zel::testing::startChild({ZEL_APPLICATION_PATH}, env, false, prepare);
    watcher_ = std::thread([this] {
      while (!done_.load()) {
        for (const std::string &s : mappedSegments(child_.pid)) {
          std::lock_guard<std::mutex> lock(mutex_);
          segments_.insert(s);
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~Application() {
    if (!finished_) {
      kill(child_.pid, SIGKILL);
      finish();
    }
  }
  pid_t pid() const { return child_.pid; }
  ChildResult finish(std::chrono::seconds limit = std::chrono::seconds(90)) {
    ChildResult r = zel::testing::finishChild(child_, limit);
    finished_ = true;
    done_.store(true);
    if (watcher_.joinable()) watcher_.join();
    return r;
  }
  ChildResult stop() {
    kill(child_.pid, SIGTERM);
    return finish();
  }
  std::set<std::string> segments() {
    std::lock_guard<std::mutex> lock(mutex_);
    return segments_;
  }

 private:
  Child child_;
  std::thread watcher_;
  std::atomic<bool> done_{false};
  bool finished_ = false;
  std::mutex mutex_;
  std::set<std::string> segments_;
};

void expectNothingLeft(Application &app, const ZelWaylandDesktop &desktop) {
  for (const std::string &s : app.segments()) EXPECT_FALSE(std::filesystem::exists(s)) << s;
  std::vector<std::string> entries;
  for (const auto &e : std::filesystem::directory_iterator(desktop.videoFolder())) entries.push_back(e.path());
  EXPECT_TRUE(entries.empty()) << entries.front();
}

std::string errorLines(const std::string &err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.find("Error: ") != std::string::npos) out += line + "\n";
  return out;
}

class WaylandCapture : public testing::Test {
 protected:
  void SetUp() override { ZEL_REQUIRE_WAYLAND_DESKTOP(); }
};

// The shared monitor's pixels, the right way up at the preset's size; the desktop is asked once and the restore token it gives is offered at the next start.
TEST_F(WaylandCapture, PublishesTheSharedMonitorAndKeepsTheRestoreToken) {
  ZelWaylandDesktop desktop;
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  const ZelWaylandDesktop::Monitor monitor = ZelWaylandDesktop::Options().monitors[0];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "second start");
    Application app(desktop);
    Receiver receiver(desktop.videoFolder());
    ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
    // The caption shows for the first two seconds only, which a loaded machine can spend before the
    // desktop's answer; the monitor's pixels, at the preset's size and the right way up, come every time.
    EXPECT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) { return showsMonitor(f, monitor); }))
        << desktop.logs();
    receiver.stop();
    ChildResult r = app.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(errorLines(r.err), "");
    expectNothingLeft(app, desktop);

    std::string preferences = readFile(desktop.configFolder() + "/Drellmoorquint.conf");
    const std::string key = "screenCastRestoreToken = ";
    size_t at = preferences.find(key);
    EXPECT_TRUE(at != std::string::npos && preferences.size() > at + key.size() && preferences[at + key.size()] != '\n')
        << preferences;
  }
  // Monitors, several, the cursor embedded, kept until revoked; the second start offers what the first kept.
  std::istringstream log(desktop.castLog());
  std::vector<std::string> selects;
  for (std::string line; std::getline(log, line);)
    if (line.rfind("SelectSources", 0) == 0) selects.push_back(line);
  ASSERT_EQ(selects.size(), 2u) << desktop.castLog();
  EXPECT_EQ(selects[0], "SelectSources types=1 multiple=true cursor_mode=2 persist_mode=2 restore_data=none");
  EXPECT_EQ(selects[1], "SelectSources types=1 multiple=true cursor_mode=2 persist_mode=2 "
                        "restore_data=('zeltest',_1,_<'every_monitor'>)");
}

// What the user wrote in the settings file stays. A token past its bound there is not sent to the desktop,
// and the desktop's next one takes its line beside the others; a file over 1 MiB is neither read nor
// rewritten. Each is said once.
TEST_F(WaylandCapture, TheSettingsFileKeepsWhatTheUserWrote) {
  ZelWaylandDesktop desktop;
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  const ZelWaylandDesktop::Monitor monitor = ZelWaylandDesktop::Options().monitors[0];
  const std::string file = desktop.configFolder() + "/Drellmoorquint.conf";
  const std::string large = "other = 1\n" + std::string(1 << 20, '#') + "\n";
  struct Case {
    const char *name;
    std::string text, line;
  } cases[] = {
      {"a token over its bound", "# mine\nscreenCastRestoreToken = " + std::string(1000000, 't') + "\nother = 1\n",
       "Warning: The screen cast's restore token in the settings (screenCastRestoreToken) is 1000000 bytes long, "
       "over 4096, so it is not given to the desktop, which asks again; the token it gives then replaces it.\n"},
      {"a file over 1 MiB", large,
       "Warning: The screen cast's restore token is neither read nor kept, so the desktop will ask again at every "
       "start: the settings file " + file + " is over 1 MiB (1048587 bytes), and it is left as it is.\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    Application app(desktop);
    Receiver receiver(desktop.videoFolder());
    ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
    EXPECT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) { return showsMonitor(f, monitor); }))
        << desktop.logs();
    receiver.stop();
    ChildResult r = app.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "restore token"), 1u) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err.substr(0, 2000);
    std::string kept = readFile(file);
    if (c.text == large) {
      EXPECT_TRUE(kept == large) << "rewritten";
    } else {
      const std::string head = "# mine\nscreenCastRestoreToken = ", tail = "\nother = 1\n";
      EXPECT_TRUE(kept.size() > head.size() + tail.size() && kept.size() < 1000 && kept.rfind(head, 0) == 0 &&
                  kept.substr(kept.size() - tail.size()) == tail) << kept.substr(0, 200);
    }
  }
}

// What ends a start: one line, status 1, nothing left behind, and no frame published of another source
// (a camera beside the monitors stands in for no stream). A desktop whose buffers cannot be read, each
// way a producer can lie about them, is one that cannot be captured.
TEST_F(WaylandCapture, AStartTheDesktopRefusesEndsWithOneLine) {
  struct Case {
    const char *name;
    std::function<void(ZelWaylandDesktop::Options &)> set;
    const char *line;
  } cases[] = {
      {"declined", [](auto &o) { o.answer = "decline"; }, "Error: The screen cast was declined on the desktop"},
      {"failed", [](auto &o) { o.answer = "fail"; },
       "Error: The desktop's screen cast failed (the portal answered \"failed\" to SelectSources), so there is no "
       "screen to capture: the desktop's portal backend is running but could not start the cast; see its log for "
       "why (the user's journal, journalctl --user, or the backend's standard error where the session started it), "
       "and have PipeWire and WirePlumber running in the desktop's session."},
      {"no working backend", [](auto &o) { o.create = "fail"; },
       "Error: The desktop's screen cast failed (the portal answered \"failed\" to CreateSession), so there is no "
       "screen to capture: the desktop's portal backend is missing or not working; install it"},
      {"no portal", [](auto &o) { o.frontend = false; },
       "Error: Screen capture on this Wayland desktop goes through the desktop portal, and there is none on the "
       "session bus: install xdg-desktop-portal and the portal backend of the desktop (xdg-desktop-portal-gnome, "
       "-kde, -wlr or -hyprland, as fits the desktop), and have PipeWire and WirePlumber running in the desktop's "
       "session."},
      {"no screen cast", [](auto &o) { o.screenCast = false; },
       "Error: The desktop portal offers no screen cast (org.freedesktop.portal.ScreenCast), so the screen cannot "
       "be captured on this Wayland desktop: install the portal backend of the desktop (xdg-desktop-portal-gnome"},
      {"no PipeWire", [](auto &o) { o.pipewire = false; }, "Error: The screen cast has no PipeWire behind it"},
      {"another format", [](auto &o) { o.monitors[0].format = "YUY2"; },
       "offers none of the formats BGRx, BGRA, RGBx and RGBA"},
      {"a node that is not there, and a camera", [](auto &o) { o.camera = true, o.monitors[0].stale = true; },
       "as the stream of the shared monitor \"XWAYLAND0\", and there is no such node, so there is no screen to capture."},
      {"DMA-BUF only", [](auto &o) { o.monitors[0].producerArguments = {"--lie", "dmabuf"}; },
       "cannot be captured: its stream has no buffers in shared memory"},
      {"corrupted", [](auto &o) { o.monitors[0].producerArguments = {"--lie", "corrupted"}; },
       "cannot be captured: for 3 s every buffer it sent was marked corrupted."},
      {"empty", [](auto &o) { o.monitors[0].producerArguments = {"--lie", "empty"}; },
       "cannot be captured: for 3 s every buffer it sent was empty."},
      {"a stride not of whole pixels", [](auto &o) { o.monitors[0].producerArguments = {"--lie", "unaligned"}; },
       "cannot be captured: for 3 s every buffer it sent was of a row stride that is negative or not of whole pixels."},
      {"a negative stride", [](auto &o) { o.monitors[0].producerArguments = {"--lie", "negative"}; },
       "cannot be captured: for 3 s every buffer it sent was of a row stride that is negative or not of whole pixels."},
      {"an offset past the end", [](auto &o) { o.monitors[0].producerArguments = {"--lie", "beyond"}; },
       "cannot be captured: for 3 s every buffer it sent was of a frame reaching beyond the buffer."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelWaylandDesktop::Options options;
    c.set(options);
    ZelWaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop);
    Receiver receiver(desktop.videoFolder());
    receiver.count([](const Frame &f) {
      return f.width >= 1920 && f.height >= 1080 && near(f.at(960, 540), ZelWaylandDesktop::kCameraColour);
    });
    receiver.connect(10s);  // the run may be over before
    ChildResult r = app.finish();
    receiver.stop();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err << desktop.logs();
    EXPECT_EQ(receiver.matching(), 0u) << "frames of the camera";
    // The run is ending: what the hotkeys would have said does not come with it.
    EXPECT_EQ(occurrences(r.err, "Hotkeys"), 0u) << r.err;
    expectNothingLeft(app, desktop);
  }
}

// Weston offers no screen capture to any portal backend: where the portal cannot cast there, the line
// names what the compositor lacks, not a backend to install. Without the compositor in reach the line
// stays the backend's.
TEST_F(WaylandCapture, ACompositorWithoutScreenCaptureIsSaidNotABackendToInstall) {
  const std::string lacks =
      "offers no screen capture to the portal backends: none of zwlr_screencopy_manager_v1 (xdg-desktop-portal-wlr "
      "0.7, -hyprland), ext_image_copy_capture_manager_v1 (xdg-desktop-portal-wlr 0.8) or zkde_screencast_unstable_v1 "
      "(-kde), nor mutter's screen cast (-gnome), so no portal backend can capture this desktop";
  struct Case {
    const char *name;
    std::function<void(ZelWaylandDesktop::Options &)> set;
    bool reached;
    const char *line;
  } cases[] = {
      {"no screen cast", [](auto &o) { o.screenCast = false; }, true, ""},
      {"no working backend", [](auto &o) { o.create = "fail"; }, true, ""},
      {"a backend that fails to start the cast", [](auto &o) { o.answer = "fail"; }, true, ""},
      {"no compositor in reach", [](auto &o) { o.create = "fail"; }, false,
       "the desktop's portal backend is missing or not working; install it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelWaylandDesktop::Options options;
    c.set(options);
    ZelWaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop, {"WAYLAND_DISPLAY=" + (c.reached ? desktop.waylandSocket() : "zel-no-such-display")});
    ChildResult r = app.finish();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
    if (c.reached) {
      EXPECT_NE(r.err.find("Error: The desktop's compositor (Wayland display \"" + desktop.waylandSocket() + "\") " +
                           lacks),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("install"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
    expectNothingLeft(app, desktop);
  }
}

// A backend just started again by the bus may answer "failed" for a moment: the session is asked for once
// more after a short wait.
TEST_F(WaylandCapture, ABackendNotReadyIsAskedAgainOnce) {
  for (const char *create : {"fail-once", "fail"}) {
    SCOPED_TRACE(create);
    ZelWaylandDesktop::Options options;
    options.create = create;
    ZelWaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop);
    ChildResult r;
    if (std::string(create) == "fail-once") {
      Receiver receiver(desktop.videoFolder());
      ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
      const ZelWaylandDesktop::Monitor monitor = ZelWaylandDesktop::Options().monitors[0];
      EXPECT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) { return showsMonitor(f, monitor); }))
          << desktop.logs();
      receiver.stop();
      r = app.stop();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(errorLines(r.err), "");
    } else {
      r = app.finish();
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
    }
    EXPECT_EQ(occurrences(desktop.castLog(), "CreateSession"), 2u) << desktop.castLog();
    expectNothingLeft(app, desktop);
  }
}

// Without DBUS_SESSION_BUS_ADDRESS there is no portal: one line says so, and no bus is autolaunched (the
// D-Bus libraries' autolaunch runs dbus-launch, whose bus and the helpers it starts outlive the process).
TEST_F(WaylandCapture, NoSessionBusIsOneLineAndStartsNothing) {
  ZelWaylandDesktop desktop;
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  const std::string folder = desktop.configFolder() + "/no-bus";
  const std::string bin = folder + "/bin", ran = folder + "/dbus-launch-ran", runtime = folder + "/runtime";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(runtime);
  std::ofstream(bin + "/dbus-launch") << "#!/bin/sh\ntouch '" << ran << "'\nexit 1\n";
  std::filesystem::permissions(bin + "/dbus-launch", std::filesystem::perms::owner_all);
  // Everything the application starts inherits this.
  const std::string mark = "ZEL_TEST_NO_BUS_MARK=" + std::to_string(getpid()) + "-" + folder;
  Application app(desktop, {"PATH=" + bin + ":" + getenv("PATH"), "XDG_RUNTIME_DIR=" + runtime, mark},
                  [] { return unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0 ? std::string() : std::string("unsetenv"); });
  ChildResult r = app.finish();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
  EXPECT_NE(r.err.find("Error: Screen capture on this Wayland desktop goes through the desktop portal, and there is "
                       "no session bus (DBUS_SESSION_BUS_ADDRESS is not set), so there is no portal: start the "
                       "application in the desktop's session, where DBUS_SESSION_BUS_ADDRESS names its bus."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(occurrences(r.err, "Hotkeys"), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(ran)) << "dbus-launch was run";
  // Nothing of the application's is left: no process carries its environment.
  std::vector<pid_t> left;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environ = readFile(entry.path().string() + "/environ");
    if (environ.find(mark + '\0') != std::string::npos) left.push_back(pid_t(std::stol(name)));
  }
  for (pid_t pid : left) kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
  expectNothingLeft(app, desktop);
}

// The portal, or the whole bus, gone while the start waits for the user's answer: one line, status 1.
TEST_F(WaylandCapture, ThePortalGoneWhileTheStartWaitsIsOneLine) {
  for (const char *gone : {"frontend", "bus"}) {
    SCOPED_TRACE(gone);
    ZelWaylandDesktop::Options options;
    options.answer = "wait";
    options.shortcuts = true;
    ZelWaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop);
    ASSERT_TRUE(desktop.waitForCastLog("SelectSources", kLong)) << desktop.logs();
    std::this_thread::sleep_for(500ms);  // the hotkeys are bound meanwhile
    if (std::string(gone) == "frontend")
      desktop.bus().killFrontend();
    else
      kill(desktop.bus().busPid(), SIGKILL);  // reaped when the desktop stops
    ChildResult r = app.finish();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "Warning: "), 0u) << r.err;
    EXPECT_EQ(occurrences(r.err, "Hotkeys"), 0u) << r.err;
    expectNothingLeft(app, desktop);
  }
}

// Another process that takes the portal's name over while the start waits is not the portal: the portal
// is lost (one line, status 1), nothing it answers is taken and none of the start's calls reach it.
TEST_F(WaylandCapture, ThePortalsNameTakenOverWhileTheStartWaitsIsThePortalLost) {
  ZelWaylandDesktop::Options options;
  options.answer = "late";
  options.camera = true;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  Application app(desktop);
  Receiver receiver(desktop.videoFolder());
  receiver.count([](const Frame &f) {
    return f.width >= 1920 && f.height >= 1080 && near(f.at(960, 540), ZelWaylandDesktop::kCameraColour);
  });
  ASSERT_TRUE(desktop.waitForCastLog("Start", kLong)) << desktop.logs();
  const std::string log = desktop.bus().folder() + "/usurper.log";
  Child usurper = zel::testing::startChild(
      {ZelPortalBus::backendProgram("zel-test-portal-usurper"), "--pid", std::to_string(app.pid()), "--node",
       std::to_string(desktop.cameraNode()), "--pipewire", desktop.bus().folder() + "/runtime/pipewire-0", "--log",
       log},
      desktop.environment());
  receiver.connect(10s);  // the run may be over before
  ChildResult r = app.finish(std::chrono::seconds(60));
  receiver.stop();
  kill(usurper.pid, SIGTERM);
  ChildResult u = zel::testing::finishChild(usurper, std::chrono::seconds(10));
  EXPECT_EQ(readFile(log), "owner\nanswered\n") << u.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
  EXPECT_NE(r.err.find("Error: The desktop portal went away during the screen cast's Start, so there is no screen "
                       "to capture."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(receiver.matching(), 0u) << "frames of the camera";
  expectNothingLeft(app, desktop);
}

// A stop while the session bus takes the connection but never answers its set-up is a stop: its status,
// and no line.
TEST_F(WaylandCapture, AStopWhileTheBusDoesNotAnswerItsSetUpIsAStop) {
  ZelWaylandDesktop desktop;
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  const std::string path = desktop.configFolder() + "/silent-bus";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
  ASSERT_EQ(listen(listener, 8), 0);
  Application app(desktop, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + path});
  // Its connection waits, never accepted; the stop comes while it does.
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 30000), 1) << "the application did not connect to the bus";
  std::this_thread::sleep_for(300ms);
  kill(app.pid(), SIGTERM);
  const auto asked = Clock::now();
  ChildResult r = app.finish(std::chrono::seconds(30));
  close(listener);
  EXPECT_LT(Clock::now() - asked, 10s) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Warning: "), 0u) << r.err;
  expectNothingLeft(app, desktop);
}

// What ends a run: the desktop's "stop sharing", the monitor's stream gone, and the session manager gone.
TEST_F(WaylandCapture, TheCastEndedDuringTheRunEndsItWithOneLine) {
  struct Case {
    const char *name;
    std::function<void(ZelWaylandDesktop &)> end;
    const char *line;
  } cases[] = {
      {"session closed", [](ZelWaylandDesktop &d) { d.closeSessions(); }, "Error: The desktop ended the screen cast"},
      {"producer killed", [](ZelWaylandDesktop &d) { d.killProducer(0); }, "went away"},
      // The desktop's "stop sharing" does both, in either order: its line is the same every time.
      {"stream gone, then session closed",
       [](ZelWaylandDesktop &d) {
         d.killProducer(0);
         std::this_thread::sleep_for(100ms);
         d.closeSessions();
       },
       "Error: The desktop ended the screen cast (its session was closed), so there is no screen to capture."},
      {"session closed, then stream gone",
       [](ZelWaylandDesktop &d) {
         d.closeSessions();
         d.killProducer(0);
       },
       "Error: The desktop ended the screen cast (its session was closed), so there is no screen to capture."},
      {"session manager killed", [](ZelWaylandDesktop &d) { d.killWirePlumber(); },
       "was unlinked and not linked again: PipeWire's session manager (WirePlumber), which links the streams, went away"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelWaylandDesktop desktop;
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop);
    Receiver receiver(desktop.videoFolder());
    ASSERT_TRUE(receiver.connect(kLong));
    const ZelWaylandDesktop::Monitor monitor = ZelWaylandDesktop::Options().monitors[0];
    ASSERT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) { return showsMonitor(f, monitor); }))
        << desktop.logs();
    c.end(desktop);
    ChildResult r = app.finish();
    receiver.stop();
    EXPECT_EQ(r.status, 1) << r.err << desktop.castLog() << desktop.logs();
    EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    expectNothingLeft(app, desktop);
  }
}

// The desktop's question may go unanswered for as long as its user likes; a SIGTERM still ends the start
// within seconds.
TEST_F(WaylandCapture, ASigtermEndsAStartThatWaitsForTheUser) {
  ZelWaylandDesktop::Options options;
  options.answer = "wait";
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  Application app(desktop);
  ASSERT_TRUE(desktop.waitForCastLog("SelectSources", kLong)) << desktop.logs();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(waitpid(app.pid(), nullptr, WNOHANG), 0) << "the application did not wait for the answer";
  kill(app.pid(), SIGTERM);
  auto asked = Clock::now();
  ChildResult r = app.finish(std::chrono::seconds(30));
  EXPECT_LT(Clock::now() - asked, 10s) << r.err;
  EXPECT_NE(r.status, -1) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
  expectNothingLeft(app, desktop);
}

// The compositor owns the buffers and may cut them while they are read: frames stop, the run does not die.
TEST_F(WaylandCapture, ABufferCutWhileItIsReadIsNoSignal) {
  ZelWaylandDesktop::Options options;
  options.monitors[0].cutAfter = 90;
  options.monitors[0].moving = true;  // every frame is read again
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  Application app(desktop);
  ASSERT_TRUE(desktop.waitForCut(0, kLong)) << desktop.logs();
  std::this_thread::sleep_for(2s);  // frames of the cut buffers go on arriving meanwhile
  EXPECT_EQ(waitpid(app.pid(), nullptr, WNOHANG), 0) << "the application ended";
  ChildResult r = app.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "was cut short while it was read"), 1u) << r.err;
  expectNothingLeft(app, desktop);
}

// PipeWire gone while the desktop's question waits for its user: once the user shares, the run ends with
// one line, as when PipeWire is not there at all.
TEST_F(WaylandCapture, PipeWireGoneWhileStartWaitsEndsTheRunWithOneLine) {
  ZelWaylandDesktop::Options options;
  options.answer = "late";
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  Application app(desktop);
  ASSERT_TRUE(desktop.waitForCastLog("Start", kLong)) << desktop.logs();
  desktop.killPipeWire();
  desktop.answerStart();
  ChildResult r = app.finish();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
  EXPECT_NE(r.err.find("Error: The screen cast has no PipeWire behind it"), std::string::npos) << r.err << desktop.logs();
  expectNothingLeft(app, desktop);
}

// A still desktop may send no frame at all (said once), or an odd buffer and then nothing (nothing changes
// on its screen: one unreadable buffer with none after it is no desktop whose buffers cannot be read): the
// run goes on.
TEST_F(WaylandCapture, AStillDesktopEndsNothing) {
  struct Case {
    const char *name;
    std::vector<std::string> producer;
    size_t waitingSaid;  // times it says it waits for a frame
  } cases[] = {
      {"no frame at all", {"--still"}, 1},
      {"an unreadable buffer, then none", {"--frames", "30", "--lie", "negative", "--lie-last"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelWaylandDesktop::Options options;
    options.monitors[0].producerArguments = c.producer;
    ZelWaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop);
    Receiver receiver(desktop.videoFolder());
    ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
    // Past the 5 s after which waiting is said, and the 3 s of a run of unreadable buffers.
    std::this_thread::sleep_for(c.waitingSaid ? 10s : 6s);
    EXPECT_EQ(waitpid(app.pid(), nullptr, WNOHANG), 0) << "the application ended";
    receiver.stop();
    ChildResult r = app.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
    if (c.waitingSaid) {
      EXPECT_EQ(occurrences(r.err, "\" has sent no frame yet (a still desktop may send none); its capture waits for one."),
                c.waitingSaid)
          << r.err;
    }
    expectNothingLeft(app, desktop);
  }
}

// Until the desktop's first frame, the caption over no screen is published from the start, 1024x768,
// frame after frame: while the desktop's dialog waits for its user (then the monitor's frames come), and
// from a still desktop that sends no frame (said once, while the frames go on).
TEST_F(WaylandCapture, FramesComeBeforeTheDesktopsFirstFrame) {
  struct Case {
    const char *name;
    std::function<void(ZelWaylandDesktop::Options &)> set;
    bool dialog;
  } cases[] = {
      {"while the dialog waits", [](auto &o) { o.answer = "late"; }, true},
      {"from a still desktop", [](auto &o) { o.monitors[0].producerArguments = {"--still"}; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelWaylandDesktop::Options options;
    c.set(options);
    ZelWaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
    Application app(desktop);
    Receiver receiver(desktop.videoFolder());
    receiver.count([](const Frame &f) { return f.width == 1024 && f.height == 768; });
    ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
    if (c.dialog) {
      ASSERT_TRUE(desktop.waitForCastLog("Start", kLong)) << desktop.logs();
    }
    EXPECT_TRUE(receiver.waitForMatching(10)) << desktop.logs();
    // Past the caption's fade (and, on the still desktop, the 5 s after which the waiting is said): the frames
    // go on.
    std::this_thread::sleep_for(c.dialog ? 3s : 7s);
    const size_t before = receiver.matching();
    EXPECT_TRUE(receiver.waitForMatching(before + 10)) << desktop.logs();
    if (c.dialog) {
      desktop.answerStart();
      const ZelWaylandDesktop::Monitor monitor = options.monitors[0];
      EXPECT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) { return showsMonitor(f, monitor); }))
          << desktop.logs();
    }
    receiver.stop();
    ChildResult r = app.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(errorLines(r.err), "");
    EXPECT_EQ(occurrences(r.err, "has sent no frame yet"), c.dialog ? 0u : 1u) << r.err;
    expectNothingLeft(app, desktop);
  }
}

// The descriptor check of a run on a Wayland desktop asks for the portal road's own figure once the display
// tells the road: below it, one line and status 1; at it, on a desktop of two monitors, the run publishes
// and ends cleanly.
TEST_F(WaylandCapture, TheDescriptorCheckAsksForThePortalRoadsFigure) {
  ZelWaylandDesktop::Options options;
  options.monitors = {{"LEFT", 0, 0, 1280, 800, 0x2040c0, 0xc04020}, {"RIGHT", 1280, 0, 1280, 800, 0x20c040, 0xc0c020}};
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  auto limited = [](rlim_t limit) -> zel::testing::ChildPreparation {
    return [limit] {
      const rlimit descriptors{limit, limit};
      return setrlimit(RLIMIT_NOFILE, &descriptors) == 0 ? std::string() : std::string("setrlimit");
    };
  };
  // Above the X road's figure, below the portal road's.
  Application refused(desktop, {}, limited(56));
  ChildResult r = refused.finish();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 1u) << r.err;
  const std::string said = "Error: Too few file descriptors: the limit is 56, and a run on a Wayland desktop needs ";
  const size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const int bound = std::stoi(r.err.substr(at + said.size()));
  EXPECT_GT(bound, 56);
  Application app(desktop, {}, limited(rlim_t(bound)));
  Receiver receiver(desktop.videoFolder());
  ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
  EXPECT_TRUE(receiver.waitFor("of a monitor", [&](const Frame &f) {
    return f.width == 1920 && near(f.at(960, 100), options.monitors[0].top);
  }));
  receiver.stop();
  r = app.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
}

}  // namespace
