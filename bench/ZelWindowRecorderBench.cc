// Recording a 1920x1080 window at 60 frames per second: a drawing thread renders a moving pattern into a
// pooled surface at every 1/60 s tick and hands it to the window recorder, as a window's layer does; then
// the ffmpeg command encodes the same pattern with the same settings (libx264 veryfast without lookahead
// or B-frames, yuv420p converted as ours converts it: bilinear, BT.709 matrix, full-range BGRA in and
// video range out; QuickTime with 10 s fragments and a 1/60 track time scale), fed raw BGRA frames at the
// same pace through a pipe. A run of the drawing loop alone gives the drawing's own CPU time, which is
// taken off.
// Prints the recording's CPU time per frame written (every thread of the process; on a loaded machine the
// recorder drops frames it cannot encode in time, ffmpeg holds its feeder back instead), frames dropped,
// how long the drawing thread waited in the recorder per frame, the ffmpeg process's CPU time per frame,
// and the ratio.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "library/ZelWindowRecorder.h"
#include "platform/gl/ZelGl.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"

namespace {

constexpr int kWide = 1920, kHigh = 1080, kFps = 60;
constexpr int kBars = 24;
int frames = 600;  // ten seconds

using ZelBench::Clock;

using ZelBench::processCpu;

// The colour of bar `b` in frame `f` (BGRA), and where the bars start: they move 8 pixels a frame.
void barColour(int b, int f, uint8_t out[4]) {
  out[0] = uint8_t(40 + (b * 37 + f) % 200);
  out[1] = uint8_t(30 + (b * 71) % 210);
  out[2] = uint8_t(20 + (b * 53 + 2 * f) % 220);
  out[3] = 255;
}
int barOffset(int f) { return (f * 8) % (kWide / kBars); }

// The pattern of frame `f` drawn on the GPU into the surface's texture.
void drawPattern(GLuint texture, int f) {
  ZelGlContext_perform([&](ZelGlContextRef) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
    glEnable(GL_SCISSOR_TEST);
    int width = kWide / kBars, start = barOffset(f) - width;
    for (int b = 0; b <= kBars; ++b) {
      uint8_t c[4];
      barColour(b, f, c);
      glScissor(start + b * width, 0, width, kHigh);
      glClearColor(c[2] / 255.f, c[1] / 255.f, c[0] / 255.f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glFlush();
  });
}

// The same pattern in memory, BGRA, for ffmpeg.
void fillPattern(std::vector<uint8_t> &pixels, int f) {
  int width = kWide / kBars, start = barOffset(f) - width;
  std::vector<uint8_t> row(size_t(kWide) * 4);
  for (int x = 0; x < kWide; ++x) barColour((x - start) / width, f, &row[size_t(x) * 4]);
  for (int y = 0; y < kHigh; ++y) memcpy(&pixels[size_t(y) * kWide * 4], row.data(), row.size());
}

struct Run {
  double cpu = 0, wall = 0;
  long late = 0;                // ticks whose frame was handed over after the next tick had come
  double waitMean = 0, waitMax = 0;  // the drawing thread's wait in the recorder
  long written = -1;
};

// The drawing loop at 60 Hz; `recorder` may be NULL (the drawing alone).
Run drawLoop(ZelIoSurface surface, GLuint texture, ZelWindowRecorder *recorder) {
  Run r;
  double cpu0 = processCpu();
  auto start = Clock::now();
  std::vector<double> waits;
  for (int f = 0; f < frames; ++f) {
    auto tick = start + std::chrono::nanoseconds(int64_t(1e9 * f / kFps));
    std::this_thread::sleep_until(tick);
    drawPattern(texture, f);
    if (recorder) {
      auto t0 = Clock::now();
      recorder->saveImage(surface);
      waits.push_back(ZelBench::seconds(Clock::now() - t0));
    }
    if (Clock::now() > tick + std::chrono::nanoseconds(int64_t(1e9 / kFps))) ++r.late;
  }
  if (recorder) {
    recorder->finish();
    r.written = recorder->writer()->writtenFrameCount();
  }
  r.wall = ZelBench::seconds(Clock::now() - start);
  r.cpu = processCpu() - cpu0;
  if (!waits.empty()) {
    for (double w : waits) r.waitMean += w;
    r.waitMean /= double(waits.size());
    r.waitMax = *std::max_element(waits.begin(), waits.end());
  }
  return r;
}

// The ffmpeg command fed the pattern at 60 Hz; its CPU time from wait4.
Run ffmpegRun(const std::string &out) {
  Run r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  std::string size = std::to_string(kWide) + "x" + std::to_string(kHigh);
  pid_t pid = ZelBench::spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
                               "-s", size, "-framerate", std::to_string(kFps), "-i", "pipe:0", "-c:v", "libx264",
                               "-preset", "veryfast", "-x264-params", "rc-lookahead=0:sync-lookahead=0", "-vf",
                               "scale=flags=bilinear:in_range=pc:out_range=tv:out_color_matrix=bt709", "-pix_fmt",
                               "yuv420p", "-g", "600", "-bf", "0", "-color_primaries", "bt709", "-color_trc", "bt709",
                               "-colorspace", "bt709", "-frag_duration", "10000000", "-video_track_timescale", "60",
                               "-f", "mov", out},
                              {fds[0], ZelBench::kInherit, ZelBench::kInherit});
  close(fds[0]);
  if (pid <= 0) {
    close(fds[1]);
    fprintf(stderr, "could not start ffmpeg\n");
    return r;
  }
  std::vector<uint8_t> pixels(size_t(kWide) * kHigh * 4);
  auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    auto tick = start + std::chrono::nanoseconds(int64_t(1e9 * f / kFps));
    fillPattern(pixels, f);
    std::this_thread::sleep_until(tick);
    size_t done = 0;
    while (done < pixels.size()) {
      ssize_t n = write(fds[1], pixels.data() + done, pixels.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    if (Clock::now() > tick + std::chrono::nanoseconds(int64_t(1e9 / kFps))) ++r.late;
  }
  close(fds[1]);
  bool ok = ZelBench::wait(pid, &r.cpu);
  r.wall = ZelBench::seconds(Clock::now() - start);
  r.written = ok ? frames : -1;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--frames=", 9) == 0) frames = std::max(1, atoi(argv[i] + 9));
  char dir[] = "/tmp/zel-bench-recorder-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string ours = std::string(dir) + "/ours.mov", theirs = std::string(dir) + "/ffmpeg.mov";

  ZelIoSurface surface = nullptr;
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef context) { surface = ZelIoSurfacePool_use(context, kWide, kHigh, &texture); });
  if (!surface) return 1;

  Run drawing = drawLoop(surface, texture, nullptr);
  auto recorder = ZelWindowRecorder::makeWithSize(kWide, kHigh, ours);
  if (!recorder) return 1;
  Run recording = drawLoop(surface, texture, recorder.get());
  recorder.reset();
  Run peer = ffmpegRun(theirs);
  ZelIoSurfacePool_disuse(surface, false);

  double oursPerFrame = (recording.cpu - drawing.cpu) / double(std::max(1L, recording.written)),
         theirsPerFrame = peer.cpu / frames;
  printf("Window recording, %dx%d at %d fps, %d frames (%.1f s)\n", kWide, kHigh, kFps, frames, double(frames) / kFps);
  printf("  drawing alone:          %.2f ms CPU/frame, %ld late ticks\n", 1e3 * drawing.cpu / frames, drawing.late);
  printf("  recorder:               %.2f ms CPU/frame written (drawing taken off), %ld of %d frames dropped, %ld late "
         "ticks, drawing thread waits %.2f ms/frame (max %.2f), %.1f fps kept\n",
         1e3 * oursPerFrame, frames - recording.written, frames, recording.late, 1e3 * recording.waitMean,
         1e3 * recording.waitMax, recording.wall > 0 ? recording.written / recording.wall : 0.);
  // ffmpeg never drops: a pipe that it does not empty in time holds the feeder back instead.
  printf("  ffmpeg (same encode):   %.2f ms CPU/frame, %s, %ld late ticks, %.1f fps kept\n", 1e3 * theirsPerFrame,
         peer.written == frames ? "0 frames dropped" : "failed", peer.late, peer.wall > 0 ? frames / peer.wall : 0.);
  if (theirsPerFrame > 0) printf("  ratio recorder/ffmpeg:  %.2f (CPU per frame)\n", oursPerFrame / theirsPerFrame);

  std::string rm = std::string("rm -rf '") + dir + "'";
  return system(rm.c_str()) == 0 ? 0 : 1;
}
