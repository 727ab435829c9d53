// The video server's PipeWire face: per published 1080p and UHD frame (a GL texture, as the send node
// publishes it, at 60 Hz), this process's CPU (all threads) with a zel-video client and no PipeWire, with
// the node there and no consumer, with 1 and 3 BGRA consumers and one NV12 consumer (GStreamer's
// pipewiresrc into fakesink, in processes of their own), whole frames and typing (a 200x40 change); one
// I420 consumer at 30/1 against one at 60/1 (the frames a 30/1 consumer does not get are neither read back
// nor converted: goal at most 0.6x); this process's memory with one UHD I420 consumer linked, against its
// bound; the latency from a frame's publish to a pipewiresrc buffer in this process; GStreamer's
// pipewiresink publishing the same frames from memory to
// one consumer as the peer; a memcpy of the frame as the floor. A private PipeWire and WirePlumber on a
// private bus, started and stopped by pid.
//
// The typing rows are measured once the link has settled (its fresh buffers filled whole).
//
// Usage: zel_bench_pipewire [--frames N]

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"

namespace {

using namespace std::chrono_literals;
using ZelBench::Clock;

int frames = 120;
std::string folder;

uint64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// The private session: its bus, PipeWire and WirePlumber.
struct Session {
  pid_t bus = -1, pipewire = -1, wireplumber = -1;
  bool start() {
    const std::string address = "unix:path=" + folder + "/bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    std::filesystem::create_directories(folder + "/runtime");
    chmod((folder + "/runtime").c_str(), 0700);
    ZelBench::Streams quiet{ZelBench::kNull, ZelBench::kNull, ZelBench::kNull};
    bus = ZelBench::spawn({"dbus-daemon", "--session", "--address=" + address, "--nofork", "--nopidfile"}, quiet);
    for (int i = 0; i < 100 && access((folder + "/bus").c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(50ms);
    pipewire = ZelBench::spawn({"pipewire"}, quiet);
    for (int i = 0; i < 100 && access((folder + "/runtime/pipewire-0").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(50ms);
    wireplumber = ZelBench::spawn({"wireplumber"}, quiet);
    std::this_thread::sleep_for(2s);  // WirePlumber links nothing of ours: it needs only to be up
    return bus > 0 && pipewire > 0 && wireplumber > 0;
  }
  ~Session() {
    for (pid_t p : {wireplumber, pipewire, bus})
      if (p > 0) ZelBench::stop(p);
  }
};

GLuint makeTexture(uint32_t w, uint32_t h, std::vector<uint8_t> *pixels) {
  pixels->resize(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = uint8_t(i * 7 + i / 4096);
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels->data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return texture;
}

// Publishes `frames` frames at 60 Hz as the send node does (the ring while a zel-video client reads, the
// node while a consumer streams); this process's CPU per frame published, in ms.
// With `typing`, only that rectangle changes in each frame (drawn into the texture, and told).
double publishRow(const ZelVideoServerRef &server, GLuint texture, uint32_t w, uint32_t h, uint64_t *sent,
                  const ZelVideoRect *typing = nullptr) {
  const ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  const uint64_t sentBefore = ZelVideoPipeWire_getStats(face).sent;
  std::vector<uint8_t> glyphs(typing ? size_t(typing->width) * typing->height * 4 : 0);
  const double cpu = ZelBench::processCpu();
  auto due = Clock::now();
  for (int i = 0; i < frames; ++i) {
    const bool ring = ZelVideoServer_hasClients(server), consumers = ZelVideoPipeWire_wantsFrames(face);
    // The typing is drawn whether anyone reads or not, as the application draws it.
    if (ring || consumers || typing)
      ZelGlContext_perform([&](ZelGlContextRef) {
        if (typing) {
          std::fill(glyphs.begin(), glyphs.end(), uint8_t(i * 37));
          glBindTexture(GL_TEXTURE_2D, texture);
          glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(typing->x), GLint(typing->y), GLsizei(typing->width),
                          GLsizei(typing->height), GL_BGRA, GL_UNSIGNED_BYTE, glyphs.data());
          glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (ring) ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, texture, w, h);
        if (consumers) ZelVideoPipeWire_publishTexture(face, GL_TEXTURE_2D, texture, w, h, typing, typing ? 1 : 0);
      });
    due += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(due);
  }
  *sent = ZelVideoPipeWire_getStats(face).sent - sentBefore;
  return (ZelBench::processCpu() - cpu) * 1000 / frames;
}

std::vector<pid_t> startConsumers(const std::string &node, const std::string &format, int n) {
  std::vector<pid_t> pids;
  ZelBench::Streams quiet{ZelBench::kNull, ZelBench::kNull, ZelBench::kNull};
  for (int i = 0; i < n; ++i)
    pids.push_back(ZelBench::spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node, "!",
                                    "video/x-raw,format=" + format, "!", "fakesink"},
                                   quiet));
  return pids;
}

bool waitForStreaming(const ZelVideoServerRef &server, bool streaming) {
  const ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  for (int i = 0; i < 200; ++i) {
    if (ZelVideoPipeWire_wantsFrames(face) == streaming) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void stopConsumers(std::vector<pid_t> &pids) {
  for (pid_t p : pids) ZelBench::stop(p);
  pids.clear();
}

// The memcpy of a frame, ms.
double floorMs(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  memcpy(b.data(), a.data(), bytes);
  const double cpu = ZelBench::processCpu();
  for (int i = 0; i < 30; ++i) {
    a[size_t(i)] = uint8_t(i);
    memcpy(b.data(), a.data(), bytes);
  }
  volatile uint8_t keep = b[bytes / 2];
  (void)keep;
  return (ZelBench::processCpu() - cpu) * 1000 / 30;
}

// Latency from publish to a pipewiresrc buffer in this process: each frame carries its publish time in its
// first pixels (top row first at the consumer).
double latencyMs(const ZelVideoServerRef &server, const std::string &node, uint32_t w, uint32_t h) {
  std::string description = "pipewiresrc target-object=" + node +
                            " ! video/x-raw,format=BGRA ! appsink name=sink sync=false max-buffers=2 drop=true";
  GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return -1;
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::atomic<bool> done{false};
  std::vector<double> latencies;
  std::thread reader([&] {
    while (!done) {
      GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND);
      if (!sample) continue;
      const uint64_t at = nowNs();
      GstMapInfo map;
      GstBuffer *buffer = gst_sample_get_buffer(sample);
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        uint64_t stamp = 0;
        if (map.size >= 8) memcpy(&stamp, map.data, 8);
        if (stamp && at > stamp) latencies.push_back((at - stamp) / 1e6);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
  });
  waitForStreaming(server, true);
  const ZelVideoPipeWireRef face = ZelVideoServer_getPipeWire(server);
  std::vector<uint8_t> pixels(size_t(w) * h * 4, 128);
  auto due = Clock::now();
  for (int i = 0; i < frames; ++i) {
    // The stamp in the top row: the last row of the bottom-first pixels.
    const uint64_t stamp = nowNs();
    memcpy(&pixels[size_t(h - 1) * w * 4], &stamp, 8);
    ZelVideoPipeWire_publishPixels(face, pixels.data(), size_t(w) * 4, w, h, nullptr, 0);
    due += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(due);
  }
  done = true;
  reader.join();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  if (latencies.empty()) return -1;
  std::sort(latencies.begin(), latencies.end());
  return latencies[latencies.size() / 2];
}

// GStreamer's pipewiresink publishing frames from memory at 60 Hz to one BGRA consumer, in a process of its
// own: its CPU per frame, ms.
double peerProcessMs(const std::vector<std::string> &sink, uint32_t w, uint32_t h, bool consumer) {
  char caps[160];
  snprintf(caps, sizeof caps, "video/x-raw,format=BGRA,width=%u,height=%u,framerate=60/1", w, h);
  ZelBench::Streams quiet{ZelBench::kNull, ZelBench::kNull, ZelBench::kNull};
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=solid-color",
                                   "foreground-color=0xff2060a0", "!", caps, "!"};
  args.insert(args.end(), sink.begin(), sink.end());
  pid_t peer = ZelBench::spawn(args, quiet);
  std::this_thread::sleep_for(2s);
  std::vector<pid_t> consumers = consumer ? startConsumers("zel-bench-peer", "BGRA", 1) : std::vector<pid_t>{};
  std::this_thread::sleep_for(2s);
  const double cpu = ZelBench::cpuOf(peer);
  std::this_thread::sleep_for(std::chrono::milliseconds(frames * 1000 / 60));
  const double ms = (ZelBench::cpuOf(peer) - cpu) * 1000 / frames;
  stopConsumers(consumers);
  ZelBench::stop(peer);
  return ms;
}

// The peer's whole CPU per frame, and what its source alone costs into a fakesink.
void peerMs(uint32_t w, uint32_t h, double *all, double *making) {
  *all = peerProcessMs({"pipewiresink", "stream-properties=props,media.class=Video/Source,node.name=zel-bench-peer"},
                       w, h, true);
  *making = peerProcessMs({"fakesink"}, w, h, false);
}

// This process's resident memory, MB.
double residentMb() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = atof(line + 6);
  fclose(f);
  return kb / 1024;
}

// The node's buffers in this process: the resident and the mapped MB of its memfds ("zel-video-frames").
void bufferMb(double *resident, double *mapped) {
  *resident = *mapped = 0;
  FILE *f = fopen("/proc/self/smaps", "r");
  if (!f) return;
  char line[512];
  bool ours = false;
  while (fgets(line, sizeof line, f)) {
    if (strchr(line, '-') && strchr(line, ':') && !strstr(line, " kB")) ours = strstr(line, "zel-video-frames") != nullptr;
    if (!ours) continue;
    if (strncmp(line, "Rss:", 4) == 0) *resident += atof(line + 4) / 1024;
    if (strncmp(line, "Size:", 5) == 0) *mapped += atof(line + 5) / 1024;
  }
  fclose(f);
}

// CPU per published frame with one consumer of `caps` linked (the frames sent to it counted).
double consumerRow(const ZelVideoServerRef &server, const std::string &node, const std::string &caps, uint32_t w,
                   uint32_t h, GLuint texture, uint64_t *sent) {
  std::vector<pid_t> consumers = startConsumers(node, caps, 1);
  waitForStreaming(server, true);
  std::this_thread::sleep_for(1s);
  const double ms = publishRow(server, texture, w, h, sent);
  stopConsumers(consumers);
  waitForStreaming(server, false);
  std::this_thread::sleep_for(2s);
  return ms;
}

void row(const char *what, double ms, double floor, uint64_t sent = 0, bool showSent = false) {
  if (showSent)
    printf("  %-44s %8.3f ms/frame  %5.2fx floor  (%llu of %d frames to PipeWire)\n", what, ms, ms / floor,
           static_cast<unsigned long long>(sent), frames);
  else
    printf("  %-44s %8.3f ms/frame  %5.2fx floor\n", what, ms, ms / floor);
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--frames") == 0) frames = std::max(10, atoi(argv[i + 1]));
  char name[] = "/tmp/zel-bench-pipewire-XXXXXX";
  if (!mkdtemp(name)) return 1;
  folder = name;
  setenv("ZEL_VIDEO_DIR", (folder + "/video").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);  // no daemon there yet
  setvbuf(stdout, nullptr, _IOLBF, 0);
  gst_init(&argc, &argv);
  printf("PipeWire face of the video server: %d frames per row at 60 Hz, CPU of this process per frame\n", frames);
  struct Size {
    uint32_t w, h;
    const char *label;
    std::vector<uint8_t> pixels;
    GLuint texture = 0;
    double floor = 0, directory = 0;
  };
  std::vector<Size> sizes = {{1920, 1080, "1080p", {}}, {3840, 2160, "UHD", {}}};
  uint64_t sent = 0;
  // The directory road alone: a zel-video client, no PipeWire daemon on the session.
  for (Size &z : sizes) {
    z.texture = makeTexture(z.w, z.h, &z.pixels);
    z.floor = floorMs(z.pixels.size());
    ZelVideoServerRef server = ZelVideoServer_create("zel-bench-directory", "zel_bench_pipewire");
    ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(server), nullptr);
    z.directory = publishRow(server, z.texture, z.w, z.h, &sent);
    ZelVideoClient_stop(client);
    ZelVideoServer_stop(server);
  }
  Session session;
  if (!session.start()) {
    printf("  (no PipeWire session could be started)\n");
    return 1;
  }
  for (Size &z : sizes) {
    const uint32_t w = z.w, h = z.h;
    const double floor = z.floor;
    printf("%s (%ux%u BGRA, %.1f MB)\n", z.label, w, h, z.pixels.size() / 1e6);
    row("memcpy of the frame (the floor)", floor, floor);
    row("zel-video client, no PipeWire", z.directory, floor);
    const std::string node = std::string("zel-bench-") + z.label;
    ZelVideoServerRef server = ZelVideoServer_create(node, "zel_bench_pipewire");
    // The frames' size told as the send node tells it: the node offers it once it held a second.
    ZelVideoPipeWire_frameSize(ZelVideoServer_getPipeWire(server), w, h);
    std::this_thread::sleep_for(1100ms);
    ZelVideoPipeWire_frameSize(ZelVideoServer_getPipeWire(server), w, h);
    {
      ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(server), nullptr);
      const double withNode = publishRow(server, z.texture, w, h, &sent);
      row("zel-video client, node with 0 consumers", withNode, floor);
      printf("  %-44s %8.3f (goal <= 1.02)\n", "  ratio to the directory road alone", withNode / z.directory);
      ZelVideoClient_stop(client);
    }
    row("no client, node with 0 consumers", publishRow(server, z.texture, w, h, &sent), floor);
    double wholeBgra = 0;
    for (auto [format, n] : {std::pair{"BGRA", 1}, {"BGRA", 3}, {"NV12", 1}}) {
      std::vector<pid_t> consumers = startConsumers(node, format, n);
      waitForStreaming(server, true);
      std::this_thread::sleep_for(1s);
      const double ms = publishRow(server, z.texture, w, h, &sent);
      if (n == 1 && strcmp(format, "BGRA") == 0) wholeBgra = ms;
      char what[64];
      snprintf(what, sizeof what, "%d %s consumer%s, whole frames", n, format, n > 1 ? "s" : "");
      row(what, ms, floor, sent, true);
      stopConsumers(consumers);
      waitForStreaming(server, false);
      std::this_thread::sleep_for(2s);
    }
    {
      uint64_t sent30 = 0, sent60 = 0;
      const double at30 = consumerRow(server, node, "I420,framerate=30/1", w, h, z.texture, &sent30);
      row("1 I420 consumer at 30/1", at30, floor, sent30, true);
      const double at60 = consumerRow(server, node, "I420,framerate=60/1", w, h, z.texture, &sent60);
      row("1 I420 consumer at 60/1", at60, floor, sent60, true);
      printf("  %-44s %8.3f (goal <= 0.6)\n", "  ratio 30/1 to 60/1", at30 / at60);
    }
    if (w == 3840) {
      // The node's memory with one consumer: its buffers (at most 8 frames of the format, in one memfd,
      // touched as they are filled), the frame read back for the conversion and, after a preset change,
      // the frame fitted into the negotiated size.
      std::vector<pid_t> consumers = startConsumers(node, "I420", 1);
      waitForStreaming(server, true);
      publishRow(server, z.texture, w, h, &sent);
      double resident = 0, mapped = 0;
      bufferMb(&resident, &mapped);
      const double i420 = w * h * 1.5 / 1048576, bgra = w * h * 4 / 1048576, bound = 8 * i420 + 2 * bgra;
      printf("  %-44s %8.1f MB resident of %.1f MB mapped, + %.1f MB read back (bound %.1f MB: 8 I420 buffers "
             "%.1f MB + the frame read back and the one fitted, %.1f MB each)\n",
             "memory: 1 UHD I420 consumer's buffers", resident, mapped, bgra, bound, 8 * i420, bgra);
      printf("  %-44s %8.1f MB\n", "  this process's resident memory then", residentMb());
      stopConsumers(consumers);
      waitForStreaming(server, false);
      std::this_thread::sleep_for(2s);
    }
    // Typing: a 200x40 change a frame. The node's buffers hold their last frames, so only the rows changed
    // since are read back; the floor is a memcpy of those rows, the goal at most 0.5 ms over no consumer.
    const ZelVideoRect typing{w / 3, h / 2, 200, 40};
    const double typingFloor = floorMs(size_t(w) * typing.height * 4);
    printf("  typing (%ux%u changed a frame)\n", typing.width, typing.height);
    row("  memcpy of the changed rows (the floor)", typingFloor, typingFloor);
    const double typingAlone = publishRow(server, z.texture, w, h, &sent, &typing);
    row("  node with 0 consumers", typingAlone, typingFloor);
    for (const char *format : {"BGRA", "NV12"}) {
      std::vector<pid_t> consumers = startConsumers(node, format, 1);
      waitForStreaming(server, true);
      // The same typing first, unmeasured, as the application goes on publishing while a consumer
      // links: the link's first frames fill its fresh buffers whole (their pages made on first touch),
      // which is the link's cost, not the typing's.
      publishRow(server, z.texture, w, h, &sent, &typing);
      const double ms = publishRow(server, z.texture, w, h, &sent, &typing);
      char what[64];
      snprintf(what, sizeof what, "  1 %s consumer", format);
      row(what, ms, typingFloor, sent, true);
      printf("  %-44s %+8.3f ms (goal <= +0.5: %s)\n", "    over no consumer", ms - typingAlone,
             ms - typingAlone <= 0.5 ? "met" : "not met");
      stopConsumers(consumers);
      waitForStreaming(server, false);
      std::this_thread::sleep_for(2s);
    }
    const double latency = latencyMs(server, node, w, h);
    printf("  %-44s %8.2f ms (median; one frame is 16.7 ms)\n", "latency publish -> pipewiresrc buffer", latency);
    double peer = 0, making = 0;
    peerMs(w, h, &peer, &making);
    row("peer: GStreamer pipewiresink, 1 BGRA consumer", peer, floor);
    row("  of which its source (videotestsrc, fakesink)", making, floor);
    printf("  %-44s %8.2f (goal <= 1: %s)\n", "1 BGRA consumer, whole frames, to the peer", wholeBgra / peer,
           wholeBgra <= peer ? "met" : "not met");
    ZelVideoServer_stop(server);
    ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &z.texture); });
  }
  std::filesystem::remove_all(folder);
  return 0;
}
