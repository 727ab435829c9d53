// Other programs' PipeWire video sources as servers of the directory: listed by their description, received
// in their pixels whatever camera format they give, gone from the listing with their node or with PipeWire.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeapTesting.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/platform/pipewire/ZelPipeWireTesting.h"
#include "tests/support/ZelPipeWireSession.h"
#include "tests/support/ZelPortalBus.h"


namespace {

using namespace std::chrono_literals;
using zel::testing::Child;
using zel::testing::Clock;
using zel::testing::findOnPath;
using zel::testing::finishChild;
using zel::testing::startChild;

constexpr uint32_t kTop = 0xd02010, kBottom = 0x1040e0;

// A video source of another program: the tests' producer (two halves) or GStreamer (one colour).
struct Source {
  Child child;
  ~Source() {
    if (child.pid > 0) {
      kill(child.pid, SIGTERM);
      finishChild(child, 10s);
    }
  }
};

std::unique_ptr<Source> startProducer(const std::string &name, const std::string &format) {
  auto s = std::make_unique<Source>();
  s->child = startChild({ZelPortalBus::backendProgram("zel-test-pw-producer"), "--name", name, "--size", "321x241",
                         "--fps", "30", "--format", format, "--top", "d02010", "--bottom", "1040e0"},
                        zelTestPipeWireSession()->childEnvironment());
  return s;
}

std::unique_ptr<Source> startGStreamer(const std::string &name, const std::string &format) {
  auto s = std::make_unique<Source>();
  s->child = startChild({findOnPath("gst-launch-1.0"), "-q", "videotestsrc", "is-live=true", "pattern=solid-color",
                         "foreground-color=0xffd02010", "!",
                         "video/x-raw,format=" + format + ",width=321,height=241,framerate=30/1", "!", "pipewiresink",
                         "mode=provide",
                         "stream-properties=props,media.class=Video/Source,node.description=" + name +
                             ",application.name=zel-test-camera-app"},
                        zelTestPipeWireSession()->childEnvironment());
  return s;
}

// The listed server of that name, waited for.
bool waitForServer(const std::string &name, ZelVideoServerInfo *found, std::chrono::milliseconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  do {
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.name == name) return *found = s, true;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return false;
}

bool waitUntilUnlisted(const std::string &uuid, std::chrono::milliseconds limit = 15s) {
  const auto deadline = Clock::now() + limit;
  do {
    bool listed = false;
    for (const ZelVideoServerInfo &s : ZelVideo_listServers()) listed = listed || s.uuid == uuid;
    if (!listed) return true;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return false;
}

// The first frame read from a client, waited for.
bool readFrame(const ZelVideoClientRef &client, std::vector<uint8_t> &pixels, ZelVideoFrame *frame,
               std::chrono::milliseconds limit = 15s) {
  const auto deadline = Clock::now() + limit;
  do {
    if (ZelVideoClient_readPixels(client, pixels, frame)) return true;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return false;
}

uint32_t rgbAt(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t x, uint32_t y) {  // rows bottom first
  const uint8_t *p = &pixels[(size_t(y) * width + x) * 4];
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
  return true;
}

TEST(ZelVideoPipeWireSources, AnotherProgramsSourceIsListedAndReceivedInItsPixelsInEveryFormat) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  struct Case {
    std::string format;
    bool gstreamer;  // one colour (GStreamer) or the producer's two halves
    int tolerance;
  };
  const Case cases[] = {{"BGRx", false, 0}, {"RGBA", false, 0}, {"YUY2", true, 6},
                        {"NV12", true, 6},  {"I420", true, 6},  {"UYVY", true, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    // gst-launch-1.0 parses its arguments again, as GStreamer structures: plain ASCII names for it.
    const std::string name = (c.gstreamer ? "Test_camera_" : "Tëst camera ") + c.format;
    auto source = c.gstreamer ? startGStreamer(name, c.format) : startProducer(name, c.format);
    ZelVideoServerInfo info;
    ASSERT_TRUE(waitForServer(name, &info));
    EXPECT_EQ(info.uuid.rfind("pipewire:", 0), 0u) << info.uuid;
    EXPECT_EQ(info.uuid, "pipewire:" + std::to_string(info.pipeWireSerial));
    EXPECT_EQ(info.app, c.gstreamer ? "zel-test-camera-app" : "zel-test-pw-producer");
    ZelVideoServerInfo again;
    ASSERT_TRUE(ZelVideo_findServer(info.uuid, &again));
    EXPECT_EQ(again.name, name);

    std::atomic<int> calls{0};
    ZelVideoClientRef client = ZelVideoClient_create(info.uuid, [&](const ZelVideoClientRef &) { ++calls; });
    ASSERT_TRUE(client);
    std::vector<uint8_t> pixels;
    ZelVideoFrame frame;
    ASSERT_TRUE(readFrame(client, pixels, &frame));
    EXPECT_EQ(frame.width, 321u);
    EXPECT_EQ(frame.height, 241u);
    ASSERT_EQ(pixels.size(), size_t(321) * 241 * 4);
    // Rows bottom first: the first rows are the frame's bottom (the producer's top rows are a white band).
    EXPECT_TRUE(near(rgbAt(pixels, 321, 5, 200), kTop, c.tolerance)) << std::hex << rgbAt(pixels, 321, 5, 200);
    // Near the right edge (GStreamer leaves the chroma of an odd width's last 4:2:2 pair unset).
    EXPECT_TRUE(near(rgbAt(pixels, 321, 318, 5), c.gstreamer ? kTop : kBottom, c.tolerance))
        << std::hex << rgbAt(pixels, 321, 318, 5);
    EXPECT_EQ(pixels[3], 255);
    const auto deadline = Clock::now() + 10s;
    while (calls < 3 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_GE(calls.load(), 3);
    ZelVideoClient_stop(client);

    // Its node gone, it is no longer listed, and a retire says so.
    std::mutex mutex;
    bool retired = false;
    int observer = ZelVideo_addObserver([&](ZelVideoChange change, const ZelVideoServerInfo &s) {
      std::lock_guard<std::mutex> lock(mutex);
      retired = retired || (change == ZelVideoChange::retire && s.uuid == info.uuid);
    });
    source.reset();
    EXPECT_TRUE(waitUntilUnlisted(info.uuid));
    const auto retireBy = Clock::now() + 5s;
    for (bool done = false; !done && Clock::now() < retireBy; std::this_thread::sleep_for(20ms)) {
      std::lock_guard<std::mutex> lock(mutex);
      done = retired;
    }
    ZelVideo_removeObserver(observer);
    EXPECT_TRUE(retired);
    EXPECT_FALSE(ZelVideo_findServer(info.uuid, &again));
  }
}

TEST(ZelVideoPipeWireSources, AServerOfOursIsListedOnceWithItsNodeAndReceivedThroughIt) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Ours through PipeWire", "zel-test-app");
  ASSERT_TRUE(server);
  zelTestTellFrameSize(server, 64, 48);
  const std::string uuid = ZelVideoServer_getUuid(server);
  ZelVideoServerInfo info;
  const auto deadline = Clock::now() + 15s;
  bool once = false;
  while (Clock::now() < deadline) {
    int entries = 0, nodes = 0;
    for (const ZelVideoServerInfo &s : ZelVideo_listServers()) {
      if (s.uuid == uuid) ++entries, info = s;
      if (s.name == "Ours through PipeWire" && s.uuid != uuid) ++nodes;
    }
    ASSERT_LE(entries, 1);
    ASSERT_EQ(nodes, 0) << "its node is not a server of its own";
    if ((once = entries == 1 && info.pipeWireSerial != 0)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(once);
  EXPECT_EQ(info.pipeWireName, ZelVideoPipeWire_nodeName("Ours through PipeWire"));

  // Its frames through its node (BGRA rows bottom first, as published).
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    std::vector<uint8_t> frame(size_t(64) * 48 * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
      const uint32_t rgb = i / 4 / 64 >= 24 ? kTop : kBottom;
      frame[i] = rgb & 255, frame[i + 1] = rgb >> 8 & 255, frame[i + 2] = rgb >> 16 & 255, frame[i + 3] = 255;
    }
    while (!done) {
      ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
      if (ZelVideoPipeWire_wantsFrames(face))
        ZelVideoPipeWire_publishPixels(face, frame.data(), 64 * 4, 64, 48, nullptr, 0);
      std::this_thread::sleep_for(33ms);
    }
  });
  ZelVideoClientRef client = ZelVideoClient_create("pipewire:" + std::to_string(info.pipeWireSerial),
                                                   [](const ZelVideoClientRef &) {});
  std::vector<uint8_t> pixels;
  ZelVideoFrame frame;
  const bool read = client && readFrame(client, pixels, &frame);
  ZelVideoClient_stop(client);
  // zel-video shows the node beside the entry, and takes the frames through it.
  auto env = zelTestPipeWireSession()->childEnvironment({"ZEL_VIDEO_DIR=" + ZelVideo_getDirectory()});
  zel::testing::ChildResult listed = finishChild(startChild({ZEL_VIDEO_TOOL, "--list"}, env), 30s);
  zel::testing::ChildResult received = finishChild(
      startChild({ZEL_VIDEO_TOOL, "--server", "Ours through PipeWire", "--pipewire", "--frames", "3"}, env), 60s);
  done = true;
  publisher.join();
  ZelVideoServer_stop(server);
  ASSERT_TRUE(read);
  EXPECT_EQ(frame.width, 64u);
  EXPECT_EQ(frame.height, 48u);
  EXPECT_TRUE(near(rgbAt(pixels, 64, 3, 40), kTop, 0)) << std::hex << rgbAt(pixels, 64, 3, 40);
  EXPECT_TRUE(near(rgbAt(pixels, 64, 3, 3), kBottom, 0)) << std::hex << rgbAt(pixels, 64, 3, 3);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(uuid + "  \"Ours through PipeWire\"  application \"zel-test-app\""), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("PipeWire node \"" + info.pipeWireName + "\" (serial " +
                            std::to_string(info.pipeWireSerial) + ")"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(received.status, 0) << received.out << received.err;
  EXPECT_NE(received.out.find("Received 3 frames of 64x48"), std::string::npos) << received.out << received.err;
}

// The session is killed and started again: it is left as it was found.
TEST(ZelVideoPipeWireSources, PipeWireGoneEndsTheStreamAndTheListingAndBothComeBackWithIt) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelPipeWireSession *session = zelTestPipeWireSession();
  auto source = startProducer("Camera before", "BGRx");
  ZelVideoServerInfo info;
  ASSERT_TRUE(waitForServer("Camera before", &info));
  ZelLog_setCapture(true);
  ZelVideoClientRef client = ZelVideoClient_create(info.uuid, [](const ZelVideoClientRef &) {});
  ASSERT_TRUE(client);
  std::vector<uint8_t> pixels;
  ZelVideoFrame frame;
  ASSERT_TRUE(readFrame(client, pixels, &frame));
  session->kill();
  source.reset();
  EXPECT_TRUE(waitUntilUnlisted(info.uuid));
  // One line says the stream ended with PipeWire.
  std::string log;
  for (auto deadline = Clock::now() + 10s; log.find("PipeWire went away") == std::string::npos && Clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    char *taken = ZelLog_takeCaptured();
    log += taken ? taken : "";
    free(taken);
  }
  ZelVideoClient_stop(client);
  ZelLog_setCapture(false);
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("PipeWire went away", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;

  ASSERT_TRUE(session->start()) << session->error() << session->logs();
  auto after = startProducer("Camera after", "BGRx");
  ASSERT_TRUE(waitForServer("Camera after", &info));
  ZelVideoClientRef again = ZelVideoClient_create(info.uuid, [](const ZelVideoClientRef &) {});
  ASSERT_TRUE(again);
  EXPECT_TRUE(readFrame(again, pixels, &frame));
  ZelVideoClient_stop(again);
}

}  // namespace
