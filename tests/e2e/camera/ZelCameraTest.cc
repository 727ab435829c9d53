// The application's server as a camera, as the programs of a video call meet it: GStreamer's pipewiresrc
// through a preset change (a linked consumer keeps its size, the frame fitted into it; one linking later
// gets the new size), the YUV formats' colours read with the colorimetry the node announces, a consumer's
// rate, FFmpeg through PipeWire's V4L2 layer (pw-v4l2), and the lines said about PipeWire.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/ZelVideo.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelPipeWireSession.h"
#include "tests/support/ZelXvfb.h"

// After GoogleTest: Xlib defines None, Bool, ...
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::testing::findOnPath;
using zel::testing::readFile;

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment(true));

const char kServerName[] = "Drellmoorquint";
// llvmpipe under the sanitizers is slow at 4K.
constexpr auto kLong = 90s;

// The left monitor (1280x800) in four quadrants of pure colours, clear of the caption in the middle.
constexpr int kMonitorWidth = 1280, kMonitorHeight = 800;
constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kGrey = 0x808080;
constexpr uint32_t kQuadrants[4] = {kRed, kGreen, kBlue, kGrey};  // top left, top right, bottom left, bottom right

bool paintMonitors(const std::string &displayName) {
  Display *d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  int screen = DefaultScreen(d);
  Pixmap pixmap = XCreatePixmap(d, root, 2 * kMonitorWidth, kMonitorHeight, DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  const int w = kMonitorWidth / 2, h = kMonitorHeight / 2;
  for (int i = 0; i < 4; ++i) {
    XSetForeground(d, gc, kQuadrants[i]);
    XFillRectangle(d, pixmap, gc, (i % 2) * w, (i / 2) * h, w, h);
  }
  XSetForeground(d, gc, 0x404040);
  XFillRectangle(d, pixmap, gc, kMonitorWidth, 0, kMonitorWidth, kMonitorHeight);
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XSetCloseDownMode(d, RetainPermanent);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// A frame as GStreamer gave it: BGRA, rows top first.
struct Frame {
  uint32_t width = 0, height = 0;
  std::string bgra;
  uint32_t at(uint32_t x, uint32_t y) const {
    const auto *p = reinterpret_cast<const uint8_t *>(bgra.data()) + (size_t(y) * width + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Where a point of the left monitor lands in a frame of `w` x `h` (the preset's frame: the monitor
  // fitted into it), itself fitted into this frame: centred, aspect kept, as the application's "fit".
  uint32_t atMonitor(double mx, double my, double w, double h) const {
    const double s1 = std::min(w / kMonitorWidth, h / kMonitorHeight);
    double x = (w - kMonitorWidth * s1) / 2 + mx * s1, y = (h - kMonitorHeight * s1) / 2 + my * s1;
    const double s2 = std::min(width / w, height / h);
    x = (width - w * s2) / 2 + x * s2;
    y = (height - h * s2) / 2 + y * s2;
    return at(uint32_t(x), uint32_t(y));
  }
  uint32_t atMonitor(double mx, double my) const { return atMonitor(mx, my, width, height); }
};

int channelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift <= 16; shift += 8) most = std::max(most, std::abs(int(a >> shift & 255) - int(b >> shift & 255)));
  return most;
}

// The quadrants' centres as a frame of the preset `w` x `h`, fitted into this frame, shows them.
bool showsQuadrants(const Frame &f, double w, double h, int tolerance = 12) {
  const double qx[2] = {kMonitorWidth / 4.0, kMonitorWidth * 3 / 4.0}, qy[2] = {kMonitorHeight / 4.0, kMonitorHeight * 3 / 4.0};
  for (int i = 0; i < 4; ++i)
    if (channelDistance(f.atMonitor(qx[i % 2], qy[i / 2], w, h), kQuadrants[i]) > tolerance) return false;
  return true;
}
bool showsQuadrants(const Frame &f) { return showsQuadrants(f, f.width, f.height); }

std::string describe(const Frame &f) {
  if (!f.width || !f.height) return "no frame";
  char text[160];
  snprintf(text, sizeof text, "%ux%u, quadrants %06x %06x %06x %06x", f.width, f.height,
           f.atMonitor(320, 200), f.atMonitor(960, 200), f.atMonitor(320, 600), f.atMonitor(960, 600));
  return text;
}

// A gst-launch-1.0 pipeline from the node (by its name) through `middle` to BGRA frames in numbered files
// (the last three kept), or to `sink` instead; its output in a log file.
class Gst {
 public:
  Gst(const ZelPipeWireSession &session, const std::string &folder, const std::vector<std::string> &middle,
      const std::vector<std::string> &sink = {})
      : folder_(folder) {
    std::filesystem::create_directories(folder_);
    // Quiet but for a sink of the test's own, whose messages are its output.
    std::vector<std::string> argv{findOnPath("gst-launch-1.0"), sink.empty() ? "-q" : "-v", "pipewiresrc",
                                  std::string("target-object=") + kServerName};
    // An element with properties comes as several arguments, the first its name.
    for (const std::string &m : middle) {
      if (m.find('=') == std::string::npos || m.rfind("video/", 0) == 0) argv.push_back("!");
      argv.push_back(m);
    }
    if (sink.empty()) {
      argv.insert(argv.end(), {"!", "videoconvert", "!", "video/x-raw,format=BGRA", "!", "multifilesink",
                               "location=" + folder_ + "/%06d", "max-files=3"});
    } else {
      argv.push_back("!");
      argv.insert(argv.end(), sink.begin(), sink.end());
    }
    child_ = zel::testing::startChild(argv, session.childEnvironment(), false, [log = log()]() -> std::string {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) return "no log file";
      return "";
    });
  }
  ~Gst() { stop(); }
  void stop() {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    zel::testing::finishChild(child_, 20s);
    child_.pid = -1;
  }
  std::string log() const { return folder_ + ".log"; }
  std::string said() const { return readFile(log()); }
  long count() const {
    long most = -1;
    std::error_code e;
    for (const auto &f : std::filesystem::directory_iterator(folder_, e)) most = std::max(most, std::stol(f.path().filename()));
    return most + 1;
  }
  // The newest frame that is surely whole (the one before the newest), of a size its bytes tell.
  bool frame(Frame *f) const {
    const long n = count();
    if (n < 2) return false;
    char name[32];
    snprintf(name, sizeof name, "/%06ld", n - 2);
    std::string bytes = readFile(folder_ + name);
    for (auto [w, h] : {std::pair{1920u, 1080u}, {3840u, 2160u}, {4096u, 2160u}, {1280u, 720u}})
      if (bytes.size() == size_t(w) * h * 4) {
        f->width = w, f->height = h, f->bgra = std::move(bytes);
        return true;
      }
    return false;
  }
  // Waits for a frame that meets the condition; the last one seen is kept in `last`.
  bool waitFor(const std::function<bool(const Frame &)> &condition, Frame *last = nullptr,
               std::chrono::seconds limit = kLong) const {
    auto deadline = Clock::now() + limit;
    do {
      Frame f;
      if (frame(&f)) {
        const bool met = condition(f);
        if (last) *last = f;
        if (met) return true;
      }
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return false;
  }
  // Whether frames still come: `frames` new ones within the deadline.
  bool framesGoOn(long frames = 5) const {
    const long from = count();
    auto deadline = Clock::now() + kLong;
    while (count() < from + frames && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    return count() >= from + frames;
  }

 private:
  std::string folder_;
  zel::testing::Child child_;
};

class Camera : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZEL_REQUIRE_PIPEWIRE();
    if (findOnPath("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    ZelXvfbEnvironment::server()->exportDisplay();
    ASSERT_TRUE(paintMonitors(ZelXvfbEnvironment::server()->display()));
    char name[] = "/tmp/zel-e2e-camera-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    setenv("ZEL_VIDEO_DIR", (folder_ + "/video").c_str(), 1);
  }
  void TearDown() override {
    for (auto &app : apps_) endApplication(app, SIGKILL);
    session_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  void startSession(bool daemons = true) {
    session_ = std::make_unique<ZelPipeWireSession>(daemons);
    ASSERT_TRUE(session_->isRunning()) << session_->error() << session_->logs();
  }
  // An application, its standard error to a file of its own; the first one's is errors().
  size_t startApplication(const std::vector<std::string> &extra = {}) {
    const std::string errors = folder_ + "/errors" + std::to_string(apps_.size());
    std::vector<std::string> env{"DISPLAY=" + ZelXvfbEnvironment::server()->display(),
                                 // The first one's servers are the ones this process lists.
                                 "ZEL_VIDEO_DIR=" + folder_ + "/video" + (apps_.empty() ? "" : std::to_string(apps_.size()))};
    env.insert(env.end(), extra.begin(), extra.end());
    apps_.push_back(std::make_unique<zel::testing::Child>(zel::testing::startChild(
        {ZEL_APPLICATION_PATH}, session_->childEnvironment(env), false, [errors]() -> std::string {
          int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0 || dup2(fd, 2) < 0) return "no file for standard error";
          return "";
        })));
    return apps_.size() - 1;
  }
  std::string errors(size_t app = 0) const { return readFile(folder_ + "/errors" + std::to_string(app)); }
  // Signals an application and waits for its end; its exit status (128 + signal for a signal).
  int endApplication(std::unique_ptr<zel::testing::Child> &app, int signal) {
    if (!app) return -1;
    kill(app->pid, signal);
    zel::testing::ChildResult r = zel::testing::finishChild(*app, kLong);
    app.reset();
    return r.status;
  }
  int endApplication(size_t app, int signal) { return endApplication(apps_[app], signal); }
  bool waitForNode(size_t count) { return session_->waitForNodes("node.name", kServerName, count, kLong); }
  size_t linesWith(const std::string &all, const std::string &text) const {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool waitForText(const std::function<std::string()> &source, const std::string &text) const {
    auto deadline = Clock::now() + kLong;
    while (source().find(text) == std::string::npos && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    return source().find(text) != std::string::npos;
  }

  std::string folder_;
  std::unique_ptr<ZelPipeWireSession> session_;
  std::vector<std::unique_ptr<zel::testing::Child>> apps_;
};

bool pressKey(const char *key) {
  zel::testing::ChildResult r = zel::testing::finishChild(zel::testing::startChild({findOnPath("xdotool"), "key", key}), 20s);
  return r.status == 0;
}

// The server's node in pw-dump as text (its state, its EnumFormat and Format objects).
std::string nodeParams(const ZelPipeWireSession &session) {
  std::vector<std::string> nodes = session.nodesWith("node.name", kServerName);
  return nodes.empty() ? "" : nodes.front();
}

// The presets in the order Shift+Space goes round them.
constexpr std::pair<uint32_t, uint32_t> kPresets[] = {{1920, 1080}, {3840, 2160}, {4096, 2160}, {1280, 720}};

}  // namespace

// A consumer linked at 1920x1080 keeps that size through every preset: frames of the size its caps say
// (no garbling), the preset's frame fitted into it (the 4096x2160 one in bars above and below), and they
// go on coming. Once it unlinks, the next consumer gets the size of the preset then.
TEST_F(Camera, ALinkedConsumerKeepsItsSizeThroughPresetChanges) {
  if (findOnPath("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << errors() << session_->dump();
  {
    Gst consumer(*session_, folder_ + "/first", {"video/x-raw,format=BGRA"});
    Frame last;
    ASSERT_TRUE(consumer.waitFor([](const Frame &f) { return f.width == 1920 && showsQuadrants(f); }, &last))
        << describe(last) << "\n" << consumer.said() << errors();
    for (size_t i = 1; i <= std::size(kPresets); ++i) {
      const auto [w, h] = kPresets[i % std::size(kPresets)];
      ASSERT_TRUE(pressKey("shift+space"));
      // The preset's frame, fitted: for 4096x2160 the quadrants move towards the middle, and the bars
      // above and below are black.
      EXPECT_TRUE(consumer.waitFor(
          [w = w, h = h](const Frame &f) {
            return f.width == 1920 && f.height == 1080 && showsQuadrants(f, w, h) &&
                   (w != 4096 || (channelDistance(f.at(960, 10), 0) <= 12 && channelDistance(f.at(960, 1070), 0) <= 12));
          },
          &last))
          << "preset " << w << "x" << h << ": " << describe(last) << "\n" << consumer.said() << errors();
      EXPECT_TRUE(consumer.framesGoOn()) << "preset " << w << "x" << h << "\n" << consumer.said();
    }
    EXPECT_EQ(consumer.said().find("ERROR"), std::string::npos) << consumer.said();
  }
  // Now at 3840x2160: a consumer linking once the first one is gone (the node no longer runs) gets that.
  ASSERT_TRUE(pressKey("shift+space"));
  const auto deadline = Clock::now() + kLong;
  while (nodeParams(*session_).find("\"state\": \"running\"") != std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  // The node offers the frames' new size once it held a while.
  ASSERT_TRUE(waitForText([&] { return nodeParams(*session_); }, "\"width\": 3840, \"height\": 2160"))
      << nodeParams(*session_);
  Gst later(*session_, folder_ + "/later", {"video/x-raw,format=BGRA"});
  Frame last;
  EXPECT_TRUE(later.waitFor([](const Frame &f) { return f.width == 3840 && f.height == 2160 && showsQuadrants(f); }, &last))
      << describe(last) << "\n" << later.said() << errors();
  later.stop();
  EXPECT_EQ(endApplication(0, SIGTERM), 0) << errors();
}


// The value of `key` in the first object of the node's `param` list whose format is `format` ("" if none).
std::string announced(const std::string &node, const std::string &param, const std::string &format,
                      const std::string &key) {
  const size_t list = node.find("\"" + param + "\":");
  if (list == std::string::npos) return "";
  // Each object of the list begins with its mediaType; the list holds no other list.
  const size_t end = node.find(']', list);
  const std::string start = "\"mediaType\"";
  for (size_t at = node.find(start, list); at != std::string::npos && at < end; at = node.find(start, at + 1)) {
    const std::string object = node.substr(at, std::min(node.find(start, at + 1), end) - at);
    if (object.find("\"format\": \"" + format + "\"") == std::string::npos) continue;
    const size_t k = object.find("\"" + key + "\": \"");
    if (k == std::string::npos) return "";
    const size_t from = k + key.size() + 5;
    return object.substr(from, object.find('"', from) - from);
  }
  return "";
}

// The number of a colorimetry Id as pw-dump shows it: PipeWire 0.3.65's pw-dump has no names for these
// Ids and shows the basic type of the same number ("Int" for 4), later ones the value's own name.
int colorId(const std::string &shown, const std::map<std::string, int> &names) {
  static const std::map<std::string, int> basic{{"None", 1}, {"Bool", 2}, {"Id", 3}, {"Int", 4}, {"Long", 5},
                                                {"Float", 6}, {"Double", 7}, {"String", 8}};
  if (auto n = names.find(shown); n != names.end()) return n->second;
  if (auto n = basic.find(shown); n != basic.end()) return n->second;
  return 0;
}

// GStreamer's colorimetry (range:matrix:transfer:primaries) of the node's announcement: PipeWire's
// numbers for these are GStreamer's. "" when one is missing.
std::string gstColorimetry(const std::string &range, const std::string &matrix, const std::string &transfer,
                           const std::string &primaries) {
  const int r = colorId(range, {{"0-255", 1}, {"16-235", 2}}),
            m = colorId(matrix, {{"rgb", 1}, {"fcc", 2}, {"bt709", 3}, {"bt601", 4}, {"smpte240m", 5}, {"bt2020", 6}}),
            t = colorId(transfer, {{"gamma10", 1}, {"gamma18", 2}, {"gamma20", 3}, {"gamma22", 4}, {"bt709", 5},
                                   {"smpte240m", 6}, {"srgb", 7}, {"gamma28", 8}}),
            p = colorId(primaries, {{"bt709", 1}, {"bt470m", 2}, {"bt470bg", 3}, {"smpte170m", 4}, {"smpte240m", 5}});
  if (!r || !m || !t || !p) return "";
  return std::to_string(r) + ":" + std::to_string(m) + ":" + std::to_string(t) + ":" + std::to_string(p);
}

// Pure red, green, blue and a grey through each YUV format, read by GStreamer with the colorimetry the
// node announces (its pipewiresrc passes none on, so the test sets it): each within 8 a channel. The
// colorimetry is in every YUV EnumFormat and in the Format the link chose.
TEST_F(Camera, YuvColoursReadExactlyWithTheAnnouncedColorimetry) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << errors();
  for (const char *format : {"I420", "NV12", "YUY2", "UYVY"}) {
    SCOPED_TRACE(format);
    // Once the last consumer is gone the node offers every format again (while one was linked it may
    // have offered only that one's).
    std::string node, colorimetry;
    const auto offered = Clock::now() + kLong;
    do {
      if (!node.empty()) std::this_thread::sleep_for(100ms);
      node = nodeParams(*session_);
      colorimetry = gstColorimetry(
          announced(node, "EnumFormat", format, "colorRange"), announced(node, "EnumFormat", format, "colorMatrix"),
          announced(node, "EnumFormat", format, "transferFunction"), announced(node, "EnumFormat", format, "colorPrimaries"));
    } while (colorimetry.empty() && Clock::now() < offered);
    ASSERT_NE(colorimetry, "") << node;
    Gst consumer(*session_, folder_ + "/" + format,
                 {std::string("video/x-raw,format=") + format, "capssetter", "caps=video/x-raw,colorimetry=(string)" + colorimetry});
    Frame last;
    const bool read = consumer.waitFor([](const Frame &f) { return showsQuadrants(f, f.width, f.height, 40); }, &last);
    ASSERT_TRUE(read) << describe(last) << "\n" << consumer.said() << errors();
    // The quadrants well inside, where no scaling mixes them.
    for (int i = 0; i < 4; ++i) {
      const uint32_t c = last.atMonitor(kMonitorWidth / 4.0 + (i % 2) * kMonitorWidth / 2.0,
                                        kMonitorHeight / 4.0 + (i / 2) * kMonitorHeight / 2.0);
      EXPECT_LE(channelDistance(c, kQuadrants[i]), 8) << std::hex << c << " for " << kQuadrants[i];
    }
    // BT.601 at limited range, as a browser's camera takes it; the link's Format says the same.
    EXPECT_EQ(colorimetry.substr(0, 4), "2:4:") << node;
    const std::string linked = nodeParams(*session_);
    EXPECT_EQ(gstColorimetry(announced(linked, "Format", format, "colorRange"),
                             announced(linked, "Format", format, "colorMatrix"),
                             announced(linked, "Format", format, "transferFunction"),
                             announced(linked, "Format", format, "colorPrimaries")),
              colorimetry)
        << linked;
    consumer.stop();
  }
  EXPECT_EQ(endApplication(0, SIGTERM), 0) << errors();
}

// A consumer asking 30/1 gets 30 frames a second (10% either way), not every frame published; the offer's
// rate range starts above 0. A machine too busy to publish at 60 Hz publishes unevenly too, and evenly
// spaced frames are then fewer (and its consumer slower to give buffers back): half as many at the least.
TEST_F(Camera, AConsumerGetsTheRateItAsked) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << errors();
  const std::string node = nodeParams(*session_);
  EXPECT_EQ(node.find("\"num\": 0, \"denom\": 1"), std::string::npos) << "a rate of 0 offered: " << node;
  // Each buffer given back as it comes (no clock to wait for, which on a busy machine holds them until the
  // node finds none free): the rate counted is the node's.
  Gst consumer(*session_, folder_ + "/rate", {"video/x-raw,format=I420,width=1920,height=1080,framerate=30/1"},
               {"fakesink", "silent=false", "sync=false"});
  auto buffers = [&] { return long(linesWith(consumer.said(), "(fakesink0:sink)")); };
  const auto deadline = Clock::now() + kLong;
  while (buffers() < 10 && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_GE(buffers(), 10) << consumer.said().substr(0, 4000) << errors();
  // The consumer's frames and the publishing rate (a directory client's frames) over the same span.
  std::vector<ZelVideoServerInfo> servers = ZelVideo_listServers();
  ASSERT_FALSE(servers.empty());
  std::atomic<long> published{0};
  ZelVideoClientRef client = ZelVideoClient_create(servers[0].uuid, [&](const ZelVideoClientRef &) { ++published; });
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(1s);
  const long from = buffers(), publishedFrom = published.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(6s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = (buffers() - from) / seconds, publishing = (published.load() - publishedFrom) / seconds;
  ZelVideoClient_stop(client);
  EXPECT_LE(rate, 33) << "published at " << publishing;
  EXPECT_GE(rate, std::min(27.0, publishing * 0.9) * (publishing >= 55 ? 1 : 0.5)) << "published at " << publishing;
  consumer.stop();
  EXPECT_EQ(endApplication(0, SIGTERM), 0) << errors();
}

// FFmpeg reading /dev/video0 through pw-v4l2 gets 30 frames of the screen's pixels.
TEST_F(Camera, FfmpegThroughPwV4l2GetsTheScreensPixels) {
  const std::string pwV4l2 = findOnPath("pw-v4l2"), ffmpeg = findOnPath("ffmpeg");
  if (pwV4l2.empty() || ffmpeg.empty()) GTEST_SKIP() << "pw-v4l2 or ffmpeg is not installed";
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << errors();
  const std::string out = folder_ + "/frames.bgra";
  zel::testing::ChildResult r = zel::testing::finishChild(
      zel::testing::startChild({pwV4l2, ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "v4l2", "-i",
                                "/dev/video0", "-frames:v", "30", "-pix_fmt", "bgra", "-f", "rawvideo", "-y", out},
                               session_->childEnvironment()),
      kLong);
  ASSERT_EQ(r.status, 0) << r.err << errors();
  const std::string bytes = readFile(out);
  constexpr size_t kFrame = size_t(1920) * 1080 * 4;
  ASSERT_EQ(bytes.size(), 30 * kFrame) << r.err;
  Frame last{1920, 1080, bytes.substr(29 * kFrame)};
  EXPECT_TRUE(showsQuadrants(last)) << describe(last);
  EXPECT_EQ(endApplication(0, SIGTERM), 0) << errors();
}

// A start that fails says its own error alone: no PipeWire line before it (none at all: the run never
// came up). A run that comes up without PipeWire says so once.
TEST_F(Camera, ThePipeWireLineComesOnlyOnceTheRunIsUp) {
  ASSERT_NO_FATAL_FAILURE(startSession(false));
  startApplication({"DISPLAY=:9999"});
  // It ends of itself (the signal 0 only waits for that).
  EXPECT_NE(endApplication(0, 0), 0);
  const std::string failed = errors(0);
  EXPECT_EQ(failed.find("PipeWire on this session"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("Video server"), std::string::npos) << failed;
  EXPECT_NE(failed, "");
  startApplication();
  const std::string absent = "no PipeWire on this session: only zel-video sees the frames";
  EXPECT_TRUE(waitForText([&] { return errors(1); }, absent)) << errors(1);
  EXPECT_EQ(endApplication(1, SIGTERM), 0) << errors(1);
  EXPECT_EQ(linesWith(errors(1), absent), 1u) << errors(1);
}

// Two applications with one server name on one PipeWire: the second says, in one line, that consumers
// choosing by name may get either; the first says nothing of it.
TEST_F(Camera, ASecondNodeOfTheSameNameSaysSoOnce) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << errors(0);
  startApplication();
  ASSERT_TRUE(waitForNode(2)) << errors(1);
  EXPECT_TRUE(waitForText([&] { return errors(1); }, "another PipeWire node is named")) << errors(1);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(endApplication(1, SIGTERM), 0) << errors(1);
  EXPECT_EQ(endApplication(0, SIGTERM), 0) << errors(0);
  EXPECT_EQ(linesWith(errors(1), "another PipeWire node is named"), 1u) << errors(1);
  EXPECT_EQ(linesWith(errors(0), "another PipeWire node is named"), 0u) << errors(0);
}
