// The application's hotkeys on a Wayland desktop of real parts: the desktop's global shortcuts switch the
// screen and step the preset, and a desktop without them costs the hotkeys, not the frames.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/ZelVideo.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelShortcutsPortal.h"
#include "tests/support/ZelWaylandDesktop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Monitor = ZelWaylandDesktop::Monitor;

constexpr auto kLong = 60s;
const char kServerName[] = "Drellmoorquint";
const char kUnavailable[] =
    "Hotkeys are unavailable on this desktop: it offers no global shortcuts; the control endpoint sets the preset "
    "and the screen.";

const Monitor kLeft{"LEFT", 0, 0, 1280, 800, 0x2040c0, 0xc04020};
const Monitor kRight{"RIGHT", 1280, 0, 1280, 800, 0x20c040, 0xc0c020};

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // rows bottom first
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t *p = &bgra[(size_t(height - 1 - y) * width + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 12) return false;
  return true;
}

// A 1280x800 monitor fitted into a 16:9 frame fills its height: its halves are the frame's halves.
bool shows(const Frame &f, const Monitor &m) {
  uint32_t w = f.width, h = f.height;
  return w >= 1280 && near(f.at(w / 2, h / 10), m.top) && near(f.at(w / 2, h * 9 / 10), m.bottom);
}

// Frames of the application's server, each checked against the condition being waited for.
class Receiver {
 public:
  explicit Receiver(std::string folder) : folder_(std::move(folder)) {}
  ~Receiver() { stop(); }
  bool connect() {
    setenv("ZEL_VIDEO_DIR", folder_.c_str(), 1);
    for (auto end = Clock::now() + kLong; Clock::now() < end; std::this_thread::sleep_for(100ms))
      for (const ZelVideoServerInfo &s : ZelVideo_listServers())
        if (s.name == kServerName) {
          client_ = ZelVideoClient_create(s.uuid, [this](const ZelVideoClientRef &c) { onFrame(c); });
          if (client_) return true;
        }
    return false;
  }
  void stop() {
    if (client_) ZelVideoClient_stop(client_);
    client_.reset();
  }
  testing::AssertionResult waitFor(const char *what, std::function<bool(const Frame &)> condition) {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_ = std::move(condition);
    met_ = false;
    bool ok = changed_.wait_for(lock, kLong, [&] { return met_; });
    condition_ = nullptr;
    if (ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no frame " << what << " within " << kLong.count() << " s; the last of "
                                       << frames_ << " was " << last_.width << "x" << last_.height;
  }

 private:
  void onFrame(const ZelVideoClientRef &c) {
    Frame f;
    ZelVideoFrame meta;
    if (!ZelVideoClient_readPixels(c, f.bgra, &meta)) return;
    f.width = meta.width, f.height = meta.height;
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    if (condition_ && !met_ && condition_(f)) {
      met_ = true;
      changed_.notify_all();
    }
    last_ = std::move(f);
  }
  std::string folder_;
  ZelVideoClientRef client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool(const Frame &)> condition_;
  bool met_ = false;
  size_t frames_ = 0;
  Frame last_;
};

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WaylandKeys : public testing::Test {
 protected:
  void SetUp() override { ZEL_REQUIRE_WAYLAND_DESKTOP(); }
};

// Two shared monitors are two screens: Shift+2 and Shift+1 switch between them, and Shift+Space steps the
// preset, each a press and release of the shortcut the application bound for it.
TEST_F(WaylandKeys, TheShortcutsSwitchTheScreenAndStepThePreset) {
  ZelWaylandDesktop::Options options;
  options.monitors = {kLeft, kRight};
  options.shortcuts = true;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  zel::testing::Child app = zel::testing::startChild({ZEL_APPLICATION_PATH}, desktop.environment());
  Receiver receiver(desktop.videoFolder());
  ASSERT_TRUE(receiver.connect()) << desktop.logs();
  ASSERT_TRUE(receiver.waitFor("of the primary monitor", [](const Frame &f) { return shows(f, kLeft); }));

  ZelShortcutsPortal keys(desktop.bus());
  ASSERT_TRUE(keys.waitForBound(3, kLong)) << keys.error() << desktop.logs();
  std::vector<ZelShortcutsPortal::Shortcut> bound = keys.bound();
  std::set<std::string> triggers;
  for (const auto &s : bound) triggers.insert(s.trigger);
  EXPECT_EQ(triggers, (std::set<std::string>{"SHIFT+space", "SHIFT+1", "SHIFT+2"}));
  auto tap = [&](const char *trigger) {
    std::string id = ZelShortcutsPortal::idOfTrigger(bound, trigger);
    return keys.press(id) && keys.release(id);
  };

  ASSERT_TRUE(tap("SHIFT+2")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the second monitor", [](const Frame &f) { return shows(f, kRight); }));
  ASSERT_TRUE(tap("SHIFT+1")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the primary monitor again", [](const Frame &f) { return shows(f, kLeft); }));
  ASSERT_TRUE(tap("SHIFT+space")) << keys.error();
  EXPECT_TRUE(receiver.waitFor("of the next preset, 3840x2160", [](const Frame &f) {
    return f.width == 3840 && f.height == 2160 && shows(f, kLeft);
  }));

  receiver.stop();
  kill(app.pid, SIGTERM);
  zel::testing::ChildResult r = zel::testing::finishChild(app, std::chrono::seconds(90));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "Error: "), 0u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Hotkeys are unavailable"), 0u) << r.err;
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

}  // namespace
