// The caption's cost: the composition's caption layer ([text layer, NULL], "Avenir-Medium" 72 points,
// centred) rendered by the render-layers node at 1024x768, 8 bits, 4 samples, per render; beside it FFmpeg's
// drawtext filter writing the same text, centred, into a transparent 1024x768 frame. "new text" renders a
// text never seen before (the text-image cache misses, as after a preset change the first time), "same
// text" one the cache holds. Then the frame road of the composition with that caption: a 1920x1080 frame
// resized ("fit") to the first preset and the caption blended over it at opacity 0.5, beside FFmpeg's
// scale, pad and overlay of the same frame and the same caption pixels. Prints frames per second and CPU
// time per frame (the whole process's) for each, and their ratio.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "node/zel.layer/zel.layer.make.text2.h"
#include "node/zel.layer/zel.layer.render.image2.h"
#include "node/zel.list/zel.list.make.ZelLayer.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImage.h"

namespace {

constexpr int kCaptionWide = 1024, kCaptionHigh = 768, kFrameWide = 1920, kFrameHigh = 1080;
constexpr int kPresetWide = 1920, kPresetHigh = 1080;
const char *kFontJson =
    "{\"fontName\":\"Avenir-Medium\",\"pointSize\":72,\"underline\":false,\"color\":{\"r\":1,\"g\":1,\"b\":1,\"a\":1},"
    "\"alignment\":\"left\",\"characterSpacing\":1,\"lineSpacing\":1}";

std::string captionText(long n) {
  return n < 0 ? std::string("Full HD  1920x1080") : "Full HD  1920x" + std::to_string(1080 + n);
}

// ---- Ours: make text layer, make list, render layers to image --------------------------------------------

struct CaptionNodes {
  void *textLayer = reinterpret_cast<void *>(static_cast<uintptr_t>(zel_layer_make_text2__nodeInstanceInit()));
  void *render = zel_layer_render_image2__nodeInstanceInit();
  ZelFont font = ZelFont_makeFromString(kFontJson);
  CaptionNodes() {
    ZelRetain(render);
    ZelFont_retain(font);
  }
  ~CaptionNodes() {
    zel_layer_render_image2__nodeInstanceFini(&render);
    ZelRelease(render);
    ZelFont_release(font);
  }
  // The caption image (retained for the caller), finished on the GPU.
  ZelImage caption(const std::string &text) {
    ZelText t = ZelText_make(text.c_str());
    ZelRetain(t);
    ZelLayer layer = nullptr;
    zel_layer_make_text2__nodeInstanceEvent(&textLayer, t, font, ZelAnchor_makeCentered(), ZelPoint2d{0, 0}, 0,
                                            INFINITY, 1, &layer);
    ZelRetain(layer);
    ZelList_ZelLayer list = nullptr;
    bool event = false;
    zel_list_make_2_ZelLayer__nodeEvent(layer, true, nullptr, false, &list, &event);
    ZelRetain(list);
    ZelImage image = nullptr;
    zel_layer_render_image2__nodeInstanceEvent(&render, list, kCaptionWide, kCaptionHigh, ZelImageColorDepth_8,
                                               ZelMultisample_4, &image);
    ZelRetain(image);
    ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
    ZelRelease(list);
    ZelRelease(layer);
    ZelRelease(t);
    return image;
  }
};

void BM_Caption(benchmark::State &state, bool newText) {
  CaptionNodes nodes;
  ZelRelease(nodes.caption(captionText(-1)));  // shaders compiled, pools filled
  long n = 0;
  for (auto _ : state) {
    ZelImage image = nodes.caption(captionText(newText ? n++ : -1));
    if (!image) state.SkipWithError("no caption image");
    ZelRelease(image);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CaptionRoad(benchmark::State &state) {
  CaptionNodes nodes;
  ZelImage caption = nodes.caption(captionText(-1));
  std::vector<uint8_t> pixels(static_cast<size_t>(kFrameWide) * kFrameHigh * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  ZelImage frame =
      ZelImage_makeFromBuffer(copy, GL_BGR, kFrameWide, kFrameHigh, ZelImageColorDepth_8, [](void *p) { free(p); });
  ZelRetain(frame);
  void *resize = zel_image_resize__nodeInstanceInit(), *blend = zel_image_blend__nodeInstanceInit();
  ZelRetain(resize);
  ZelRetain(blend);
  auto road = [&] {
    ZelImage resized = nullptr, blended = nullptr;
    zel_image_resize__nodeInstanceEvent(&resize, frame, ZelSizingMode_Fit, kPresetWide, kPresetHigh, &resized);
    ZelRetain(resized);
    zel_image_blend__nodeInstanceEvent(&blend, resized, caption, ZelBlendMode_Normal, 0.5, true, &blended);
    ZelRetain(blended);
    ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
    bool ok = blended;
    ZelRelease(blended);
    ZelRelease(resized);
    return ok;
  };
  road();
  for (auto _ : state)
    if (!road()) state.SkipWithError("the road gave no image");
  state.SetItemsProcessed(state.iterations());
  zel_image_blend__nodeInstanceFini(&blend);
  zel_image_resize__nodeInstanceFini(&resize);
  ZelRelease(blend);
  ZelRelease(resize);
  ZelRelease(frame);
  ZelRelease(caption);
}

// ---- FFmpeg --------------------------------------------------------------------------------------------

int rasteriserThreads() {
  const char *limit = getenv("LP_NUM_THREADS");
  return limit && *limit ? std::max(1, atoi(limit)) : 0;
}

std::string fontFile() {
  std::string path;
  if (FILE *p = popen("fc-match -f '%{file}' Avenir-Medium", "r")) {
    char buffer[512];
    if (fgets(buffer, sizeof buffer, p)) path = buffer;
    pclose(p);
  }
  return path;
}

// A graph of `description` with sources "in0" (and "in1") of the given sizes and formats and sink "out".
struct Graph {
  AVFilterGraph *graph = nullptr;
  AVFilterContext *sources[2] = {}, *sink = nullptr;
  bool build(const std::string &description, int count, const int sizes[][2], const AVPixelFormat formats[]) {
    graph = avfilter_graph_alloc();
    graph->nb_threads = rasteriserThreads();
    AVFilterInOut *outputs = nullptr;
    for (int i = count - 1; i >= 0; --i) {
      char args[256], name[8];
      snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1", sizes[i][0],
               sizes[i][1], formats[i]);
      snprintf(name, sizeof name, "in%d", i);
      if (avfilter_graph_create_filter(&sources[i], avfilter_get_by_name("buffer"), name, args, nullptr, graph) < 0)
        return false;
      AVFilterInOut *o = avfilter_inout_alloc();
      o->name = av_strdup(name);
      o->filter_ctx = sources[i];
      o->next = outputs;
      outputs = o;
    }
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
      return false;
    AVFilterInOut *inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    int ok = avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return ok >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
  }
  ~Graph() { avfilter_graph_free(&graph); }
};

AVFrame *newFrame(AVPixelFormat format, int w, int h) {
  AVFrame *f = av_frame_alloc();
  f->format = format;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 0);
  return f;
}

bool pull(Graph &g, AVFrame *out) {
  if (av_buffersink_get_frame(g.sink, out) < 0) return false;
  benchmark::DoNotOptimize(out->data[0]);
  av_frame_unref(out);
  return true;
}

void BM_FFmpegCaption(benchmark::State &state, bool newText) {
  // The text is set per frame through drawtext's text file reloading would touch the disk; a command
  // per frame changes it in memory instead.
  std::string font = fontFile();
  std::string description = "[in0]drawtext@t=fontfile='" + font + "':fontsize=72:fontcolor=white:text='" +
                            captionText(-1) + "':x=(w-text_w)/2:y=(h-text_h)/2[out]";
  const int sizes[1][2] = {{kCaptionWide, kCaptionHigh}};
  const AVPixelFormat formats[1] = {AV_PIX_FMT_BGRA};
  Graph g;
  if (font.empty() || !g.build(description, 1, sizes, formats)) {
    state.SkipWithError("the drawtext graph could not be built");
    return;
  }
  AVFrame *blank = newFrame(AV_PIX_FMT_BGRA, kCaptionWide, kCaptionHigh), *out = av_frame_alloc();
  for (int y = 0; y < kCaptionHigh; ++y) memset(blank->data[0] + y * blank->linesize[0], 0, kCaptionWide * 4);
  int64_t pts = 0;
  long n = 0;
  auto one = [&] {
    if (newText) {
      std::string text = captionText(n++);
      avfilter_graph_send_command(g.graph, "drawtext@t", "text", text.c_str(), nullptr, 0, 0);
    }
    blank->pts = pts++;
    return av_buffersrc_add_frame_flags(g.sources[0], blank, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 && pull(g, out);
  };
  one();
  for (auto _ : state)
    if (!one()) {
      state.SkipWithError("drawtext gave no frame");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&out);
  av_frame_free(&blank);
}

void BM_FFmpegCaptionRoad(benchmark::State &state) {
  // The same caption pixels as ours, read back (bottom row first) into a top-first frame.
  std::vector<uint8_t> captionPixels;
  {
    CaptionNodes nodes;
    ZelImage caption = nodes.caption(captionText(-1));
    const unsigned char *bgra = ZelImage_getBuffer(caption, GL_BGRA);
    if (bgra) captionPixels.assign(bgra, bgra + static_cast<size_t>(kCaptionWide) * kCaptionHigh * 4);
    ZelRelease(caption);
  }
  if (captionPixels.empty()) {
    state.SkipWithError("no caption");
    return;
  }
  char description[512];
  snprintf(description, sizeof description,
           "[in0]scale=%d:%d:force_original_aspect_ratio=decrease:flags=bilinear,format=bgra,"
           "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=black@0[bg];"
           "[in1]scale=%d:%d:flags=bilinear,colorchannelmixer=aa=0.5[fg];[bg][fg]overlay=format=rgb[out]",
           kPresetWide, kPresetHigh, kPresetWide, kPresetHigh, kPresetWide, kPresetHigh);
  const int sizes[2][2] = {{kFrameWide, kFrameHigh}, {kCaptionWide, kCaptionHigh}};
  const AVPixelFormat formats[2] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA};
  Graph g;
  if (!g.build(description, 2, sizes, formats)) {
    state.SkipWithError("the filter graph could not be built");
    return;
  }
  AVFrame *frame = newFrame(AV_PIX_FMT_BGR24, kFrameWide, kFrameHigh);
  for (int y = 0; y < kFrameHigh; ++y)
    for (int x = 0; x < kFrameWide * 3; ++x)
      frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>((size_t(kFrameHigh - 1 - y) * kFrameWide * 3 + x) * 7);
  AVFrame *caption = newFrame(AV_PIX_FMT_BGRA, kCaptionWide, kCaptionHigh), *out = av_frame_alloc();
  for (int y = 0; y < kCaptionHigh; ++y)
    memcpy(caption->data[0] + y * caption->linesize[0], &captionPixels[size_t(kCaptionHigh - 1 - y) * kCaptionWide * 4],
           kCaptionWide * 4);
  int64_t pts = 0;
  auto one = [&] {
    frame->pts = caption->pts = pts++;
    return av_buffersrc_add_frame_flags(g.sources[0], frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
           av_buffersrc_add_frame_flags(g.sources[1], caption, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 && pull(g, out);
  };
  one();
  for (auto _ : state)
    if (!one()) {
      state.SkipWithError("the filter graph gave no frame");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&out);
  av_frame_free(&caption);
  av_frame_free(&frame);
}

// ---- The ratio -------------------------------------------------------------------------------------------

struct Timing {
  double realSeconds = 0, cpuSeconds = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      timings_[run.run_name.function_name] = {run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
    }
  }
  void printRatios() const {
    printf("\n%-22s %10s %10s %8s   %14s %15s %8s\n", "", "ours /s", "ffmpeg /s", "ratio", "ours cpu ms", "ffmpeg cpu ms",
           "ratio");
    const char *rows[][3] = {{"caption, new text", "Caption/newText", "FFmpeg/Caption/newText"},
                             {"caption, same text", "Caption/sameText", "FFmpeg/Caption/sameText"},
                             {"frame road + caption", "CaptionRoad/FullHD", "FFmpeg/CaptionRoad/FullHD"}};
    for (auto &row : rows) {
      auto ours = timings_.find(row[1]), theirs = timings_.find(row[2]);
      if (ours == timings_.end() || theirs == timings_.end()) continue;
      double a = 1 / ours->second.realSeconds, b = 1 / theirs->second.realSeconds;
      printf("%-22s %10.1f %10.1f %7.2fx   %14.2f %15.2f %7.2fx\n", row[0], a, b, a / b, ours->second.cpuSeconds * 1e3,
             theirs->second.cpuSeconds * 1e3, theirs->second.cpuSeconds / ours->second.cpuSeconds);
    }
    printf("(ratio: ours over FFmpeg in renders per second, FFmpeg over ours in CPU time; above 1 means ours is ahead;"
           " ours renders with 4 samples, drawtext with none)\n");
  }

 private:
  std::map<std::string, Timing> timings_;
};

}  // namespace

int main(int argc, char **argv) {
  auto add = [](const char *name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name, fn, args...)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  };
  add("Caption/newText", BM_Caption, true);
  add("FFmpeg/Caption/newText", BM_FFmpegCaption, true);
  add("Caption/sameText", BM_Caption, false);
  add("FFmpeg/Caption/sameText", BM_FFmpegCaption, false);
  add("CaptionRoad/FullHD", BM_CaptionRoad);
  add("FFmpeg/CaptionRoad/FullHD", BM_FFmpegCaptionRoad);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
