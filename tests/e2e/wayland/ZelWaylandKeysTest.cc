// The application's hotkeys on a Wayland desktop of real parts: the desktop's global shortcuts switch the
// screen and step the preset, and a desktop without them costs the hotkeys, not the frames.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/ZelVideo.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelShortcutsPortal.h"
#include "tests/support/ZelWaylandDesktop.h"
#include "tests/e2e/wayland/ZelWaylandFrames.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Monitor = ZelWaylandDesktop::Monitor;
using zel::wayland::Frame;
using zel::wayland::kLong;
using zel::wayland::near;
using zel::wayland::Receiver;

const char kUnavailable[] =
    "Hotkeys are unavailable on this desktop: it offers no global shortcuts; the control endpoint sets the preset "
    "and the screen.";

const Monitor kLeft{"LEFT", 0, 0, 1280, 800, 0x2040c0, 0xc04020};
const Monitor kRight{"RIGHT", 1280, 0, 1280, 800, 0x20c040, 0xc0c020};

// A 1280x800 monitor fitted into a 16:9 frame fills its height: its halves are the frame's halves.
bool shows(const Frame &f, const Monitor &m) {
  uint32_t w = f.width, h = f.height;
  return w >= 1280 && near(f.at(w / 2, h / 10), m.top) && near(f.at(w / 2, h * 9 / 10), m.bottom);
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WaylandKeys : public testing::Test {
 protected:
  void SetUp() override { ZEL_REQUIRE_WAYLAND_DESKTOP(); }
};

ZelWaylandDesktop::Options twoMonitorsWithShortcuts() {
  ZelWaylandDesktop::Options options;
  options.monitors = {kLeft, kRight};
  options.shortcuts = true;
  return options;
}

// The application on a desktop of two monitors with the tests' global shortcuts: started once the primary
// monitor's frames come and its three shortcuts are bound.
struct ShortcutsRun {
  ZelWaylandDesktop desktop{twoMonitorsWithShortcuts()};
  zel::testing::Child app;
  Receiver receiver{desktop.videoFolder()};
  std::optional<ZelShortcutsPortal> keys;
  std::vector<ZelShortcutsPortal::Shortcut> bound;
  bool stopped = false;

  // Killed when a failed assertion ends the test before stop().
  ~ShortcutsRun() {
    if (app.pid > 0 && !stopped) {
      kill(app.pid, SIGKILL);
      zel::testing::finishChild(app, std::chrono::seconds(10));
    }
  }
  testing::AssertionResult start() {
    if (!desktop.isRunning()) return testing::AssertionFailure() << desktop.error() << desktop.logs();
    app = zel::testing::startChild({ZEL_APPLICATION_PATH}, desktop.environment());
    if (!receiver.connect()) return testing::AssertionFailure() << "no frames: " << desktop.logs();
    if (!receiver.waitFor("of the primary monitor", [](const Frame &f) { return shows(f, kLeft); }))
      return testing::AssertionFailure() << "no frame of the primary monitor";
    keys.emplace(desktop.bus());
    if (!keys->waitForBound(3, kLong)) return testing::AssertionFailure() << keys->error() << desktop.logs();
    bound = keys->bound();
    return testing::AssertionSuccess();
  }
  std::string id(const char *trigger) const { return ZelShortcutsPortal::idOfTrigger(bound, trigger); }
  bool tap(const char *trigger) { return keys->press(id(trigger)) && keys->release(id(trigger)); }
  zel::testing::ChildResult stop() {
    stopped = true;
    receiver.stop();
    kill(app.pid, SIGTERM);
    return zel::testing::finishChild(app, std::chrono::seconds(90));
  }
};

// Two shared monitors are two screens: Shift+2 and Shift+1 switch between them, and Shift+Space steps the
// preset, each a press and release of the shortcut the application bound for it.
TEST_F(WaylandKeys, TheShortcutsSwitchTheScreenAndStepThePreset) {
  ShortcutsRun run;
  ASSERT_TRUE(run.start());
  std::set<std::string> triggers;
  for (const auto &s : run.bound) triggers.insert(s.trigger);
  EXPECT_EQ(triggers, (std::set<std::string>{"SHIFT+space", "SHIFT+1", "SHIFT+2"}));
  auto &keys = *run.keys;
  auto &receiver = run.receiver;
  auto tap = [&](const char *trigger) { return run.tap(trigger); };

  ASSERT_TRUE(tap("SHIFT+2")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the second monitor", [](const Frame &f) { return shows(f, kRight); }));
  ASSERT_TRUE(tap("SHIFT+1")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the primary monitor again", [](const Frame &f) { return shows(f, kLeft); }));
  ASSERT_TRUE(tap("SHIFT+space")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the next preset, 3840x2160", [](const Frame &f) {
    return f.width == 3840 && f.height == 2160 && shows(f, kLeft);
  }));

  zel::testing::ChildResult r = run.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Hotkeys are unavailable"), 0u) << r.err;
}

// A desktop that sends presses and releases of the shortcuts faster than anyone types: the frames go on,
// the keys still work once it calms down, and the stop is not held behind what it sent.
TEST_F(WaylandKeys, AFloodOfShortcutsNeitherStopsTheFramesNorHoldsTheStop) {
  ShortcutsRun run;
  ASSERT_TRUE(run.start());
  auto &keys = *run.keys;
  auto &receiver = run.receiver;
  auto id = [&](const char *trigger) { return run.id(trigger); };
  auto tap = [&](const char *trigger) { return run.tap(trigger); };

  for (const char *trigger : {"SHIFT+2", "SHIFT+space", "SHIFT+1", "SHIFT+2"})
    ASSERT_TRUE(keys.flood(id(trigger), 2000)) << keys.error();

  // What the flood left comes to an end: the preset holds still for two seconds (a backlog of its
  // presses would step it for minutes), and then a tap is what counts.
  bool still = false;
  for (auto end = Clock::now() + kLong; !still && Clock::now() < end;) {
    std::set<std::pair<uint32_t, uint32_t>> sizes;
    auto window = Clock::now() + 2s;
    ASSERT_TRUE(receiver.waitFor("for two seconds", [&](const Frame &f) {
      sizes.insert({f.width, f.height});
      return Clock::now() >= window;
    }));
    still = sizes.size() == 1;
  }
  EXPECT_TRUE(still) << "the preset still steps a minute after the flood";
  ASSERT_TRUE(tap("SHIFT+1")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the primary monitor after the flood", [](const Frame &f) { return shows(f, kLeft); }));
  ASSERT_TRUE(tap("SHIFT+2")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the second monitor after the flood", [](const Frame &f) { return shows(f, kRight); }));

  // A stop right behind another flood.
  ASSERT_TRUE(keys.flood(id("SHIFT+space"), 2000)) << keys.error();
  zel::testing::ChildResult r = run.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "did not stop"), 0u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Warning: "), 0u) << r.err;
}

// The screens switched back and forth as fast as the bus goes: each switch makes a new stream of the
// monitor shown, and the frames keep coming from whichever is shown last.
TEST_F(WaylandKeys, ScreensSwitchedFastKeepTheFramesComing) {
  ShortcutsRun run;
  ASSERT_TRUE(run.start());
  auto &keys = *run.keys;
  auto &receiver = run.receiver;
  auto tap = [&](const char *trigger) { return run.tap(trigger); };

  for (auto end = Clock::now() + 3s; Clock::now() < end;)
    ASSERT_TRUE(tap("SHIFT+1") && tap("SHIFT+2")) << keys.error();
  // A moment later one tap says which screen is shown.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(tap("SHIFT+2")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the second monitor after the switches", [](const Frame &f) { return shows(f, kRight); }));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(receiver.waitFor("a while later", [](const Frame &f) { return shows(f, kRight); }));

  zel::testing::ChildResult r = run.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
}

// A desktop whose portal has no global shortcuts: one line, and the frames go on.
TEST_F(WaylandKeys, NoGlobalShortcutsIsOneLineAndTheFramesGoOn) {
  ZelWaylandDesktop desktop;  // no shortcuts backend
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  zel::testing::Child app = zel::testing::startChild({ZEL_APPLICATION_PATH}, desktop.environment());
  Receiver receiver(desktop.videoFolder());
  ASSERT_TRUE(receiver.connect()) << desktop.logs();
  const Monitor monitor = ZelWaylandDesktop::Options().monitors[0];
  ASSERT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) { return shows(f, monitor); }));
  // Frames still come well after the hotkeys were given up (the keyboard nodes bind a moment after start).
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(receiver.waitFor("after the hotkeys were given up", [&](const Frame &f) { return shows(f, monitor); }));
  receiver.stop();
  kill(app.pid, SIGTERM);
  zel::testing::ChildResult r = zel::testing::finishChild(app, std::chrono::seconds(90));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, kUnavailable), 1u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
}

size_t descriptorsOf(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Batches of screen switches sent as fast as the desktop can send them: once the switching is over, the
// application holds the descriptors it held before.
TEST_F(WaylandKeys, RapidScreenSwitchesGiveBackTheirDescriptors) {
  ShortcutsRun run;
  ASSERT_TRUE(run.start());
  auto &keys = *run.keys;
  auto &receiver = run.receiver;
  auto &app = run.app;
  auto tap = [&](const char *trigger) { return run.tap(trigger); };
  // Each screen once, slowly: what a run holds with both monitors' streams made. After a burst a tap may
  // be taken while the burst's last switches are still worked through: it is tapped again.
  auto show = [&](const char *trigger, const Monitor &m) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_TRUE(tap(trigger)) << keys.error();
      if (receiver.waitFor(m.name.c_str(), [&](const Frame &f) { return shows(f, m); })) return true;
    }
    return false;
  };
  auto cycle = [&] {
    EXPECT_TRUE(show("SHIFT+2", kRight));
    EXPECT_TRUE(show("SHIFT+1", kLeft));
    std::this_thread::sleep_for(1s);
  };
  cycle();
  const size_t steady = descriptorsOf(app.pid);
  for (int batch = 0; batch < 2; ++batch) {
    // 200 switches: the application works through them one capture at a time before the slow cycle shows.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tap("SHIFT+2") && tap("SHIFT+1")) << keys.error();
    cycle();
  }
  size_t now = descriptorsOf(app.pid);
  for (auto end = Clock::now() + 20s; now > steady && Clock::now() < end; now = descriptorsOf(app.pid))
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(now, steady) << "descriptors held after the switches";
  zel::testing::ChildResult r = run.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
}

}  // namespace
