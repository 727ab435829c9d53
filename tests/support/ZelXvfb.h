#pragma once
// A private X server for tests: Xvfb on a display number of its own choosing (-displayfd), never reset
// when its last client leaves (-noreset) unless asked to as Xvfb's and Xorg's default has it, without TCP,
// stopped by pid. Monitors and EDID properties are
// edited through short-lived connections in RetainPermanent mode, so what they make outlives them.
//
// One server per test binary: register the environment in one .cc file of the binary,
//   static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment(true));
// and reach the server with ZelXvfbEnvironment::server() (NULL when Xvfb is not installed).

#include <stdint.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ZelXvfb {
 public:
  // Starts the server with one screen of width × height pixels at depth 24 (also on TCP, port 6000 plus
  // its number, with `listenOnTcp`), `extra` added to its arguments (such as {"-auth", file}); isRunning()
  // tells whether that worked. With `resetsWhenLastClientLeaves` the server resets whenever its last
  // client closes (as under xvfb-run), which drops whatever that client left on it. The server's
  // standard error (its audit lines with {"-audit", "4"}) goes to `errorFile` when given.
  explicit ZelXvfb(int width = 2560, int height = 800, bool listenOnTcp = false,
                   const std::vector<std::string> &extra = {}, bool resetsWhenLastClientLeaves = false,
                   const std::string &errorFile = "");
  ~ZelXvfb();
  ZelXvfb(const ZelXvfb &) = delete;
  ZelXvfb &operator=(const ZelXvfb &) = delete;

  static bool isAvailable();  // Xvfb is on PATH

  bool isRunning() const { return pid_ > 0; }
  const std::string &display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }
  // Sets DISPLAY to this server.
  void exportDisplay() const;
  // SIGTERM by pid (SIGKILL after 5 s) and wait for it; safe to call twice.
  void stop();

  // The XID of the screen's first output (Xvfb has one, named "screen"); 0 on failure.
  unsigned long firstOutput() const;
  // Adds (or replaces) a RandR monitor; `claimOutput` gives it the screen's first output, which hides the
  // server's automatic monitor for that output.
  bool addMonitor(const std::string &name, int x, int y, int width, int height, bool primary,
                  bool claimOutput) const;
  bool deleteMonitor(const std::string &name) const;
  // LEFT 1280×800+0+0 (primary, with the screen's output) and RIGHT 1280×800+1280+0 (no output).
  bool splitIntoTwoMonitors() const;
  // Sets the output's "EDID" property; an empty blob deletes it.
  bool setEdid(unsigned long output, const std::vector<uint8_t> &edid) const;

  // A 128-byte EDID base block with a valid checksum: manufacturer letters (such as "DEL"), product code,
  // serial, week and year of manufacture, and a monitor-name descriptor unless the name is empty.
  static std::vector<uint8_t> makeEdid(const char *manufacturer, uint16_t product, uint32_t serial, int week,
                                       int year, const std::string &monitorName);

 private:
  void start(int width, int height, bool listenOnTcp, const std::vector<std::string> &extra,
             bool resetsWhenLastClientLeaves, const std::string &errorFile);

  std::string display_;
  pid_t pid_ = -1;
};

class ZelXvfbEnvironment : public testing::Environment {
 public:
  explicit ZelXvfbEnvironment(bool splitIntoTwoMonitors = false) : split_(splitIntoTwoMonitors) {}
  void SetUp() override;
  void TearDown() override;
  static ZelXvfb *server();

 private:
  bool split_;
};

// Skips the current test when there is no server.
#define ZEL_REQUIRE_XVFB()                                                   \
  do {                                                                       \
    if (!ZelXvfbEnvironment::server()) GTEST_SKIP() << "Xvfb is not installed"; \
  } while (0)
