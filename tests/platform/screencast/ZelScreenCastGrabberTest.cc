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

TEST(ZelScreenCastGrabber, DeliversTheSharedMonitorsPixelsAndItsStillTicks) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop::Options options;
  options.monitors[0].format = "RGBx";  // red and blue the other way round from the X road's
  options.monitors[0].fps = 10;         // slower than the display: the ticks between are unchanged
  ZelWaylandDesktop desktop(options);
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  for (const std::string &v : desktop.environment()) putenv(strdup(v.c_str()));
  ASSERT_TRUE(ZelXWayland_isDesktop());
  ASSERT_TRUE(ZelScreenCast_open()) << desktop.logs();

  const uint32_t id = ZelDisplayProvider_get()->getMainDisplay();
  ZelScreenCastGrabber grabber(id);
  grabber.setMinimumFrameDuration(1.0 / 120);
  // Rows 200 to 600 of the left half (the crop's origin is the display's bottom-left corner): across the
  // middle, so the frame's top shows the monitor's top half and its bottom the bottom half.
  grabber.setCropRectangle(0, 200, 640, 400);
  std::mutex m;
  std::condition_variable cv;
  int changed = 0, unchanged = 0;
  uint32_t top = 0, bottom = 0;
  int width = 0, height = 0;
  grabber.setHandler([&](const ZelScreenGrabberFrame &f) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (f.unchanged) {
        ++unchanged;
      } else if (f.pixels) {
        ++changed;
        width = f.width, height = f.height;
        top = colourAt(f, 10, 10);
        bottom = colourAt(f, 10, f.grabbedHeight - 10);
        EXPECT_TRUE(f.fromScreenCast);
        EXPECT_EQ(f.rgbOrder, true);
      }
      cv.notify_all();
    }
    grabber.frameDone();
  });
  grabber.start();
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return changed >= 3 && unchanged >= 3; }))
        << changed << " changed, " << unchanged << " unchanged" << desktop.logs();
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    EXPECT_EQ(top, options.monitors[0].top) << std::hex << top;
    EXPECT_EQ(bottom, options.monitors[0].bottom) << std::hex << bottom;
  }
  grabber.stop();
}

}  // namespace
