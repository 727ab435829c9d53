// A captured frame's road: a 1920x1080 frame resized with "fit" to each of the composition's four
// presets, then a 1024x768 caption blended over it (stretched to the frame) at opacity 0.5, as the resize
// and blend nodes do it; beside it FFmpeg's scale, pad and overlay filters doing the same to the same
// frames. Prints frames per second and CPU time per frame (the whole process's, since both sides spread
// the work over threads) for each, and their ratio. With LP_NUM_THREADS set, both sides use that many
// threads (as on a machine with that many cores). Beside our road, the same with the resize's general
// shader alone (its plain draw, the software rasteriser's fast path, turned off).
//
// Our side ends each frame with glFinish, so the frame is drawn, not only queued; its result stays in
// GPU memory (the road hands it to the video publisher there), while FFmpeg's is a frame in memory.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelBenchFilterGraph.h"
#include "ZelBenchReporter.h"
#include "ZelBenchRoad.h"

#include "library/ZelImageResize.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImage.h"

namespace {

struct Preset {
  const char *name;
  int width, height;
};
const Preset kPresets[] = {{"Full HD", 1920, 1080}, {"UHD", 3840, 2160}, {"4K", 4096, 2160}, {"Standard HD", 1280, 720}};

constexpr int kFrameWide = 1920, kFrameHigh = 1080;
constexpr int kCaptionWide = 1024, kCaptionHigh = 768;
constexpr double kOpacity = 0.5;

// The frame: opaque, a pattern that changes in both directions (rows bottom first, BGR bytes).
const std::vector<uint8_t> &framePixels() {
  static std::vector<uint8_t> *pixels = [] {
    auto *p = new std::vector<uint8_t>(static_cast<size_t>(kFrameWide) * kFrameHigh * 3);
    for (int y = 0; y < kFrameHigh; ++y)
      for (int x = 0; x < kFrameWide; ++x) {
        uint8_t *px = &(*p)[(static_cast<size_t>(y) * kFrameWide + x) * 3];
        px[0] = static_cast<uint8_t>(x * 255 / kFrameWide);
        px[1] = static_cast<uint8_t>(y * 255 / kFrameHigh);
        px[2] = static_cast<uint8_t>((x ^ y) & 0xff);
      }
    return p;
  }();
  return *pixels;
}

// The caption: transparent but for a white band across its middle third (premultiplied BGRA).
const std::vector<uint8_t> &captionPixels() {
  static std::vector<uint8_t> *pixels = [] {
    auto *p = new std::vector<uint8_t>(static_cast<size_t>(kCaptionWide) * kCaptionHigh * 4, 0);
    for (int y = kCaptionHigh / 3; y < 2 * kCaptionHigh / 3; ++y)
      for (int x = kCaptionWide / 8; x < 7 * kCaptionWide / 8; ++x) {
        uint8_t a = static_cast<uint8_t>(128 + (x & 127));
        uint8_t *px = &(*p)[(static_cast<size_t>(y) * kCaptionWide + x) * 4];
        px[0] = px[1] = px[2] = px[3] = a;
      }
    return p;
  }();
  return *pixels;
}

// ---- Ours: the resize and blend nodes -------------------------------------------------------------------

void BM_FrameRoad(benchmark::State &state, Preset preset, bool plain) {
  ZelImageResize_setPlainDraws(plain);
  ZelImage frame = ZelBench::imageOf(framePixels(), GL_BGR, kFrameWide, kFrameHigh);
  ZelImage caption = ZelBench::imageOf(captionPixels(), GL_BGRA, kCaptionWide, kCaptionHigh);
  {
    // The first frame compiles the shaders and fills the texture pool; a running road has done that.
    ZelBench::FrameRoad road;
    ZelBench::timeEach(state, [&] { return road.run(frame, caption, preset.width, preset.height, kOpacity); },
                       "the road gave no image");
  }
  ZelImageResize_setPlainDraws(true);
  ZelRelease(caption);
  ZelRelease(frame);
}

// ---- FFmpeg: scale, pad, overlay -------------------------------------------------------------------------

void BM_FFmpeg(benchmark::State &state, Preset preset) {
  ZelBench::FilterGraph road;
  if (!road.build(ZelBench::fitAndOverlay(preset.width, preset.height, kOpacity),
                  {{kFrameWide, kFrameHigh, AV_PIX_FMT_BGR24}, {kCaptionWide, kCaptionHigh, AV_PIX_FMT_BGRA}})) {
    state.SkipWithError("the filter graph could not be built");
    return;
  }
  AVFrame *frame = ZelBench::frameOf(framePixels(), AV_PIX_FMT_BGR24, kFrameWide, kFrameHigh, 3);
  AVFrame *caption = ZelBench::frameOf(captionPixels(), AV_PIX_FMT_BGRA, kCaptionWide, kCaptionHigh, 4);
  ZelBench::timeEach(state, [&] { return road.run({frame, caption}); }, "the filter graph gave no frame");
  av_frame_free(&caption);
  av_frame_free(&frame);
}

void printRatios(const ZelBench::RatioReporter &reporter) {
  const char *header[7] = {"preset", "ours fps", "ffmpeg fps", "ratio", "ours cpu ms/f", "ffmpeg cpu ms/f", "ratio"};
  ZelBench::printRatioHeader(12, 14, header);
  for (const Preset &p : kPresets) {
    const ZelBench::Figures *ours = reporter.find(std::string("FrameRoad/") + p.name);
    const ZelBench::Figures *theirs = reporter.find(std::string("FFmpeg/") + p.name);
    if (!ours || !theirs) continue;
    ZelBench::printRatioRow(12, 14, p.name, 1 / ours->realSeconds, 1 / theirs->realSeconds, ours->cpuSeconds * 1e3,
                            theirs->cpuSeconds * 1e3);
  }
  printf("(ratio: ours over FFmpeg in frames per second, FFmpeg over ours in CPU time; above 1 means ours is ahead)\n");
  printf("The resize's plain draw against its general shader alone (CPU ms per frame, general over plain):\n");
  for (const Preset &p : kPresets) {
    const ZelBench::Figures *plain = reporter.find(std::string("FrameRoad/") + p.name);
    const ZelBench::Figures *general = reporter.find(std::string("FrameRoadGeneralShader/") + p.name);
    if (!plain || !general) continue;
    printf("  %-12s plain %7.2f  general %7.2f  ratio %5.2f\n", p.name, plain->cpuSeconds * 1e3,
           general->cpuSeconds * 1e3, plain->cpuSeconds > 0 ? general->cpuSeconds / plain->cpuSeconds : 0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (const Preset &p : kPresets) {
    ZelBench::registerTimed(std::string("FrameRoad/") + p.name, BM_FrameRoad, p, true);
    ZelBench::registerTimed(std::string("FrameRoadGeneralShader/") + p.name, BM_FrameRoad, p, false);
    ZelBench::registerTimed(std::string("FFmpeg/") + p.name, BM_FFmpeg, p);
  }
  ZelBench::RatioReporter reporter;
  return ZelBench::runBenchmarks(
      argc, argv, reporter, [&] { printRatios(reporter); },
      [] {
        if (ZelBench::rasteriserThreads() > 0)
          printf("Rasteriser and FFmpeg limited to %d threads (LP_NUM_THREADS).\n", ZelBench::rasteriserThreads());
      });
}
