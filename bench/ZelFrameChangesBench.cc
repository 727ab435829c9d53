// The X road in this process (capture, resize to 1920x1080 with "fit", the caption blended at opacity 0
// as after its fade, publish, a receiver copying what it is told) with what changed carried along, beside
// the same road with every frame told as new all over (the whole-frame road), in interleaved windows on one
// private Xvfb: CPU time of this process per published frame. The change repainted at 60 Hz: a 16-row
// strip, a 200x40 area, or the pointer moving.
//
// Usage: zel_bench_changes --size WxH [--change strip|area|pointer] [--seconds S] [--rounds N]

#include <X11/Xlib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZelBenchSupport.h"
#include "library/ZelImageBlend.h"
#include "library/ZelImageResize.h"
#include "library/ZelScreenCapture.h"
#include "library/ZelScreenCommon.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "platform/video/ZelVideo.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageDamageTesting.h"

namespace {

std::atomic<ZelImage> newest{nullptr};

void onImage(ZelImage image) {
  ZelImage_retain(image);
  if (ZelImage old = newest.exchange(image)) ZelImage_release(old);
}

void offMain(const std::function<void()> &f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  while (!done) ZelDispatch_drainMainQueue(0.002);
  t.join();
}

}  // namespace

int main(int argc, char **argv) {
  int width = 1920, height = 1080, seconds = 4, rounds = 2;
  std::string change = "strip";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size") sscanf(argv[i + 1], "%dx%d", &width, &height);
    else if (a == "--change") change = argv[i + 1];
    else if (a == "--seconds") seconds = std::max(1, atoi(argv[i + 1]));
    else if (a == "--rounds") rounds = std::max(1, atoi(argv[i + 1]));
  }
  ZelBench::Xvfb xvfb;
  if (!xvfb.start(std::to_string(width) + "x" + std::to_string(height) + "x24")) return 1;
  char folder[] = "/tmp/zel-bench-changes-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("ZEL_VIDEO_DIR", folder, 1);
  ZelScreen screen = ZelScreen_getPrimary();
  ZelScreen_retain(screen);
  ZelScreenCapture capture = nullptr;
  offMain([&] {
    capture = ZelScreenCapture_make(screen, ZelRectangle{{float(width) / 2, float(height) / 2}, {float(width), float(height)}},
                                    onImage);
  });
  if (!capture) return 1;
  ZelRetain(capture);

  // The painter: the change at 60 Hz, each frame in another place and colour.
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    Display *d = XOpenDisplay(xvfb.display().c_str());
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    XSetForeground(d, gc, 0x2040c0);
    XFillRectangle(d, root, gc, 0, 0, unsigned(width), unsigned(height));
    auto next = std::chrono::steady_clock::now();
    for (long n = 0; painting; ++n) {
      const unsigned long colour = (0x3f1d7bul * static_cast<unsigned long>(n + 1)) & 0xfffffful;
      XSetForeground(d, gc, colour);
      if (change == "strip") XFillRectangle(d, root, gc, 0, int(n * 16 % (height - 16)), unsigned(width), 16);
      else if (change == "area") XFillRectangle(d, root, gc, int(n * 13 % (width - 200)), int(n * 7 % (height - 40)), 200, 40);
      else XWarpPointer(d, None, root, 0, 0, 0, 0, int(n * 13 % width), int(n * 7 % height));
      XSync(d, False);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });

  auto pixels = static_cast<uint8_t *>(calloc(1024 * 768, 4));
  for (int y = 340; y < 420; ++y)
    for (int x = 260; x < 760; ++x) memset(pixels + (y * 1024 + x) * 4, 0xff, 4);
  ZelImage caption = ZelImage_makeFromBuffer(pixels, GL_BGRA, 1024, 768, ZelImageColorDepth_8, [](void *p) { free(p); });
  ZelRetain(caption);
  ZelImageResize resizer = ZelImageResize_make();
  ZelRetain(resizer);
  ZelImageBlend blender = ZelImageBlend_make();
  ZelRetain(blender);
  ZelVideoServerRef server = ZelVideoServer_create("Changes", "bench");
  ZelVideoClientRef client = ZelVideoClient_create(ZelVideoServer_getUuid(server), nullptr);
  std::vector<uint8_t> received;
  uint64_t held = 0;

  // One window of the road: frames published and CPU per frame.
  auto window = [&](bool changes, double *cpuMs, double *fps) {
    ZelImage_setDamageTesting(changes ? 0 : -1);
    ZelImage last = nullptr;
    int frames = 0;
    // The first frames of a window may still carry the other road's way.
    for (int pass = 0; pass < 2; ++pass) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(pass == 0 ? 1 : seconds);
      const double cpu0 = ZelBench::processCpu();
      const auto t0 = std::chrono::steady_clock::now();
      frames = 0;
      while (std::chrono::steady_clock::now() < end) {
        ZelDispatch_drainMainQueue(0.001);
        ZelImage image = newest.exchange(nullptr);
        if (!image) continue;
        if (image == last) {
          ZelImage_release(image);
          continue;
        }
        // As the resize node does it: a frame of the size asked for passes as it is.
        ZelImage resized = image->pixelsWide == 1920 && image->pixelsHigh == 1080
                               ? image
                               : ZelImageResize_resize(image, resizer, ZelSizingMode_Fit, 1920, 1080);
        ZelRetain(resized);
        ZelImage blended = ZelImageBlend_blend(blender, resized, caption, ZelBlendMode_Normal, 0, false);
        ZelRetain(blended);
        ZelGlContext_waitForSubmittedWork();
        ZelGlContext_perform([&](ZelGlContextRef) {
          ZelVideoServer_publishTexture(server, GL_TEXTURE_2D, blended->glTextureName, 1920, 1080,
                                        ZelImage_getDamage(blended));
        });
        ZelVideoFrame frame;
        if (ZelVideoClient_readChangedPixels(client, received, held, &frame)) held = frame.number;
        ZelRelease(blended);
        ZelRelease(resized);
        ZelImage_release(last);
        last = image;
        ++frames;
      }
      *cpuMs = frames ? (ZelBench::processCpu() - cpu0) * 1e3 / frames : 0;
      *fps = frames / ZelBench::seconds(std::chrono::steady_clock::now() - t0);
    }
    ZelImage_release(last);
  };
  printf("%dx%d screen, %s, published at 1920x1080 (CPU of this process per published frame):\n", width, height,
         change.c_str());
  {
    // The first frames compile the shaders and fill the pools; a running road has done that.
    double cpu = 0, fps = 0;
    window(false, &cpu, &fps);
  }
  for (int r = 0; r < rounds; ++r)
    for (bool changes : {r % 2 == 0, r % 2 != 0}) {
      double cpu = 0, fps = 0;
      window(changes, &cpu, &fps);
      printf("  %-28s %5.1f fps, CPU %7.2f ms per frame\n", changes ? "changes carried" : "whole frames (as before)",
             fps, cpu);
    }
  painting = false;
  painter.join();
  ZelVideoClient_stop(client);
  ZelVideoServer_stop(server);
  offMain([&] { ZelRelease(capture); });
  ZelRelease(blender);
  ZelRelease(resizer);
  ZelRelease(caption);
  std::filesystem::remove_all(folder);
  return 0;
}
