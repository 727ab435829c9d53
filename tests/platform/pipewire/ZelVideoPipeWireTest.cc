#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/gl/context/ZelGlContext.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelPipeWireSession.h"

namespace {

using namespace std::chrono_literals;
using zel::testing::findOnPath;
using zel::testing::finishChild;
using zel::testing::startChild;

constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr uint32_t kTop = 0xd02010, kBottom = 0x1040e0;  // RGB of the frame's halves

// The session, for every test of the binary: this process's PipeWire connection is made once.
ZelPipeWireSession *session = nullptr;
std::string folder;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    if (!ZelPipeWireSession::isAvailable() || findOnPath("gst-launch-1.0").empty()) return;
    session = new ZelPipeWireSession;
    char name[] = "/tmp/zel-pipewire-XXXXXX";
    if (mkdtemp(name)) folder = name;
    for (const std::string &e : session->environment()) putenv(strdup(e.c_str()));
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    setenv("ZEL_VIDEO_DIR", (folder + "/video").c_str(), 1);
  }
  void TearDown() override {
    delete session;
    session = nullptr;
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};
auto *const environment = testing::AddGlobalTestEnvironment(new Environment);

#define REQUIRE_SESSION()                                                                    \
  do {                                                                                        \
    if (!session) GTEST_SKIP() << "pipewire, wireplumber, dbus or gst-launch-1.0 is missing"; \
    ASSERT_TRUE(session->isRunning()) << session->error() << session->logs();                \
  } while (0)

std::string property(const std::string &node, const std::string &key) {
  const std::string quoted = "\"" + key + "\": \"";
  size_t at = node.find(quoted);
  if (at == std::string::npos) return "(none)";
  at += quoted.size();
  return node.substr(at, node.find('"', at) - at);
}

// A texture of the two halves, BGRA, rows bottom first as the frames' textures are.
GLuint makeTexture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t rgb = y >= height / 2 ? kTop : kBottom;  // the top half is the last rows
      uint8_t *p = &pixels[(size_t(y) * width + x) * 4];
      p[0] = rgb & 255, p[1] = rgb >> 8 & 255, p[2] = rgb >> 16 & 255, p[3] = 255;
    }
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return texture;
}

// Publishes the texture at 30 Hz while it lives, as the send node does (only while a consumer reads;
// `always`: whether or not one does, to see the face refuse what nobody takes).
class Publisher {
 public:
  Publisher(ZelVideoServerRef server, uint32_t width, uint32_t height, bool always = false)
      : server_(std::move(server)), width_(width), height_(height), always_(always) {
    texture_ = makeTexture(width, height);
    thread_ = std::thread([this] {
      while (!done_) {
        ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server_);
        if (always_ || ZelVideoPipeWire_wantsFrames(face))
          ZelGlContext_perform([&](ZelGlContextRef) {
            ++tried;
            if (ZelVideoPipeWire_publishTexture(face, GL_TEXTURE_2D, texture_, width_, height_, nullptr, 0)) ++sent;
          });
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~Publisher() {
    done_ = true;
    thread_.join();
    ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture_); });
  }
  std::atomic<uint64_t> sent{0}, tried{0};

 private:
  ZelVideoServerRef server_;
  uint32_t width_, height_;
  bool always_;
  GLuint texture_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// `frames` frames of the node by its name, in the format asked, turned to BGRA by GStreamer.
zel::testing::ChildResult receive(const std::string &node, const std::string &format, int frames,
                                  const std::string &file) {
  std::vector<std::string> args = {findOnPath("gst-launch-1.0"), "-q", "pipewiresrc", "target-object=" + node,
                                   "num-buffers=" + std::to_string(frames), "!", "video/x-raw,format=" + format, "!",
                                   "videoconvert", "!", "video/x-raw,format=BGRA", "!", "filesink",
                                   "location=" + file};
  return finishChild(startChild(args, session->childEnvironment()), 60s);
}

uint32_t rgbAt(const std::string &frame, uint32_t width, uint32_t x, uint32_t y) {  // rows top first
  const auto *p = reinterpret_cast<const uint8_t *>(frame.data()) + (size_t(y) * width + x) * 4;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
  return true;
}

std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%06x", v);
  return text;
}

}  // namespace

// The binary's session, for the tests of its other files.
ZelPipeWireSession *zelTestPipeWireSession() { return session; }

TEST(ZelVideoPipeWire, NodeNamesKeepWhatPipeWireNamesTake) {
  struct Case {
    std::string name, node;
  } cases[] = {
      {"Drellmoorquint", "Drellmoorquint"},
      {"My cam.v2-final_1", "My_cam.v2-final_1"},
      {"Tëst", "T_st"},                       // one sequence, one '_'
      {"日本", "__"},                         // three bytes each
      {"a\xff" "b", "a_b"},                   // a byte that begins no sequence
      {"a\xe6" "b", "a_b"},                   // a sequence cut short
      {"", "zel-video"},
      {std::string(80, 'x'), std::string(64, 'x')},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelVideoPipeWire_nodeName(c.name), c.node) << c.name;
}

// The node's properties as pw-dump shows them, following a rename, and gone when the server stops.
TEST(ZelVideoPipeWire, AServerIsACameraNodeUntilItStops) {
  REQUIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Zel Tëst: one/two", "zel-test-app");
  ASSERT_NE(server, nullptr);
  const std::string uuid = ZelVideoServer_getUuid(server);
  ASSERT_TRUE(session->waitForNodes("zel.video.identifier", uuid, 1, 20s)) << session->dump();
  std::string node = session->nodesWith("zel.video.identifier", uuid)[0];
  EXPECT_EQ(property(node, "media.class"), "Video/Source");
  EXPECT_EQ(property(node, "media.role"), "Camera");
  EXPECT_EQ(property(node, "node.description"), "Zel Tëst: one/two");
  EXPECT_EQ(property(node, "node.name"), "Zel_T_st__one_two");
  EXPECT_EQ(property(node, "application.name"), "zel-test-app");

  ZelVideoServer_setName(server, "Renamed");
  EXPECT_TRUE(session->waitForNodes("node.description", "Renamed", 1, 20s));
  node = session->nodesWith("zel.video.identifier", uuid)[0];
  EXPECT_EQ(property(node, "node.name"), "Renamed");

  ZelVideoServer_stop(server);
  EXPECT_TRUE(session->waitForNodes("zel.video.identifier", uuid, 0, 20s));
}

// GStreamer's pipewiresrc, by the node's name, in each format the node offers: the frame's halves come
// through the right way up; frames published while nobody reads are refused, and none is sent.
TEST(ZelVideoPipeWire, PipewiresrcReceivesTheFrameInEveryFormat) {
  REQUIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Formats", "zel-test-app");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(session->waitForNodes("node.name", "Formats", 1, 20s));
  ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  {
    Publisher unread(server, kWidth, kHeight, true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (unread.tried < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GE(unread.tried.load(), 5u);
    EXPECT_EQ(unread.sent.load(), 0u) << "a frame went to no consumer as sent";
  }
  EXPECT_FALSE(ZelVideoPipeWire_wantsFrames(face));
  EXPECT_EQ(ZelVideoPipeWire_getStats(face).sent, 0u);
  EXPECT_EQ(ZelVideoPipeWire_getStats(face).dropped, 0u) << "nothing to drop with nobody to take it";
  Publisher publisher(server, kWidth, kHeight);
  for (std::string format : {"BGRA", "BGRx", "I420", "NV12", "YUY2", "UYVY", "RGB"}) {
    const std::string file = folder + "/frames-" + format;
    zel::testing::ChildResult r = receive("Formats", format, 2, file);
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    std::ifstream in(file, std::ios::binary);
    std::string frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(frames.size(), size_t(kWidth) * kHeight * 4 * 2) << format;
    const std::string last = frames.substr(frames.size() / 2);
    const int tolerance = format.rfind("BGR", 0) == 0 || format == "RGB" ? 0 : 12;
    EXPECT_TRUE(near(rgbAt(last, kWidth, 10, 10), kTop, tolerance)) << format << " " << hex(rgbAt(last, kWidth, 10, 10));
    EXPECT_TRUE(near(rgbAt(last, kWidth, kWidth - 10, kHeight - 10), kBottom, tolerance))
        << format << " " << hex(rgbAt(last, kWidth, kWidth - 10, kHeight - 10));
  }
  EXPECT_GT(publisher.sent.load(), 0u);
  ZelVideoServer_stop(server);
}
