#pragma once
// A Wayland desktop for tests, made of real parts: a headless Weston (pixman renderer) whose XWayland is
// the X server, a private session bus with the real portal frontend (ZelPortalBus) and the tests'
// screen-cast backend (tests/support/portal/zel-test-screencast-backend.cc, plus the permission store
// that keeps restore tokens), the PipeWire daemon with WirePlumber, and one PipeWire producer of known
// pixels per monitor (tests/support/wayland/zel-test-pw-producer.cc) as the shared monitors.
//
// Weston's headless backend has one output, so two monitors are two RandR monitors on XWayland's screen:
// the first holds the output XWAYLAND0 (primary), the second none; the backend shares each at its place.
// Every daemon is started and stopped by its pid, each wait with a deadline of its own.
//
//   ZelWaylandDesktop::Options o;                         // one 1280x800 monitor, shared when asked
//   o.monitors = {{"LEFT", 0, 0, 1280, 800, 0x2040c0, 0xc04020}, {"RIGHT", 1280, 0, 1280, 800, 0x20c040, 0xc0c020}};
//   o.shortcuts = true;                                   // the GlobalShortcuts backend as well
//   ZelWaylandDesktop desktop(o);
//   ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
//   startChild({app}, desktop.environment());             // DISPLAY, the bus, XDG_CONFIG_HOME, ...
//   desktop.closeSessions();                              // the desktop's "stop sharing"
//   desktop.killProducer(0);                              // a monitor's stream goes away
//
// Test binaries that use it depend on the programs: add_dependencies(<test> zel-test-pw-producer
// zel-test-screencast-backend zel-test-shortcuts-portal zel-test-access-backend).

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ZelPortalBus.h"

class ZelWaylandDesktop {
 public:
  struct Monitor {
    std::string name = "LEFT";
    int x = 0, y = 0, width = 1280, height = 800;
    uint32_t top = 0x2040c0, bottom = 0xc04020;  // the colours of the frame's top and bottom halves
    std::string format = "BGRx";                  // or BGRA, RGBx, RGBA, YUY2 (none of the four)
    long cutAfter = -1;                           // the producer cuts its buffers after these frames
    bool moving = false;                          // a white band steps down the frame
    bool strip = false;                           // moving, with damage of the band (and stamp) alone
    bool stamp = false;                           // the frame's time in squares at the top left
    int fps = 60;
    bool shared = true;                           // false: the backend does not share it
    bool stale = false;                           // the backend names a node that is not there
    bool atOrigin = false;                        // the backend gives its position as (0,0)
    std::vector<std::string> producerArguments{}; // more for its producer: --lie, --resize-every, --still
  };
  // The camera's picture: all one colour, 640x480.
  static constexpr uint32_t kCameraColour = 0xff0000;
  struct Options {
    std::vector<Monitor> monitors{Monitor{}};
    std::string answer = "share";  // the user's answer: share, decline, fail, wait (never) or late (answerStart)
    std::string create = "ok";     // CreateSession: ok, fail, or fail-once (a backend not ready yet)
    bool screenCast = true;        // false: the portal offers no ScreenCast
    bool frontend = true;          // false: no portal on the bus at all
    bool pipewire = true;          // false: no PipeWire daemon (the remote has nothing behind it)
    bool shortcuts = false;        // the tests' GlobalShortcuts backend too
    bool camera = false;           // a video source beside the monitors that nobody shares, as a webcam is
    bool access = false;           // the tests' Access backend too, which the frontend's camera portal needs
    std::vector<std::string> shortcutsArguments;
    std::chrono::seconds startLimit{30};
  };

  static bool isAvailable();  // weston, Xwayland, pipewire, wireplumber and the portal bus are installed

  ZelWaylandDesktop();  // the default options
  explicit ZelWaylandDesktop(const Options &options);
  ~ZelWaylandDesktop();
  ZelWaylandDesktop(const ZelWaylandDesktop &) = delete;
  ZelWaylandDesktop &operator=(const ZelWaylandDesktop &) = delete;

  bool isRunning() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  std::string logs() const;

  const std::string &display() const { return display_; }  // ":N", XWayland's
  const std::string &waylandSocket() const { return wayland_; }  // weston's, a path for WAYLAND_DISPLAY
  ZelPortalBus &bus() { return *bus_; }
  // What the application needs: DISPLAY, the bus and portal variables, XDG_CONFIG_HOME (a folder of the
  // desktop's own, kept across runs of one desktop) and ZEL_VIDEO_DIR.
  std::vector<std::string> environment() const;
  const std::string &configFolder() const { return config_; }
  const std::string &videoFolder() const { return video_; }
  // The backend's record of its calls, one line each (see the backend's header).
  std::string castLog() const;
  // The Access backend's record of its dialogs, one line each (see the backend's header).
  std::string accessLog() const;
  // Waits until that record holds `text`.
  bool waitForCastLog(const std::string &text, std::chrono::milliseconds limit) const;
  const std::vector<uint32_t> &nodes() const { return nodes_; }
  uint32_t cameraNode() const { return cameraNode_; }  // 0 without the camera

  void closeSessions();                 // SIGUSR1 to the backend: every session's Closed
  void answerStart();                   // SIGUSR2 to the backend: with answer "late", Start's answer
  void killProducer(size_t index, int signal = 9);
  void signalProducer(size_t index, int signal);  // sent only (SIGUSR1 asks a --step producer for a frame)
  void killPipeWire(int signal = 9);  // the PipeWire daemon and its session manager
  void killWirePlumber(int signal = 9);  // the session manager alone
  // Waits for the producer's "cut" line (it cut its buffers).
  bool waitForCut(size_t index, std::chrono::milliseconds limit);
  void stop();

 private:
  pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &logName);
  std::vector<std::string> childEnvironment(const std::vector<std::string> &extra) const;
  void signalCastBackend(int signal);
  bool startWeston();
  bool splitMonitors();
  bool startPipeWire();
  bool startProducers();

  Options options_;
  std::string error_, folder_, display_, wayland_, config_, video_, castLog_, accessLog_, streams_;
  std::unique_ptr<ZelPortalBus> bus_;
  pid_t weston_ = -1, pipewire_ = -1, wireplumber_ = -1, camera_ = -1;
  std::vector<pid_t> producers_;
  std::vector<uint32_t> nodes_;
  uint32_t cameraNode_ = 0;
  std::vector<std::string> logNames_;
};

#define ZEL_REQUIRE_WAYLAND_DESKTOP()                                                              \
  do {                                                                                             \
    if (!ZelWaylandDesktop::isAvailable()) GTEST_SKIP() << "weston, Xwayland, PipeWire or the portal is missing"; \
  } while (0)
