// A capture's frames from a shared monitor of a Wayland desktop of real parts: the monitor's pixels at its
// size, top row first, the crop taken from them, and a still monitor's ticks unchanged.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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

// Two monitors (as the desktop fixture splits XWayland's screen), each streamed in its own format: each
// display reads its own monitor's stream, the crop from its frames, the right way up.
TEST(ZelScreenCastGrabber, EachDisplayReadsItsMonitorsStream) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors = {{"LEFT", 0, 0, 1280, 800, 0x2040c0, 0xc04020, "RGBx"},
                      {"RIGHT", 1280, 0, 1280, 800, 0x20c040, 0xc0c020, "BGRA"}};
  options.monitors[0].fps = 10;  // slower than the display: the ticks between are unchanged
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  for (const std::string &v : desktop.environment()) putenv(strdup(v.c_str()));
  ASSERT_TRUE(ZelXWayland_isDesktop());
  ASSERT_TRUE(ZelScreenCast_open()) << desktop.logs();

  std::vector<uint32_t> ids;
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  ASSERT_EQ(ids.size(), 2u);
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
  for (auto &g : grabbers) g->stop();
}

}  // namespace
