#include "ZelBenchFilterGraph.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ZelBench {

int rasteriserThreads() {
  const char *limit = getenv("LP_NUM_THREADS");
  return limit && *limit ? std::max(1, atoi(limit)) : 0;
}

std::string fitAndOverlay(int width, int height, double opacity) {
  char description[768];
  snprintf(description, sizeof description,
           "[in0]scale=%d:%d:force_original_aspect_ratio=decrease:flags=bilinear,format=bgra,"
           "pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=black@0[bg];"
           "[in1]scale=%d:%d:flags=bilinear,colorchannelmixer=aa=%g[fg];"
           "[bg][fg]overlay=format=rgb[out]",
           width, height, width, height, width, height, opacity);
  return description;
}

FilterGraph::~FilterGraph() {
  av_frame_free(&out_);
  avfilter_graph_free(&graph_);
}

bool FilterGraph::build(const std::string &description, const std::vector<Source> &sources) {
  graph_ = avfilter_graph_alloc();
  out_ = av_frame_alloc();
  if (!graph_ || !out_) return false;
  graph_->nb_threads = rasteriserThreads();
  sources_.assign(sources.size(), nullptr);
  AVFilterInOut *outputs = nullptr;
  for (int i = int(sources.size()) - 1; i >= 0; --i) {
    char args[256], name[16];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/60:pixel_aspect=1/1", sources[i].width,
             sources[i].height, sources[i].format);
    snprintf(name, sizeof name, "in%d", i);
    AVFilterInOut *o = avfilter_inout_alloc();
    o->name = av_strdup(name);
    o->next = outputs;
    outputs = o;
    if (avfilter_graph_create_filter(&sources_[i], avfilter_get_by_name("buffer"), name, args, nullptr, graph_) < 0) {
      avfilter_inout_free(&outputs);
      return false;
    }
    o->filter_ctx = sources_[i];
  }
  if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
    avfilter_inout_free(&outputs);
    return false;
  }
  AVFilterInOut *inputs = avfilter_inout_alloc();
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  int ok = avfilter_graph_parse_ptr(graph_, description.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  return ok >= 0 && avfilter_graph_config(graph_, nullptr) >= 0;
}

bool FilterGraph::run(std::initializer_list<AVFrame *> inputs) {
  size_t i = 0;
  for (AVFrame *input : inputs) {
    input->pts = pts_;
    if (i >= sources_.size() || av_buffersrc_add_frame_flags(sources_[i++], input, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return false;
  }
  ++pts_;
  if (av_buffersink_get_frame(sink_, out_) < 0) return false;
  benchmark::DoNotOptimize(out_->data[0]);
  av_frame_unref(out_);
  return true;
}

AVFrame *newFrame(AVPixelFormat format, int width, int height) {
  AVFrame *f = av_frame_alloc();
  f->format = format;
  f->width = width;
  f->height = height;
  av_frame_get_buffer(f, 0);
  return f;
}

AVFrame *frameOf(const std::vector<uint8_t> &pixels, AVPixelFormat format, int width, int height, int bytesPerPixel) {
  AVFrame *f = newFrame(format, width, height);
  for (int y = 0; y < height; ++y)
    memcpy(f->data[0] + size_t(y) * f->linesize[0], &pixels[size_t(height - 1 - y) * width * bytesPerPixel],
           size_t(width) * bytesPerPixel);
  return f;
}

}  // namespace ZelBench
