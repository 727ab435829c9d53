// The application's server as a PipeWire camera: GStreamer's pipewiresrc reads the captioned screen by
// the node's name, and the node lives and goes with the application and the daemon.

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// Each monitor (1280x800) is one colour with a marker square at its top left, so a frame tells which
// monitor it shows and that it is the right way up.
constexpr int kMonitorWidth = 1280, kMonitorHeight = 800, kMarkerSize = 200;
constexpr uint32_t kFill = 0x2060a0, kMarker = 0xe0c020, kRightFill = 0xa03020, kRightMarker = 0x20c040;

bool paintMonitors(const std::string &displayName) {
  Display *d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  int screen = DefaultScreen(d);
  Pixmap pixmap = XCreatePixmap(d, root, 2 * kMonitorWidth, kMonitorHeight, DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  for (auto [x, fill, marker] : {std::tuple{0, kFill, kMarker}, {kMonitorWidth, kRightFill, kRightMarker}}) {
    XSetForeground(d, gc, fill);
    XFillRectangle(d, pixmap, gc, x, 0, kMonitorWidth, kMonitorHeight);
    XSetForeground(d, gc, marker);
    XFillRectangle(d, pixmap, gc, x, 0, kMarkerSize, kMarkerSize);
  }
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XSetCloseDownMode(d, RetainPermanent);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// A frame as pipewiresrc gave it: BGRA, rows top first.
struct Frame {
  uint32_t width = 0, height = 0;
  std::string bgra;
  uint32_t at(uint32_t x, uint32_t y) const {
    const auto *p = reinterpret_cast<const uint8_t *>(bgra.data()) + (size_t(y) * width + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Where a point of the left monitor lands once fitted into the frame (centred, aspect kept).
  uint32_t atMonitor(int mx, int my) const {
    double scale = std::min(double(width) / kMonitorWidth, double(height) / kMonitorHeight);
    double left = (width - kMonitorWidth * scale) / 2, top = (height - kMonitorHeight * scale) / 2;
    return at(uint32_t(left + (mx + 0.5) * scale), uint32_t(top + (my + 0.5) * scale));
  }
};

bool near(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
  return true;
}

bool showsLeftMonitor(const Frame &f) {
  return near(f.atMonitor(kMarkerSize / 2, kMarkerSize / 2), kMarker) && near(f.atMonitor(300, 100), kFill) &&
         near(f.atMonitor(1000, 700), kFill) && near(f.atMonitor(100, 700), kFill);
}

// Pixels of the centre band clearly lighter than the fill: the caption's letters.
int captionPixels(const Frame &f) {
  int n = 0;
  for (uint32_t y = f.height * 2 / 5; y < f.height * 3 / 5; y += 2)
    for (uint32_t x = f.width / 5; x < f.width * 4 / 5; x += 2) {
      uint32_t c = f.at(x, y);
      int lighter = 0;
      for (int shift = 0; shift <= 16; shift += 8) lighter += int(c >> shift & 255) - int(kFill >> shift & 255);
      n += lighter > 60;
    }
  return n;
}

// One pipewiresrc by the node's name, taking BGRA; its frames go to numbered files (the last three kept).
class Consumer {
 public:
  Consumer(const ZelPipeWireSession &session, const std::string &folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    child_ = zel::testing::startChild({findOnPath("gst-launch-1.0"), "-q", "pipewiresrc",
                                       std::string("target-object=") + kServerName, "!", "video/x-raw,format=BGRA",
                                       "!", "multifilesink", "location=" + folder_ + "/%06d", "max-files=3"},
                                      session.childEnvironment(), false, [log = log()]() -> std::string {
                                        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                                        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) return "no log file";
                                        return "";
                                      });
  }
  // What it said (kept beside the folder of its frames).
  std::string log() const { return folder_ + ".log"; }
  ~Consumer() {
    kill(child_.pid, SIGCONT);
    kill(child_.pid, SIGTERM);
    zel::testing::finishChild(child_, 20s);
    std::filesystem::remove_all(folder_);
  }
  pid_t pid() const { return child_.pid; }
  // Frames written so far (the files are numbered from 0).
  long count() const {
    long most = -1;
    std::error_code e;
    for (const auto &f : std::filesystem::directory_iterator(folder_, e)) most = std::max(most, std::stol(f.path().filename()));
    return most + 1;
  }
  // The newest frame that is surely whole (the one before the newest), of a size the frame's bytes tell.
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
  bool waitFor(const std::function<bool(const Frame &)> &condition, std::chrono::seconds limit = kLong) const {
    auto deadline = Clock::now() + limit;
    do {
      Frame f;
      if (frame(&f) && condition(f)) return true;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return false;
  }
  // Frames that came within `span`.
  long framesWithin(std::chrono::milliseconds span) const {
    const long before = count();
    std::this_thread::sleep_for(span);
    return count() - before;
  }

 private:
  std::string folder_;
  zel::testing::Child child_;
};

// A consumer that stops reading: pipewiresrc's frames go to a pipe the test stops draining, so its
// pipeline stalls while its PipeWire side goes on, as a program's does when it stops taking frames.
// (A consumer's whole process stopped, SIGSTOP, is another thing: PipeWire runs a driver's followers in
// lockstep, and on 0.3.65 and 1.4 the whole graph then waits for it, with PipeWire's own pipewiresink too.)
class StallingConsumer {
 public:
  explicit StallingConsumer(const ZelPipeWireSession &session, const std::string &log) : log_(log) {
    child_ = zel::testing::startChild({findOnPath("gst-launch-1.0"), "-q", "pipewiresrc",
                                       std::string("target-object=") + kServerName, "!", "video/x-raw,format=BGRA",
                                       "!", "fdsink", "fd=1"},
                                      session.childEnvironment(), false, [log]() -> std::string {
                                        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                                        if (fd < 0 || dup2(fd, 2) < 0) return "no log file";
                                        return "";
                                      });
    drain_ = std::thread([this] {
      char buffer[1 << 16];
      while (!done_) {
        pollfd p{child_.out, POLLIN, 0};
        if (!reading_ || poll(&p, 1, 50) <= 0) {
          std::this_thread::sleep_for(20ms);
          continue;
        }
        const ssize_t n = read(child_.out, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes_ += n;
      }
    });
  }
  ~StallingConsumer() {
    done_ = true;
    drain_.join();
    kill(child_.pid, SIGTERM);
    zel::testing::finishChild(child_, 20s);
  }
  const std::string &log() const { return log_; }
  uint64_t bytes() const { return bytes_; }
  void stopReading() { reading_ = false; }
  // Whether the pipe its frames go to is full: its fdsink waits to write, its pipeline stalled.
  bool pipeFull() const {
    int queued = 0;
    const int size = fcntl(child_.out, F_GETPIPE_SZ);
    return size > 0 && ioctl(child_.out, FIONREAD, &queued) == 0 && queued >= size;
  }
  bool waitForBytes(uint64_t atLeast) const {
    const auto deadline = Clock::now() + kLong;
    while (bytes_ < atLeast && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    return bytes_ >= atLeast;
  }

 private:
  std::string log_;
  zel::testing::Child child_;
  std::atomic<bool> reading_{true}, done_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread drain_;
};

class PipeWireEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZEL_REQUIRE_PIPEWIRE();
    if (findOnPath("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    ZelXvfbEnvironment::server()->exportDisplay();
    ASSERT_TRUE(paintMonitors(ZelXvfbEnvironment::server()->display()));
    char name[] = "/tmp/zel-e2e-pw-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    setenv("ZEL_VIDEO_DIR", (folder_ + "/video").c_str(), 1);
  }
  void TearDown() override {
    app_.reset();
    session_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  void startSession(bool daemons = true) {
    session_ = std::make_unique<ZelPipeWireSession>(daemons);
    ASSERT_TRUE(session_->isRunning()) << session_->error() << session_->logs();
  }
  // The application, its standard error to a file.
  void startApplication() {
    errors_ = folder_ + "/errors";
    const std::string errors = errors_;
    // (startChild keeps the exit-time leak check from looking up symbols, which counts in the stop bound.)
    app_ = std::make_unique<zel::testing::Child>(zel::testing::startChild(
        {ZEL_APPLICATION_PATH},
        session_->childEnvironment({"DISPLAY=" + ZelXvfbEnvironment::server()->display(),
                                    "ZEL_VIDEO_DIR=" + folder_ + "/video"}),
        false, [errors]() -> std::string {
          int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0 || dup2(fd, 2) < 0) return "no file for standard error";
          return "";
        }));
  }
  // Signals the application and waits for its end; its exit status (128 + signal for a signal).
  int endApplication(int signal) {
    kill(app_->pid, signal);
    zel::testing::ChildResult r = zel::testing::finishChild(*app_, kLong);
    app_.reset();
    return r.status;
  }
  bool waitForNode(size_t count) { return session_->waitForNodes("node.name", kServerName, count, kLong); }
  size_t linesWith(const std::string &text) const {
    const std::string all = readFile(errors_);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool waitForLine(const std::string &text) const {
    auto deadline = Clock::now() + kLong;
    while (linesWith(text) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    return linesWith(text) > 0;
  }
  // A zel-video client beside the server for as long as the server takes to publish `frames` frames
  // (within the deadline): the frames it received, and those the server published meanwhile (its own
  // frame numbers, read at the first frame and the last); published 0 when it never got that far.
  struct DirectoryRate {
    long received = 0;
    uint64_t published = 0;
  };
  DirectoryRate directoryRateOver(uint64_t frames) {
    DirectoryRate rate;
    std::vector<ZelVideoServerInfo> servers = ZelVideo_listServers();
    if (servers.empty()) return rate;
    std::atomic<long> received{0};
    ZelVideoClientRef client = ZelVideoClient_create(servers[0].uuid, [&](const ZelVideoClientRef &) { ++received; });
    if (!client) return rate;
    std::vector<uint8_t> pixels;
    ZelVideoFrame first, last;
    const auto deadline = Clock::now() + kLong;
    while (!ZelVideoClient_readPixels(client, pixels, &first) && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    const long before = received.load();
    while (first.number && Clock::now() < deadline) {
      if (ZelVideoClient_readPixels(client, pixels, &last) && last.number >= first.number + frames) {
        rate.received = received.load() - before;
        rate.published = last.number - first.number;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    ZelVideoClient_stop(client);
    return rate;
  }
  // Whether a zel-video client takes a frame before the deadline.
  bool directoryGetsAFrame() {
    std::vector<ZelVideoServerInfo> servers = ZelVideo_listServers();
    if (servers.empty()) return false;
    std::atomic<long> frames{0};
    ZelVideoClientRef client = ZelVideoClient_create(servers[0].uuid, [&](const ZelVideoClientRef &) { ++frames; });
    if (!client) return false;
    const auto deadline = Clock::now() + kLong;
    while (frames == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ZelVideoClient_stop(client);
    return frames > 0;
  }
  void expectNoEntryLeft() {
    std::vector<std::string> entries;
    std::error_code e;
    for (const auto &f : std::filesystem::directory_iterator(folder_ + "/video", e)) entries.push_back(f.path());
    EXPECT_TRUE(entries.empty()) << entries.front();
  }

  std::string folder_, errors_;
  std::unique_ptr<ZelPipeWireSession> session_;
  std::unique_ptr<zel::testing::Child> app_;
};

bool pressKey(const char *key) {
  zel::testing::ChildResult r = zel::testing::finishChild(zel::testing::startChild({findOnPath("xdotool"), "key", key}), 20s);
  return r.status == 0;
}

}  // namespace

// The screen with the caption, at the first preset's size; at a preset change the same consumer goes on
// at the size it negotiated, the new preset's frame fitted into it (tests/e2e/camera has the rest).
TEST_F(PipeWireEndToEnd, PipewiresrcReceivesTheCaptionedScreenAndFollowsThePreset) {
  if (findOnPath("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << readFile(errors_) << session_->dump();
  Consumer consumer(*session_, folder_ + "/consumer");
  // The first caption faded (two seconds after the start): one seen after the change is the new preset's.
  EXPECT_TRUE(consumer.waitFor([](const Frame &f) {
    return f.width == 1920 && f.height == 1080 && showsLeftMonitor(f) && captionPixels(f) < 50;
  })) << readFile(errors_);
  ASSERT_TRUE(pressKey("shift+space"));
  EXPECT_TRUE(consumer.waitFor([](const Frame &f) {
    return f.width == 1920 && f.height == 1080 && showsLeftMonitor(f) && captionPixels(f) > 200;
  })) << readFile(errors_);
  EXPECT_EQ(endApplication(SIGTERM), 0) << readFile(errors_);
  EXPECT_TRUE(waitForNode(0));
}

// Four consumers at once take the frames. One that stops reading keeps the buffers it has (PipeWire gives
// a node's buffer back only once every consumer has released it), but holds up neither the application
// (nothing waits or queues for it, the directory's client keeps its rate) nor, past about a second, the
// node's other consumers: the node takes its buffers back and they go on while it still reads nothing
// (slower: its pipewiresrc still takes every buffer it is given, taken back again after longer each time).
// Every one of them: a link PipeWire 0.3.65 leaves without buffers as several renegotiate at once is
// given its buffers by the node offering the format again.
TEST_F(PipeWireEndToEnd, FourConsumersAtOnceAndOneThatStopsReadingHoldsUpNothingOfOurs) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  startApplication();
  ASSERT_TRUE(waitForNode(1)) << readFile(errors_);
  // One after another, each once the one before has its frames.
  std::vector<std::unique_ptr<Consumer>> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.push_back(std::make_unique<Consumer>(*session_, folder_ + "/c" + std::to_string(i)));
    ASSERT_TRUE(consumers.back()->waitFor([](const Frame &f) { return f.width == 1920 && showsLeftMonitor(f); }))
        << "consumer " << i << ": " << consumers.back()->count() << " frames\n"
        << readFile(consumers.back()->log()) << readFile(errors_) << session_->logs();
  }
  StallingConsumer fourth(*session_, folder_ + "/c3.log");
  constexpr uint64_t kFrameBytes = 1920 * 1080 * 4;
  ASSERT_TRUE(fourth.waitForBytes(3 * kFrameBytes))
      << fourth.bytes() << " bytes\n" << readFile(fourth.log()) << readFile(errors_) << session_->logs();
  std::vector<long> before;
  for (int i = 0; i < 3; ++i) before.push_back(consumers[i]->framesWithin(3s));

  fourth.stopReading();
  const auto stallLimit = Clock::now() + kLong;
  while (!fourth.pipeFull() && Clock::now() < stallLimit) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fourth.pipeFull()) << "the fourth consumer's pipeline never stalled\n" << readFile(fourth.log());
  // The application goes on publishing, and the directory's client takes its frames as they come (a
  // client under load may miss some, never most).
  const DirectoryRate directory = directoryRateOver(60);
  EXPECT_GE(directory.published, 60u) << readFile(errors_);
  EXPECT_GE(directory.received, long(directory.published / 2)) << directory.published << " published";
  EXPECT_TRUE(fourth.pipeFull());  // still stalled
  // Each goes on (at a rate of its own: the stalled one takes the buffers again as they come).
  for (int i = 0; i < 3; ++i) {
    const long from = consumers[i]->count();
    const auto deadline = Clock::now() + kLong;
    while (consumers[i]->count() < from + 5 && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_GE(consumers[i]->count(), from + 5) << "consumer " << i << ": " << before[i] << " frames in 3 s before\n"
                                               << readFile(consumers[i]->log());
  }
  EXPECT_EQ(endApplication(SIGTERM), 0) << readFile(errors_);
}

// The node goes with the application however it ends: a stop (SIGTERM) withdraws it, and the daemon
// drops the node of a killed process.
TEST_F(PipeWireEndToEnd, TheNodeGoesWithTheApplication) {
  ASSERT_NO_FATAL_FAILURE(startSession());
  for (int signal : {SIGTERM, SIGKILL}) {
    startApplication();
    ASSERT_TRUE(waitForNode(1)) << readFile(errors_);
    const int status = endApplication(signal);
    EXPECT_EQ(status, signal == SIGTERM ? 0 : 128 + SIGKILL);
    EXPECT_TRUE(waitForNode(0)) << "after signal " << signal << ": " << session_->dump();
    if (signal == SIGTERM) expectNoEntryLeft();
  }
}

// No daemon at the start: said once, and zel-video still sees the frames; the daemon started: the node
// comes; killed: one line, the directory road goes on; back: the node again. Nothing is left at the end.
TEST_F(PipeWireEndToEnd, PipeWireAbsentKilledAndBack) {
  ASSERT_NO_FATAL_FAILURE(startSession(false));
  startApplication();
  const std::string absent = "no PipeWire on this session: only zel-video sees the frames";
  ASSERT_TRUE(waitForLine(absent)) << readFile(errors_);
  EXPECT_TRUE(directoryGetsAFrame());

  ASSERT_TRUE(session_->start()) << session_->error() << session_->logs();
  EXPECT_TRUE(waitForNode(1)) << readFile(errors_);
  EXPECT_TRUE(waitForLine("PipeWire is there"));

  session_->kill(SIGKILL);
  EXPECT_TRUE(waitForLine("PipeWire went away")) << readFile(errors_);
  EXPECT_TRUE(directoryGetsAFrame());

  ASSERT_TRUE(session_->start()) << session_->error() << session_->logs();
  EXPECT_TRUE(waitForNode(1)) << readFile(errors_);
  EXPECT_EQ(endApplication(SIGTERM), 0) << readFile(errors_);
  EXPECT_TRUE(waitForNode(0));
  EXPECT_EQ(linesWith(absent), 1u);
  EXPECT_EQ(linesWith("PipeWire went away"), 1u);
  expectNoEntryLeft();
}
