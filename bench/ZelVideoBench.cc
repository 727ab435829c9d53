// Interprocess video: 1920x1080 BGRA frames published by one process and received by another, through
// our video server (a GL texture read back into the shared ring; the receiver copies each frame out) and
// beside it through GStreamer's shmsink and shmsrc (the publisher fills a buffer from memory, the receiver
// copies it out of an appsink), in the same run. Each publisher stamps its send time and the frame's
// index into the first bytes of the frame, so the receiver measures publish-to-receive latency.
//
// Two modes: as fast as the pair can go (frames per second at the receiver) and paced at 60 Hz (latency
// and CPU at the composition's rate). CPU per frame is each whole process's (llvmpipe and GStreamer
// spread work over threads), divided by the frames it published or received.
//
// Usage: zel_bench_video [--frames N]

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "node/zel.syphon/ZelSyphon.h"
#include "node/zel.syphon/ZelSyphonSender.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "platform/video/ZelVideo.h"
#include "type/ZelImage.h"

namespace {

constexpr uint32_t kWide = 1920, kHigh = 1080;
constexpr size_t kFrameBytes = size_t{kWide} * kHigh * 4;
const char kServerName[] = "zel-bench";
const char kCaps[] = "video/x-raw,format=BGRA,width=1920,height=1080,framerate=0/1";

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return ZelBench::cpuOf(u);
}

double seconds(uint64_t ns) { return ns / 1e9; }

std::vector<uint8_t> pattern() {
  std::vector<uint8_t> p(kFrameBytes);
  for (uint32_t y = 0; y < kHigh; ++y)
    for (uint32_t x = 0; x < kWide; ++x) {
      uint8_t *px = &p[(size_t{y} * kWide + x) * 4];
      px[0] = static_cast<uint8_t>(x * 255 / kWide);
      px[1] = static_cast<uint8_t>(y * 255 / kHigh);
      px[2] = static_cast<uint8_t>((x ^ y) & 0xff);
      px[3] = 255;
    }
  return p;
}

// The stamp in a frame's first 16 bytes: send time and index.
void stamp(uint8_t *bytes, uint64_t sentNs, uint64_t index) {
  memcpy(bytes, &sentNs, 8);
  memcpy(bytes + 8, &index, 8);
}

struct Stamp {
  uint64_t sentNs, index;
};
Stamp readStamp(const uint8_t *bytes) {
  Stamp s;
  memcpy(&s.sentNs, bytes, 8);
  memcpy(&s.index, bytes + 8, 8);
  return s;
}

// Paces a publisher: at `rate` frames per second, or not at all for 0.
class Pacer {
 public:
  explicit Pacer(double rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
  void wait(uint64_t index) {
    if (rate_ > 0) std::this_thread::sleep_until(start_ + std::chrono::duration<double>(index / rate_));
  }

 private:
  double rate_;
  std::chrono::steady_clock::time_point start_;
};

// What a receiver counted; printed as one line for the parent.
struct Tally {
  long frames = 0;
  uint64_t lastIndex = 0;
  double latencySum = 0, latencyMax = 0;
  uint64_t firstNs = 0, lastNs = 0;
  std::vector<uint8_t> copy;

  void add(const uint8_t *bytes, uint64_t nowNs) {
    Stamp s = readStamp(bytes);
    if (frames > 0 && s.index == lastIndex) return;
    double latency = nowNs > s.sentNs ? seconds(nowNs - s.sentNs) : 0;
    latencySum += latency;
    latencyMax = std::max(latencyMax, latency);
    if (frames == 0) firstNs = nowNs;
    lastNs = nowNs;
    lastIndex = s.index;
    ++frames;
  }
};

void printResult(long frames, double cpu, double wall, const Tally *t) {
  printf("result %ld %.6f %.6f %.6f %.6f\n", frames, cpu, wall, t ? t->latencySum : 0.0, t ? t->latencyMax : 0.0);
  fflush(stdout);
}

// ---- Our side --------------------------------------------------------------------------------------

int zelPublish(long frames, double rate) {
  std::vector<uint8_t> pixels = pattern();
  ZelImage image = ZelImage_makeFromBuffer(pixels.data(), GL_BGRA, kWide, kHigh, ZelImageColorDepth_8,
                                           [](void *) {});
  ZelRetain(image);
  ZelText name = ZelText_make(kServerName);
  ZelText_retain(name);
  ZelSyphonServer server = ZelSyphonServer_make(name);
  ZelRetain(server);
  ZelVideoServerRef video = static_cast<ZelSyphonSender *>(server)->syphonServer();
  while (!ZelVideoServer_hasClients(video)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  double cpu0 = cpuSeconds();
  uint64_t wall0 = ZelVideo_now();
  Pacer pacer(rate);
  for (long i = 0; i < frames; ++i) {
    pacer.wait(i);
    uint8_t head[16];
    stamp(head, ZelVideo_now(), static_cast<uint64_t>(i));
    // The road hands over a new image each frame; here the same texture gets a new stamp.
    ZelGlContext_perform([&](ZelGlContextRef) {
      glTextureSubImage2D(image->glTextureName, 0, 0, 0, 4, 1, GL_BGRA, GL_UNSIGNED_BYTE, head);
    });
    ZelSyphonServer_publishFrame(server, image);
  }
  printResult(frames, cpuSeconds() - cpu0, seconds(ZelVideo_now() - wall0), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the receiver takes the last frame
  ZelRelease(server);
  ZelText_release(name);
  ZelRelease(image);
  return 0;
}

int zelReceive(long frames) {
  std::string uuid;
  for (int i = 0; i < 2000 && uuid.empty(); ++i) {
    for (const ZelVideoServerInfo &s : ZelVideo_listServers())
      if (s.name == kServerName) uuid = s.uuid;
    if (uuid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (uuid.empty()) return 1;
  std::mutex mutex;
  std::condition_variable done;
  Tally tally;
  std::vector<uint8_t> pixels;
  double cpu0 = cpuSeconds();
  uint64_t wall0 = ZelVideo_now();
  ZelVideoClientRef client = ZelVideoClient_create(uuid, [&](const ZelVideoClientRef &c) {
    ZelVideoFrame frame;
    if (!ZelVideoClient_readPixels(c, pixels, &frame)) return;
    std::lock_guard<std::mutex> lock(mutex);
    tally.add(pixels.data(), ZelVideo_now());
    if (tally.lastIndex + 1 >= static_cast<uint64_t>(frames)) done.notify_all();
  });
  if (!client) return 1;
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(60), [&] { return tally.lastIndex + 1 >= static_cast<uint64_t>(frames); });
  }
  ZelVideoClient_stop(client);
  std::lock_guard<std::mutex> lock(mutex);
  printResult(tally.frames, cpuSeconds() - cpu0, seconds(tally.lastNs - tally.firstNs), &tally);
  (void)wall0;
  return 0;
}

// ---- GStreamer's side ------------------------------------------------------------------------------

// The pipeline of `description`, or NULL with the reason on standard error.
GstElement *launch(const std::string &description) {
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) fprintf(stderr, "gst: %s\n", error ? error->message : "no pipeline");
  if (error) g_error_free(error);
  return pipeline;
}

int gstPublish(const std::string &socket, long frames, double rate) {
  gst_init(nullptr, nullptr);
  std::string description = std::string("appsrc name=src format=time block=true max-bytes=") +
                            std::to_string(kFrameBytes) + " caps=" + kCaps + " ! shmsink socket-path=" + socket +
                            " shm-size=" + std::to_string(kFrameBytes * 4 + 4096) +
                            " wait-for-connection=true sync=false";
  GstElement *pipeline = launch(description);
  if (!pipeline) return 1;
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<uint8_t> pixels = pattern();
  double cpu0 = 0;
  uint64_t wall0 = 0;
  Pacer *pacer = nullptr;
  for (long i = 0; i < frames; ++i) {
    if (i == 1) {
      // The first push waits for the receiver to connect: measure from the second on.
      cpu0 = cpuSeconds();
      wall0 = ZelVideo_now();
      pacer = new Pacer(rate);
    }
    if (pacer) pacer->wait(static_cast<uint64_t>(i - 1));
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kFrameBytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    memcpy(map.data, pixels.data(), kFrameBytes);
    stamp(map.data, ZelVideo_now(), static_cast<uint64_t>(i));
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND / 60;
    if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) != GST_FLOW_OK) break;
  }
  printResult(frames - 1, cpuSeconds() - cpu0, seconds(ZelVideo_now() - wall0), nullptr);
  delete pacer;
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus *bus = gst_element_get_bus(pipeline);
  GstMessage *m = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (m) gst_message_unref(m);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(pipeline);
  return 0;
}

int gstReceive(const std::string &socket, long frames) {
  gst_init(nullptr, nullptr);
  for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string description = "shmsrc socket-path=" + socket + " is-live=true ! " + kCaps +
                            " ! appsink name=sink sync=false max-buffers=4";
  GstElement *pipeline = launch(description);
  if (!pipeline) return 1;
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  Tally tally;
  std::vector<uint8_t> copy(kFrameBytes);
  double cpu0 = cpuSeconds();
  while (tally.lastIndex + 1 < static_cast<uint64_t>(frames)) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    if (!sample) break;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      if (map.size >= kFrameBytes) {
        memcpy(copy.data(), map.data, kFrameBytes);
        // The first frame counts from when it arrived: the pair was connecting before.
        if (tally.frames == 0) cpu0 = cpuSeconds();
        tally.add(copy.data(), ZelVideo_now());
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  printResult(tally.frames - 1, cpuSeconds() - cpu0, seconds(tally.lastNs - tally.firstNs), &tally);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return 0;
}

// ---- The parent ------------------------------------------------------------------------------------

struct Result {
  long frames = 0;
  double cpu = 0, wall = 0, latencySum = 0, latencyMax = 0;
  bool ok = false;
};

struct Child {
  pid_t pid = -1;
  FILE *out = nullptr;
};

// This program again in another role, its standard output read by the parent.
Child spawn(const std::vector<std::string> &args) {
  int pipeFds[2];
  Child c;
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return c;
  std::vector<std::string> all = {"/proc/self/exe"};
  all.insert(all.end(), args.begin(), args.end());
  c.pid = ZelBench::spawn(all, {ZelBench::kInherit, pipeFds[1], ZelBench::kInherit});
  close(pipeFds[1]);
  c.out = fdopen(pipeFds[0], "r");
  return c;
}

Result finish(Child c) {
  Result r;
  char line[512];
  while (c.out && fgets(line, sizeof line, c.out))
    if (sscanf(line, "result %ld %lf %lf %lf %lf", &r.frames, &r.cpu, &r.wall, &r.latencySum, &r.latencyMax) == 5)
      r.ok = true;
  if (c.out) fclose(c.out);
  r.ok = ZelBench::wait(c.pid) && r.ok;
  return r;
}

struct Pair {
  Result publisher, receiver;
  double fps() const { return receiver.frames > 1 && receiver.wall > 0 ? (receiver.frames - 1) / receiver.wall : 0; }
  double publishCpuMs() const { return publisher.frames ? publisher.cpu * 1e3 / publisher.frames : 0; }
  double receiveCpuMs() const { return receiver.frames ? receiver.cpu * 1e3 / receiver.frames : 0; }
  double latencyMs() const { return receiver.frames ? receiver.latencySum * 1e3 / receiver.frames : 0; }
};

Pair runPair(const std::string &system, long frames, double rate, const std::string &socket) {
  std::string n = std::to_string(frames), r = std::to_string(rate);
  Child receiver = system == "zel" ? spawn({"--zel-receive", n}) : spawn({"--gst-receive", n, socket});
  Child publisher = system == "zel" ? spawn({"--zel-publish", n, r}) : spawn({"--gst-publish", n, r, socket});
  Pair p;
  p.publisher = finish(publisher);
  p.receiver = finish(receiver);
  return p;
}

void printPair(const char *mode, const char *system, const Pair &p) {
  printf("%-9s %-10s %8.1f %12.2f %12.2f %10.2f %10.2f %7ld/%ld%s\n", mode, system, p.fps(), p.publishCpuMs(),
         p.receiveCpuMs(), p.latencyMs(), p.receiver.latencyMax * 1e3, p.receiver.frames, p.publisher.frames,
         p.publisher.ok && p.receiver.ok ? "" : "  (failed)");
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "--zel-publish") == 0 && argc == 4) return zelPublish(atol(argv[2]), atof(argv[3]));
  if (argc == 3 && strcmp(argv[1], "--zel-receive") == 0) return zelReceive(atol(argv[2]));
  if (argc == 5 && strcmp(argv[1], "--gst-publish") == 0) return gstPublish(argv[4], atol(argv[2]), atof(argv[3]));
  if (argc == 4 && strcmp(argv[1], "--gst-receive") == 0) return gstReceive(argv[3], atol(argv[2]));

  long frames = 240;
  if (argc == 3 && strcmp(argv[1], "--frames") == 0) frames = std::max(10L, atol(argv[2]));
  char folder[] = "/tmp/zel-bench-video-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("ZEL_VIDEO_DIR", folder, 1);
  unsetenv("DISPLAY");
  std::string socket = std::string(folder) + "/gst.sock";

  printf("Interprocess video: %ux%u BGRA frames from one process to another, %ld frames per run\n", kWide, kHigh,
         frames);
  printf("%-9s %-10s %8s %12s %12s %10s %10s %9s\n", "mode", "system", "fps", "pub CPU ms", "recv CPU ms",
         "lat ms", "lat max", "received");
  struct Mode {
    const char *name;
    double rate;
  };
  for (Mode mode : {Mode{"max rate", 0}, Mode{"60 Hz", 60}}) {
    std::filesystem::remove(socket);
    Pair zel = runPair("zel", frames, mode.rate, socket);
    std::filesystem::remove(socket);
    Pair gst = runPair("gst", frames, mode.rate, socket);
    printPair(mode.name, "Zel", zel);
    printPair(mode.name, "GStreamer", gst);
    printf("%-9s ratio Zel/GStreamer: fps %.2f, publisher CPU per frame %.2f, receiver CPU per frame %.2f, "
           "latency %.2f\n",
           mode.name, ratio(zel.fps(), gst.fps()), ratio(zel.publishCpuMs(), gst.publishCpuMs()),
           ratio(zel.receiveCpuMs(), gst.receiveCpuMs()), ratio(zel.latencyMs(), gst.latencyMs()));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
