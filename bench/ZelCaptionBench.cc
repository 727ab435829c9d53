// The caption's cost: the composition's caption layer ([text layer, NULL], "Avenir-Medium" 72 points,
// centred) rendered by the render-layers node at 1024x768, 8 bits, 4 samples, per render; beside it FFmpeg's
// drawtext filter writing the same text, centred, into a transparent 1024x768 frame. "new text" renders a
// text never seen before (the text-image cache misses, as after a preset change the first time), "same
// text" one the cache holds. Then the frame road of the composition with that caption: a 1920x1080 frame
// resized ("fit") to the first preset and the caption blended over it at opacity 0.5, beside FFmpeg's
// scale, pad and overlay of the same frame and the same caption pixels. Prints frames per second and CPU
// time per frame (the whole process's) for each, and their ratio.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelBenchFilterGraph.h"
#include "ZelBenchReporter.h"
#include "ZelBenchRoad.h"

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

// The frame (BGR, rows bottom first).
const std::vector<uint8_t> &framePixels() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kFrameWide) * kFrameHigh * 3);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
    return p;
  }();
  return pixels;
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
  ZelImage frame = ZelBench::imageOf(framePixels(), GL_BGR, kFrameWide, kFrameHigh);
  {
    ZelBench::FrameRoad road;
    ZelBench::timeEach(state, [&] { return road.run(frame, caption, kPresetWide, kPresetHigh, 0.5); },
                       "the road gave no image");
  }
  ZelRelease(frame);
  ZelRelease(caption);
}

// ---- FFmpeg --------------------------------------------------------------------------------------------

std::string fontFile() {
  std::string path;
  if (FILE *p = popen("fc-match -f '%{file}' Avenir-Medium", "r")) {
    char buffer[512];
    if (fgets(buffer, sizeof buffer, p)) path = buffer;
    pclose(p);
  }
  return path;
}

void BM_FFmpegCaption(benchmark::State &state, bool newText) {
  // The text is set per frame through drawtext's text file reloading would touch the disk; a command
  // per frame changes it in memory instead.
  std::string font = fontFile();
  std::string description = "[in0]drawtext@t=fontfile='" + font + "':fontsize=72:fontcolor=white:text='" +
                            captionText(-1) + "':x=(w-text_w)/2:y=(h-text_h)/2[out]";
  ZelBench::FilterGraph g;
  if (font.empty() || !g.build(description, {{kCaptionWide, kCaptionHigh, AV_PIX_FMT_BGRA}})) {
    state.SkipWithError("the drawtext graph could not be built");
    return;
  }
  AVFrame *blank = ZelBench::newFrame(AV_PIX_FMT_BGRA, kCaptionWide, kCaptionHigh);
  for (int y = 0; y < kCaptionHigh; ++y) memset(blank->data[0] + y * blank->linesize[0], 0, kCaptionWide * 4);
  long n = 0;
  auto one = [&] {
    if (newText) {
      std::string text = captionText(n++);
      avfilter_graph_send_command(g.graph(), "drawtext@t", "text", text.c_str(), nullptr, 0, 0);
    }
    return g.run({blank});
  };
  ZelBench::timeEach(state, one, "drawtext gave no frame");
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
  ZelBench::FilterGraph g;
  if (!g.build(ZelBench::fitAndOverlay(kPresetWide, kPresetHigh, 0.5),
               {{kFrameWide, kFrameHigh, AV_PIX_FMT_BGR24}, {kCaptionWide, kCaptionHigh, AV_PIX_FMT_BGRA}})) {
    state.SkipWithError("the filter graph could not be built");
    return;
  }
  AVFrame *frame = ZelBench::frameOf(framePixels(), AV_PIX_FMT_BGR24, kFrameWide, kFrameHigh, 3);
  AVFrame *caption = ZelBench::frameOf(captionPixels, AV_PIX_FMT_BGRA, kCaptionWide, kCaptionHigh, 4);
  ZelBench::timeEach(state, [&] { return g.run({frame, caption}); }, "the filter graph gave no frame");
  av_frame_free(&caption);
  av_frame_free(&frame);
}

void printRatios(const ZelBench::RatioReporter &reporter) {
  const char *header[7] = {"", "ours /s", "ffmpeg /s", "ratio", "ours cpu ms", "ffmpeg cpu ms", "ratio"};
  ZelBench::printRatioHeader(22, 15, header);
  const char *rows[][3] = {{"caption, new text", "Caption/newText", "FFmpeg/Caption/newText"},
                           {"caption, same text", "Caption/sameText", "FFmpeg/Caption/sameText"},
                           {"frame road + caption", "CaptionRoad/FullHD", "FFmpeg/CaptionRoad/FullHD"}};
  for (auto &row : rows) {
    const ZelBench::Figures *ours = reporter.find(row[1]), *theirs = reporter.find(row[2]);
    if (!ours || !theirs) continue;
    ZelBench::printRatioRow(22, 15, row[0], 1 / ours->realSeconds, 1 / theirs->realSeconds, ours->cpuSeconds * 1e3,
                            theirs->cpuSeconds * 1e3);
  }
  printf("(ratio: ours over FFmpeg in renders per second, FFmpeg over ours in CPU time; above 1 means ours is ahead;"
         " ours renders with 4 samples, drawtext with none)\n");
}

}  // namespace

int main(int argc, char **argv) {
  ZelBench::registerTimed("Caption/newText", BM_Caption, true);
  ZelBench::registerTimed("FFmpeg/Caption/newText", BM_FFmpegCaption, true);
  ZelBench::registerTimed("Caption/sameText", BM_Caption, false);
  ZelBench::registerTimed("FFmpeg/Caption/sameText", BM_FFmpegCaption, false);
  ZelBench::registerTimed("CaptionRoad/FullHD", BM_CaptionRoad);
  ZelBench::registerTimed("FFmpeg/CaptionRoad/FullHD", BM_FFmpegCaptionRoad);
  ZelBench::RatioReporter reporter;
  return ZelBench::runBenchmarks(argc, argv, reporter, [&] { printRatios(reporter); });
}
