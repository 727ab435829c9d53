#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/video/ZelVideoInternal.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelChildProcess.h"

using namespace zeltest;

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// `arguments` after the tool's path, or the whole command line. The leak check at the tool's exit looks up
// no symbols: on a busy machine that alone took many seconds of the bounds some cases set.
ToolRun run(const std::string &arguments, bool tool = true) {
  ToolRun r;
  const std::string leaks = zel::testing::leakOptionsWithoutSymbols();
  const std::string line = "/usr/bin/env '" + leaks + "' " + (tool ? std::string(ZEL_VIDEO_TOOL) + " " : std::string()) + arguments;
  FILE *p = popen((line + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.out += buffer;
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string userSegment(const std::string &kind, const std::string &rest) {
  return "/zel-" + kind + "-" + std::to_string(geteuid()) + "-" + rest;
}

// The surfaces a server's slots name, read from its segment (the ids after the 48-byte header, one per
// 32-byte slot).
std::vector<uint32_t> slotSurfaces(const std::string &uuid) {
  std::vector<uint32_t> ids;
  int fd = shm_open(userSegment("video", uuid).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return ids;
  for (off_t slot = 0; slot < 4; ++slot) {
    uint32_t id = 0;
    if (pread(fd, &id, sizeof id, 48 + slot * 32 + 4) == static_cast<ssize_t>(sizeof id) && id) ids.push_back(id);
  }
  close(fd);
  return ids;
}


}  // namespace

// A folder that cannot hold servers is a fault to report, not an empty list; one open to others is
// reported with the command that closes it.
TEST(ZelVideoTool, ReportsAFolderThatCannotHoldServers) {
  std::string folder = std::filesystem::temp_directory_path() / ("zel-video-open-" + std::to_string(getpid()));
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  for (const char *arguments : {"", "--list", "--frames 1 --seconds 1"}) {
    ToolRun r = run("ZEL_VIDEO_DIR=" + folder + " " + ZEL_VIDEO_TOOL + " " + arguments, false);
    EXPECT_EQ(r.status, 1) << arguments << r.out;
    EXPECT_NE(r.out.find(folder + " is open to other users (mode 777); no server can be published or listed. Close it "
                                  "with: chmod 700 " + folder + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("No servers."), std::string::npos) << r.out;
  }
  std::filesystem::remove(folder);
}

TEST(ZelVideoTool, ListsServersAndWritesTheLastFrameOfTheOneNamed) {
  const uint8_t green[4] = {10, 200, 30, 255};
  ChildServer first("First", green), second("Tool Target", green), third("Two\nlines \"quoted\"\x1b", green);
  ToolRun listed = run("--list");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find(second.uuid() + "  \"Tool Target\"  application \"zel-video-test-server\""),
            std::string::npos)
      << listed.out;
  // A name cannot break its line or pass for another field.
  EXPECT_NE(listed.out.find(third.uuid() + "  \"Two\\nlines \\\"quoted\\\"\\x1b\"  application"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("\nlines"), std::string::npos) << listed.out;
  EXPECT_LT(listed.out.find("\"First\""), listed.out.find("\"Tool Target\""));

  std::string png = std::filesystem::temp_directory_path() / ("zel-video-tool-" + std::to_string(getpid()) + ".png");
  ToolRun received = run("--server 'Tool Target' --frames 3 --output " + png);
  EXPECT_EQ(received.status, 0) << received.out;
  EXPECT_NE(received.out.find("Received 3 frames of 64x32 from \"Tool Target\""), std::string::npos) << received.out;
  EXPECT_NE(received.out.find("frames per second, latency"), std::string::npos);
  std::ifstream file(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x20", 8));  // 64 x 32
  std::remove(png.c_str());

  ToolRun missing = run("--server Nobody --seconds 1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("zel-video: Error: no server named \"Nobody\""), std::string::npos);
}

TEST(ZelVideoTool, RefusesBadArgumentsAtOnce) {
  const char *const cases[][2] = {
      {"--frames 5x", "--frames needs a whole number"},   {"--frames 0", "--frames needs a whole number"},
      {"--frames -3", "--frames needs a whole number"},  {"--frames 99999999999999999999", "--frames needs"},
      {"--seconds abc", "--seconds needs a number"},      {"--seconds nan", "--seconds needs a number"},
      {"--seconds inf", "--seconds needs a number"},      {"--seconds 0", "--seconds needs a number"},
      {"--every 2x --output x.png", "--every needs a whole number"}, {"--every 2", "--every needs --output"},
      {"--every 0 --output x.png", "--every needs a whole number of 1 or more, not \"0\""},
      {"--list extra", "unexpected argument \"extra\""},
  };
  for (const auto &c : cases) {
    ToolRun r = run(c[0]);
    EXPECT_EQ(r.status, 2) << c[0] << ": " << r.out;
    EXPECT_NE(r.out.find(std::string("zel-video: Error: ") + c[1]), std::string::npos) << c[0] << ": " << r.out;
  }
}

// An output that cannot be written is reported before any frame is received, and a server that ends
// mid-stream (here killed) ends the receiving at once: both with a failure status.
TEST(ZelVideoTool, ReportsAnUnwritableOutputAndTheServersEndAtOnce) {
  const uint8_t green[4] = {10, 200, 30, 255};
  ChildServer server("Short Lived", green);
  ToolRun unwritable = run("--server 'Short Lived' --frames 3 --output /nonexistent/frame.png");
  EXPECT_EQ(unwritable.status, 1) << unwritable.out;
  EXPECT_NE(unwritable.out.find("zel-video: Error: can't write /nonexistent/frame.png: No such file or directory."),
            std::string::npos)
      << unwritable.out;
  EXPECT_EQ(unwritable.out.find("Received"), std::string::npos) << unwritable.out;

  ToolRun cut;
  std::thread receiving([&] { cut = run("--server 'Short Lived' --frames 1000000 --seconds 60"); });
  // Mid-stream: the server publishes once the receiver is there.
  EXPECT_TRUE(waitUntil([&] { return !slotSurfaces(server.uuid()).empty(); }, 60)) << "a published frame";
  server.kill9();
  receiving.join();
  EXPECT_EQ(cut.status, 1) << cut.out;
  EXPECT_NE(cut.out.find("zel-video: Error: the server \"Short Lived\" ended"), std::string::npos) << cut.out;
}

namespace {

// From "Received R frames of WxH from "NAME" (P published meanwhile)\nF frames per second, ...": R, P and F.
bool receiveReport(const std::string &out, long *received, long *published, double *rate) {
  size_t at = out.find("Received ");
  return at != std::string::npos &&
         sscanf(out.c_str() + at, "Received %ld frames of %*ux%*u from \"%*[^\"]\" (%ld published meanwhile)\n%lf frames",
                received, published, rate) == 3;
}

// The frames the server published, as its own slots record them: each frame number seen with the time the
// server finished writing it. Read from the segment as a client reads a slot, without being a client.
class PublishedFrames {
 public:
  explicit PublishedFrames(const std::string &uuid) {
    const int fd = shm_open(zel::video::segmentName(uuid).c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(zel::video::Control))) {
      void *m = mmap(nullptr, sizeof(zel::video::Control), PROT_READ, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) control_ = static_cast<const zel::video::Control *>(m);
    }
    if (fd >= 0) close(fd);
  }
  ~PublishedFrames() {
    if (control_) munmap(const_cast<zel::video::Control *>(control_), sizeof(zel::video::Control));
  }
  bool ok() const { return control_; }
  void sample() {
    for (const zel::video::SlotRecord &slot : control_->slots) {
      const uint32_t before = slot.generation.load(std::memory_order_acquire);
      const uint64_t number = slot.frameNumber.load(std::memory_order_relaxed);
      const uint64_t at = slot.publishedNs.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (before % 2 == 0 && slot.generation.load(std::memory_order_relaxed) == before && number && at)
        seen_.emplace(number, at);
    }
  }
  // Frames a second between the first and the last frame seen; 0 with fewer than two.
  double rate() const {
    if (seen_.size() < 2) return 0;
    const auto first = *seen_.begin(), last = *seen_.rbegin();
    return last.second > first.second ? double(last.first - first.first) / ((last.second - first.second) / 1e9) : 0;
  }
  size_t count() const { return seen_.size(); }

 private:
  const zel::video::Control *control_ = nullptr;
  std::map<uint64_t, uint64_t> seen_;
};

}  // namespace

// A PNG of these frames takes several frame periods to write (the server publishes one every 20 ms when
// the machine keeps up). Written off the receive path, every frame received is still written, and the
// rate printed is the stream's as the server itself published it meanwhile, not that of the writing.
TEST(ZelVideoTool, WritingEveryFrameReportsTheStreamsRate) {
  const uint8_t grey[4] = {128, 128, 128, 255};
  constexpr unsigned kWidth = 640, kHeight = 360;
  constexpr long kFrames = 12;
  ChildServer server("Noisy", grey, kWidth, kHeight);
  PublishedFrames published(server.uuid());
  ASSERT_TRUE(published.ok()) << "no segment for " << server.uuid();
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zel-video-every-" + std::to_string(getpid()));
  std::filesystem::create_directory(folder);
  std::atomic<bool> running{true};
  std::thread watching([&] {
    // The ring holds four frames: read well within a frame period, it misses none that matter.
    while (running) {
      published.sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ToolRun r = run("--server Noisy --frames " + std::to_string(kFrames) + " --every 1 --seconds 120 --output " +
                  (folder / "f.png").string());
  running = false;
  watching.join();
  EXPECT_EQ(r.status, 0) << r.out;
  long received = 0, meanwhile = 0;
  double rate = 0;
  ASSERT_TRUE(receiveReport(r.out, &received, &meanwhile, &rate)) << r.out;
  EXPECT_EQ(received, kFrames);
  EXPECT_GE(meanwhile, received);
  // The server's own rate over the frames it published while zel-video received (it publishes only while
  // a client is there). Writing alone makes a few a second in the sanitizer build, many times fewer.
  ASSERT_GE(published.count(), 2u);
  const double serverRate = published.rate();
  EXPECT_GT(rate, serverRate / 2) << r.out << "the server published " << serverRate << " a second";
  EXPECT_LT(rate, serverRate * 2) << r.out << "the server published " << serverRate << " a second";
  size_t written = 0;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    written += entry.path().extension() == ".png" && entry.file_size() > 2 * kWidth * kHeight;  // noise hardly compresses
  EXPECT_EQ(written, size_t(kFrames)) << r.out;
  std::filesystem::remove_all(folder);
}

// Two servers of one name: the id --list prints picks either; the name picks the oldest, and says so.
TEST(ZelVideoTool, TakesTheIdTheListingPrints) {
  const uint8_t green[4] = {10, 200, 30, 255};
  ChildServer first("Twin", green), second("Twin", green, 48, 24);
  ToolRun listed = run("--list");
  ASSERT_NE(listed.out.find(second.uuid() + "  \"Twin\""), std::string::npos) << listed.out;
  ToolRun byId = run("--server " + second.uuid() + " --frames 2");
  EXPECT_EQ(byId.status, 0) << byId.out;
  EXPECT_NE(byId.out.find("Received 2 frames of 48x24 from \"Twin\""), std::string::npos) << byId.out;
  EXPECT_EQ(byId.out.find("servers are named"), std::string::npos) << byId.out;
  // By name, the oldest, and the line says there are two and which it took.
  ToolRun byName = run("--server Twin --frames 2");
  EXPECT_EQ(byName.status, 0) << byName.out;
  EXPECT_NE(byName.out.find("Received 2 frames of 64x32 from \"Twin\""), std::string::npos) << byName.out;
  EXPECT_NE(byName.out.find("zel-video: 2 servers are named \"Twin\": receiving from the oldest, " + first.uuid() +
                            " (process "),
            std::string::npos)
      << byName.out;
}


// Another process cutting a still stream's frame surfaces short in a loop, with the server and the
// receiver in processes of their own: neither dies of a signal, and frames come again once the cutting
// stops.
TEST(ZelVideoTool, SurfacesCutInALoopKillNeitherEndAndTheStreamComesBack) {
  const uint8_t green[4] = {10, 200, 30, 255};
  ChildServer server("Cut Loop", green, 1024, 1024);
  // Receives while the cutting goes on (the frames it gets are those between the cuts), then on.
  ToolRun during;
  std::thread receiving([&] { during = run("--server 'Cut Loop' --frames 1000000 --seconds 15"); });
  // The server publishes once the receiver is there.
  EXPECT_TRUE(waitUntil([&] { return !slotSurfaces(server.uuid()).empty(); }, 60)) << "a published frame";
  std::atomic<bool> cutting{true};
  std::atomic<long> cuts{0};
  std::thread cutter([&] {
    while (cutting)
      for (uint32_t id : slotSurfaces(server.uuid())) {
        char name[16];
        snprintf(name, sizeof name, "%08x", id);
        int fd = shm_open(userSegment("surface", name).c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0 && ftruncate(fd, 0) == 0) ++cuts;
        if (fd >= 0) close(fd);
      }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  cutting = false;
  cutter.join();
  receiving.join();
  EXPECT_GT(cuts.load(), 10);
  EXPECT_TRUE(during.status == 0 || during.status == 1) << "zel-video died of a signal: " << during.out;
  ToolRun after = run("--server 'Cut Loop' --frames 20 --seconds 30");
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_NE(after.out.find("Received 20 frames of 1024x1024"), std::string::npos) << after.out;
  // The server is alive and answering.
  server.command("rename Cut Loop");
}

// The stream's segment cut short under a receiver: no frame can come any more, which is a failure, at
// once, in one line, not a wait for the rest of --seconds that ends "Received".
TEST(ZelVideoTool, AStreamWhoseSegmentIsCutShortIsAFailure) {
  const uint8_t green[4] = {10, 200, 30, 255};
  ChildServer server("Cut Segment", green);
  ToolRun cut;
  std::thread receiving([&] { cut = run("--server 'Cut Segment' --frames 1000000 --seconds 60"); });
  // Under a receiver: the server publishes once it is there.
  EXPECT_TRUE(waitUntil([&] { return !slotSurfaces(server.uuid()).empty(); }, 60)) << "a published frame";
  auto started = std::chrono::steady_clock::now();
  int fd = shm_open(userSegment("video", server.uuid()).c_str(), O_RDWR | O_CLOEXEC, 0);
  EXPECT_GE(fd, 0) << "no segment for " << server.uuid();
  if (fd >= 0) {
    EXPECT_EQ(ftruncate(fd, 0), 0);
    close(fd);
  }
  receiving.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40)) << cut.out;
  EXPECT_EQ(cut.status, 1) << cut.out;
  // zel-video's line alone: the library's own lines about the cut came before it.
  EXPECT_EQ(cut.out.rfind("zel-video: Error: the stream from \"Cut Segment\" broke after", 0), 0u) << cut.out;
  EXPECT_EQ(std::count(cut.out.begin(), cut.out.end(), '\n'), 1) << cut.out;
  // The server, its segment cut under it, is alive and answering.
  server.command("rename Cut Segment");
}

// A stream whose size changed is summed up with every size it came in, and a single frame gives no rate
// (it printed only the last size, and "0.0 frames per second" for one frame).
TEST(ZelVideoTool, TheSummaryNamesEverySizeAndGivesNoRateForOneFrame) {
  const uint8_t green[4] = {10, 200, 30, 255};
  ChildServer server("Resized", green);
  ToolRun one = run("--server Resized --frames 1");
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find("Received 1 frame of 64x32 from \"Resized\""), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("No rate from a single frame, latency "), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("frames per second"), std::string::npos) << one.out;

  ToolRun both;
  std::thread receiving([&] { both = run("--server Resized --frames 1000000 --seconds 6"); });
  // The server publishes once the receiver is there; the new size comes a little after that.
  EXPECT_TRUE(waitUntil([&] { return !slotSurfaces(server.uuid()).empty(); }, 30)) << "a published frame";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.command("size 48 24");
  receiving.join();
  EXPECT_EQ(both.status, 0) << both.out;
  long first = 0, second = 0, total = 0;
  size_t at = both.out.find("Received ");
  ASSERT_NE(at, std::string::npos) << both.out;
  ASSERT_EQ(sscanf(both.out.c_str() + at, "Received %ld frames of 64x32 (%ld) and 48x24 (%ld) from \"Resized\"", &total,
                   &first, &second),
            3)
      << both.out;
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_EQ(first + second, total);
  EXPECT_NE(both.out.find("frames per second"), std::string::npos) << both.out;
}
