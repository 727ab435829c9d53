// The PipeWire face against its consumers as peers: one that dies or stalls holding the node's buffers
// holds up no other for long, none can write the frames' memory or leave its writes in others' frames,
// and a buffer given back gets only the rows changed since the frame it holds, byte for byte what a whole
// read gives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libyuv.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/context/ZelGlContext.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"
#include "tests/support/ZelChildProcess.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/platform/pipewire/ZelPipeWireTesting.h"
#include "tests/support/ZelPipeWireSession.h"


namespace {

using namespace std::chrono_literals;
using zel::testing::Child;
using zel::testing::Clock;
using zel::testing::findOnPath;
using zel::testing::finishChild;
using zel::testing::startChild;

// A consumer process (the tests' consumer, or GStreamer), its output read as it comes; ended by its pid.
class Consumer {
 public:
  explicit Consumer(const std::vector<std::string> &args, bool readOutput = true) : readOutput_(readOutput) {
    child_ = startChild(args, zelTestPipeWireSession()->childEnvironment());
    fcntl(child_.out, F_SETFL, fcntl(child_.out, F_GETFL) | O_NONBLOCK);
  }
  static std::vector<std::string> ours(const std::string &node, const std::string &mode,
                                       const std::string &format = "BGRA") {
    return {ZEL_TEST_PW_CONSUMER, "--target", node, "--mode", mode, "--format", format};
  }
  ~Consumer() { end(SIGTERM); }
  // The output so far.
  const std::string &out() {
    if (!readOutput_) return text_;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child_.out, buffer, sizeof buffer)) > 0) text_.append(buffer, size_t(n));
    return text_;
  }
  // The last "frames N ..." line's N (-1 before one).
  long frames() {
    const std::string &t = out();
    const size_t at = t.rfind("frames ");
    if (at == std::string::npos) return -1;
    return strtol(t.c_str() + at + 7, nullptr, 10);
  }
  long field(const char *name) {
    const std::string &t = out();
    const size_t line = t.rfind("frames ");
    const size_t at = line == std::string::npos ? line : t.find(std::string(" ") + name + " ", line);
    return at == std::string::npos ? -1 : strtol(t.c_str() + at + strlen(name) + 2, nullptr, 10);
  }
  // Waits until the output satisfies `done`.
  template <class Done>
  bool waitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Waits for `more` frames past those it has now.
  bool framesGoOn(long more, std::chrono::milliseconds limit) {
    const long from = frames();
    return waitFor([&] { return frames() >= std::max(from, 0l) + more; }, limit);
  }
  zel::testing::ChildResult end(int signal) {
    if (child_.pid <= 0) return {};
    kill(child_.pid, signal);
    zel::testing::ChildResult r = finishChild(child_, 20s);
    child_.pid = -1;
    return r;
  }
  pid_t pid() const { return child_.pid; }

 private:
  Child child_;
  bool readOutput_;
  std::string text_;
};

// The frame's pixels (BGRA rows bottom first), published from memory at about 60 Hz while it lives, the
// whole frame as changed.
class Publisher {
 public:
  Publisher(ZelVideoServerRef server, uint32_t width, uint32_t height) : server_(std::move(server)) {
    pixels_.assign(size_t(width) * height * 4, 0);
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = uint8_t(i * 13 + i / 997);
    thread_ = std::thread([this, width, height] {
      const ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server_);
      while (!done_) {
        if (ZelVideoPipeWire_wantsFrames(face))
          ZelVideoPipeWire_publishPixels(face, pixels_.data(), size_t(width) * 4, width, height, nullptr, 0);
        std::this_thread::sleep_for(16ms);
      }
    });
  }
  ~Publisher() {
    done_ = true;
    thread_.join();
  }

 private:
  ZelVideoServerRef server_;
  std::vector<uint8_t> pixels_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct Served {
  ZelVideoServerRef server;
  std::string node;
};

Served serve(const std::string &name) {
  Served s{ZelVideoServer_create(name, "zel-test-app"), ZelVideoPipeWire_nodeName(name)};
  EXPECT_NE(s.server, nullptr);
  EXPECT_TRUE(zelTestPipeWireSession()->waitForNodes("node.name", s.node, 1, 20s));
  return s;
}

}  // namespace

// A consumer that holds every buffer and is then killed, or ends, or a GStreamer pipeline that stalls and is
// killed, or ordinary pipelines killed one after another: a reader beside them goes on each time (the node
// takes its buffers back within about a second of none coming back).
TEST(ZelVideoPipeWirePeers, AConsumerGoneHoldingBuffersHoldsUpNoOther) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  const std::string gst = findOnPath("gst-launch-1.0");
  Served s = serve("Peers Hold");
  ASSERT_NE(s.server, nullptr);
  Publisher publisher(s.server, 320, 240);
  Consumer reader(Consumer::ours(s.node, "read"));
  if (!reader.framesGoOn(30, 30s)) {
    const std::string out = reader.out();
    const zel::testing::ChildResult r = reader.end(SIGTERM);
    FAIL() << "the reader got no frames (status " << r.status << ")\n"
           << out << r.out << r.err << zelTestPipeWireSession()->logs();
  }
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int signal;
    bool holds;  // waits for it to hold buffers first
  } cases[] = {
      {"a holder killed", Consumer::ours(s.node, "hold"), SIGKILL, true},
      {"a holder that ends", Consumer::ours(s.node, "hold"), SIGTERM, true},
      {"pipewiresrc stalled on a full pipe, killed",
       {gst, "-q", "pipewiresrc", "target-object=" + s.node, "!", "videoconvert", "!", "fdsink", "fd=1"},
       SIGKILL, false},
      {"pipewiresrc killed while streaming",
       {gst, "-q", "pipewiresrc", "target-object=" + s.node, "!", "queue", "!", "videoconvert", "!", "fakesink",
        "sync=true"},
       SIGKILL, false},
      {"pipewiresrc killed while streaming, again",
       {gst, "-q", "pipewiresrc", "target-object=" + s.node, "!", "queue", "!", "videoconvert", "!", "fakesink",
        "sync=true"},
       SIGKILL, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Consumer other(c.args, c.holds);
    if (c.holds) {
      ASSERT_TRUE(other.waitFor([&] { return other.out().find("holding 2") != std::string::npos; }, 30s))
          << other.out();
    }
    std::this_thread::sleep_for(2s);
    other.end(c.signal);
    EXPECT_TRUE(reader.framesGoOn(60, 20s)) << "the reader stopped at " << reader.frames() << " frames";
  }
}

// A consumer that tries every way to write the memory it is given gets none, and a reader after it sees
// only the node's frames.
TEST(ZelVideoPipeWirePeers, ConsumersCannotWriteTheFramesMemory) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  Served s = serve("Peers Write");
  ASSERT_NE(s.server, nullptr);
  Publisher publisher(s.server, 320, 240);
  for (const char *format : {"BGRA", "NV12"}) {
    SCOPED_TRACE(format);
    {
      Consumer writer(Consumer::ours(s.node, "write", format));
      ASSERT_TRUE(writer.framesGoOn(30, 30s)) << writer.out();
      const bool probed = writer.waitFor([&] { return writer.out().find("memfd ") != std::string::npos; }, 10s);
      // (The first format's buffers always reach it as memfds; a later format's, now and then, not at all.)
      if (strcmp(format, "BGRA") == 0) {
        EXPECT_TRUE(probed) << writer.out();
      }
      EXPECT_EQ(writer.out().find("memfd writable"), std::string::npos) << writer.out();
    }
    Consumer reader(Consumer::ours(s.node, "read", format));
    ASSERT_TRUE(reader.framesGoOn(30, 30s)) << reader.out();
    EXPECT_EQ(reader.field("marked"), 0) << reader.out();
  }
}

// A consumer rewriting the chunks of every buffer it knows, beside a reader and GStreamer: the reader goes
// on, and once the writer is gone every frame's chunk is the frame's again (the node writes it each frame).
TEST(ZelVideoPipeWirePeers, AConsumerRewritingChunksLeavesNoTrace) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  Served s = serve("Peers Chunks");
  ASSERT_NE(s.server, nullptr);
  Publisher publisher(s.server, 320, 240);
  Consumer reader(Consumer::ours(s.node, "read"));
  // GStreamer may crash on the chunks it reads (its offset and size taken as they are): without its fault
  // handler, which would leave it spinning with PipeWire's thread stopped (a stopped follower stops the
  // whole graph), it then dies, as a consumer may.
  Consumer gst({findOnPath("gst-launch-1.0"), "-q", "--no-fault", "pipewiresrc", "target-object=" + s.node, "!", "videoconvert",
                "!", "video/x-raw,format=RGBA", "!", "fakesink"},
               false);
  ASSERT_TRUE(reader.framesGoOn(30, 30s)) << reader.out();
  {
    Consumer writer(Consumer::ours(s.node, "chunks"));
    ASSERT_TRUE(writer.framesGoOn(60, 30s)) << writer.out();
  }
  ASSERT_TRUE(reader.framesGoOn(30, 20s)) << reader.out();
  const long odd = reader.field("odd");
  EXPECT_TRUE(reader.framesGoOn(60, 20s)) << reader.out();
  EXPECT_EQ(reader.field("odd"), odd) << reader.out();
}

namespace {

uint64_t fnv(const uint8_t *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// The frame as a consumer of the format gets it when it is read whole: top row first, laid out without
// strides of its own (NV12: rows a multiple of 4 bytes, the chroma after an even count of rows).
std::vector<uint8_t> wholeFrame(const std::string &format, const std::vector<uint8_t> &bottomFirst, uint32_t w,
                                uint32_t h) {
  const int s = int(w) * 4;
  if (format == "BGRA") {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    libyuv::ARGBCopy(bottomFirst.data(), s, out.data(), s, int(w), -int(h));
    return out;
  }
  const uint32_t stride = (w + 3) & ~3u, rows = (h + 1) & ~1u;
  std::vector<uint8_t> out(size_t(stride) * rows + size_t(stride) * (rows / 2));
  libyuv::ARGBToNV12(bottomFirst.data(), s, out.data(), int(stride), out.data() + size_t(stride) * rows, int(stride),
                     int(w), -int(h));
  return out;
}

struct Frames {
  std::map<uint64_t, uint64_t> expected;  // by the frame's sequence, its whole read's hash
  uint64_t sent = 0;
};

// `count` frames of `w` x `h`, each with one to three rectangles changed (typing-sized to large), now and
// then the whole frame or nothing (a frame repeated), published as changed since the frame sent before;
// with `dropOne`, one rectangle of each frame is changed but not told. From memory or from a texture.
Frames publishChanges(const ZelVideoPipeWireRef &face, const std::string &format, uint32_t w, uint32_t h, int count,
                      bool texture, bool dropOne) {
  Frames f;
  std::mt19937 random(7);
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (uint8_t &p : pixels) p = uint8_t(random());
  GLuint name = 0;
  if (texture)
    ZelGlContext_perform([&](ZelGlContextRef) {
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    });
  std::vector<ZelVideoRect> pending;  // changed since the frame sent last
  bool whole = true;
  const auto deadline = Clock::now() + 120s;
  for (int i = 0; i < count && Clock::now() < deadline;) {
    const uint32_t kind = random() % 16;
    std::vector<ZelVideoRect> now;
    if (kind == 0) {
      whole = true;
      for (uint8_t &p : pixels) p = uint8_t(p + 1);
    } else if (kind != 1) {
      for (uint32_t n = 1 + random() % 3; n--;) {
        ZelVideoRect r;
        r.width = 1 + random() % (random() % 4 ? 40 : w);
        r.height = 1 + random() % (random() % 4 ? 12 : h);
        r.x = random() % (w - std::min(r.width, w) + 1);
        r.y = random() % (h - std::min(r.height, h) + 1);
        r.width = std::min(r.width, w - r.x);
        r.height = std::min(r.height, h - r.y);
        const uint8_t v = uint8_t(random());
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
          for (uint32_t x = r.x; x < r.x + r.width; ++x)
            for (int c = 0; c < 4; ++c) pixels[(size_t(y) * w + x) * 4 + size_t(c)] = uint8_t(v + x * 3 + y + c);
        now.push_back(r);
      }
      if (dropOne) now.pop_back();
    }
    if (texture && (kind != 1))
      ZelGlContext_perform([&](ZelGlContextRef) {
        glBindTexture(GL_TEXTURE_2D, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
      });
    pending.insert(pending.end(), now.begin(), now.end());
    const bool repeat = kind == 1 && !whole && pending.empty();
    for (;;) {
      bool sent = false;
      if (repeat) {
        sent = ZelVideoPipeWire_republish(face) && ZelVideoPipeWire_getStats(face).sent != f.sent;
      } else if (texture) {
        ZelGlContext_perform([&](ZelGlContextRef) {
          sent = ZelVideoPipeWire_publishTexture(face, GL_TEXTURE_2D, name, w, h, whole ? nullptr : pending.data(),
                                                 whole ? 0 : pending.size());
        });
      } else {
        sent = ZelVideoPipeWire_publishPixels(face, pixels.data(), size_t(w) * 4, w, h,
                                              whole ? nullptr : pending.data(), whole ? 0 : pending.size());
      }
      if (sent || Clock::now() > deadline) break;
      std::this_thread::sleep_for(1ms);
    }
    f.sent = ZelVideoPipeWire_getStats(face).sent;
    const std::vector<uint8_t> frame = wholeFrame(format, pixels, w, h);
    f.expected[f.sent] = fnv(frame.data(), frame.size());
    pending.clear();
    whole = false;
    ++i;
    std::this_thread::sleep_for(2ms);
  }
  if (texture) ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &name); });
  return f;
}

}  // namespace

// Buffers given back get only the rows changed since the frame they hold (and their chroma rows), read
// back or converted: what the consumer gets is byte for byte the whole read, frame after frame, BGRA and
// NV12, from memory and from a texture. The control: a changed rectangle left untold shows in the frames
// (which it could not, were every frame read whole).
TEST(ZelVideoPipeWirePeers, BuffersGetTheRowsChangedSinceTheirFrame) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  const char *given = getenv("ZEL_TEST_PARTIAL_FRAMES");  // more by hand: thousands
  const int count = given ? std::max(10, atoi(given)) : 400;
  constexpr uint32_t kW = 333, kH = 187;  // odd: rows and chroma pairs at the edges
  Served s = serve("Peers Rows");
  ASSERT_NE(s.server, nullptr);
  zelTestTellFrameSize(s.server, kW, kH);
  const ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(s.server);
  struct Case {
    const char *format;
    bool texture, dropOne;
  } cases[] = {{"BGRA", false, false}, {"NV12", false, false}, {"BGRA", true, false},
               {"NV12", true, false},  {"BGRA", false, true},  {"NV12", true, true}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.texture ? " texture" : " memory") + (c.dropOne ? " control" : ""));
    const std::string hashes = std::filesystem::temp_directory_path() / ("zel-peers-rows-" + std::to_string(getpid()) +
                                                                          "-" + std::to_string(n++));
    Frames frames;
    std::string said;  // the consumer's lines
    // Streaming at the frame's size, in the format, with the frames' headers (the sequence); a consumer
    // whose buffers were made before it asked for headers links again.
    std::unique_ptr<Consumer> consumer;
    for (int attempt = 0; attempt < 3 && !consumer; ++attempt) {
      consumer = std::make_unique<Consumer>(
          std::vector<std::string>{ZEL_TEST_PW_CONSUMER, "--target", s.node, "--format", c.format, "--hashes", hashes});
      const bool streams = consumer->waitFor(
          [&] {
            ZelVideoPipeWireStats st = ZelVideoPipeWire_getStats(face);
            if (ZelVideoPipeWire_wantsFrames(face)) {
              std::vector<uint8_t> any(size_t(kW) * kH * 4);
              ZelVideoPipeWire_publishPixels(face, any.data(), size_t(kW) * 4, kW, kH, nullptr, 0);
            }
            return st.format == c.format && st.width == kW && st.height == kH && consumer->frames() > 0;
          },
          30s);
      ASSERT_TRUE(streams) << consumer->out();
      if (consumer->field("headers") <= 0) consumer.reset();
    }
    ASSERT_TRUE(consumer) << "no consumer got the frames' headers";
    {
      frames = publishChanges(face, c.format, kW, kH, c.dropOne ? 100 : count, c.texture, c.dropOne);
      std::this_thread::sleep_for(300ms);  // the last frames reach it
      said = consumer->out();
      consumer->end(SIGTERM);
    }
    std::ifstream in(hashes);
    unsigned long long seq, hash;
    size_t compared = 0, differing = 0;
    while (in >> seq >> std::hex >> hash >> std::dec) {
      auto e = frames.expected.find(seq);
      if (e == frames.expected.end()) continue;  // a frame from before the run
      ++compared;
      if (e->second != hash) ++differing;
    }
    printf("  %s: %zu of the %zu frames sent compared, %zu differ\n", c.format, compared, frames.expected.size(),
           differing);
    std::filesystem::remove(hashes);
    if (c.dropOne) {
      EXPECT_GT(differing, 0u) << "of " << compared << ": every frame read whole?";
    } else {
      EXPECT_GE(compared, frames.expected.size() / 2)
          << "the consumer got too few of the frames: " << said.substr(said.size() > 300 ? said.size() - 300 : 0);
      EXPECT_EQ(differing, 0u) << "of " << compared;
    }
  }
}

// A consumer able to take the node's first format (BGRA) linked while another held a later one (I420):
// with that one gone, a holder makes the node take its buffers back, every link negotiates again, and each
// keeps the format it had (the one able to take BGRA is not switched to it, which the holder cannot take).
TEST(ZelVideoPipeWirePeers, ATakeBackKeepsTheFormatTheConsumersHold) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  Served s = serve("Peers Keep");
  ASSERT_NE(s.server, nullptr);
  Publisher publisher(s.server, 320, 240);
  auto first = std::make_unique<Consumer>(Consumer::ours(s.node, "read", "I420"));
  ASSERT_TRUE(first->framesGoOn(30, 30s)) << first->out();
  Consumer either({findOnPath("gst-launch-1.0"), "-v", "pipewiresrc", "target-object=" + s.node, "!",
                   "video/x-raw,format={BGRA,I420}", "!", "fakesink"});
  ASSERT_TRUE(either.waitFor([&] { return either.out().find("format=(string)I420") != std::string::npos; }, 30s))
      << either.out();
  first.reset();
  Consumer holder(Consumer::ours(s.node, "hold", "I420"));
  ASSERT_TRUE(holder.waitFor([&] { return holder.out().find("holding 2") != std::string::npos; }, 30s))
      << holder.out();
  // The buffers taken back: the links negotiate again, the holder's too (it is told the format anew).
  EXPECT_TRUE(holder.waitFor(
      [&] { return holder.out().find("format", holder.out().find("holding")) != std::string::npos; }, 30s))
      << holder.out();
  EXPECT_EQ(holder.out().find("format BGRA"), std::string::npos) << holder.out();
  EXPECT_EQ(either.out().find("format=(string)BGRA"), std::string::npos) << either.out();
}

namespace {

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// A consumer linked alone asking for Buffers params no node gives (a million buffers, 64 blocks a buffer,
// 2 GiB a frame) gets no frames, and the node says so in one line naming it (its name escaped), however
// long frames go on and though its link negotiates again as a reader links beside it; the reader gets its
// frames. The control: a consumer asking for buffers the node gives gets frames and no line.
TEST(ZelVideoPipeWirePeers, AConsumerAskingBuffersTheNodeCannotGiveIsSaidOnce) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  ZelLogCapture log;
  const std::string name = "asker\x1b[2J\nforged";  // the consumer's own node name, a line's escapes in it
  const std::string said = "the consumer \"asker\\x1b[2J\\nforged\" (PipeWire node ";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    bool impossible;
  } cases[] = {
      {"a million buffers", {"--buffers", "huge-count"}, true},
      {"64 blocks", {"--buffers", "many-blocks"}, true},
      {"2 GiB a frame", {"--buffers", "huge-size"}, true},
      {"the node's own buffers", {"--buffers", "ask"}, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A node of its own: its first link makes its buffers (a later one takes those as they are).
    Served s = serve("Peers Ask " + std::to_string(n++));
    ASSERT_NE(s.server, nullptr);
    Publisher publisher(s.server, 320, 240);
    std::vector<std::string> args = Consumer::ours(s.node, "read");
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--name", name});
    Consumer asking(args);
    std::string logged;
    const auto seen = [&] {
      logged += log.take();
      return count(logged, said) > 0;
    };
    if (c.impossible) {
      ASSERT_TRUE(asking.waitFor(seen, 30s)) << logged << asking.out();
    } else {
      ASSERT_TRUE(asking.framesGoOn(30, 30s)) << asking.out();
    }
    Consumer reader(Consumer::ours(s.node, "read"));
    EXPECT_TRUE(reader.framesGoOn(60, 30s)) << reader.out();
    if (c.impossible) {
      EXPECT_LE(asking.frames(), 0) << asking.out();
    }
    logged += log.take();
    if (c.impossible) printf("  %s: %s\n", c.what, logged.substr(logged.find("Warning")).c_str());
    EXPECT_EQ(count(logged, said), c.impossible ? 1u : 0u) << logged;
    EXPECT_EQ(logged.find(name), std::string::npos) << logged;
    ZelVideoServer_stop(s.server);
  }
}

// Three readers linked one after another, and a holder killed holding buffers, again and again: each take-
// back renegotiates every link at once, and every reader goes on each time (PipeWire 0.3.65 may leave the
// link that makes the new buffers without them, which the node then offers the format again for).
TEST(ZelVideoPipeWirePeers, EveryReaderGoesOnAfterEachTakeBack) {
  ZEL_REQUIRE_PIPEWIRE_SESSION();
  Served s = serve("Peers Readers");
  ASSERT_NE(s.server, nullptr);
  Publisher publisher(s.server, 640, 360);
  std::vector<std::unique_ptr<Consumer>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<Consumer>(Consumer::ours(s.node, "read")));
    ASSERT_TRUE(readers.back()->framesGoOn(30, 30s)) << "reader " << i << "\n" << readers.back()->out();
  }
  const char *given = getenv("ZEL_TEST_TAKE_BACKS");  // more by hand
  const int rounds = given ? std::max(1, atoi(given)) : 4;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("take-back " + std::to_string(round));
    {
      // Killed holding every buffer (the node's four): the readers get none until the take-back.
      Consumer holder(Consumer::ours(s.node, "hold"));
      ASSERT_TRUE(holder.waitFor([&] { return holder.out().find("holding 4") != std::string::npos; }, 30s))
          << holder.out();
      holder.end(SIGKILL);
    }
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(readers[i]->framesGoOn(60, 30s)) << "reader " << i << " stopped at " << readers[i]->frames();
    }
  }
}
