#include "tests/support/ZelXvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/x11/ZelX11.h"
#include "tests/support/ZelDaemonProcess.h"

extern char **environ;

namespace {

using zel::testing::findOnPath;

constexpr int childDisplayFd = 47;

// A connection whose resources stay on the server after it closes.
class Editor {
 public:
  explicit Editor(const std::string &display) : d_(ZelX11_openDisplay(display.c_str())) {
    if (d_) XSetCloseDownMode(d_, RetainPermanent);
  }
  ~Editor() { ZelX11_closeDisplay(d_); }
  Display *get() const { return d_; }

 private:
  Display *d_;
};

}  // namespace

bool ZelXvfb::isAvailable() { return !findOnPath("Xvfb").empty(); }

ZelXvfb::ZelXvfb(int width, int height, bool listenOnTcp, const std::vector<std::string> &extra,
                 bool resetsWhenLastClientLeaves, const std::string &errorFile) {
  // Servers started side by side may race for one display number, and the loser exits: it is started
  // again, a few times.
  for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt)
    start(width, height, listenOnTcp, extra, resetsWhenLastClientLeaves, errorFile);
}

void ZelXvfb::start(int width, int height, bool listenOnTcp, const std::vector<std::string> &extra,
                    bool resetsWhenLastClientLeaves, const std::string &errorFile) {
  std::string program = findOnPath("Xvfb");
  if (program.empty()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;

  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::string fd = std::to_string(childDisplayFd);
  std::vector<const char *> argv = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                                    listenOnTcp ? "-listen" : "-nolisten", "tcp"};
  if (!resetsWhenLastClientLeaves) argv.push_back("-noreset");
  for (const std::string &e : extra) argv.push_back(e.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], childDisplayFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char **>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;

  // The server writes its display number and a line feed once it accepts connections; on a busy
  // machine that can take a while.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    stop();
    return;
  }
  display_ = ":" + number;
}

ZelXvfb::~ZelXvfb() { stop(); }

void ZelXvfb::exportDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

void ZelXvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

unsigned long ZelXvfb::firstOutput() const {
  Editor e(display_);
  Display *d = e.get();
  if (!d) return 0;
  XRRScreenResources *r = XRRGetScreenResources(d, DefaultRootWindow(d));
  unsigned long output = r && r->noutput > 0 ? r->outputs[0] : 0;
  if (r) XRRFreeScreenResources(r);
  return output;
}

bool ZelXvfb::addMonitor(const std::string &name, int x, int y, int width, int height, bool primary,
                         bool claimOutput) const {
  unsigned long output = claimOutput ? firstOutput() : 0;
  if (claimOutput && !output) return false;
  Editor e(display_);
  Display *d = e.get();
  if (!d) return false;
  XRRMonitorInfo *m = XRRAllocateMonitor(d, claimOutput ? 1 : 0);
  m->name = XInternAtom(d, name.c_str(), False);
  m->primary = primary;
  m->automatic = False;
  m->x = x;
  m->y = y;
  m->width = width;
  m->height = height;
  // Millimetres at about 96 dots per inch.
  m->mwidth = width * 254 / 960;
  m->mheight = height * 254 / 960;
  if (claimOutput) m->outputs[0] = output;
  {
    // The server refuses to replace a monitor in place: delete one of the same name first.
    ZelX11ErrorTrap absent(d);
    XRRDeleteMonitor(d, DefaultRootWindow(d), m->name);
  }
  ZelX11ErrorTrap trap(d);
  XRRSetMonitor(d, DefaultRootWindow(d), m);
  int error = trap.finish();
  XRRFreeMonitors(m);
  return error == Success;
}

bool ZelXvfb::deleteMonitor(const std::string &name) const {
  Editor e(display_);
  Display *d = e.get();
  if (!d) return false;
  ZelX11ErrorTrap trap(d);
  XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, name.c_str(), False));
  return trap.finish() == Success;
}

bool ZelXvfb::splitIntoTwoMonitors() const {
  return addMonitor("LEFT", 0, 0, 1280, 800, true, true) && addMonitor("RIGHT", 1280, 0, 1280, 800, false, false);
}

bool ZelXvfb::setEdid(unsigned long output, const std::vector<uint8_t> &edid) const {
  Editor e(display_);
  Display *d = e.get();
  if (!d) return false;
  Atom atom = XInternAtom(d, "EDID", False);
  ZelX11ErrorTrap trap(d);
  if (edid.empty())
    XRRDeleteOutputProperty(d, output, atom);
  else
    XRRChangeOutputProperty(d, output, atom, XA_INTEGER, 8, PropModeReplace, edid.data(),
                            static_cast<int>(edid.size()));
  return trap.finish() == Success;
}

std::vector<uint8_t> ZelXvfb::makeEdid(const char *manufacturer, uint16_t product, uint32_t serial, int week,
                                       int year, const std::string &monitorName) {
  std::vector<uint8_t> e(128, 0);
  static const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  memcpy(e.data(), header, 8);
  uint16_t id = static_cast<uint16_t>(((manufacturer[0] - '@') & 31) << 10 | ((manufacturer[1] - '@') & 31) << 5 |
                                      ((manufacturer[2] - '@') & 31));
  e[8] = id >> 8;
  e[9] = id & 0xFF;
  e[10] = product & 0xFF;
  e[11] = product >> 8;
  for (int i = 0; i < 4; ++i) e[12 + i] = (serial >> (8 * i)) & 0xFF;
  e[16] = static_cast<uint8_t>(week);
  e[17] = static_cast<uint8_t>(year - 1990);
  e[18] = 1;  // EDID 1.4
  e[19] = 4;
  // Four display descriptors: the monitor name (when given), then dummies (tag 0x10).
  for (int k = 0; k < 4; ++k) {
    uint8_t *block = &e[54 + 18 * k];
    block[3] = 0x10;
    if (k == 0 && !monitorName.empty()) {
      block[3] = 0xFC;
      size_t n = std::min<size_t>(monitorName.size(), 13);
      memcpy(block + 5, monitorName.data(), n);
      if (n < 13) {
        block[5 + n] = '\n';
        for (size_t j = n + 1; j < 13; ++j) block[5 + j] = ' ';
      }
    }
  }
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += e[i];
  e[127] = static_cast<uint8_t>((256 - sum % 256) % 256);
  return e;
}

namespace {
ZelXvfb *environmentServer = nullptr;
}

void ZelXvfbEnvironment::SetUp() {
  if (!ZelXvfb::isAvailable()) return;
  auto *server = new ZelXvfb();
  if (!server->isRunning()) {
    delete server;
    FAIL() << "Xvfb did not start";
  }
  server->exportDisplay();
  if (split_) {
    ASSERT_TRUE(server->splitIntoTwoMonitors());
  }
  environmentServer = server;
}

void ZelXvfbEnvironment::TearDown() {
  delete environmentServer;
  environmentServer = nullptr;
}

ZelXvfb *ZelXvfbEnvironment::server() { return environmentServer; }
