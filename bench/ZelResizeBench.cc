// The resize alone, in this process, on a frame of the capture's layout (BGRA storage marked GL_RGB): CPU
// per resize over all threads for the whole frame and for a typing-sized change (200x40, told by the
// damage), drawn by the CPU's exact integer ratios beside the resize shader on the rasteriser (the peer,
// the same bytes) and the floor (the frame's one read-back, which the CPU's draw adds).
//
// Usage: zel_bench_resize [--repeats N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZelBenchSupport.h"
#include "library/ZelImageResize.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImageDamage.h"

namespace {

int repeats = 20;

struct Frame {
  GLuint texture = 0;
  ZelImage image = nullptr;
};

ZelImage frameOf(unsigned long w, unsigned long h, const std::vector<uint8_t> &bgra, uint64_t content,
                 const std::vector<uint64_t> &since, const zel::damage::Rect *changed) {
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    texture = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, h, GL_BGRA, nullptr);
    zel::gl::PixelTransfer unpack(GL_PIXEL_UNPACK_BUFFER, 4);
    glTextureSubImage2D(texture, 0, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bgra.data());
    glFinish();
  });
  ZelImage image = ZelImage_make(texture, GL_RGB, w, h);
  auto damage = std::make_shared<zel::damage::Damage>();
  damage->content = content;
  // As the capture tells it: the change since each of the frames before.
  if (changed)
    for (auto it = since.rbegin(); it != since.rend() && damage->since.size() < 4; ++it)
      damage->since.push_back({*it, {*changed}});
  ZelImage_setDamage(image, damage);
  ZelRetain(image);
  return image;
}

// CPU ms per resize of `repeats` frames, each told as changed in `changed` since the one before (all of it
// when null).
double perResize(unsigned long w, unsigned long h, long outW, long outH, const zel::damage::Rect *changed) {
  std::vector<ZelImage> frames;
  std::vector<uint8_t> bgra(w * h * 4);
  std::vector<uint64_t> previous;
  for (int i = 0; i < repeats + 3; ++i) {
    for (size_t k = 0; k < bgra.size(); ++k) bgra[k] = uint8_t(k * 7 + size_t(i) * 13);
    const uint64_t content = ZelImage_newContent();
    frames.push_back(frameOf(w, h, bgra, content, previous, previous.empty() ? nullptr : changed));
    previous.push_back(content);
  }
  ZelImageResize resizer = ZelImageResize_make();
  ZelRetain(resizer);
  std::vector<ZelImage> held;
  double cpu = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const double t = ZelBench::processCpu();
    ZelImage out = ZelImageResize_resize(frames[i], resizer, ZelSizingMode_Fit, outW, outH);
    ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
    if (i >= 3) cpu += ZelBench::processCpu() - t;  // the first draw whole and warm
    ZelRetain(out);
    held.push_back(out);
    if (held.size() > 1) {  // the newest is held downstream, as on the road
      ZelRelease(held.front());
      held.erase(held.begin());
    }
  }
  for (ZelImage o : held) ZelRelease(o);
  for (ZelImage f : frames) ZelRelease(f);
  ZelRelease(resizer);
  return cpu * 1000 / repeats;
}

double readBack(unsigned long w, unsigned long h) {
  std::vector<uint8_t> bgra(w * h * 4, 0x80), out(bgra.size());
  ZelImage frame = frameOf(w, h, bgra, ZelImage_newContent(), {}, nullptr);
  double cpu = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    zel::gl::PixelTransfer pack(GL_PIXEL_PACK_BUFFER, 4);
    const double t = ZelBench::processCpu();
    for (int i = 0; i < repeats; ++i)
      glGetTextureSubImage(frame->glTextureName, 0, 0, 0, 0, GLsizei(w), GLsizei(h), 1, GL_BGRA,
                           GL_UNSIGNED_INT_8_8_8_8_REV, GLsizei(out.size()), out.data());
    cpu = ZelBench::processCpu() - t;
  });
  ZelRelease(frame);
  return cpu * 1000 / repeats;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--repeats") && i + 1 < argc) {
      repeats = std::max(1, atoi(argv[++i]));
    } else {
      fprintf(stderr, "Usage: zel_bench_resize [--repeats N]\n");
      return 2;
    }
  }
  struct Case {
    const char *name;
    unsigned long w, h;
    long outW, outH;
  } cases[] = {{"UHD monitor at the Full HD preset", 3840, 2160, 1920, 1080},
               {"A 1080p frame at its own size (1:1)", 1920, 1080, 1920, 1080},
               {"1080p monitor at the UHD preset", 1920, 1080, 3840, 2160},
               {"1080p monitor at the 4K preset", 1920, 1080, 4096, 2160}};
  printf("The resize alone, CPU ms per resize over all threads (%d resizes each):\n", repeats);
  for (const Case &c : cases) {
    const zel::damage::Rect typing{int(c.w / 3), int(c.h / 2), 200, 40};
    ZelImageResize_setExactResizes(true);
    const double cpuWhole = perResize(c.w, c.h, c.outW, c.outH, nullptr);
    const double cpuTyping = perResize(c.w, c.h, c.outW, c.outH, &typing);
    ZelImageResize_setExactResizes(false);
    ZelImageResize_setPlainDraws(false);  // the shader itself, whose bytes the CPU gives
    const double glWhole = perResize(c.w, c.h, c.outW, c.outH, nullptr);
    const double glTyping = perResize(c.w, c.h, c.outW, c.outH, &typing);
    ZelImageResize_setPlainDraws(true);
    const double linearWhole = perResize(c.w, c.h, c.outW, c.outH, nullptr);
    ZelImageResize_setExactResizes(true);
    const double floor = readBack(c.w, c.h);
    printf(" %s:\n  whole: CPU %.2f ms, the shader %.2f ms (ratio %.2f), the plain GL draw %.2f ms; floor (the "
           "frame's read-back) %.2f ms\n  typing: CPU %.2f ms, the shader %.2f ms (ratio %.2f)\n",
           c.name, cpuWhole, glWhole, glWhole > 0 ? cpuWhole / glWhole : 0, linearWhole, floor, cpuTyping, glTyping,
           glTyping > 0 ? cpuTyping / glTyping : 0);
  }
  return 0;
}
