// A video call of a headless browser (Chromium, Firefox ESR) with the application's server as its camera
// (through the real camera portal on a Wayland desktop of real parts), sent from one RTCPeerConnection to
// another in one page (call.html): the received video keeps its frame rate through preset changes, twice
// round the presets, and the camera's frames read back through a canvas with their colours. Firefox runs
// in a network of its own (loopback alone); Chromium there gathered no ICE candidates in most runs on a
// busy machine (the call stayed "new"), so it runs on the machine's network.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/browser/ZelBrowserSupport.h"
#include "tests/e2e/wayland/ZelWaylandFrames.h"
#include "tests/support/ZelShortcutsPortal.h"
#include "tests/support/ZelWaylandDesktop.h"

namespace {

using namespace zel::browser;
using zel::testing::findOnPath;
using zel::wayland::Frame;
using zel::wayland::kLong;
using zel::wayland::kServerName;
using zel::wayland::near;
using zel::wayland::Receiver;

constexpr uint32_t kTop = 0xff0000, kBottom = 0x0000ff;
constexpr int kPresets = 4;  // Shift+Space goes round 1920x1080, 3840x2160, 4096x2160 and 1280x720

// A "fps RATE DECODED WIDTH HEIGHT STATE ICE" line of the page.
struct Rate {
  double fps = 0;
  long decoded = 0;
};

std::vector<Rate> rates(const std::vector<std::string> &lines) {
  std::vector<Rate> out;
  for (const std::string &l : lines) {
    if (l.rfind("fps ", 0) != 0) continue;
    std::istringstream in(l.substr(4));
    Rate r;
    if (in >> r.fps >> r.decoded) out.push_back(r);
  }
  return out;
}

// The last lines of a log.
std::string tail(const std::string &log, size_t lines = 60) {
  size_t at = log.size();
  for (size_t n = 0; n <= lines; ++n) {
    if (at == 0 || (at = log.rfind('\n', at - 1)) == std::string::npos) return log;
  }
  return log.substr(at);
}

std::string all(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

int channelDistance(const int (&c)[3], uint32_t rgb) {
  int most = 0;
  for (int i = 0; i < 3; ++i) most = std::max(most, std::abs(c[i] - int(rgb >> (16 - 8 * i) & 255)));
  return most;
}

class BrowserCall : public BrowserTest, public testing::WithParamInterface<Browser> {
 protected:
  BrowserCall() : BrowserTest(GetParam()) {}
};

// Twice round the presets, each a Shift+Space of the desktop's shortcuts: the received video goes on
// after every change (20 fps or more from getStats, or 20 more frames on a machine too busy for that: the
// camera keeps the size the browser negotiated), and the camera's frames read through a canvas show the
// monitor's pure red and blue exactly.
TEST_P(BrowserCall, TheCallKeepsItsRateThroughPresetChanges) {
  if (const std::string why = ownNetworkUnavailable(); !why.empty()) GTEST_SKIP() << why;
  ZelWaylandDesktop::Options options;
  options.access = true;
  options.shortcuts = true;
  options.monitors[0].top = kTop;
  options.monitors[0].bottom = kBottom;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();

  const std::string runtime = desktop.bus().folder() + "/runtime";
  std::vector<std::string> env = desktop.environment();
  env.push_back("PIPEWIRE_REMOTE=" + runtime + "/pipewire-0");
  Application app(env);
  {
    Receiver receiver(desktop.videoFolder());
    ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
    ASSERT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) {
      return near(f.at(f.width / 2, f.height / 8), kTop) && near(f.at(f.width / 2, f.height * 7 / 8), kBottom);
    })) << desktop.logs();
  }
  ZelShortcutsPortal keys(desktop.bus());
  ASSERT_TRUE(keys.waitForBound(3, kLong)) << keys.error() << desktop.logs();
  const std::string step = ZelShortcutsPortal::idOfTrigger(keys.bound(), "SHIFT+space");
  ASSERT_NE(step, "");

  std::unique_ptr<Program> browser = startBrowser(desktop, ZEL_BROWSER_CALL_PAGE, GetParam() == Browser::firefox);
  ASSERT_TRUE(browser->running());
  auto lines = [&] { return results(browser->output()); };
  // Past `after` rate lines, a rate of 20 fps or more, or (a machine too busy for that: llvmpipe draws
  // the 4K presets, and libwebrtc lowers its rate when the CPU is short) 20 more frames decoded, within
  // the deadline: the call goes on, nothing freezes it.
  auto waitForRate = [&](size_t after) {
    const auto deadline = Clock::now() + kLong;
    do {
      std::vector<Rate> r = rates(lines());
      for (size_t i = after; i < r.size(); ++i)
        if (r[i].fps >= 20 || r[i].decoded >= (after ? r[after - 1].decoded : 0) + 20) return true;
      if (resultAfter(lines(), "error") != "" || browser->output().find("\"zel-result end\"") != std::string::npos ||
          browser->ended())
        return false;
      std::this_thread::sleep_for(200ms);
    } while (Clock::now() < deadline);
    return false;
  };
  const bool firstRate = waitForRate(0);
  // Firefox's parent process can end by itself where its sandbox cannot be set up (a container without
  // user namespaces): that is no fault of the camera, and it is said.
  if (!firstRate && GetParam() == Browser::firefox && browser->ended() && resultAfter(lines(), "error") == "")
    GTEST_SKIP() << "Firefox ended by itself before the call's first rate: " << tail(browserLog(browser->output()));
  ASSERT_TRUE(firstRate) << all(lines()) << browserLog(browser->output()) << desktop.logs();
  for (int change = 1; change <= 2 * kPresets; ++change) {
    ASSERT_TRUE(keys.press(step) && keys.release(step)) << keys.error();
    // Two seconds past the change, so that the rate is the one after it.
    const size_t at = rates(lines()).size() + 2;
    ASSERT_TRUE(waitForRate(at)) << "after change " << change << "\n" << all(lines()) << "--- browser ---\n"
                                 << tail(browserLog(browser->output()));
  }
  std::vector<std::string> seen = lines();
  browser->stop();
  ChildResult r = app.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(resultAfter(seen, "error"), "") << all(seen);
  EXPECT_NE(desktop.accessLog().find("AccessDialog"), std::string::npos) << desktop.logs();
  // The camera's rate is a real one, not the range's minimum.
  std::istringstream track(resultAfter(seen, "track"));
  double width = 0, height = 0, frameRate = 0;
  track >> width >> height >> frameRate;
  EXPECT_GE(frameRate, 1) << all(seen);
  // The browser's canvas reads the camera's YUV as its libwebrtc does (BT.601, limited range).
  bool exact = false;
  for (const std::string &l : seen) {
    if (l.rfind("colours ", 0) != 0) continue;
    std::istringstream in(l.substr(8));
    int top[3], bottom[3];
    if (!(in >> top[0] >> top[1] >> top[2] >> bottom[0] >> bottom[1] >> bottom[2])) continue;
    exact = exact || (channelDistance(top, kTop) <= 8 && channelDistance(bottom, kBottom) <= 8);
  }
  EXPECT_TRUE(exact) << all(seen);
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserCall, testing::Values(Browser::chromium, Browser::firefox),
                         [](const testing::TestParamInfo<Browser> &info) { return browserName(info.param); });

}  // namespace
