#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "platform/gl/context/ZelGlContext.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/platform/pipewire/ZelPipeWireTesting.h"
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
  ZEL_REQUIRE_PIPEWIRE_SESSION();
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
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Formats", "zel-test-app");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(session->waitForNodes("node.name", "Formats", 1, 20s));
  ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  zelTestTellFrameSize(server, kWidth, kHeight);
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

// A consumer that links before the first frame gets the first size offered (the first preset's); the
// run's first frames, of another size (the caption's own, before the first capture), can last more than a
// second on a busy machine. The link keeps its size all along, as GStreamer 1.22's pipewiresrc cannot
// follow another (it keeps its caps and the frames come garbled): frames of that other size go to it
// fitted, and those of its size whole.
TEST(ZelVideoPipeWire, ALinkMadeBeforeAnyFrameKeepsItsSize) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Early", "zel-test-app");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(session->waitForNodes("node.name", "Early", 1, 20s));
  ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  const std::string frames = folder + "/early";
  std::filesystem::create_directories(frames);
  zel::testing::Child consumer = startChild(
      {findOnPath("gst-launch-1.0"), "-q", "pipewiresrc", "target-object=Early", "!", "video/x-raw,format=I420", "!",
       // The colours the node announces (BT.601, limited range), which this pipewiresrc does not pass on.
       "capssetter", "caps=video/x-raw,colorimetry=(string)2:4:7:1", "!", "videoconvert", "!", "video/x-raw,format=BGRA", "!", "multifilesink", "location=" + frames + "/%06d",
       "max-files=3"},
      session->childEnvironment());
  auto waitUntil = [](const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return condition();
  };
  EXPECT_TRUE(waitUntil([&] { return ZelVideoPipeWire_wantsFrames(face); }));
  const ZelVideoPipeWireStats linked = ZelVideoPipeWire_getStats(face);
  EXPECT_EQ(linked.width, 1920u);
  EXPECT_EQ(linked.height, 1080u);
  {
    // Past the second after which a size counts as the frames' own, and some of them sent.
    Publisher early(server, 1024, 768);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(waitUntil([&] { return early.sent.load() >= 5; })) << early.sent.load();
  }
  const ZelVideoPipeWireStats fitted = ZelVideoPipeWire_getStats(face);
  EXPECT_EQ(fitted.width, 1920u);
  EXPECT_EQ(fitted.height, 1080u);
  // The newest whole frame (the one before the newest file) at 1920x1080 shows the frame's corners.
  std::string last;
  Publisher publisher(server, 1920, 1080);
  const bool shown = waitUntil([&] {
    long newest = -1;
    std::error_code e;
    for (const auto &f : std::filesystem::directory_iterator(frames, e)) newest = std::max(newest, std::stol(f.path().filename()));
    if (newest < 1) return false;
    char name[32];
    snprintf(name, sizeof name, "/%06ld", newest - 1);
    last = zel::testing::readFile(frames + name);
    return last.size() == size_t(1920) * 1080 * 4 && near(rgbAt(last, 1920, 10, 10), kTop, 12) &&
           near(rgbAt(last, 1920, 1909, 1069), kBottom, 12);
  });
  kill(consumer.pid, SIGTERM);
  zel::testing::ChildResult r = finishChild(consumer, 20s);
  EXPECT_TRUE(shown) << last.size() << " bytes"
                     << (last.size() == size_t(1920) * 1080 * 4
                             ? ": " + hex(rgbAt(last, 1920, 10, 10)) + " " + hex(rgbAt(last, 1920, 1909, 1069))
                             : "")
                     << "\n" << r.err;
  const ZelVideoPipeWireStats whole = ZelVideoPipeWire_getStats(face);
  EXPECT_EQ(whole.width, 1920u);
  EXPECT_EQ(whole.height, 1080u);
  ZelVideoServer_stop(server);
}

namespace {

// A consumer of the node as a program that reads the buffers' metas: BGRA at the node's size, each
// buffer's header (sequence, time) and changed regions (top-left origin) kept with its pixels.
class MetaConsumer {
 public:
  struct Buffer {
    uint64_t sequence = 0;
    int64_t pts = 0;
    bool hasHeader = false, hasDamage = false;
    std::vector<spa_region> damage;
    std::string bgra;  // rows top first
  };
  // On a connection of its own, as another program's.
  MetaConsumer(const std::string &node, uint32_t width, uint32_t height) : width_(width), height_(height) {
    loop_ = pw_thread_loop_new("zel-test-metas", nullptr);
    if (!loop_) return;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) != 0) return;
    Lock lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return;
    stream_ = pw_stream_new(core_, "zel-test-metas",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, node.c_str(), nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.param_changed = onParamChanged;
      e.process = onProcess;
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Any size, as programs take what a camera offers: the node offers the size of its frames.
    spa_rectangle size = SPA_RECTANGLE(width, height), least = SPA_RECTANGLE(1, 1), most = SPA_RECTANGLE(8192, 8192);
    spa_fraction rate = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1);
    const spa_pod *format = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &rate, &fastest)));
    pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
  }
  ~MetaConsumer() {
    if (loop_) {
      Lock lock(loop_);
      if (stream_) pw_stream_destroy(stream_);
      if (core_) pw_core_disconnect(core_);
    }
    if (loop_) pw_thread_loop_stop(loop_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }
  bool made() const { return stream_; }
  std::vector<Buffer> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(buffers_);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_.size();
  }

 private:
  static void onParamChanged(void *data, uint32_t id, const spa_pod *param) {
    auto *c = static_cast<MetaConsumer *>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    c->negotiated_ = info.size.width == c->width_ && info.size.height == c->height_;
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[2];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(int32_t(sizeof(spa_meta_region) * 16), int32_t(sizeof(spa_meta_region)),
                                 int32_t(sizeof(spa_meta_region) * 16))));
    pw_stream_update_params(c->stream_, params, 2);
  }
  static void onProcess(void *data) {
    auto *c = static_cast<MetaConsumer *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(c->stream_);
    if (!b) return;
    if (!c->negotiated_) {  // a frame of another size, from before the one the test publishes
      pw_stream_queue_buffer(c->stream_, b);
      return;
    }
    Buffer got;
    spa_buffer *buffer = b->buffer;
    if (auto *h = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      got.hasHeader = true;
      got.sequence = h->seq;
      got.pts = h->pts;
    }
    if (spa_meta *m = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
      got.hasDamage = true;
      const auto *regions = static_cast<const spa_meta_region *>(m->data);
      for (size_t i = 0; i < m->size / sizeof(spa_meta_region) && regions[i].region.size.width; ++i)
        got.damage.push_back(regions[i].region);
    }
    const spa_data &d = buffer->datas[0];
    const size_t row = size_t(c->width_) * 4;
    if (d.data && d.chunk && d.chunk->size >= row * c->height_ && d.chunk->stride > 0) {
      got.bgra.resize(row * c->height_);
      for (uint32_t y = 0; y < c->height_; ++y)
        memcpy(&got.bgra[y * row], static_cast<const uint8_t *>(d.data) + d.chunk->offset + size_t(y) * d.chunk->stride, row);
    }
    pw_stream_queue_buffer(c->stream_, b);
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->buffers_.push_back(std::move(got));
  }

  struct Lock {
    explicit Lock(pw_thread_loop *l) : loop(l) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
    pw_thread_loop *loop;
  };
  uint32_t width_, height_;
  bool negotiated_ = false;  // on the loop's thread
  pw_thread_loop *loop_ = nullptr;
  pw_context *context_ = nullptr;
  pw_core *core_ = nullptr;
  pw_stream *stream_ = nullptr;
  spa_hook listener_{};
  std::mutex mutex_;
  std::vector<Buffer> buffers_;
};

}  // namespace

// A consumer that reads the buffers' metas: the sequence goes up by one a buffer, the times go forward
// and lie within the publishing, and the damage covers every pixel that differs from the buffer before
// (the whole frame for a frame published without its changes).
TEST(ZelVideoPipeWire, EachBufferTellsItsSequenceTimeAndEveryChangedPixel) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Metas", "zel-test-app");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(session->waitForNodes("node.name", "Metas", 1, 20s));
  ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  zelTestTellFrameSize(server, kWidth, kHeight);
  MetaConsumer consumer("Metas", kWidth, kHeight);
  ASSERT_TRUE(consumer.made());
  // Frame k paints a band of rows of its own colour; every third is told without its changes. Each goes
  // once the one before was taken, so that the consumer sees every one; the first waits for the consumer to
  // have the size.
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 40);
  GLuint texture = makeTexture(kWidth, kHeight);
  const uint64_t startNs = ZelVideo_now();
  size_t published = 0;
  for (int k = 0; k < 24; ++k) {
    const uint32_t band = 8 + uint32_t(k) * 37 % (kHeight - 24), rows = 4 + uint32_t(k) % 9;
    for (uint32_t y = band; y < band + rows; ++y)
      for (uint32_t x = 16; x < kWidth - 16; ++x) {
        uint8_t *p = &pixels[(size_t(y) * kWidth + x) * 4];
        p[0] = uint8_t(k * 11), p[1] = uint8_t(255 - k * 7), p[2] = uint8_t(k * 5 + 3), p[3] = 255;
      }
    const ZelVideoRect changed{16, band, kWidth - 32, rows};  // rows bottom first, as the texture has them
    const bool told = k % 3 != 2;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!sent && std::chrono::steady_clock::now() < deadline) {
      ZelGlContext_perform([&](ZelGlContextRef) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Until the first is taken, every frame is all of it to the consumer.
        sent = ZelVideoPipeWire_publishTexture(face, GL_TEXTURE_2D, texture, kWidth, kHeight,
                                               told && published ? &changed : nullptr, told && published ? 1 : 0);
      });
      if (!sent) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(sent) << "frame " << k << ": " << session->dump();
    ++published;
    while (consumer.count() < published && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(consumer.count(), published) << "frame " << k << " not taken";
  }
  const uint64_t endNs = ZelVideo_now();
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &texture); });
  std::vector<MetaConsumer::Buffer> buffers = consumer.take();
  ASSERT_EQ(buffers.size(), published);
  const size_t row = size_t(kWidth) * 4;
  for (size_t i = 0; i < buffers.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "buffer " << i);
    const MetaConsumer::Buffer &b = buffers[i];
    ASSERT_TRUE(b.hasHeader);
    ASSERT_TRUE(b.hasDamage);
    ASSERT_EQ(b.bgra.size(), row * kHeight);
    EXPECT_GE(b.pts, int64_t(startNs));
    EXPECT_LE(b.pts, int64_t(endNs));
    if (i == 0) continue;  // nothing before it to differ from
    const MetaConsumer::Buffer &before = buffers[i - 1];
    EXPECT_EQ(b.sequence, before.sequence + 1);
    EXPECT_GT(b.pts, before.pts);
    std::string uncovered;
    for (uint32_t y = 0; y < kHeight && uncovered.empty(); ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        if (!memcmp(&b.bgra[y * row + x * 4], &before.bgra[y * row + x * 4], 4)) continue;
        bool covered = false;
        for (const spa_region &r : b.damage)
          covered = covered || (int32_t(x) >= r.position.x && int32_t(x) < r.position.x + int32_t(r.size.width) &&
                                int32_t(y) >= r.position.y && int32_t(y) < r.position.y + int32_t(r.size.height));
        if (!covered) {
          uncovered = "(" + std::to_string(x) + ", " + std::to_string(y) + ") from the top";
          break;
        }
      }
    EXPECT_EQ(uncovered, "") << "a changed pixel outside the damage";
  }
  ZelVideoServer_stop(server);
}
