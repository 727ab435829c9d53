// A captured frame's road: a 1920x1080 frame resized with "fit" to each of the composition's four
// presets, then a 1024x768 caption blended over it (stretched to the frame) at opacity 0.5, as the resize
// and blend nodes do it; beside it FFmpeg's scale, pad and overlay filters doing the same to the same
// frames. Prints frames per second and CPU time per frame (the whole process's, since both sides spread
// the work over threads) for each, and their ratio. With LP_NUM_THREADS set, both sides use that many
// threads (as on a machine with that many cores).
//
// Our side ends each frame with glFinish, so the frame is drawn, not only queued; its result stays in
// GPU memory (the road hands it to the video publisher there), while FFmpeg's is a frame in memory.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "platform/gl/context/ZelGlContext.h"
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

ZelImage imageOf(const std::vector<uint8_t> &pixels, unsigned int format, int w, int h) {
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  ZelImage image = ZelImage_makeFromBuffer(copy, format, static_cast<unsigned long>(w), static_cast<unsigned long>(h),
                                           ZelImageColorDepth_8, [](void *p) { free(p); });
  ZelRetain(image);
  return image;
}

// ---- Ours: the resize and blend nodes -------------------------------------------------------------------

void BM_FrameRoad(benchmark::State &state, Preset preset) {
  ZelImage frame = imageOf(framePixels(), GL_BGR, kFrameWide, kFrameHigh);
  ZelImage caption = imageOf(captionPixels(), GL_BGRA, kCaptionWide, kCaptionHigh);
  void *resize = zel_image_resize__nodeInstanceInit();
  void *blend = zel_image_blend__nodeInstanceInit();
  ZelRetain(resize);
  ZelRetain(blend);

  auto road = [&] {
    ZelImage resized = nullptr, blended = nullptr;
    zel_image_resize__nodeInstanceEvent(&resize, frame, ZelSizingMode_Fit, preset.width, preset.height, &resized);
    ZelRetain(resized);
    zel_image_blend__nodeInstanceEvent(&blend, resized, caption, ZelBlendMode_Normal, kOpacity, true, &blended);
    ZelRetain(blended);
    ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
    bool ok = blended != nullptr;
    ZelRelease(blended);
    ZelRelease(resized);
    return ok;
  };
  // The first frame compiles the shaders and fills the texture pool; a running road has done that.
  road();
  for (auto _ : state)
    if (!road()) state.SkipWithError("the road gave no image");
  state.SetItemsProcessed(state.iterations());

  zel_image_blend__nodeInstanceFini(&blend);
  zel_image_resize__nodeInstanceFini(&resize);
  ZelRelease(blend);
  ZelRelease(resize);
  ZelRelease(caption);
  ZelRelease(frame);
}

// ---- FFmpeg: scale, pad, overlay -------------------------------------------------------------------------

// FFmpeg gets as many threads as the rasteriser: LP_NUM_THREADS when it is set (0 rasterises on the
// calling thread: one), else one per core (0 to FFmpeg).
int rasteriserThreads() {
  const char *limit = getenv("LP_NUM_THREADS");
  return limit && *limit ? std::max(1, atoi(limit)) : 0;
}

struct FilterRoad {
  AVFilterGraph *graph = nullptr;
  AVFilterContext *frameSource = nullptr, *captionSource = nullptr, *sink = nullptr;

  bool build(Preset preset) {
    graph = avfilter_graph_alloc();
    graph->nb_threads = rasteriserThreads();
    char args[256];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1", kFrameWide,
             kFrameHigh, AV_PIX_FMT_BGR24);
    if (avfilter_graph_create_filter(&frameSource, avfilter_get_by_name("buffer"), "frame", args, nullptr, graph) < 0)
      return false;
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1", kCaptionWide,
             kCaptionHigh, AV_PIX_FMT_BGRA);
    if (avfilter_graph_create_filter(&captionSource, avfilter_get_by_name("buffer"), "caption", args, nullptr,
                                     graph) < 0)
      return false;
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      return false;

    // "fit": scale into the preset keeping the aspect ratio, centred between transparent bars; the
    // caption stretched to the frame at half opacity, laid over it.
    char description[768];
    snprintf(description, sizeof description,
             "[frame]scale=%d:%d:force_original_aspect_ratio=decrease:flags=bilinear,format=bgra,"
             "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=black@0[bg];"
             "[caption]scale=%d:%d:flags=bilinear,colorchannelmixer=aa=%g[fg];"
             "[bg][fg]overlay=format=rgb[out]",
             preset.width, preset.height, preset.width, preset.height, preset.width, preset.height, kOpacity);
    AVFilterInOut *outputs = avfilter_inout_alloc(), *captionOut = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("frame");
    outputs->filter_ctx = frameSource;
    outputs->next = captionOut;
    captionOut->name = av_strdup("caption");
    captionOut->filter_ctx = captionSource;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    int ok = avfilter_graph_parse_ptr(graph, description, &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return ok >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }

  ~FilterRoad() { avfilter_graph_free(&graph); }
};

AVFrame *frameOf(const std::vector<uint8_t> &pixels, AVPixelFormat format, int w, int h, int bytesPerPixel) {
  AVFrame *f = av_frame_alloc();
  f->format = format;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 0);
  // Our rows are bottom first; FFmpeg's top first.
  for (int y = 0; y < h; ++y)
    memcpy(f->data[0] + static_cast<size_t>(y) * f->linesize[0],
           &pixels[static_cast<size_t>(h - 1 - y) * w * bytesPerPixel], static_cast<size_t>(w) * bytesPerPixel);
  return f;
}

void BM_FFmpeg(benchmark::State &state, Preset preset) {
  FilterRoad road;
  if (!road.build(preset)) {
    state.SkipWithError("the filter graph could not be built");
    return;
  }
  AVFrame *frame = frameOf(framePixels(), AV_PIX_FMT_BGR24, kFrameWide, kFrameHigh, 3);
  AVFrame *caption = frameOf(captionPixels(), AV_PIX_FMT_BGRA, kCaptionWide, kCaptionHigh, 4);
  AVFrame *out = av_frame_alloc();
  int64_t pts = 0;
  auto road1 = [&] {
    frame->pts = caption->pts = pts++;
    if (av_buffersrc_add_frame_flags(road.frameSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersrc_add_frame_flags(road.captionSource, caption, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(road.sink, out) < 0)
      return false;
    benchmark::DoNotOptimize(out->data[0]);
    av_frame_unref(out);
    return true;
  };
  road1();  // as on our side, the first frame is not timed
  for (auto _ : state) {
    if (!road1()) {
      state.SkipWithError("the filter graph gave no frame");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&out);
  av_frame_free(&caption);
  av_frame_free(&frame);
}

// ---- The ratio ---------------------------------------------------------------------------------------

struct Timing {
  double realSeconds = 0, cpuSeconds = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      std::string name = run.benchmark_name();
      Timing t;
      t.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      t.cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      timings_[name] = t;
    }
  }

  void printRatios() const {
    printf("\n%-12s %10s %10s %8s   %14s %14s %8s\n", "preset", "ours fps", "ffmpeg fps", "ratio", "ours cpu ms/f",
           "ffmpeg cpu ms/f", "ratio");
    for (const Preset &p : kPresets) {
      auto ours = timings_.find(std::string("FrameRoad/") + p.name + "/process_time/real_time");
      auto theirs = timings_.find(std::string("FFmpeg/") + p.name + "/process_time/real_time");
      if (ours == timings_.end() || theirs == timings_.end()) continue;
      double ourFps = 1 / ours->second.realSeconds, theirFps = 1 / theirs->second.realSeconds;
      printf("%-12s %10.1f %10.1f %7.2fx   %14.2f %14.2f %7.2fx\n", p.name, ourFps, theirFps, ourFps / theirFps,
             ours->second.cpuSeconds * 1e3, theirs->second.cpuSeconds * 1e3,
             theirs->second.cpuSeconds / ours->second.cpuSeconds);
    }
    printf("(ratio: ours over FFmpeg in frames per second, FFmpeg over ours in CPU time; above 1 means ours is ahead)\n");
  }

 private:
  std::map<std::string, Timing> timings_;
};

}  // namespace

int main(int argc, char **argv) {
  for (const Preset &p : kPresets) {
    benchmark::RegisterBenchmark((std::string("FrameRoad/") + p.name).c_str(), BM_FrameRoad, p)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("FFmpeg/") + p.name).c_str(), BM_FFmpeg, p)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (rasteriserThreads() > 0)
    printf("Rasteriser and FFmpeg limited to %d threads (LP_NUM_THREADS).\n", rasteriserThreads());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
