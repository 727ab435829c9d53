#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xauth.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelDisplayWatcher.h"
#include "platform/x11/ZelX11.h"
#include "platform/x11/ZelX11Testing.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelSilentXServer.h"
#include "tests/support/ZelXvfb.h"
#include "tests/type/ZelScopedEnvironment.h"

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment(true));

namespace {

bool waitFor(const std::function<bool()> &done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<ZelDisplayInfo> displays() {
  ZelDisplayProvider *p = ZelDisplayProvider_getX11();
  std::vector<uint32_t> ids;
  EXPECT_EQ(p->getOnlineDisplayList(256, ids), ZelDisplayStatusSuccess);
  std::vector<ZelDisplayInfo> result;
  for (uint32_t id : ids) {
    ZelDisplayInfo info;
    EXPECT_TRUE(p->getDisplay(id, info)) << id;
    result.push_back(info);
  }
  return result;
}

}  // namespace

TEST(ZelDisplayProviderX11, ListsTheMonitorsPrimaryFirst) {
  ZEL_REQUIRE_XVFB();
  std::vector<ZelDisplayInfo> d = displays();
  ASSERT_EQ(d.size(), 2u);
  unsigned long output = ZelXvfbEnvironment::server()->firstOutput();

  EXPECT_EQ(d[0].id, output);
  EXPECT_TRUE(d[0].primary);
  EXPECT_EQ(d[0].monitorName, "LEFT");
  EXPECT_EQ(d[0].productName, "LEFT");  // Xvfb has no EDID
  EXPECT_EQ(d[0].location, "screen");   // the output's name
  EXPECT_TRUE(d[0].edid.empty());
  EXPECT_EQ(d[0].x, 0);
  EXPECT_EQ(d[0].y, 0);
  EXPECT_EQ(d[0].width, 1280);
  EXPECT_EQ(d[0].height, 800);
  EXPECT_EQ(d[0].pixelWidth, 1280);
  EXPECT_EQ(d[0].openGlDisplayMask, 1u);

  EXPECT_EQ(d[1].id & 0x80000000u, 0x80000000u);  // no output: named by its monitor's atom
  EXPECT_FALSE(d[1].primary);
  EXPECT_EQ(d[1].productName, "RIGHT");
  EXPECT_EQ(d[1].location, "RIGHT");
  EXPECT_EQ(d[1].x, 1280);
  EXPECT_EQ(d[1].rootX, 1280);
  EXPECT_EQ(d[1].width, 1280);
  EXPECT_EQ(d[1].openGlDisplayMask, 2u);

  ZelDisplayProvider *p = ZelDisplayProvider_getX11();
  EXPECT_EQ(p->getMainDisplay(), d[0].id);
  EXPECT_EQ(p->getActiveDisplay(), d[0].id);  // nothing has the focus
  ZelDisplayInfo none;
  EXPECT_FALSE(p->getDisplay(12345, none));
  EXPECT_EQ(displays()[1].id, d[1].id);  // ids are stable
}

TEST(ZelDisplayProviderX11, BoundsAreRelativeToThePrimary) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb *x = ZelXvfbEnvironment::server();
  // Make RIGHT the primary: LEFT now lies to its left, at negative x.
  ASSERT_TRUE(x->addMonitor("LEFT", 0, 0, 1280, 800, false, true));
  ASSERT_TRUE(x->addMonitor("RIGHT", 1280, 0, 1280, 800, true, false));
  std::vector<ZelDisplayInfo> d = displays();
  ASSERT_TRUE(x->splitIntoTwoMonitors());
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].monitorName, "RIGHT");
  EXPECT_EQ(d[0].x, 0);
  EXPECT_EQ(d[0].rootX, 1280);
  EXPECT_EQ(d[1].monitorName, "LEFT");
  EXPECT_EQ(d[1].x, -1280);
  EXPECT_EQ(d[1].rootX, 0);
}

TEST(ZelDisplayProviderX11, ReadsTheEdidProperty) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb *x = ZelXvfbEnvironment::server();
  std::vector<uint8_t> edid = ZelXvfb::makeEdid("DEL", 0xA0B1, 1234567, 5, 2018, "ZEL U2415");
  ASSERT_TRUE(x->setEdid(x->firstOutput(), edid));
  std::vector<ZelDisplayInfo> d = displays();
  ASSERT_TRUE(x->setEdid(x->firstOutput(), {}));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].edid, edid);
  EXPECT_EQ(d[0].productName, "ZEL U2415");
  EXPECT_EQ(displays()[0].productName, "LEFT");  // deleted again
}

TEST(ZelEdid, MonitorNameDescriptor) {
  struct Case {
    std::string name, expected;
  } cases[] = {{"ZEL U2415", "ZEL U2415"}, {"THIRTEEN CHAR", "THIRTEEN CHAR"}, {"ends  ", "ends"}, {"", ""}};
  for (auto &c : cases) {
    std::vector<uint8_t> e = ZelXvfb::makeEdid("ABC", 1, 2, 3, 2020, c.name);
    EXPECT_EQ(ZelEdid_getMonitorName(e.data(), e.size()), c.expected) << c.name;
  }
  std::vector<uint8_t> e = ZelXvfb::makeEdid("ABC", 1, 2, 3, 2020, "NAME");
  EXPECT_EQ(ZelEdid_getMonitorName(e.data(), 127), "");  // not one whole block
  EXPECT_EQ(ZelEdid_getMonitorName(nullptr, 0), "");
  e[54] = 1;  // a detailed timing, not a descriptor
  EXPECT_EQ(ZelEdid_getMonitorName(e.data(), e.size()), "");
}

namespace {
struct Notices {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  static void record(uint32_t display, uint32_t flags, void *self) {
    auto *n = static_cast<Notices *>(self);
    std::lock_guard<std::mutex> lock(n->mutex);
    n->seen.push_back({display, flags});
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  bool any(uint32_t display, uint32_t flag) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto &s : seen)
      if (s.first == display && (s.second & flag)) return true;
    return false;
  }
};
}  // namespace

TEST(ZelDisplayWatcher, ReportsMonitorAndEdidChangesUntilRemoved) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb *x = ZelXvfbEnvironment::server();
  Notices n;
  ASSERT_EQ(ZelDisplayWatcher_add(Notices::record, &n), 0);
  EXPECT_EQ(ZelDisplayWatcher_add(Notices::record, &n), 0);  // once only

  ASSERT_TRUE(x->addMonitor("EXTRA", 0, 0, 640, 480, false, false));
  EXPECT_TRUE(waitFor([&] { return n.any(0, ZelDisplayDesktopShapeChangedFlag); }, 5));
  ASSERT_TRUE(x->setEdid(x->firstOutput(), ZelXvfb::makeEdid("ZEL", 1, 0, 1, 2020, "E")));
  EXPECT_TRUE(waitFor([&] { return n.any(static_cast<uint32_t>(x->firstOutput()), ZelDisplaySetModeFlag); }, 5));
  ASSERT_TRUE(x->setEdid(x->firstOutput(), {}));

  ZelDisplayWatcher_remove(Notices::record, &n);
  size_t before = n.count();
  ASSERT_TRUE(x->deleteMonitor("EXTRA"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(n.count(), before);
}

TEST(ZelX11, ErrorsAreTrappedAndNeverFatal) {
  ZEL_REQUIRE_XVFB();
  Display *d = ZelX11_getDisplay();
  ASSERT_NE(d, nullptr);
  {
    ZelX11ErrorTrap trap(d);
    XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, "NO SUCH MONITOR", False));
    EXPECT_NE(trap.finish(), Success);
  }
  {
    ZelX11ErrorTrap outer(d);
    { ZelX11ErrorTrap inner(d); }
    EXPECT_EQ(outer.finish(), Success);  // an empty trap inside catches nothing
  }
  EXPECT_EQ(ZelX11_getAtomName(d, 0x7FFFFFF), "");  // BadAtom, caught
  ZelLogCapture log;
  XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, "NO SUCH MONITOR", False));
  XSync(d, False);
  EXPECT_NE(log.take().find("Warning: X error"), std::string::npos);  // logged, not exited
}

TEST(ZelX11, ALostServerIsNotFatal) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb other(320, 200);
  ASSERT_TRUE(other.isRunning());
  Display *d = ZelX11_openDisplay(other.display().c_str());
  ASSERT_NE(d, nullptr);
  int count = 0;
  XRRFreeMonitors(XRRGetMonitors(d, DefaultRootWindow(d), True, &count));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(ZelX11_isDead(d));

  other.stop();
  ZelLogCapture log;
  ZelX11ErrorTrap trap(d);
  EXPECT_EQ(XRRGetMonitors(d, DefaultRootWindow(d), True, &count), nullptr);
  EXPECT_NE(trap.finish(), Success);
  EXPECT_TRUE(ZelX11_isDead(d));
  EXPECT_NE(log.take().find("Error: Lost the connection to the X server"), std::string::npos);
  EXPECT_EQ(XRRGetMonitors(d, DefaultRootWindow(d), True, &count), nullptr);  // still harmless
  ZelX11_closeDisplay(d);
}

// Every connection to a server that went away is dead once one of them found out, so no thread calls on
// its own connection again (Xlib queues such calls into a buffer it no longer empties, until a request
// no longer fits and a call crashes); one line tells of the loss. Another server is not affected.
TEST(ZelX11, ALostServerTakesAllItsConnectionsWithItInOneLine) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb other(320, 200);
  ASSERT_TRUE(other.isRunning());
  Display *found = ZelX11_openDisplay(other.display().c_str());
  Display *idle = ZelX11_openDisplay(other.display().c_str());
  Display *elsewhere = ZelX11_openDisplay(ZelXvfbEnvironment::server()->display().c_str());
  ASSERT_TRUE(found && idle && elsewhere);
  other.stop();
  ZelLogCapture log;
  XSync(found, False);
  EXPECT_TRUE(ZelX11_isDead(found));
  EXPECT_TRUE(ZelX11_isDead(idle));
  EXPECT_FALSE(ZelX11_isDead(elsewhere));
  XSync(idle, False);  // a call already under way when the loss was found
  std::string lines = log.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 0) << lines;  // lines are joined by newlines
  EXPECT_NE(lines.find("Error: Lost the connection to the X server \"" + other.display() + "\"."), std::string::npos)
      << lines;
  ZelX11_closeDisplay(found);
  ZelX11_closeDisplay(idle);
  ZelX11_closeDisplay(elsewhere);
}

// The thread that meets the lost server is not the one that closes its connection (a grabber's thread
// meets it, its owner tears the grabber down): the other thread's calls on the dead connection must return.
TEST(ZelX11, ADeadConnectionStaysUsableFromOtherThreads) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb other(320, 200);
  ASSERT_TRUE(other.isRunning());
  Display *d = ZelX11_openDisplay(other.display().c_str());
  ASSERT_NE(d, nullptr);
  other.stop();
  ZelLogCapture log;
  // The finder stays alive meanwhile, so the other thread cannot reuse its identity.
  std::promise<void> found, done;
  std::thread finder([&] {
    XSync(d, False);
    found.set_value();
    done.get_future().wait();
  });
  found.get_future().wait();
  ASSERT_TRUE(ZelX11_isDead(d));

  // A hang must fail the test, not stall it: the calls run on a thread of their own.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([d, returned] {
    XSync(d, False);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, w);
    XFlush(d);
    returned->store(true);
  }).detach();
  EXPECT_TRUE(waitFor([&] { return returned->load(); }, 30)) << "an Xlib call on the dead connection hung";
  done.set_value();
  finder.join();
  if (returned->load()) ZelX11_closeDisplay(d);
}

namespace {

std::vector<std::string> *reportedFaults = nullptr;
std::mutex reportedFaultsMutex;  // lines may come from several threads at once
void recordFault(const char *line) {
  std::lock_guard<std::mutex> lock(reportedFaultsMutex);
  reportedFaults->push_back(line);
}

}  // namespace

namespace {

// Writes an authority file of one cookie, for `display` ("" for every display) of this host or, with
// `anyHost`, of any.
bool writeCookie(const std::string &file, const std::string &cookie, const std::string &display, bool anyHost) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name = "MIT-MAGIC-COOKIE-1";
  Xauth entry{};
  entry.family = anyHost ? FamilyWild : FamilyLocal;
  entry.address = anyHost ? const_cast<char *>("") : host;
  entry.address_length = anyHost ? 0 : (unsigned short)strlen(host);
  entry.number = const_cast<char *>(display.c_str());
  entry.number_length = (unsigned short)display.size();
  entry.name = name.data();
  entry.name_length = (unsigned short)name.size();
  entry.data = const_cast<char *>(cookie.data());
  entry.data_length = (unsigned short)cookie.size();
  FILE *f = fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = XauWriteAuth(f, &entry) == 1;
  return fclose(f) == 0 && ok;
}

// What a call prints on the process's standard error itself (the X libraries' own lines).
template <typename F>
std::string standardErrorOf(F call) {
  fflush(stderr);
  char path[] = "/tmp/zel-x11-stderr-XXXXXX";
  int capture = mkstemp(path);
  int saved = dup(2);
  dup2(capture, 2);
  call();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = pread(capture, buffer, sizeof buffer, off_t(text.size()))) > 0;) text.append(buffer, size_t(n));
  close(capture);
  unlink(path);
  return text;
}

}  // namespace

// A server that wants its authorization cookie lets in a client that has it. To one without it, it is
// one line that says so and how to give it, where the X libraries printed the server's reason at every
// try and Xlib then failed with an errno of nothing to do with it.
TEST(ZelX11, AServerThatWantsItsCookieIsOneLineWithoutIt) {
  ZEL_REQUIRE_XVFB();
  char folder[] = "/tmp/zel-x11-auth-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = std::string(folder) + "/";
  ASSERT_TRUE(writeCookie(base + "server", "0123456789abcdef", "", true));
  ZelXvfb server(320, 200, false, {"-auth", base + "server"});
  ASSERT_TRUE(server.isRunning());
  const std::string number = server.display().substr(1);
  ASSERT_TRUE(writeCookie(base + "other", "fedcba9876543210", number, false));
  ASSERT_TRUE(writeCookie(base + "elsewhere", "0123456789abcdef", "9999", false));
  std::vector<std::string> faults;
  reportedFaults = &faults;
  ZelX11_setServerFaultHandler(recordFault);
  const std::string refused = "Error: The X server \"" + server.display() +
                              "\" refused the connection for want of its authorization cookie (\"";
  const std::string remedy = ". Set XAUTHORITY to the file that holds the server's cookie (the desktop session's "
                             "XAUTHORITY, or the file the server was started with by -auth).";
  ASSERT_EQ(mkdir((base + "home").c_str(), 0700), 0);
  ZelScopedEnv home("HOME", (base + "home").c_str());
  struct Case {
    std::string authority, found;  // authority: "-" for none; found: "" when the connection is made
  } cases[] = {
      {base + "server", ""},
      {"-", "XAUTHORITY is not set, and " + base + "home/.Xauthority, which does not exist"},
      {base + "missing", "XAUTHORITY names " + base + "missing, which does not exist"},
      {base + "other", "the cookie for display " + number + " in " + base + "other (XAUTHORITY) is not its own"},
      {base + "elsewhere", base + "elsewhere (XAUTHORITY) holds no cookie for display " + number},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.authority);
    ZelScopedEnv authority("XAUTHORITY", c.authority == "-" ? nullptr : c.authority.c_str());
    faults.clear();
    ZelLogCapture log;
    Display *d = nullptr;
    EXPECT_EQ(standardErrorOf([&] { d = ZelX11_openDisplay(server.display().c_str()); }), "");
    EXPECT_EQ(d != nullptr, c.found.empty());
    ZelX11_closeDisplay(d);
    EXPECT_EQ(log.take(), "");
    if (c.found.empty()) {
      EXPECT_TRUE(faults.empty()) << faults[0];
      continue;
    }
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].rfind(refused, 0), 0u) << faults[0];
    EXPECT_NE(faults[0].find("\"): " + c.found + remedy), std::string::npos) << faults[0];
  }
  ZelX11_setServerFaultHandler(nullptr);
  reportedFaults = nullptr;
  server.stop();
  std::filesystem::remove_all(folder);
}

// A process that cannot run without its server hears of every way it is not there, whichever connection
// met it: a connection that cannot be made (where the screen grabber's went unreported) and a loss, once
// per server. The line goes to the handler instead of the log.
TEST(ZelX11, AFaultHandlerHearsOfFailedConnectionsAndLosses) {
  ZEL_REQUIRE_XVFB();
  std::vector<std::string> faults;
  reportedFaults = &faults;
  ZelX11_setServerFaultHandler(recordFault);
  int unused = 4711;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  const std::string nowhere = ":" + std::to_string(unused);
  ZelLogCapture log;
  EXPECT_EQ(ZelX11_openDisplay(nowhere.c_str()), nullptr);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].rfind("Error: Couldn't connect to the X server \"" + nowhere + "\"", 0), 0u) << faults[0];

  ZelXvfb other(320, 200);
  ASSERT_TRUE(other.isRunning());
  Display *first = ZelX11_openDisplay(other.display().c_str());
  Display *second = ZelX11_openDisplay(other.display().c_str());
  ASSERT_TRUE(first && second);
  other.stop();
  XSync(first, False);
  XSync(second, False);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[1], "Error: Lost the connection to the X server \"" + other.display() + "\".");
  EXPECT_EQ(log.take(), "");
  ZelX11_setServerFaultHandler(nullptr);
  reportedFaults = nullptr;
  ZelX11_closeDisplay(first);
  ZelX11_closeDisplay(second);
}

namespace {

// A one-connection X server that accepts, answers the set-up with one 320x200 TrueColor screen, then
// goes: the client's first request after the set-up meets the loss, inside XOpenDisplay.
class GoneAfterTheSetUp {
 public:
  GoneAfterTheSetUp() {
    int unused = 4811;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    display_ = ":" + std::to_string(unused);
    path_ = "/tmp/.X11-unix/X" + std::to_string(unused);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~GoneAfterTheSetUp() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
    unlink(path_.c_str());
  }
  bool isListening() const { return thread_.joinable(); }
  const std::string &display() const { return display_; }

 private:
  // Every connection (the client may ask whether it is let in before it opens its own) gets the answer.
  void serve() {
    for (;;) {
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      answer(c);
    }
  }
  void answer(int c) {
    uint8_t request[12];
    if (recv(c, request, sizeof request, MSG_WAITALL) == sizeof request) {
      size_t authorisation = ((request[6] | request[7] << 8) + 3) / 4 * 4 + ((request[8] | request[9] << 8) + 3) / 4 * 4;
      std::vector<uint8_t> rest(authorisation);
      if (authorisation) recv(c, rest.data(), rest.size(), MSG_WAITALL);
      std::vector<uint8_t> r;
      auto u8 = [&](unsigned v) { r.push_back(uint8_t(v)); };
      auto u16 = [&](unsigned v) { u8(v), u8(v >> 8); };
      auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
      u8(1), u8(0), u16(11), u16(0), u16(29);                          // success, 11.0, 29 words follow
      u32(1), u32(0x00200000), u32(0x001fffff), u32(0);                // release, id base and mask, motion
      u16(4), u16(65535), u8(1), u8(1), u8(0), u8(0), u8(32), u8(32);  // vendor, request size, screens, formats
      u8(8), u8(255), u32(0);                                          // key codes
      for (char v : std::string("fake")) u8(uint8_t(v));
      u8(24), u8(32), u8(32), u8(0), u32(0);                                  // depth 24 in 32 bits
      u32(0x100), u32(0x101), u32(0xffffff), u32(0), u32(0);                  // root, colormap, pixels, masks
      u16(320), u16(200), u16(85), u16(53), u16(1), u16(1), u32(0x21);        // size, maps, root visual
      u8(0), u8(0), u8(24), u8(1);                                            // backing, save-unders, depth
      u8(24), u8(0), u16(1), u32(0);                                          // one depth of one visual
      u32(0x21), u8(4), u8(8), u16(256), u32(0xff0000), u32(0xff00), u32(0xff), u32(0);  // TrueColor
      send(c, r.data(), r.size(), MSG_NOSIGNAL);
    }
    close(c);
  }

  std::string display_, path_;
  int listener_ = -1;
  std::thread thread_;
};

int faultPipe = -1;
void writeFault(const char *line) {
  std::string text = std::string(line) + "\n";
  if (write(faultPipe, text.data(), text.size()) < 0) _exit(5);
}

}  // namespace

// A server gone while the shared connection is being set up: its report took the connections' lock that
// the opening thread held, and the process hung for good. Xlib would end the process after the report
// (the connection has no exit handler of ours yet) through exit(), running the process's destructors
// under threads still at work: it ends as a stop past its bound does, with the one line and no exit().
TEST(ZelX11, AServerGoneWhileTheSharedConnectionIsSetUpIsReportedOnce) {
  ZEL_REQUIRE_XVFB();
  GoneAfterTheSetUp server;
  ASSERT_TRUE(server.isListening());
  int lines[2];
  ASSERT_EQ(pipe2(lines, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    close(lines[0]);
    faultPipe = lines[1];
    atexit([] { writeFault("exit() ran"); });
    ZelX11_setServerFaultHandler(writeFault);
    setenv("DISPLAY", server.display().c_str(), 1);
    ZelX11_forgetSharedDisplay();  // the parent's, to the suite's server
    Display *d = ZelX11_getDisplay();
    _exit(d ? 3 : 4);  // opened, or refused: the loss was not met while setting up
  }
  close(lines[1]);
  int status = 0;
  bool ended = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 30);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string text(4096, '\0');
  ssize_t n = read(lines[0], text.data(), text.size());
  text.resize(n > 0 ? size_t(n) : 0);
  close(lines[0]);
  ASSERT_TRUE(ended) << "the process hung after its X server went during the set-up";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(text, "Error: Lost the connection to the X server \"" + server.display() + "\".\n");
}

// A connection the GL library shares (its requests go out through the same socket) whose server went:
// closing it made Xlib print lines of its own ("request 60 length 8 would exceed buffer size"), since
// Xlib has to take the socket back from EGL first and cannot. It is counted dead and reported instead,
// once.
TEST(ZelX11, AConnectionSharedWithEglWhoseServerWentIsNotClosed) {
  ZEL_REQUIRE_XVFB();
  ZelXvfb other(320, 200);
  ASSERT_TRUE(other.isRunning());
  Display *x = ZelX11_openDisplay(other.display().c_str());
  ASSERT_NE(x, nullptr);
  std::vector<std::string> faults;
  reportedFaults = &faults;
  ZelX11_setServerFaultHandler(recordFault);
  other.stop();
  // As the GL context's start meets it: EGL cannot start on the connection; its requests went out last.
  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  EGLint major = 0, minor = 0;
  EXPECT_FALSE(egl != EGL_NO_DISPLAY && eglInitialize(egl, &major, &minor));
  char path[] = "/tmp/zel-x11-stderr-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(file, 2);
  ZelX11_closeDisplay(x);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text(4096, '\0');
  ssize_t n = pread(file, text.data(), text.size(), 0);
  text.resize(n > 0 ? size_t(n) : 0);
  close(file);
  unlink(path);
  ZelX11_setServerFaultHandler(nullptr);
  reportedFaults = nullptr;
  EXPECT_EQ(text, "");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "Error: Lost the connection to the X server \"" + other.display() + "\".");
  EXPECT_TRUE(ZelX11_isDead(x));
}

// A stop must not wait for ever on a server that does not answer, here one that never answers the
// set-up and one stopped (SIGSTOP) while a call waits on it: giving them up ends the open waiting for its
// answer and the call waiting on the stopped one, one line each, while a server that answers keeps its
// connection. Later opens of a server given up, and any open while Xlib still holds its set-up lock for
// the abandoned one, fail at once.
TEST(ZelX11, ServersThatDoNotAnswerAreGivenUpAndTheirWaitsEnd) {
  ZEL_REQUIRE_XVFB();
  std::vector<std::string> faults;
  reportedFaults = &faults;
  ZelX11_setServerFaultHandler(recordFault);
  // Declared first, so that on a failure the servers go (and hang up) before these wait for their ends.
  std::future<Display *> opened;
  std::future<void> synced;
  Display *live = ZelX11_openDisplay(ZelXvfbEnvironment::server()->display().c_str());
  ZelXvfb stopped(320, 200);
  ASSERT_TRUE(stopped.isRunning());
  Display *held = ZelX11_openDisplay(stopped.display().c_str());
  ASSERT_TRUE(live && held);
  auto silent = std::make_unique<ZelSilentXServer>();
  ASSERT_TRUE(silent->isOpen());
  const std::string unanswering = silent->display();
  opened = std::async(std::launch::async, [&] { return ZelX11_openDisplay(unanswering.c_str()); });
  ASSERT_TRUE(silent->awaitSetUp(std::chrono::seconds(10)));
  ASSERT_EQ(kill(stopped.pid(), SIGSTOP), 0);
  synced = std::async(std::launch::async, [&] { XSync(held, False); });
  EXPECT_EQ(synced.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  ZelX11_giveUpUnansweringServers(1);
  // Both end within the second given (and long before the set-up's own bound).
  EXPECT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(synced.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  kill(stopped.pid(), SIGCONT);
  if (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) silent.reset();  // hangs up on it
  EXPECT_EQ(opened.get(), nullptr);
  synced.wait();
  EXPECT_TRUE(ZelX11_isDead(held));
  EXPECT_FALSE(ZelX11_isDead(live));
  std::sort(faults.begin(), faults.end());
  std::vector<std::string> expected = {"Error: The X server \"" + unanswering + "\" does not answer.",
                                       "Error: The X server \"" + stopped.display() + "\" does not answer."};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(faults, expected);
  faults.clear();
  EXPECT_EQ(ZelX11_openDisplay(stopped.display().c_str()), nullptr);
  EXPECT_EQ(ZelX11_openDisplay(ZelXvfbEnvironment::server()->display().c_str()), nullptr);
  EXPECT_EQ(faults.size(), 2u);

  ZelX11_setServerFaultHandler(nullptr);
  reportedFaults = nullptr;
  ZelX11_closeDisplay(held);
  ZelX11_closeDisplay(live);
  silent.reset();  // the abandoned set-up ends, and Xlib's lock with it
  ZelX11_forgetGivenUpServers();
  Display *again = nullptr;
  EXPECT_TRUE(waitFor([&] { return (again = ZelX11_openDisplay(ZelXvfbEnvironment::server()->display().c_str())) != nullptr; }, 10))
      << "no connection can be opened after the abandoned one ended";
  ZelX11_closeDisplay(again);
}
