// The real application on a private Xvfb with two monitors, each showing its own pattern: zel-runner starts
// it and carries control requests typed on its standard input, xdotool presses the keys, and the frames are
// read back from the video server found by its name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/surface/ZelSurface.h"
#include "platform/text/ZelTextLayout.h"
#include "platform/video/ZelVideo.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelSilentXServer.h"
#include "tests/support/ZelXvfb.h"

// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <json-c/json.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment(true));

const char kServerName[] = "Drellmoorquint";
// Bounds for conditions that hold eventually: llvmpipe under the sanitizers is slow at 4K.
constexpr auto kLong = 60s;

// Each monitor (1280×800, see ZelXvfb::splitIntoTwoMonitors) is filled with one colour and has a marker
// square at its top left, so a frame tells which monitor it shows and that it is the right way up.
struct Pattern {
  int x;
  uint32_t fill, marker;
};
constexpr int kMonitorWidth = 1280, kMonitorHeight = 800, kMarkerSize = 200;
constexpr Pattern kLeft{0, 0x2060a0, 0xe0c020};
constexpr Pattern kRight{1280, 0xa03020, 0x20c040};

// Paints both monitors into a root window background pixmap kept after this connection closes.
bool paintMonitors(const std::string &displayName) {
  Display *d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  int screen = DefaultScreen(d);
  Pixmap pixmap = XCreatePixmap(d, root, 2 * kMonitorWidth, kMonitorHeight, DefaultDepth(d, screen));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  for (const Pattern &p : {kLeft, kRight}) {
    XSetForeground(d, gc, p.fill);
    XFillRectangle(d, pixmap, gc, p.x, 0, kMonitorWidth, kMonitorHeight);
    XSetForeground(d, gc, p.marker);
    XFillRectangle(d, pixmap, gc, p.x, 0, kMarkerSize, kMarkerSize);
  }
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XSetCloseDownMode(d, RetainPermanent);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // rows bottom first

  uint32_t at(int x, int y) const {
    const uint8_t *p = &bgra[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Where a point of a monitor lands once the monitor is fitted into the frame (centred, aspect kept).
  uint32_t atMonitor(int mx, int my) const {
    double scale = std::min(double(width) / kMonitorWidth, double(height) / kMonitorHeight);
    double left = (width - kMonitorWidth * scale) / 2, top = (height - kMonitorHeight * scale) / 2;
    return at(int(left + (mx + 0.5) * scale), int(top + (my + 0.5) * scale));
  }
};

bool near(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
  return true;
}

bool shows(const Frame &f, const Pattern &p) {
  // Points well away from the caption band and the pointer.
  return near(f.atMonitor(kMarkerSize / 2, kMarkerSize / 2), p.marker) && near(f.atMonitor(300, 100), p.fill) &&
         near(f.atMonitor(1000, 700), p.fill) && near(f.atMonitor(100, 700), p.fill);
}

// The colours at the points `shows` looks at, for failure messages.
std::string samples(const Frame &f) {
  std::ostringstream out;
  out << f.width << "x" << f.height << std::hex;
  for (auto [x, y] : {std::pair{kMarkerSize / 2, kMarkerSize / 2}, {300, 100}, {1000, 700}, {100, 700}})
    out << " " << f.atMonitor(x, y);
  return out.str();
}

// Pixels in the centre band that are clearly lighter than the fill: the caption's letters.
int captionPixels(const Frame &f, const Pattern &p) {
  int n = 0;
  for (uint32_t y = f.height * 2 / 5; y < f.height * 3 / 5; y += 2)
    for (uint32_t x = f.width / 5; x < f.width * 4 / 5; x += 2) {
      uint32_t c = f.at(x, y);
      int lighter = 0;
      for (int shift = 0; shift <= 16; shift += 8) lighter += int(c >> shift & 255) - int(p.fill >> shift & 255);
      n += lighter > 60;
    }
  return n;
}

// Receives every frame of the named server and checks it against the condition being waited for.
class Receiver {
 public:
  bool connect(Clock::duration limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      for (const ZelVideoServerInfo &s : ZelVideo_listServers())
        if (s.name == kServerName) {
          info_ = s;
          client_ = ZelVideoClient_create(s.uuid, [this](const ZelVideoClientRef &c) { onFrame(c); });
          if (client_) return true;
        }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  ~Receiver() { stop(); }
  void stop() {
    if (client_) ZelVideoClient_stop(client_);
    client_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    first_.reset();
    firstOfPreset_.reset();
  }
  const ZelVideoServerInfo &info() const { return info_; }

  // The first frame received since connecting (empty when none came in time).
  std::optional<Frame> first() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kLong, [&] { return first_.has_value(); });
    return first_;
  }

  // The first frame received at the first preset's size, 1920x1080 (frames before the first capture
  // has come are the caption's own size).
  std::optional<Frame> firstOfPreset() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kLong, [&] { return firstOfPreset_.has_value(); });
    return firstOfPreset_;
  }

  // A condition checked on every frame received from now on, so that a frame that comes while the test is
  // still busy elsewhere (pressing a key, waiting for a reply) is not missed.
  struct Watch {
    std::function<bool(const Frame &)> condition;
    bool met = false;
  };
  std::shared_ptr<Watch> watch(std::function<bool(const Frame &)> condition) {
    auto w = std::make_shared<Watch>();
    w->condition = std::move(condition);
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.push_back(w);
    return w;
  }

  // Ends a watch that nothing will wait for.
  void forget(const std::shared_ptr<Watch> &w) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(watches_, w);
  }

  // Waits until a frame since the watch began met its condition; on failure describes the last one.
  testing::AssertionResult wait(const std::shared_ptr<Watch> &w, const char *what) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ok = changed_.wait_for(lock, kLong, [&] { return w->met; });
    std::erase(watches_, w);
    if (ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no frame " << what << " within " << kLong.count() << " s; last one "
                                       << last_.width << "x" << last_.height;
  }

  // Waits for a frame, received from now on, that meets the condition.
  testing::AssertionResult waitFor(const char *what, std::function<bool(const Frame &)> condition) {
    return wait(watch(std::move(condition)), what);
  }

 private:
  void onFrame(const ZelVideoClientRef &c) {
    Frame f;
    ZelVideoFrame meta;
    if (!ZelVideoClient_readPixels(c, f.bgra, &meta)) return;
    f.width = meta.width, f.height = meta.height;
    std::lock_guard<std::mutex> lock(mutex_);
    bool any = false;
    for (const auto &w : watches_)
      if (!w->met && w->condition(f)) w->met = any = true;
    if (any) changed_.notify_all();
    last_.width = f.width, last_.height = f.height;
    if (!firstOfPreset_ && f.width == 1920 && f.height == 1080) firstOfPreset_ = f, changed_.notify_all();
    if (!first_) first_ = std::move(f), changed_.notify_all();
  }

  ZelVideoServerInfo info_;
  ZelVideoClientRef client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Watch>> watches_;
  Frame last_;
  std::optional<Frame> first_, firstOfPreset_;
};

// zel-runner reading its script from a pipe: each request line written gets one reply line back.
class Runner {
 public:
  // With `errors`, what the runner and the application write on standard error goes to that file;
  // `options` are the application's.
  explicit Runner(const std::string &folder, const std::string &errors = "",
                  const std::vector<std::string> &options = {}) {
    std::vector<std::string> arguments = {ZEL_RUNNER_PATH, "--timeout", "300", "--script", "-", "--telemetry-out",
                                          folder + "/telemetry", "--", ZEL_APPLICATION_PATH};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The application's exit-time leak check counts towards its 15 s stop bound; made before the fork,
    // after which the child may take no lock (see startChild).
    std::vector<std::string> environment =
        zel::testing::environmentWith({"TMPDIR=" + folder, zel::testing::leakOptionsWithoutSymbols()});
    std::vector<char *> envp;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!errors.empty()) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      execve(ZEL_RUNNER_PATH, argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Runner() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }

  void send(const std::string &line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
  }
  // A request and its reply (empty when the runner ended first, or gave none within the limit).
  std::string request(const std::string &line, Clock::duration limit = kLong) {
    send(line);
    const auto end = Clock::now() + limit;
    for (;;) {
      if (size_t newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string reply = buffered_.substr(0, newline + 1);
        buffered_.erase(0, newline + 1);
        return reply;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      const int ready = left > 0 ? poll(&p, 1, int(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        ADD_FAILURE() << "no reply to " << line << " within " << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
        return "";
      }
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      buffered_.append(chunk, size_t(n));
    }
  }
  // Ends the script and waits for the runner's exit status (-1 when it had to be killed).
  int finish(Clock::duration limit = kLong) {
    close(in_);
    in_ = -1;
    return waitExit(limit);
  }
  int waitExit(Clock::duration limit) {
    auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;  // read past the last reply
};

bool pressKey(const char *key) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("xdotool", "xdotool", "key", key, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "File.cc:12 function(): ...": a log line of the application's own. The note that the session has no
// PipeWire (none runs beside these tests' Xvfb) comes in every run, and is no fault's line.
bool isOwnLogLine(const std::string &line) {
  if (line.find("no PipeWire on this session") != std::string::npos) return false;
  size_t name = 0;
  while (name < line.size() && (std::isalnum(static_cast<unsigned char>(line[name])) || line[name] == '_')) ++name;
  size_t colon = line.find(':', name);
  if (name == 0 || colon == std::string::npos) return false;
  const std::string extension = line.substr(name, colon - name);
  if (extension != ".cc" && extension != ".h") return false;
  size_t digits = colon + 1;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  return digits > colon + 1 && digits < line.size() && line[digits] == ' ';
}

bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// The POSIX shared-memory segments a process has mapped.
std::set<std::string> mappedSegments(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (size_t at = line.find("/dev/shm/"); at != std::string::npos) {
      std::string name = line.substr(at);
      if (size_t deleted = name.find(" (deleted)"); deleted != std::string::npos) name.resize(deleted);
      names.insert(name);
    }
  return names;
}

// System V segments whose creator is that process.
int sysvSegmentsOf(pid_t pid) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, perms, size, cpid;
    if (fields >> key >> id >> perms >> size >> cpid && cpid == pid) ++n;
  }
  return n;
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    if (system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    ZelXvfbEnvironment::server()->exportDisplay();
    ASSERT_TRUE(paintMonitors(ZelXvfbEnvironment::server()->display()));
    char name[] = "/tmp/zel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    videoDir_ = folder_ + "/video";
    // The application inherits this, so the test sees only its server.
    setenv("ZEL_VIDEO_DIR", videoDir_.c_str(), 1);
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Starts the application and waits for its first frames: the first preset of the primary monitor.
  void start(const std::string &errors = "") {
    runner_ = std::make_unique<Runner>(folder_, errors);
    // The caption shows for two seconds after the start: watch for it from the first frame on.
    if (startCaption_) receiver_.forget(startCaption_);
    // On a loaded machine its first frames can come before the first capture, over nothing; each preset
    // change below checks it over the screen.
    startCaption_ = receiver_.watch([](const Frame &f) { return captionPixels(f, kLeft) > 200; });
    ASSERT_TRUE(receiver_.connect(kLong)) << "no server named " << kServerName;
    appPid_ = receiver_.info().pid;
    // The screen was painted before the start and stays still: the first captured frame shows it already
    // (whichever monitor the capture began with), not black.
    std::optional<Frame> first = receiver_.firstOfPreset();
    ASSERT_TRUE(first.has_value()) << "no frame at 1920x1080";
    EXPECT_NE(first->at(first->width / 2, first->height / 2), 0u) << "the first captured frame is black";
    ASSERT_TRUE(receiver_.waitFor("of the primary monitor at 1920x1080", [](const Frame &f) {
      return f.width == 1920 && f.height == 1080 && shows(f, kLeft);
    }));
    segments_ = mappedSegments(appPid_);
  }

  // After the application ended: no process, segment or directory entry of it is left.
  void expectNothingLeft() {
    auto end = Clock::now() + kLong;
    while (processAlive(appPid_) && Clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(processAlive(appPid_));
    EXPECT_EQ(sysvSegmentsOf(appPid_), 0);
    receiver_.stop();
    std::string segment = "/dev/shm/zel-video-" + std::to_string(geteuid()) + "-" + receiver_.info().uuid;
    EXPECT_FALSE(std::filesystem::exists(segment)) << segment;
    for (const std::string &name : segments_) EXPECT_FALSE(std::filesystem::exists(name)) << name;
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::directory_iterator(videoDir_)) entries.push_back(e.path());
    EXPECT_TRUE(entries.empty()) << entries.front();
  }

  std::string folder_, videoDir_;
  std::unique_ptr<Runner> runner_;
  Receiver receiver_;
  pid_t appPid_ = -1;
  std::set<std::string> segments_;
  std::shared_ptr<Receiver::Watch> startCaption_;
};

// The lines of the telemetry file.
std::vector<std::string> telemetryLines(const std::string &telemetry) {
  std::ifstream file(telemetry);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string finished(const std::string &node) { return R"("type":"nodeExecutionFinished","node":")" + node + "\""; }
std::string sent(const std::string &port) { return R"("type":"outputPortsUpdated","port":")" + port + "\""; }
std::string received(const std::string &port) { return R"("type":"inputPortsUpdated","port":")" + port + "\""; }

// Whether the notices appear in this order from line `from` on, each after the one before; `from` is then
// the line after the last.
bool inOrder(const std::vector<std::string> &lines, size_t &from, std::initializer_list<std::string> wanted) {
  for (const std::string &w : wanted) {
    while (from < lines.size() && lines[from].find(w) == std::string::npos) ++from;
    if (from == lines.size()) return false;
    ++from;
  }
  return true;
}

size_t count(const std::vector<std::string> &lines, const std::string &wanted) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(wanted) != std::string::npos; });
}

std::string caption(Runner &runner) {
  std::string reply = runner.request(R"({"command":"getPortValue","port":"MakeTextLayer:text"})");
  return reply;
}

TEST_F(EndToEnd, CapturesCaptionsFollowsTheKeysAndStops) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_NE(caption(*runner_).find("Full HD  1920x1080"), std::string::npos);
  // The caption shows at the centre, then fades out.
  EXPECT_TRUE(receiver_.wait(startCaption_, "with the caption"));
  EXPECT_TRUE(receiver_.waitFor("with the caption faded out", [](const Frame &f) {
    return f.width == 1920 && shows(f, kLeft) && captionPixels(f, kLeft) == 0;
  }));

  // Four presses go through the presets and back to the first; each change shows the caption again. Its
  // fade takes longer from here on: the first frames of a new size come only after the old size's last, and
  // a loaded machine running the sanitizer build at 4K can take more than the two seconds of the fade.
  EXPECT_EQ(runner_->request(R"({"command":"setPortValue","port":"SmoothWithDuration:duration","value":20})"),
            "{\"ok\":true}\n");
  struct Step {
    uint32_t width, height;
    const char *text;
  };
  for (const Step &s : {Step{3840, 2160, "UHD  3840x2160"}, Step{4096, 2160, "4K  4096x2160"},
                        Step{1280, 720, "Standard HD  1280x720"}, Step{1920, 1080, "Full HD  1920x1080"}}) {
    SCOPED_TRACE(s.text);
    auto captioned = receiver_.watch([s](const Frame &f) {
      return f.width == s.width && f.height == s.height && shows(f, kLeft) && captionPixels(f, kLeft) > 200;
    });
    ASSERT_TRUE(pressKey("shift+space"));
    EXPECT_TRUE(receiver_.wait(captioned, "of the new preset with its caption"));
    EXPECT_NE(caption(*runner_).find(s.text), std::string::npos);
  }

  ASSERT_TRUE(pressKey("shift+2"));
  EXPECT_TRUE(receiver_.waitFor("of the second monitor", [](const Frame &f) { return shows(f, kRight); }));
  // A receiver that connects after the screen changed gets the new screen first, not the frame the
  // server kept from when its last receiver left.
  receiver_.stop();
  const std::string telemetry = folder_ + "/telemetry";
  const size_t switches = count(telemetryLines(telemetry), finished("CaptureImageOfScreen"));
  ASSERT_TRUE(pressKey("shift+1"));
  // The capture switched, and frames of the new one went through the whole road since (published to
  // nobody), so what the server kept in its ring is the second monitor's. The caption's fade sends frames
  // of its own over the last background, so only a send after a new capture reached the blend counts; two
  // resizes since the new capture's first frame make sure no frame of the old capture is still on the road.
  auto end = Clock::now() + kLong;
  auto newFramesSent = [&] {
    std::vector<std::string> lines = telemetryLines(telemetry);
    size_t from = 0;
    for (size_t seen = 0; seen <= switches; ++seen)
      if (!inOrder(lines, from, {finished("CaptureImageOfScreen")})) return false;
    return inOrder(lines, from,
                   {sent("CaptureImageOfScreen:capturedImage"), received("ResizeImage:image"), received("ResizeImage:image"),
                    received("BlendImages:background"), finished("SendSyphonVideo")});
  };
  while (!newFramesSent() && Clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(newFramesSent()) << "the capture did not switch to the primary monitor";
  ASSERT_TRUE(receiver_.connect(kLong));
  std::optional<Frame> first = receiver_.first();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(shows(*first, kLeft)) << "the first frame after connecting is not the current screen: "
                                    << samples(*first);
  EXPECT_TRUE(receiver_.waitFor("of the primary monitor again", [](const Frame &f) { return shows(f, kLeft); }));

  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
  expectNothingLeft();
}

// Waits until the application reports itself started (false when it did not within the bound).
bool awaitStarted(Runner &runner) {
  auto end = Clock::now() + kLong;
  while (Clock::now() < end) {
    if (runner.request(R"({"command":"status"})").find(R"("started":true)") != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Started paused, the application publishes nothing and runs no node; once unpaused, its start event runs
// once and the primary monitor's capture is published at the first preset's size.
TEST_F(EndToEnd, StartedPausedRunsTheStartEventOnceItIsUnpaused) {
  runner_ = std::make_unique<Runner>(folder_, "", std::vector<std::string>{"--zel-pause"});
  auto anyFrame = receiver_.watch([](const Frame &) { return true; });
  ASSERT_TRUE(receiver_.connect(kLong)) << "no server named " << kServerName;
  appPid_ = receiver_.info().pid;
  ASSERT_TRUE(awaitStarted(*runner_));
  const std::string telemetry = folder_ + "/telemetry";
  // Long enough for the display refresh and a capture to have fired many times, were they started.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(anyFrame->met) << "a frame was published while paused";
  receiver_.forget(anyFrame);
  EXPECT_EQ(count(telemetryLines(telemetry), R"("type":"nodeExecutionStarted")"), 0u);

  auto primary = receiver_.watch([](const Frame &f) { return f.width == 1920 && f.height == 1080 && shows(f, kLeft); });
  EXPECT_EQ(runner_->request(R"({"command":"unpause"})"), "{\"ok\":true}\n");
  EXPECT_TRUE(receiver_.wait(primary, "of the primary monitor at 1920x1080 after the unpause"));
  EXPECT_NE(caption(*runner_).find("Full HD  1920x1080"), std::string::npos);
  segments_ = mappedSegments(appPid_);
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
  std::vector<std::string> lines = telemetryLines(telemetry);
  EXPECT_EQ(count(lines, sent("FireOnStart:started")), 1u);
  EXPECT_EQ(count(lines, finished("GetScreenValues2")), 1u);
  expectNothingLeft();
}

// Stopped while still paused, it ends cleanly: status 0, nothing left, no node run.
TEST_F(EndToEnd, StartedPausedStopsCleanly) {
  runner_ = std::make_unique<Runner>(folder_, "", std::vector<std::string>{"--zel-pause"});
  ASSERT_TRUE(receiver_.connect(kLong)) << "no server named " << kServerName;
  appPid_ = receiver_.info().pid;
  ASSERT_TRUE(awaitStarted(*runner_));
  segments_ = mappedSegments(appPid_);
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
  std::vector<std::string> lines = telemetryLines(folder_ + "/telemetry");
  EXPECT_EQ(count(lines, R"("type":"nodeExecutionStarted")"), 0u);
  EXPECT_EQ(count(lines, R"("type":"stopped")"), 1u);
  expectNothingLeft();
}

// A control value that cannot be the port's is refused and changes nothing; one that can is taken.
TEST_F(EndToEnd, RefusesControlValuesOfTheWrongKind) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string get = R"({"command":"getPortValue","port":"ResizeImage:width"})";
  const std::string before = runner_->request(get);
  ASSERT_NE(before.find("\"ok\":true"), std::string::npos) << before;
  // Beyond 64 bits, as a number or as its text: the runner and the application keep it beyond them. A text
  // with a NUL is not read as the number before it.
  for (const char *value : {R"("abc")", R"({"a":1})", "null", "true", "[3]", "99999999999999999999999",
                            "-99999999999999999999999", R"("99999999999999999999999")", R"("800\u0000junk")"}) {
    SCOPED_TRACE(value);
    std::string reply =
        runner_->request(std::string(R"({"command":"setPortValue","port":"ResizeImage:width","value":)") + value + "}");
    EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply;
    EXPECT_NE(reply.find("ZelInteger"), std::string::npos) << reply;
    EXPECT_EQ(runner_->request(get), before);
  }
  EXPECT_NE(runner_->request(R"({"command":"status\u0000junk"})").find("holds a NUL"), std::string::npos);
  for (const char *value : {R"(5)", R"(12)", R"("abc\u0000def")"}) {
    std::string text = std::string(R"({"command":"setPortValue","port":"MakeTextLayer:text","value":)") + value + "}";
    EXPECT_NE(runner_->request(text).find(R"("ok":false)"), std::string::npos) << value;
  }
  // A layer's member of the wrong kind is refused; a screen's member left out takes its default.
  EXPECT_NE(runner_->request(R"({"command":"setPortValue","port":"MakeList4:1","value":{"type":"text","text":12,"transform":"x"}})")
                .find(R"("ok":false)"),
            std::string::npos);
  EXPECT_EQ(runner_->request(R"({"command":"setPortValue","port":"GetScreenValues3:screen","value":{"type":"match-name"}})"),
            "{\"ok\":true}\n");
  EXPECT_EQ(runner_->request(R"({"command":"setPortValue","port":"ResizeImage:width","value":640})"),
            "{\"ok\":true}\n");
  EXPECT_EQ(runner_->request(get), "{\"ok\":true,\"value\":\"640\"}\n");
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
}

// The text of a getPortValue reply's value ("" when it has none).
std::string replyValue(const std::string &reply) {
  std::string text;
  json_object *outer = json_tokener_parse(reply.c_str()), *value = nullptr;
  if (outer && json_object_object_get_ex(outer, "value", &value) && json_object_is_type(value, json_type_string))
    text.assign(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
  json_object_put(outer);
  return text;
}

// The example values docs/control.md gives for images, meshes, shaders and windows are taken, and a
// pointer that names nothing live is refused with the reason.
TEST_F(EndToEnd, TakesTheDocumentedPointerValues) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto set = [&](const std::string &port, const std::string &value) {
    return runner_->request(R"({"command":"setPortValue","port":")" + port + R"(","value":)" + value + "}");
  };
  auto get = [&](const std::string &port) {
    return replyValue(runner_->request(R"({"command":"getPortValue","port":")" + port + R"("})"));
  };
  const std::string ok = "{\"ok\":true}\n";
  EXPECT_EQ(set("BlendImages:foreground", R"({"pixelsWide":64,"pixelsHigh":32,"color":{"r":1,"g":0,"b":0,"a":1}})"), ok);
  std::string image = get("RenderLayersToImage:image");
  EXPECT_EQ(image.rfind(R"({"pointer":)", 0), 0u) << image;
  EXPECT_EQ(set("BlendImages:foreground", image), ok);
  EXPECT_NE(set("BlendImages:foreground", R"({"pointer":1})").find("The value is no ZelImage: no image at 0x1."),
            std::string::npos);

  std::string layer = get("MakeTextLayer:layer");
  EXPECT_NE(layer.find(R"("mesh":{"pointer":)"), std::string::npos) << layer;
  EXPECT_EQ(set("MakeList4:2", layer), ok) << layer;
  EXPECT_EQ(set("MakeList4:2", R"({"type":"mesh","mesh":{},"shader":{}})"), ok);
  EXPECT_NE(set("MakeList4:2", R"({"type":"mesh","mesh":{"pointer":1}})").find("no mesh at 0x1"), std::string::npos);
  EXPECT_NE(set("MakeList4:2", R"({"type":"mesh","shader":{"pointer":1}})").find("no shader at 0x1"),
            std::string::npos);

  EXPECT_EQ(set("ReceiveKeyboardButtons:window", R"({"window":{"pointer":0}})"), ok);
  EXPECT_NE(set("ReceiveKeyboardButtons:window", R"({"window":{"pointer":1}})").find("no window at 0x1"),
            std::string::npos);
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
}

// An image read from another process's surface is made when it is set: a surface the check found but the
// image could not be made of (cut short or gone since, or of another size) is refused, not taken as no image.
TEST_F(EndToEnd, ImageFromASurfaceIsRefusedWhenItCannotBeMade) {
  ASSERT_NO_FATAL_FAILURE(start());
  ZelSurfaceRef surface = ZelSurface_create(20, 20);
  ASSERT_NE(surface, nullptr);
  auto set = [&](int side) {
    return runner_->request(R"({"command":"setPortValue","port":"ResizeImage:image","value":{"pixelsWide":)" +
                            std::to_string(side) + R"(,"pixelsHigh":)" + std::to_string(side) +
                            R"(,"ioSurface":)" + std::to_string(ZelSurface_getId(surface)) + "}}");
  };
  const std::string refused = set(10);
  EXPECT_NE(refused.find(R"("ok":false)"), std::string::npos) << refused;
  EXPECT_NE(refused.find("could not be taken"), std::string::npos) << refused;
  EXPECT_EQ(set(20), "{\"ok\":true}\n");
  ZelSurface_release(surface);
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
}

// What a command prints on standard output.
std::string output(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The Debian packages of the files a process has mapped (libraries, fonts), each file asked for under
// every name the package database may list it by (merged /usr: /lib or /usr/lib). Files no package
// installed (caches, shared memory, the build's own) are left out.
std::set<std::string> packagesMappedBy(pid_t pid) {
  std::set<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (size_t at = line.find(" /"); at != std::string::npos && line.find(" (deleted)") == std::string::npos)
      files.insert(line.substr(at + 1));
  std::vector<std::vector<std::string>> names;
  std::string query = "dpkg-query --search";
  for (const std::string &file : files) {
    if (file.rfind("/usr/", 0) != 0 && file.rfind("/lib", 0) != 0) continue;
    std::error_code error;
    std::string real = std::filesystem::canonical(file, error);
    std::vector<std::string> these;
    for (const std::string &name : {file, error ? file : real})
      these.insert(these.end(), {name, name.rfind("/usr/", 0) == 0 ? name.substr(4) : "/usr" + name});
    for (const std::string &name : these) query += " '" + name + "'";
    names.push_back(these);
  }
  std::map<std::string, std::string> packageOf;
  std::istringstream found(output(query + " 2>/dev/null"));
  for (std::string line; std::getline(found, line);)
    if (size_t path = line.find(": /"); path != std::string::npos)
      packageOf[line.substr(path + 2)] = line.substr(0, line.find_first_of(":, "));
  std::set<std::string> packages;
  for (const std::vector<std::string> &these : names)
    for (const std::string &name : these)
      if (packageOf.count(name)) {
        packages.insert(packageOf[name]);
        break;
      }
  return packages;
}

// The package that holds `file` ("" for none).
std::string packageOf(const std::string &file) {
  std::error_code error;
  const std::string real = std::filesystem::canonical(file, error);
  std::string found = output("dpkg-query --search '" + (error ? file : real) + "' 2>/dev/null");
  return found.substr(0, found.find_first_of(":, \n"));
}

// The file of the font named in a getPortValue reply for the caption's font.
std::string captionFontFile(const std::string &reply) {
  std::string path;
  json_object *outer = json_tokener_parse(reply.c_str()), *value = nullptr, *name = nullptr;
  if (outer && json_object_object_get_ex(outer, "value", &value) && json_object_is_type(value, json_type_string)) {
    json_object *font = json_tokener_parse(json_object_get_string(value));
    if (font && json_object_object_get_ex(font, "fontName", &name) && json_object_is_type(name, json_type_string))
      if (ZelTextFont f = ZelTextFont_create(json_object_get_string(name), 72)) {
        path = ZelTextFont_getFilePath(f);
        ZelTextFont_release(f);
      }
    json_object_put(font);
  }
  json_object_put(outer);
  return path;
}

// --zel-licenses gives the licence of every package whose files the running application loaded: what it
// links, what EGL opened by itself (Mesa's drivers, LLVM...), and the font it rendered the caption with,
// each under its own package's name.
TEST_F(EndToEnd, LicencesCoverEverythingItLoadsAndRenders) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The caption's font is mapped once it has been rendered.
  EXPECT_TRUE(receiver_.wait(startCaption_, "with the caption"));
  std::set<std::string> packages = packagesMappedBy(appPid_);
  // Font files are read, not mapped: the caption's is the file the same lookup finds here.
  const std::string fontFile = captionFontFile(runner_->request(R"({"command":"getPortValue","port":"MakeTextLayer:font"})"));
  ASSERT_FALSE(fontFile.empty()) << "no font file for the caption's font";
  packages.insert(packageOf(fontFile));
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);

  for (const char *expected : {"libgl1-mesa-dri", "libegl-mesa0", "fonts-dejavu-core", "libstdc++6", "libgcc-s1"})
    EXPECT_EQ(packages.count(expected), 1u) << expected << " is not among what it loaded";
  const std::string licences = output(std::string(ZEL_APPLICATION_PATH) + " --zel-licenses");
  for (const std::string &package : packages) {
    std::ifstream file("/usr/share/doc/" + package + "/copyright", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(licences.find("=== " + package + " =====================================================\n\n" + text.str() + "\n\n\n"),
              std::string::npos)
        << package << "'s licence is not printed under its name";
  }
}

// A caption of 8 MB is beyond the control bound: the request is refused with the bound named, the
// caption stays, and the application goes on publishing and answering.
TEST_F(EndToEnd, RefusesARequestBeyondTheBoundAndGoesOnPublishing) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string get = R"({"command":"getPortValue","port":"MakeTextLayer:text"})";
  const std::string before = runner_->request(get);
  ASSERT_NE(before.find("\"ok\":true"), std::string::npos) << before;
  std::string reply = runner_->request(R"({"command":"setPortValue","port":"MakeTextLayer:text","value":")" +
                                       std::string(8 << 20, 'W') + "\"}");
  EXPECT_EQ(reply.rfind(R"({"ok":false,"error":"The request is )", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("over the bound of 1048576 bytes"), std::string::npos) << reply.substr(0, 200);
  EXPECT_TRUE(receiver_.waitFor("after the refusal", [](const Frame &f) { return f.width == 1920; }));
  EXPECT_EQ(runner_->request(get), before);
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
}

// The other ways the application ends: a signal, and its runner dying.
TEST_F(EndToEnd, EndsCleanlyOnSigtermAndWhenTheRunnerDies) {
  ASSERT_NO_FATAL_FAILURE(start());
  runner_->send(R"({"runner":"signal","signal":"TERM"})");
  EXPECT_EQ(runner_->finish(), 0);
  expectNothingLeft();

  runner_.reset();
  receiver_.stop();
  ASSERT_NO_FATAL_FAILURE(start());
  kill(runner_->pid(), SIGKILL);
  EXPECT_EQ(runner_->waitExit(kLong), 128 + SIGKILL);
  expectNothingLeft();
}

}  // namespace

// The X server going away under the running application: it ends by itself, with one line that says
// why and a failure status, and leaves nothing behind; a thread that kept calling on the dead connection
// crashed it 8-15 s after the loss instead. A server of its own, so the other tests keep theirs.
TEST_F(EndToEnd, EndsByItselfWithAFailureWhenTheXServerIsGone) {
  ZelXvfb own;
  ASSERT_TRUE(own.isRunning());
  ASSERT_TRUE(own.splitIntoTwoMonitors());
  own.exportDisplay();
  ASSERT_TRUE(paintMonitors(own.display()));
  const std::string errors = folder_ + "/errors";
  ASSERT_NO_FATAL_FAILURE(start(errors));
  own.stop();
  auto end = Clock::now() + 30s;
  while (processAlive(appPid_) && Clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(processAlive(appPid_)) << "the application outlived its X server by 30 s";
  EXPECT_EQ(runner_->finish(), 1);
  expectNothingLeft();

  // The application's own log lines ("File.cc:12 function(): ..."), and any sign of the crash.
  std::ifstream file(errors);
  std::vector<std::string> logged;
  for (std::string line; std::getline(file, line);) {
    EXPECT_EQ(line.find("Xlib:"), std::string::npos) << line;
    EXPECT_EQ(line.find("SEGV"), std::string::npos) << line;
    if (isOwnLogLine(line)) logged.push_back(line);
  }
  ASSERT_EQ(logged.size(), 1u) << (logged.empty() ? "nothing" : logged.back());
  EXPECT_NE(logged[0].find("Lost the connection to the X server \"" + own.display() + "\""), std::string::npos)
      << logged[0];
}

namespace {

// The application started on its own (no runner), its standard error into a file.
struct Launched {
  pid_t pid = -1;
  std::string errors;

  // `wrapper` runs in front of the application (the application's path is its last argument); a
  // `descriptors` limit above 0 is set (soft and hard) in the child before it starts.
  Launched(const std::string &folder, const std::vector<std::string> &env, const std::vector<std::string> &wrapper = {},
           rlim_t descriptors = 0)
      : errors(folder + "/errors") {
    // Made before the fork, after which the child may take no lock (see startChild).
    std::vector<std::string> given = {zel::testing::leakOptionsWithoutSymbols()};
    given.insert(given.end(), env.begin(), env.end());
    std::vector<std::string> environment = zel::testing::environmentWith(given), arguments = wrapper;
    arguments.push_back(ZEL_APPLICATION_PATH);
    std::vector<char *> envp, argv;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string &a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      if (descriptors > 0) {
        // Only the standard three are inherited, so that the limit is what the run itself may open.
        closefrom(3);
        rlimit limit{descriptors, descriptors};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) dup2(fd, 2);
      int out = open("/dev/null", O_WRONLY);
      if (out >= 0) dup2(out, 1);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Launched() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status (128 + signal), or -1 when it still ran after `limit`.
  int waitExit(Clock::duration limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // All it wrote to standard error (its last 16 KB): what a failed check shows, a sanitizer's stacks too.
  std::string output() const {
    std::ifstream file(errors);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.size() > 16384 ? text.substr(text.size() - 16384) : text;
  }
  // The application's own log lines, and any line of a crash.
  std::vector<std::string> logged() const {
    std::ifstream file(errors);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
      if (isOwnLogLine(line) || line.find("Sanitizer") != std::string::npos || line.find("Xlib:") != std::string::npos)
        lines.push_back(line);
    return lines;
  }
};

// Draws over the screen of `display` until it goes, so that every capture tick has a new frame.
class ScreenChanger {
 public:
  explicit ScreenChanger(const std::string &display) {
    thread_ = std::thread([this, display] {
      Display *d = XOpenDisplay(display.c_str());
      if (!d) return;
      Window root = DefaultRootWindow(d);
      GC gc = XCreateGC(d, root, 0, nullptr);
      for (unsigned i = 0; !stop_; ++i) {
        XSetForeground(d, gc, (i * 2654435761u) & 0xffffff);
        XFillRectangle(d, root, gc, (i * 37) % 1600, (i * 53) % 600, 300, 200);
        XSync(d, False);
        std::this_thread::sleep_for(20ms);
      }
      XFreeGC(d, gc);
      XCloseDisplay(d);
    });
  }
  ~ScreenChanger() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

bool isEmptyFolder(const std::string &path) {
  return !std::filesystem::exists(path) || std::filesystem::is_empty(path);
}

// Holds a stopped X server's display number, as its lock file does for a running one, so that no other
// test's server (a Wayland desktop's Xwayland, say) takes the number while the application still
// reaches for it. Servers skip a number whose lock names a live process.
class HeldDisplayNumber {
 public:
  explicit HeldDisplayNumber(const std::string &display) : path_("/tmp/.X" + display.substr(1) + "-lock") {
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return;
    char pid[16];
    int n = snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
    held_ = write(fd, pid, size_t(n)) == n;
    close(fd);
    if (!held_) unlink(path_.c_str());
  }
  ~HeldDisplayNumber() {
    if (held_) unlink(path_.c_str());
  }
  HeldDisplayNumber(const HeldDisplayNumber &) = delete;
  HeldDisplayNumber &operator=(const HeldDisplayNumber &) = delete;

 private:
  std::string path_;
  bool held_ = false;
};

}  // namespace

// The X server going away at any moment of the start (before the application reached it, while its
// nodes start, once it runs) ends it as a loss after the start does: exit 1, one line, nothing left. A
// loss the shell had not seen yet (its connection not open then) left it running for ever, idle.
TEST_F(EndToEnd, AnXServerGoneDuringTheStartEndsItWithOneLine) {
  for (auto delay : {0ms, 300ms, 700ms, 1200ms, 2000ms, 3500ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    ZelXvfb own;
    ASSERT_TRUE(own.isRunning());
    const std::string video = folder_ + "/video-" + std::to_string(delay.count());
    Launched app(folder_, {"DISPLAY=" + own.display(), "ZEL_VIDEO_DIR=" + video});
    std::this_thread::sleep_for(delay);
    own.stop();
    HeldDisplayNumber held(own.display());
    EXPECT_EQ(app.waitExit(kLong), 1) << "still running " << kLong.count() << " s after its X server went";
    std::vector<std::string> logged = app.logged();
    ASSERT_EQ(logged.size(), 1u) << joined(logged) << "standard error:\n" << app.output();
    // Gone before the application reached it, the display's number may already be another test's X
    // server (they run side by side), which refuses it for want of that server's cookie: one line too.
    EXPECT_TRUE(logged[0].find("Error: Lost the connection to the X server \"" + own.display() + "\".") !=
                    std::string::npos ||
                logged[0].find("Error: Couldn't connect to the X server \"" + own.display() + "\"") != std::string::npos ||
                logged[0].find("Error: The X server \"" + own.display() + "\" refused the connection") != std::string::npos)
        << logged[0];
    EXPECT_TRUE(isEmptyFolder(video)) << video;
  }
}

// An X server that accepts the connection and never answers its set-up (one that hangs, or an ssh
// forwarding whose far end is gone): the start fails by itself after 10 s with one line and status 1,
// and a SIGTERM or SIGINT meanwhile ends it within seconds, its line telling the server does not answer
// (not the 10 s one). Xlib waited for the answer for ever, and neither signal ended it.
TEST_F(EndToEnd, AnXServerThatNeverAnswersFailsTheStartOrGivesWayToASignal) {
  struct Case {
    int signal;
    const char *line;
  };
  for (const Case &c : {Case{0, "\": no answer to the connection set-up in 10 s."}, Case{SIGTERM, "\" does not answer."},
                        Case{SIGINT, "\" does not answer."}}) {
    SCOPED_TRACE(c.signal ? strsignal(c.signal) : "no signal");
    ZelSilentXServer silent;
    ASSERT_TRUE(silent.isOpen());
    const std::string video = folder_ + "/video-silent-" + std::to_string(c.signal);
    Launched app(folder_, {"DISPLAY=" + silent.display(), "ZEL_VIDEO_DIR=" + video});
    ASSERT_TRUE(silent.awaitSetUp(std::chrono::duration_cast<std::chrono::milliseconds>(kLong)))
        << "the application never asked the server for a connection";
    if (c.signal) kill(app.pid, c.signal);
    EXPECT_EQ(app.waitExit(30s), 1) << "still running 30 s after it asked the server for a connection";
    std::vector<std::string> logged = app.logged();
    ASSERT_EQ(logged.size(), 1u) << joined(logged) << "standard error:\n" << app.output();
    EXPECT_NE(logged[0].find("Error: " + std::string(c.signal ? "The X server \"" : "Couldn't connect to the X server \"") +
                             silent.display() + c.line),
              std::string::npos)
        << logged[0];
    EXPECT_TRUE(isEmptyFolder(video)) << video;
  }
}

// An X server stopped (SIGSTOP) under the running application: a SIGTERM ends it within seconds, with
// one line and status 1, and nothing is left in the server folder or /dev/shm. The stop waited for the
// server for ever (the capture's read of the screen never returned).
TEST_F(EndToEnd, ASigtermEndsItWhileItsXServerIsStopped) {
  ZelXvfb own;
  ASSERT_TRUE(own.isRunning());
  ASSERT_TRUE(own.splitIntoTwoMonitors());
  ASSERT_TRUE(paintMonitors(own.display()));
  Launched app(folder_, {"DISPLAY=" + own.display(), "ZEL_VIDEO_DIR=" + videoDir_});
  ASSERT_TRUE(receiver_.connect(kLong)) << "no server named " << kServerName << "; standard error:\n" << app.output();
  appPid_ = receiver_.info().pid;
  ASSERT_TRUE(receiver_.firstOfPreset().has_value()) << "no frame at 1920x1080";
  segments_ = mappedSegments(appPid_);
  ASSERT_EQ(kill(own.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(1s);  // the capture's next read waits on the server
  kill(app.pid, SIGTERM);
  const int status = app.waitExit(30s);
  kill(own.pid(), SIGCONT);
  own.stop();  // the server lets go of the screen's shared memory only when it runs
  EXPECT_EQ(status, 1) << "(-1: still running 30 s after SIGTERM)";
  std::vector<std::string> logged = app.logged();
  ASSERT_EQ(logged.size(), 1u) << joined(logged) << "standard error:\n" << app.output();
  EXPECT_NE(logged[0].find("Error: The X server \"" + own.display() + "\" does not answer."), std::string::npos)
      << logged[0];
  expectNothingLeft();
}

// DISPLAY=localhost:N (an X server reached over TCP, as ssh forwards it) on a machine without a hosts
// file: "localhost" is the loopback address without asking the resolver, which has no answer for it
// there. A private mount namespace with an empty file over /etc/hosts.
TEST_F(EndToEnd, ReachesAnXServerAtLocalhostWithoutAHostsFile) {
  if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace";
  ZelXvfb own(2560, 800, true);
  ASSERT_TRUE(own.isRunning());
  ASSERT_TRUE(own.splitIntoTwoMonitors());
  ASSERT_TRUE(paintMonitors(own.display()));
  const std::string empty = folder_ + "/hosts";
  std::ofstream(empty).close();
  const std::string script = "[ ! -e /etc/hosts ] || mount --bind '" + empty + "' /etc/hosts && exec \"$0\"";
  Launched app(folder_, {"DISPLAY=localhost" + own.display(), "ZEL_VIDEO_DIR=" + videoDir_},
               {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
  ASSERT_TRUE(receiver_.connect(kLong)) << "no server named " << kServerName << "; standard error:\n" << app.output();
  appPid_ = receiver_.info().pid;
  EXPECT_TRUE(receiver_.waitFor("of the primary monitor at 1920x1080", [](const Frame &f) {
    return f.width == 1920 && f.height == 1080 && shows(f, kLeft);
  }));
  kill(app.pid, SIGTERM);
  EXPECT_EQ(app.waitExit(30s), 0) << "(-1: still running 30 s after SIGTERM); standard error:\n" << app.output();
}

// A video server that cannot be set up (here its folder is full) is no run that publishes nothing and
// exits 0, but a failed start: one line, exit 1, nothing left. A full folder needs a file system of its
// own: a small tmpfs in a user namespace, filled up; the shell lists what is left in it once the
// application has ended.
TEST_F(EndToEnd, AFullServerFolderFailsTheStartWithOneLine) {
  if (system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no user namespaces for a full folder";
  const std::string display = "DISPLAY=" + ZelXvfbEnvironment::server()->display();
  const std::string full = folder_ + "/full", left = folder_ + "/left";
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  const std::string script = "mount -t tmpfs -o size=4k,mode=0700 tmpfs '" + full + "' && head -c 4096 /dev/zero >'" +
                             full + "/fill'; \"$0\"; status=$?; ls -A '" + full + "' | grep -vx fill >'" + left +
                             "'; exit $status";
  Launched app(folder_, {display, "ZEL_VIDEO_DIR=" + full}, {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script});
  EXPECT_EQ(app.waitExit(kLong), 1);
  std::vector<std::string> logged = app.logged();
  ASSERT_EQ(logged.size(), 1u) << joined(logged);
  EXPECT_NE(logged[0].find("Couldn't write the video server entry"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("No space left on device"), std::string::npos) << logged[0];
  std::ifstream leftOver(left);
  std::string entry;
  EXPECT_FALSE(std::getline(leftOver, entry)) << entry;
}

// A /dev/shm with no room left: the start fails with one line and exit 1, not with a SIGBUS at the first
// write into the new segment, and leaves nothing in /dev/shm or the server folder. A tmpfs of its own in a
// private mount namespace, filled up.
TEST_F(EndToEnd, AFullSharedMemoryFailsTheStartWithOneLine) {
  if (system("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /dev/shm' 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace with a /dev/shm of its own";
  const std::string display = "DISPLAY=" + ZelXvfbEnvironment::server()->display();
  const std::string video = folder_ + "/video-full-shm", left = folder_ + "/left";
  const std::string script = "mount -t tmpfs -o size=1m tmpfs /dev/shm && head -c 2000000 /dev/zero >/dev/shm/fill; "
                             "\"$0\"; status=$?; ls -A /dev/shm | grep -vx fill >'" + left + "'; exit $status";
  Launched app(folder_, {display, "ZEL_VIDEO_DIR=" + video}, {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script});
  EXPECT_EQ(app.waitExit(kLong), 1);
  std::vector<std::string> logged = app.logged();
  ASSERT_EQ(logged.size(), 1u) << joined(logged);
  EXPECT_NE(logged[0].find("Error: Couldn't create the video segment"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("No space left on device"), std::string::npos) << logged[0];
  std::ifstream leftOver(left);
  std::string segment;
  EXPECT_FALSE(std::getline(leftOver, segment)) << segment;
  EXPECT_TRUE(isEmptyFolder(video)) << video;
}

// A server name longer than its directory entry can hold (readers ignore an entry above 64 KB) is
// refused and the server keeps its name; it was answered ok, and from then on nobody saw the server.
TEST_F(EndToEnd, RefusesAServerNameItsEntryCannotHold) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string get = R"({"command":"getPortValue","port":"SendSyphonVideo:serverName"})";
  const std::string before = runner_->request(get);
  ASSERT_NE(before.find(kServerName), std::string::npos) << before;
  auto set = [&](const std::string &name) {
    return runner_->request(R"({"command":"setPortValue","port":"SendSyphonVideo:serverName","value":")" + name + "\"}");
  };
  const std::string reply = set(std::string(70000, 'n'));
  EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply.substr(0, 200);
  EXPECT_NE(reply.find("too long"), std::string::npos) << reply.substr(0, 200);
  EXPECT_EQ(runner_->request(get), before);
  auto listedAs = [&](const std::string &name) {
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.uuid == receiver_.info().uuid) return s.name == name;
    return false;
  };
  EXPECT_TRUE(listedAs(kServerName));
  // A name that fits is taken (at the node's next event: frames keep coming).
  EXPECT_EQ(set("Renamed"), "{\"ok\":true}\n");
  auto end = Clock::now() + kLong;
  while (!listedAs("Renamed") && Clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(listedAs("Renamed"));
  EXPECT_NE(runner_->request(R"({"command":"stop"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(runner_->finish(), 0);
}

// Low descriptor limits at the start, over a changing screen: each run either publishes its frames and
// ends cleanly, or fails with one line and status 1. Below what a run needs it printed dozens of the
// keymap library's lines, ran without its keys, or ran on publishing nothing. At the check's own bound
// (the standard three and what a run opens) and above it, a run publishes: the check once asked for twice
// what a run opens, and refused starts that worked.
TEST_F(EndToEnd, LowDescriptorLimitsPublishOrFailWithOneLine) {
  ZelXvfb own;
  ASSERT_TRUE(own.isRunning());
  ScreenChanger changer(own.display());
  // The check's own figure, from its refusal: the standard three, what the sanitizer's threads hold for a
  // moment (a pipe), and what a run opens.
  rlim_t bound = 0;
  {
    Launched app(folder_, {"DISPLAY=" + own.display(), "ZEL_VIDEO_DIR=" + folder_ + "/video-bound"}, {}, 12);
    ASSERT_EQ(app.waitExit(kLong), 1) << app.output();
    const std::string output = app.output();
    const size_t at = output.find("and a run needs ");
    ASSERT_NE(at, std::string::npos) << output;
    bound = std::stoul(output.substr(at + 16));
  }
  // The README's figure: 44 beyond those inherited (a run's measured peak and a small margin).
  EXPECT_LE(bound, rlim_t{3 + 2 + 44}) << "the check asks for more than a run opens";
  for (rlim_t limit : {rlim_t{12}, rlim_t{16}, rlim_t{20}, rlim_t{24}, rlim_t{28}, bound - 1, bound, rlim_t{256}}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    const bool mustPublish = limit >= bound;
    const std::string video = folder_ + "/video-" + std::to_string(limit);
    setenv("ZEL_VIDEO_DIR", video.c_str(), 1);  // where the receiver looks
    Launched app(folder_, {"DISPLAY=" + own.display(), "ZEL_VIDEO_DIR=" + video}, {}, limit);
    // Until it has ended, or its server has published ten frames.
    Receiver receiver;
    int status = -1;
    bool published = false;
    auto end = Clock::now() + kLong;
    while (Clock::now() < end && status < 0 && !published) {
      status = app.waitExit(100ms);
      if (status < 0 && receiver.connect(200ms)) {
        int frames = 0;
        published = receiver.waitFor("ten times", [&](const Frame &) { return ++frames >= 10; });
      }
    }
    const std::string output = app.output();
    EXPECT_EQ(output.find("xkbcommon"), std::string::npos) << output;
    if (published) {
      receiver.stop();
      kill(app.pid, SIGTERM);
      EXPECT_EQ(app.waitExit(kLong), 0) << app.output();
    } else {
      EXPECT_FALSE(mustPublish) << "no frames at a limit the check takes:\n" << output;
      ASSERT_GE(status, 0) << "neither published nor ended within " << kLong.count() << " s:\n" << output;
      EXPECT_EQ(status, 1) << output;
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
    EXPECT_TRUE(isEmptyFolder(video)) << video;
  }
  setenv("ZEL_VIDEO_DIR", videoDir_.c_str(), 1);
}
