// A capture's frames from a shared monitor of a Wayland desktop of real parts: the monitor's pixels at its
// size, top row first, the crop taken from them, and a still monitor's ticks unchanged.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/heap/ZelMappingGuard.h"
#include "platform/screencast/ZelScreenCast.h"
#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelXWayland.h"
#include "tests/support/ZelWaylandDesktop.h"

namespace {

using namespace std::chrono_literals;

// The BGR colour of a frame's pixel, read as the capture reads it (under the guard of a cuttable mapping).
uint32_t colourAt(const ZelScreenGrabberFrame &f, int x, int y) {
  std::optional<zel::MappingGuard> guard;
  if (f.cut) guard.emplace(f.mapping, f.mappingLength, *f.cut);
  uint8_t p[4];
  memcpy(p, f.pixels + size_t(y) * f.bytesPerRow + size_t(x) * 4, 4);
  return f.rgbOrder ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Frames of one display's grabber: the first few changed ones' colours at the top and bottom, and the
// count of unchanged ticks.
// This process on the desktop's XWayland and its screen cast open (once per process).
testing::AssertionResult openCastOn(const ZelWaylandDesktop &desktop) {
  if (!desktop.isRunning()) return testing::AssertionFailure() << desktop.error() << desktop.logs();
  for (const std::string &v : desktop.environment()) putenv(strdup(v.c_str()));
  if (!ZelXWayland_isDesktop()) return testing::AssertionFailure() << "not taken for a Wayland desktop";
  if (!ZelScreenCast_open()) return testing::AssertionFailure() << desktop.logs();
  return testing::AssertionSuccess();
}

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  int changed = 0, unchanged = 0, width = 0, height = 0;
  uint32_t top = 0, bottom = 0;
  bool rgbOrder = false, fromScreenCast = false;
};

void watch(ZelScreenCastGrabber &grabber, Seen &seen) {
  grabber.setHandler([&](const ZelScreenGrabberFrame &f) {
    {
      std::lock_guard<std::mutex> lock(seen.m);
      if (f.unchanged) {
        ++seen.unchanged;
      } else if (f.pixels) {
        ++seen.changed;
        seen.width = f.width, seen.height = f.height;
        seen.top = colourAt(f, 10, 10);
        seen.bottom = colourAt(f, 10, f.grabbedHeight - 10);
        seen.rgbOrder = f.rgbOrder;
        seen.fromScreenCast = f.fromScreenCast;
      }
      seen.cv.notify_all();
    }
    grabber.frameDone();
  });
}

// Two shared monitors (as the desktop fixture splits XWayland's screen), each streamed in its own format:
// each display reads its own monitor's stream, the crop from its frames, the right way up. A third monitor
// the user did not share gives no frames, and says so once.
TEST(ZelScreenCastGrabber, EachDisplayReadsItsMonitorsStream) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors = {{"LEFT", 0, 0, 1280, 800, 0x2040c0, 0xc04020, "RGBx"},
                      {"RIGHT", 1280, 0, 1280, 800, 0x20c040, 0xc0c020, "BGRA"},
                      {"EXTRA", 2560, 0, 640, 800, 0x808080, 0x404040, "BGRx"}};
  options.monitors[2].shared = false;
  options.monitors[0].fps = 10;  // slower than the display: the ticks between are unchanged
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(openCastOn(desktop));

  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 3u);
  struct Display {
    uint32_t id;
    const ZelWaylandDesktop::Monitor &monitor;
    bool rgb;
    Seen seen;
  };
  Display displays[2] = {{ids[0], options.monitors[0], true, {}}, {ids[1], options.monitors[1], false, {}}};
  std::vector<std::unique_ptr<ZelScreenCastGrabber>> grabbers;
  for (Display &d : displays) {
    auto g = std::make_unique<ZelScreenCastGrabber>(d.id);
    g->setMinimumFrameDuration(1.0 / 120);
    // Rows 200 to 600 of the left half (the crop's origin is the display's bottom-left corner): across
    // the middle, so the frame's top shows the monitor's top half and its bottom the bottom half.
    g->setCropRectangle(0, 200, 640, 400);
    watch(*g, d.seen);
    g->start();
    grabbers.push_back(std::move(g));
  }
  for (Display &d : displays) {
    SCOPED_TRACE(d.monitor.name);
    Seen &s = d.seen;
    std::unique_lock<std::mutex> lock(s.m);
    EXPECT_TRUE(s.cv.wait_for(lock, 30s, [&] { return s.changed >= 3 && (d.rgb ? s.unchanged >= 3 : true); }))
        << s.changed << " changed, " << s.unchanged << " unchanged" << desktop.logs();
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 400);
    EXPECT_EQ(s.top, d.monitor.top) << std::hex << s.top;
    EXPECT_EQ(s.bottom, d.monitor.bottom) << std::hex << s.bottom;
    EXPECT_EQ(s.rgbOrder, d.rgb);
    EXPECT_TRUE(s.fromScreenCast);
  }
  // The unshared one, started twice.
  testing::internal::CaptureStderr();
  Seen unshared;
  for (int i = 0; i < 2; ++i) {
    ZelScreenCastGrabber g(ids[2]);
    g.setCropRectangle(0, 0, 0, 0);
    watch(g, unshared);
    g.start();
    std::this_thread::sleep_for(500ms);
    g.stop();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unshared.changed + unshared.unchanged, 0);
  const std::string line = "Warning: The screen \"EXTRA\" is not shared on the desktop, so its capture gives no frames.";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  for (auto &g : grabbers) g->stop();
}

// A desktop that gives every stream the position (0,0), sharing the smaller, second monitor alone: the
// sizes tell which monitor it is, so the first display (whose place the stream names) says it is not
// shared and the second reads the stream.
TEST(ZelScreenCastGrabber, StreamsAllAtTheOriginAreToldApartByTheirSizes) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors = {{"MAIN", 0, 0, 1280, 800, 0x2040c0, 0xc04020}, {"SIDE", 1280, 0, 640, 400, 0x20c040, 0xc0c020}};
  options.monitors[0].shared = false;
  options.monitors[1].atOrigin = true;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(openCastOn(desktop));
  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 2u);

  testing::internal::CaptureStderr();
  Seen main, side;
  ZelScreenCastGrabber mainGrabber(ids[0]), sideGrabber(ids[1]);
  mainGrabber.setCropRectangle(0, 0, 1280, 800);
  sideGrabber.setCropRectangle(0, 0, 640, 380);  // below the producer's top rows
  watch(mainGrabber, main);
  watch(sideGrabber, side);
  mainGrabber.start();
  sideGrabber.start();
  {
    std::unique_lock<std::mutex> lock(side.m);
    EXPECT_TRUE(side.cv.wait_for(lock, 30s, [&] { return side.changed >= 3; })) << side.changed << desktop.logs();
    EXPECT_EQ(side.width, 640);
    EXPECT_EQ(side.height, 380);
    EXPECT_EQ(side.top, 0x20c040u) << std::hex << side.top;
    EXPECT_EQ(side.bottom, 0xc0c020u) << std::hex << side.bottom;
  }
  mainGrabber.stop();
  sideGrabber.stop();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(main.changed + main.unchanged, 0);
  EXPECT_NE(said.find("Warning: The screen \"MAIN\" is not shared on the desktop"), std::string::npos) << said;
  EXPECT_EQ(said.find("\"SIDE\" is not shared"), std::string::npos) << said;
}

// Two monitors of one size on a desktop that gives every stream the position (0,0), the second shared
// alone: nothing tells which monitor the stream shows, so each display reads the one the user chose, and
// one line says so; neither is said to be unshared. The desktop goes still after its first frames (as
// wlroots sends frames on damage only): each display switched to, and back, still shows the picture.
TEST(ZelScreenCastGrabber, MonitorsOfOneSizeAtTheOriginEachReadTheChosenStream) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors = {{"LEFT", 0, 0, 640, 400, 0x2040c0, 0xc04020}, {"RIGHT", 640, 0, 640, 400, 0x20c040, 0xc0c020}};
  options.monitors[0].shared = false;
  options.monitors[1].atOrigin = true;
  options.monitors[1].producerArguments = {"--frames", "3"};
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(openCastOn(desktop));
  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 2u);

  testing::internal::CaptureStderr();
  Seen seen[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(options.monitors[size_t(i % 2)].name + " #" + std::to_string(i));
    ZelScreenCastGrabber g(ids[size_t(i % 2)]);
    g.setCropRectangle(0, 0, 640, 380);  // below the producer's top rows
    watch(g, seen[i]);
    g.start();
    {
      std::unique_lock<std::mutex> lock(seen[i].m);
      EXPECT_TRUE(seen[i].cv.wait_for(lock, 30s, [&] { return seen[i].changed >= 1; })) << desktop.logs();
      EXPECT_EQ(seen[i].top, 0x20c040u) << std::hex << seen[i].top;
      EXPECT_EQ(seen[i].bottom, 0xc0c020u) << std::hex << seen[i].bottom;
    }
    g.stop();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line = "Warning: The screens \"LEFT\" and \"RIGHT\" are of one size, and the desktop's screen cast "
                           "gives no positions that tell their streams apart, so each of them shows the monitor chosen "
                           "in the desktop's dialog.";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  EXPECT_EQ(said.find("is not shared"), std::string::npos) << said;
}

// The row of the white band in a frame of a moving producer (-1: none), read down its first column.
int bandRow(const ZelScreenGrabberFrame &f) {
  for (int y = 0; y < f.grabbedHeight; y += 4)
    if (colourAt(f, 10, y) == 0xffffff) {
      while (y > 0 && colourAt(f, 10, y - 1) == 0xffffff) --y;
      return y;
    }
  return -1;
}

// The desktop's last picture before it goes still comes, whatever its buffers: mutter's last one with its
// chunk stride in pixels, and xdg-desktop-portal-wlr's, which offers two buffers and runs the graph only
// when it has one to send, while the capture holds its first frame a second (as a slow first upload does).
TEST(ZelScreenCastGrabber, TheDesktopsLastPictureComesWhateverItsBuffers) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors = {{"MUTTER", 0, 0, 640, 400, 0x2040c0, 0xc04020}, {"WLR", 640, 0, 640, 400, 0x20c040, 0xc0c020}};
  options.monitors[0].producerArguments = {"--moving", "--frames", "20", "--lie", "pixels", "--lie-last"};
  options.monitors[1].producerArguments = {"--moving", "--frames", "6", "--buffers", "2", "--wlr"};
  for (auto &m : options.monitors) m.fps = 30;
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(openCastOn(desktop));
  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 2u);
  struct Watch {
    std::mutex m;
    std::condition_variable cv;
    int band = -1, frames = 0;
  } watches[2];
  const int last[2] = {19 * 16, 5 * 16};  // the band of the last frame (400 rows hold 25 places)
  std::vector<std::unique_ptr<ZelScreenCastGrabber>> grabbers;
  for (int i = 0; i < 2; ++i) {
    auto g = std::make_unique<ZelScreenCastGrabber>(ids[size_t(i)]);
    g->setCropRectangle(0, 0, 640, 400);
    Watch &w = watches[i];
    ZelScreenCastGrabber *grabber = g.get();
    const bool holdFirst = i == 1;
    g->setHandler([&w, grabber, holdFirst](const ZelScreenGrabberFrame &f) {
      if (f.pixels) {
        const int band = bandRow(f);
        std::unique_lock<std::mutex> lock(w.m);
        w.band = band;
        if (++w.frames == 1 && holdFirst) {
          lock.unlock();
          std::this_thread::sleep_for(1s);
          lock.lock();
        }
        w.cv.notify_all();
      }
      grabber->frameDone();
    });
    g->start();
    grabbers.push_back(std::move(g));
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(options.monitors[size_t(i)].name);
    Watch &w = watches[i];
    std::unique_lock<std::mutex> lock(w.m);
    EXPECT_TRUE(w.cv.wait_for(lock, 20s, [&] { return w.band == last[i]; }))
        << "the band is at " << w.band << " after " << w.frames << " frames" << desktop.logs();
  }
  for (auto &g : grabbers) g->stop();
}

size_t openDescriptors() {
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().filename() != "." ? 1 : 0;
  return n;
}

// The desktop renegotiates the stream (its monitor's size changes) every few frames while the handler reads
// each frame to its end: every buffer it reads stays until it is handed back, and none is handed back after
// PipeWire removed it (the sanitizer builds see any such read).
TEST(ZelScreenCastGrabber, AFrameReadWhileTheStreamRenegotiatesStaysUntilItIsDone) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors[0].moving = true;
  options.monitors[0].producerArguments = {"--resize-every", "3"};
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(openCastOn(desktop));
  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 1u);

  std::mutex m;
  std::condition_variable cv;
  std::set<size_t> strides;
  int frames = 0;
  ZelScreenCastGrabber g(ids[0]);
  g.setMinimumFrameDuration(1.0 / 120);
  g.setCropRectangle(0, 0, 1280, 800);
  std::vector<uint8_t> copy;
  g.setHandler([&](const ZelScreenGrabberFrame &f) {
    if (f.pixels) {
      std::optional<zel::MappingGuard> guard;
      if (f.cut) guard.emplace(f.mapping, f.mappingLength, *f.cut);
      copy.resize(size_t(f.grabbedWidth) * 4);
      for (int y = 0; y < f.grabbedHeight; ++y) memcpy(copy.data(), f.pixels + size_t(y) * f.bytesPerRow, copy.size());
      std::this_thread::sleep_for(2ms);  // the renegotiation comes while the frame is out
      std::lock_guard<std::mutex> lock(m);
      ++frames;
      strides.insert(f.bytesPerRow);
      cv.notify_all();
    }
    g.frameDone();
  });
  g.start();
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return frames >= 200 && strides.size() >= 2; }))
        << frames << " frames of " << strides.size() << " strides" << desktop.logs();
  }
  g.stop();
}

// Captures started and stopped as fast as they can be, on two monitors by turns, give back every
// descriptor their streams took.
TEST(ZelScreenCastGrabber, RapidRestartsGiveBackTheirDescriptors) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors = {{"LEFT", 0, 0, 640, 400, 0x2040c0, 0xc04020}, {"RIGHT", 640, 0, 640, 400, 0x20c040, 0xc0c020}};
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(openCastOn(desktop));
  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 2u);
  auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ZelScreenCastGrabber g(ids[size_t(i % 2)]);
      g.setCropRectangle(0, 0, 0, 0);
      g.setHandler([&g](const ZelScreenGrabberFrame &) { g.frameDone(); });
      g.start();
      if (i % 7 == 0) std::this_thread::sleep_for(20ms);  // some get their frames, some are gone before
      g.stop();
    }
  };
  run(20);
  std::this_thread::sleep_for(1s);
  const size_t steady = openDescriptors();
  run(300);
  size_t now = openDescriptors();
  for (auto end = std::chrono::steady_clock::now() + 10s; now > steady && std::chrono::steady_clock::now() < end;
       now = openDescriptors())
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(now, steady) << desktop.logs();
}

}  // namespace
