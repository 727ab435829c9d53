// Other programs' PipeWire sources that lie, received by zel-video (the receiver's own client): memory cut
// short or smaller than said is never a frame, a huge size is refused before any buffer is made, an
// empty chunk is no frame, a source's text is escaped in every line, a node that copies a server's
// identifier is not that server's, and a listing past its bound takes later sources in as others go.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeapTesting.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/platform/pipewire/ZelPipeWireTesting.h"
#include "tests/support/ZelPipeWireSession.h"
#include "tests/support/ZelPortalBus.h"


namespace {

using namespace std::chrono_literals;
using zel::testing::Child;
using zel::testing::ChildResult;
using zel::testing::Clock;
using zel::testing::finishChild;
using zel::testing::startChild;

// The lying source, stopped by pid; what it printed once it ended.
struct Liar {
  Child child;
  explicit Liar(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {ZelPortalBus::backendProgram("zel-test-pw-liar")};
    argv.insert(argv.end(), args.begin(), args.end());
    child = startChild(argv, zelTestPipeWireSession()->childEnvironment());
  }
  ChildResult stop() {
    if (child.pid <= 0) return {};
    kill(child.pid, SIGTERM);
    ChildResult r = finishChild(child, 10s);
    child.pid = -1;
    return r;
  }
  ~Liar() { stop(); }
};

// The listed PipeWire source (uuid "pipewire:...") whose node name is `node`, waited for.
bool waitForSource(const std::string &node, ZelVideoServerInfo *found, std::chrono::milliseconds limit = 30s) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(50ms))
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.uuid.rfind("pipewire:", 0) == 0 && s.pipeWireName == node) return *found = s, true;
  return false;
}

std::vector<std::string> toolEnvironment() {
  return zelTestPipeWireSession()->childEnvironment({"ZEL_VIDEO_DIR=" + ZelVideo_getDirectory()});
}

ChildResult tool(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {ZEL_VIDEO_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return finishChild(startChild(argv, toolEnvironment()), 120s);
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ZelVideoPipeWireLyingSources, WhatASourceCannotGiveIsNeverAFrameAndEndsWithOneLine) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  struct Case {
    std::string node;
    std::vector<std::string> liar, receive;
    int status;
    std::string line;    // the one line of standard error
    bool received;       // whether "Received" frames are printed
    size_t mostBuffers;  // the most buffers the source may have made for the receiver
  } cases[] = {
      // Its memfds cut to nothing after 20 frames: the zero pages that stand in for them are no frames.
      {"liar-cut", {"--cut-after", "20"}, {"--frames", "1000", "--seconds", "60"}, 1,
       "\" broke after", false, 16},
      // Buffers that say they map twice their memfd, the frame in the missing half.
      {"liar-maxsize", {"--lie", "maxsize"}, {"--frames", "60", "--seconds", "60"}, 1,
       "\" broke after 0 of 60 frames: another process cut its shared memory short.", false, 16},
      // 65535x65535: refused with the format, before any buffer (4 GiB each) is made or mapped.
      {"liar-huge", {"--size", "65535x65535", "--buffers", "1"}, {"--frames", "5", "--seconds", "60"}, 1,
       "Error: The PipeWire source \"liar-huge\" gives frames of 65535x65535, past the 67108864 pixels (and 65535 a "
       "side) a frame may have; no frame comes from it.",
       false, 0},
      // The largest frame taken, of 256 MiB: two buffers, however many the source asks for.
      {"liar-big", {"--size", "8192x8192", "--fps", "5"}, {"--frames", "2", "--seconds", "60"}, 0, "", true, 2},
      // Buffers far larger than the frame takes (100 MB for 640x480): none agreed on, which a line says.
      {"liar-padded", {"--buffer-size", "100000000"}, {"--frames", "5", "--seconds", "60"}, 1,
       "Error: The PipeWire source \"liar-padded\" and this receiver agreed on no buffers for its frames of 640x480 in "
       "5 s (the source's are larger than such a frame takes, or of a kind this receiver does not map); no frame "
       "comes from it.",
       false, 0},
      // Buffers with room to spare (2.4 times the frame, as strides aligned to a page give): taken.
      {"liar-roomy", {"--buffer-size", "3000000"}, {"--frames", "5", "--seconds", "60"}, 0, "", true, 16},
      // Chunks of no bytes hold no frame: nothing is shown, and no line says they lie.
      {"liar-empty", {"--lie", "empty"}, {"--frames", "5", "--seconds", "3"}, 1,
       "zel-video: Error: no frame from \"liar-empty\" within 3 seconds.", false, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node);
    std::vector<std::string> args = {"--name", c.node};
    args.insert(args.end(), c.liar.begin(), c.liar.end());
    Liar liar(args);
    ZelVideoServerInfo info;
    ASSERT_TRUE(waitForSource(c.node, &info));
    std::vector<std::string> receive = {"--server", info.uuid};
    receive.insert(receive.end(), c.receive.begin(), c.receive.end());
    ChildResult r = tool(receive);
    ChildResult made = liar.stop();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find("Received") != std::string::npos, c.received) << r.out;
    EXPECT_LE(count(made.out, "buffer "), c.mostBuffers) << made.out;
  }
}

// A source's description with terminal controls, a forged line and bytes that are not UTF-8 (and a C1
// control): escaped in the listing and in every line about it.
TEST(ZelVideoPipeWireLyingSources, ASourcesTextIsEscapedInListingsAndLines) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  const std::string controls = "evil\x1b[31mRED\x1b[0m\a\rline\nforged: Received 60 frames\x1b]0;title\a";
  const std::string notUtf8 = "bad\xff\xfe\xc0\xaf\xed\xa0\x80\xc2\x9b" "31m end \xc3\xbc";
  Liar bad({"--name", "liar-controls", "--description", controls, "--lie", "corrupted"});
  Liar odd({"--name", "liar-utf8", "--description", notUtf8});
  ZelVideoServerInfo info, other;
  ASSERT_TRUE(waitForSource("liar-controls", &info));
  ASSERT_TRUE(waitForSource("liar-utf8", &other));
  EXPECT_EQ(info.name, controls);  // the name as given: escaped where it is shown
  const std::string shown = "evil\\x1b[31mRED\\x1b[0m\\x07\\x0dline\\nforged: Received 60 frames\\x1b]0;title\\x07";
  ChildResult listed = tool({"--list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(info.uuid + "  \"" + shown + "\""), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(other.uuid + "  \"bad\\xff\\xfe\\xc0\\xaf\\xed\\xa0\\x80\\u009b31m end \xc3\xbc\""),
            std::string::npos)
      << listed.out;
  ChildResult r = tool({"--server", info.uuid, "--frames", "5", "--seconds", "3"});
  EXPECT_EQ(r.status, 1);
  for (const std::string &text : {listed.out, r.out, r.err})
    for (char raw : {'\x1b', '\a', '\r', '\x9b'}) EXPECT_EQ(text.find(raw), std::string::npos) << text;
  EXPECT_EQ(count(r.err, "\n"), 2u) << r.err;
  EXPECT_NE(r.err.find("Error: The PipeWire source \"" + shown +
                       "\" sent a buffer that does not hold its frame; frame dropped (logged once)."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zel-video: Error: no frame from \"" + shown + "\" within 3 seconds."), std::string::npos)
      << r.err;
}

// A node of another program that copies a server's identifier is not that server's node: the server keeps
// its own, and the copy is listed as the source it is, received as such.
TEST(ZelVideoPipeWireLyingSources, ANodeThatCopiesAServersIdentifierIsNotItsNode) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelVideoServerRef server = ZelVideoServer_create("Spoofed server", "zel-test-app");
  ASSERT_TRUE(server);
  const std::string uuid = ZelVideoServer_getUuid(server);
  Liar spoof({"--name", "liar-spoof", "--description", "Spoofed server", "--prop", "zel.video.identifier=" + uuid,
              "--prop", "application.process.id=" + std::to_string(getpid())});
  ZelVideoServerInfo copy;
  ASSERT_TRUE(waitForSource("liar-spoof", &copy));
  EXPECT_EQ(copy.app, "zel-test-pw-liar");
  EXPECT_NE(copy.pid, getpid()) << "the process the daemon recorded, not the one it says";
  bool own = false;
  for (const auto deadline = Clock::now() + 15s; !own && Clock::now() < deadline; std::this_thread::sleep_for(50ms))
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.uuid == uuid) {
        EXPECT_NE(s.pipeWireSerial, copy.pipeWireSerial);
        own = s.pipeWireSerial != 0 && s.pipeWireName == ZelVideoPipeWire_nodeName("Spoofed server");
      }
  EXPECT_TRUE(own);
  ChildResult listed = tool({"--list"});
  EXPECT_NE(listed.out.find(copy.uuid + "  \"Spoofed server\"  application \"zel-test-pw-liar\""), std::string::npos)
      << listed.out;
  ZelVideoServer_stop(server);
}

// A long-lived lister (as a receiving node's) past its bound of nodes: it says so once, and a source that
// came while it was full is listed once the others went.
TEST(ZelVideoPipeWireLyingSources, PastTheBoundOfNodesALaterSourceIsListedOnceOthersGo) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelLogCapture log;
  ZelVideo_listServers();  // the lister runs before they come
  auto many = std::make_unique<Liar>(std::vector<std::string>{"--name", "liar-many", "--nodes", "300"});
  auto listedMany = [] {
    size_t n = 0;
    for (const ZelVideoServerInfo &s : ZelVideo_listServers()) n += s.pipeWireName.rfind("liar-many", 0) == 0;
    return n;
  };
  const std::string full = "Warning: More than 256 PipeWire video sources (or clients) on this session; the later "
                           "ones are listed as earlier ones go.";
  std::string logged;
  for (const auto deadline = Clock::now() + 60s; logged.find(full) == std::string::npos && Clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    ZelVideo_listServers();
    logged += log.take();
  }
  EXPECT_EQ(count(logged, full), 1u) << logged;
  EXPECT_LE(listedMany(), 256u);
  Liar late({"--name", "liar-late"});
  ZelVideoServerInfo info;
  many->stop();
  EXPECT_TRUE(waitForSource("liar-late", &info, 60s));
  logged += log.take();
  EXPECT_EQ(count(logged, full), 1u) << logged;
}

}  // namespace
