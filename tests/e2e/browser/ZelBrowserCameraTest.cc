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

#include "tests/e2e/wayland/ZelWaylandFrames.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/e2e/browser/ZelBrowserSupport.h"
#include "tests/support/ZelWaylandDesktop.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::testing::findOnPath;
using zel::testing::readFile;
using zel::testing::Child;
using zel::testing::ChildResult;
using zel::wayland::Frame;
using zel::wayland::kLong;
using zel::wayland::kServerName;
using zel::wayland::near;
using zel::wayland::Receiver;

using namespace zel::browser;

// A colour read back from the browser's canvas, after its camera's conversion to YUV and back.
bool nearRgb(const int (&c)[3], uint32_t rgb, int tolerance = 24) {
  return std::abs(c[0] - int(rgb >> 16 & 255)) <= tolerance && std::abs(c[1] - int(rgb >> 8 & 255)) <= tolerance &&
         std::abs(c[2] - int(rgb & 255)) <= tolerance;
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

class BrowserCamera : public ChromiumTest {};

// The application's server is a camera the browser lists by the server's name, and a canvas reads the
// screen's pixels from it: the monitor's top colour above, its bottom colour below.
TEST_F(BrowserCamera, ListsTheServerByNameAndReadsTheScreensPixels) {
  ZelWaylandDesktop::Options options;
  options.access = true;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  const ZelWaylandDesktop::Monitor monitor = options.monitors[0];

  // The application finds the desktop's PipeWire as its clients do.
  const std::string runtime = desktop.bus().folder() + "/runtime";
  std::vector<std::string> env = desktop.environment();
  env.push_back("PIPEWIRE_REMOTE=" + runtime + "/pipewire-0");
  Application app(env);
  {
    // Its frames show the shared monitor before the browser asks for them.
    Receiver receiver(desktop.videoFolder());
    ASSERT_TRUE(receiver.connect(kLong)) << desktop.logs();
    ASSERT_TRUE(receiver.waitFor("of the monitor", [&](const Frame &f) {
      return near(f.at(f.width / 2, f.height / 8), monitor.top) && near(f.at(f.width / 2, f.height * 7 / 8), monitor.bottom);
    })) << desktop.logs();
  }

  std::unique_ptr<Program> browser = startBrowser(desktop, ZEL_BROWSER_PAGE);
  ASSERT_TRUE(browser->running());
  bool done = browser->waitFor("\"zel-result end\"", 120s);
  std::string log = browser->output();
  browser->stop();
  ChildResult r = app.stop();
  ASSERT_TRUE(done) << browserLog(log) << desktop.logs() << "\n--- application ---\n" << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = results(log);
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  ASSERT_EQ(resultAfter(lines, "error"), "") << all << browserLog(log) << desktop.logs() << r.err;

  // Through the portal: the desktop was asked for the camera.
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
    shown = shown || (nearRgb(f.rgb[0], monitor.top) && nearRgb(f.rgb[1], monitor.top) &&
                      nearRgb(f.rgb[2], monitor.bottom) && nearRgb(f.rgb[3], monitor.bottom));
  }
  EXPECT_TRUE(shown) << all;
}

}  // namespace
