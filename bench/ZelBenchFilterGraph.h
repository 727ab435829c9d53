// FFmpeg's filters run in this process, beside ours, under Google Benchmark.
#pragma once

// Before FFmpeg's headers, which want its constant macros.
#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include <initializer_list>
#include <string>
#include <vector>

namespace ZelBench {

// As many threads as the rasteriser: LP_NUM_THREADS when it is set (0 rasterises on the calling thread:
// one), else one per core (0 to FFmpeg).
int rasteriserThreads();

// The frame road's filters: the frame ("in0") scaled with "fit" into width x height, centred between
// transparent bars, and the caption ("in1") stretched to it at `opacity`, laid over it.
std::string fitAndOverlay(int width, int height, double opacity);

// A graph of `description` with buffer sources "in0", "in1", ... of the given sizes and formats and a
// sink "out", on rasteriserThreads() threads.
class FilterGraph {
 public:
  struct Source {
    int width, height;
    AVPixelFormat format;
  };
  FilterGraph() = default;
  FilterGraph(const FilterGraph &) = delete;
  FilterGraph &operator=(const FilterGraph &) = delete;
  ~FilterGraph();
  bool build(const std::string &description, const std::vector<Source> &sources);
  AVFilterGraph *graph() const { return graph_; }
  // One frame: each input (kept by the caller) to its source in turn with the next time stamp, and the
  // result pulled from the sink and let go.
  bool run(std::initializer_list<AVFrame *> inputs);

 private:
  AVFilterGraph *graph_ = nullptr;
  std::vector<AVFilterContext *> sources_;
  AVFilterContext *sink_ = nullptr;
  AVFrame *out_ = nullptr;
  int64_t pts_ = 0;
};

// A new frame of that size and format, its pixels not set.
AVFrame *newFrame(AVPixelFormat format, int width, int height);
// A frame of our pixels: rows bottom first turned top first, as FFmpeg's are.
AVFrame *frameOf(const std::vector<uint8_t> &pixels, AVPixelFormat format, int width, int height, int bytesPerPixel);

}  // namespace ZelBench
