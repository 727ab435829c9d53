#pragma once
// The frame road twice over: each captured image is resized, has a caption blended over it and is
// published to a video server whose client copies it, once with the changes the image carries and once
// as the whole-frame road does it (the image told as new all over). The published pixels of the two must
// be the same bytes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/ZelScreenCapture.h"
#include "platform/dispatch/ZelDispatch.h"

#include "library/ZelImageBlend.h"
#include "library/ZelImageResize.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"
#include "platform/video/ZelVideo.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageDamageTesting.h"
#include "type/ZelScreen.h"
#include "type/ZelImageSharing.h"

namespace zeltest {

// A caption as the composition has one: a 1024x768 image, transparent but for a block of glyph-like
// bars in its middle (different for each `seed`).
inline ZelImage makeCaption(int seed) {
  const unsigned long w = 1024, h = 768;
  auto *pixels = static_cast<uint8_t *>(calloc(w * h, 4));
  for (unsigned long y = 340; y < 420; ++y)
    for (unsigned long x = 260 + 20 * static_cast<unsigned long>(seed); x < 760; ++x)
      if ((x / 7 + y / 11 + static_cast<unsigned long>(seed)) % 3 != 0) {
        uint8_t *p = pixels + (y * w + x) * 4;
        p[0] = p[1] = p[2] = p[3] = 0xff;  // premultiplied white
      }
  ZelImage caption = ZelImage_makeFromBuffer(pixels, GL_BGRA, w, h, ZelImageColorDepth_8, [](void *p) { free(p); });
  ZelRetain(caption);
  return caption;
}

inline uint64_t contentOf(ZelImage image) {
  const zel::damage::Damage *d = ZelImage_getDamage(image);
  return d ? d->content : 0;
}

struct RoadSettings {
  ZelSizingMode mode = ZelSizingMode_Fit;
  long width = 1920, height = 1080;
  ZelImage caption = nullptr;
  double opacity = 0.5;
  bool replaceOpacity = true;  // the composition's blend node replaces the background's opacity
};

class ZelRoadComparison {
 public:
  ZelRoadComparison() {
    char pattern[] = "/tmp/zel-road-test-XXXXXX";
    if (mkdtemp(pattern)) folder_ = pattern;
    setenv("ZEL_VIDEO_DIR", folder_.c_str(), 1);
    for (Road &r : roads_) {
      r.resizer = ZelImageResize_make();
      ZelRetain(r.resizer);
      r.blender = ZelImageBlend_make();
      ZelRetain(r.blender);
      r.server = ZelVideoServer_create("Road", "test");
      if (r.server) r.client = ZelVideoClient_create(ZelVideoServer_getUuid(r.server), nullptr);
    }
    if (roads_[0].server) behind_.client = ZelVideoClient_create(ZelVideoServer_getUuid(roads_[0].server), nullptr);
  }
  ~ZelRoadComparison() {
    ZelVideoClient_stop(behind_.client);
    ZelVideoClient_stop(late_.client);
    for (Road &r : roads_) {
      ZelRelease(r.resized);
      ZelRelease(r.blended);
      ZelVideoClient_stop(r.client);
      ZelVideoServer_stop(r.server);
      ZelRelease(r.resizer);
      ZelRelease(r.blender);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool ready() const { return roads_[0].client && roads_[1].client && behind_.client; }

  // Both roads for one image; a failure names the first byte that differs.
  testing::AssertionResult run(ZelImage image, const RoadSettings &s) {
    differingRows_.clear();
    for (int i = 0; i < 2; ++i) {
      Road &r = roads_[i];
      // The whole-frame road: the same texels, told as new all over.
      ZelImage input = i == 0 ? image : ZelImage_makeSharingTexels(image);
      ZelRetain(input);
      if (i == 1) ZelImage_setDamage(input, nullptr);
      // As the resize node does it: an image of the size asked for passes as it is.
      ZelImage resized = static_cast<long>(input->pixelsWide) == s.width && static_cast<long>(input->pixelsHigh) == s.height
                             ? input
                             : ZelImageResize_resize(input, r.resizer, s.mode, s.width, s.height);
      ZelRetain(resized);
      ZelImage blended = ZelImageBlend_blend(r.blender, resized, s.caption, ZelBlendMode_Normal, s.opacity, s.replaceOpacity);
      ZelRetain(blended);
      bool published = false;
      if (blended)
        ZelGlContext_perform([&](ZelGlContextRef) {
          published = ZelVideoServer_publishTexture(r.server, static_cast<GLenum>(blended->glTextureTarget),
                                                    blended->glTextureName, static_cast<uint32_t>(blended->pixelsWide),
                                                    static_cast<uint32_t>(blended->pixelsHigh),
                                                    ZelImage_getDamage(blended));
        });
      ZelRelease(r.blended);
      r.blended = blended;
      ZelRelease(r.resized);
      r.resized = resized;  // kept for telling which step differs
      ZelRelease(input);
      if (!published) return testing::AssertionFailure() << "road " << i << " published nothing";
      ZelVideoFrame frame;
      uint32_t first = 0, end = 0;
      if (!ZelVideoClient_readChangedPixels(r.client, r.pixels, r.held, &frame, &first, &end))
        return testing::AssertionFailure() << "road " << i << "'s client read nothing";
      r.held = frame.number;
      r.rowsCopied += end - first;
      r.width = frame.width;
    }
    ++compared_;
    const std::vector<uint8_t> &b = roads_[1].pixels;
    testing::AssertionResult same = compare("the client of every frame", roads_[0].pixels, b, s);
    if (!same) return same;
    // Readers that skip frames, of the road with changes: one that reads every other frame (it holds the
    // frame two before), and one that comes after the ring went round and reads a reused slot whole.
    if (compared_ % 2 == 0) {
      ZelVideoFrame frame;
      if (!ZelVideoClient_readChangedPixels(behind_.client, behind_.pixels, behind_.held, &frame))
        return testing::AssertionFailure() << "the reader two frames behind read nothing";
      behind_.held = frame.number;
      if (testing::AssertionResult r = compare("the reader two frames behind", behind_.pixels, b, s); !r) return r;
    }
    if (late_.client) {
      ZelVideoFrame frame;
      const bool read = ZelVideoClient_readPixels(late_.client, late_.pixels, &frame);
      ZelVideoClient_stop(late_.client);
      late_.client = nullptr;
      if (!read) return testing::AssertionFailure() << "the late reader read nothing";
      if (testing::AssertionResult r = compare("the late reader", late_.pixels, b, s); !r) return r;
    } else if (compared_ % 5 == 0) {
      late_.client = ZelVideoClient_create(ZelVideoServer_getUuid(roads_[0].server), nullptr);
      if (!late_.client) return testing::AssertionFailure() << "no late reader";
    }
    return testing::AssertionSuccess();
  }

  // The rows (bottom first) in which the last failed comparison found other pixels; none when it failed
  // for another reason (nothing captured, published or read) or did not fail.
  const std::vector<int> &differingRows() const { return differingRows_; }

  // A reader's pixels against the whole-frame road's; a failure names the step that differs first, the
  // first pixel and every row that differs.
  testing::AssertionResult compare(const char *reader, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                                   const RoadSettings &s) {
    if (a.size() != b.size())
      return testing::AssertionFailure() << reader << ": sizes " << a.size() << " and " << b.size();
    auto [p, q] = std::mismatch(a.begin(), a.end(), b.begin());
    if (p == a.end()) return testing::AssertionSuccess();
    const size_t w = roads_[0].width ? roads_[0].width : 1, at = static_cast<size_t>(p - a.begin()) / 4, row = w * 4;
    for (size_t y = 0; y * row < a.size(); ++y)
      if (memcmp(a.data() + y * row, b.data() + y * row, std::min(row, a.size() - y * row)) != 0)
        differingRows_.push_back(static_cast<int>(y));
    std::string rows;
    for (size_t i = 0; i < differingRows_.size(); ++i) {
      size_t j = i;
      while (j + 1 < differingRows_.size() && differingRows_[j + 1] == differingRows_[j] + 1) ++j;
      rows += (rows.empty() ? "" : ", ") + std::to_string(differingRows_[i]);
      if (j > i) rows += "-" + std::to_string(differingRows_[j]);
      i = j;
    }
    const char *where = !ZelImage_areEqual(roads_[0].resized, roads_[1].resized)   ? "in the resize: "
                        : !ZelImage_areEqual(roads_[0].blended, roads_[1].blended) ? "in the blend: "
                                                                                   : "in the publish: ";
    return testing::AssertionFailure() << reader << ", " << where << "frame " << compared_ << " (" << s.width << "x"
                                       << s.height << ", mode " << s.mode << ", opacity " << s.opacity
                                       << ") differs first at pixel (" << at % w << ", " << at / w
                                       << ") from the bottom: " << int(*p) << " vs " << int(*q) << "; rows " << rows
                                       << " (from the bottom) differ";
  }

  // Rows the client of each road copied: the road with changes must copy fewer.
  uint64_t rowsCopied(int road) const { return roads_[road].rowsCopied; }
  int compared() const { return compared_; }
  // Outputs of the resize and of the blend drawn again in part since this comparison began (only the road
  // with changes draws so).
  uint64_t resizedAgain() const { return zel::resize::redrawCount() - resizedBefore_; }
  uint64_t blendedAgain() const { return ZelImageBlend_getRedrawCount() - blendedBefore_; }

 private:
  struct Road {
    ZelImageResize resizer = nullptr;
    ZelImageBlend blender = nullptr;
    ZelVideoServerRef server;
    ZelVideoClientRef client;
    std::vector<uint8_t> pixels;
    uint64_t held = 0;
    uint64_t rowsCopied = 0;
    uint32_t width = 0;
    ZelImage resized = nullptr, blended = nullptr;
  };
  Road roads_[2];
  struct Reader {
    ZelVideoClientRef client;
    std::vector<uint8_t> pixels;
    uint64_t held = 0;
  };
  Reader behind_, late_;
  std::vector<int> differingRows_;
  std::string folder_;
  uint64_t resizedBefore_ = zel::resize::redrawCount(), blendedBefore_ = ZelImageBlend_getRedrawCount();
  int compared_ = 0;
};

// Runs `f` on another thread while this (the main) thread drains the main queue, as the event loop does.
inline void runOffMain(const std::function<void()> &f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  while (!done) ZelDispatch_drainMainQueue(0.005);
  t.join();
}


// One capture's images, taken newest first (the main thread drains the main queue meanwhile).
class ZelCaptureFeed {
 public:
  ~ZelCaptureFeed() { stop(); }
  bool start(ZelScreen screen, ZelRectangle rectangle) {
    stop();
    runOffMain([&] { capture_ = ZelScreenCapture_make(screen, rectangle, onImage); });
    ZelRetain(capture_);
    return capture_;
  }
  void stop() {
    if (capture_) runOffMain([&] { ZelRelease(capture_); });
    capture_ = nullptr;
    put(nullptr);
    ZelImage_release(last_);
    last_ = nullptr;
    lastContent_ = 0;
  }
  // An image newer than the last one taken (with other pixels when `changed`), retained; NULL after `limit`
  // (by default a bound for a frame that comes, on a busy machine).
  ZelImage next(bool changed, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    ZelImage image = nullptr;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      ZelDispatch_drainMainQueue(0.002);
      ZelImage_release(image);
      image = take();
      if (image && image != last_ && (!changed || contentOf(image) != lastContent_)) break;
      ZelImage_release(image);
      image = nullptr;
    }
    ZelImage_release(last_);
    last_ = image;
    ZelImage_retain(last_);
    if (image) lastContent_ = contentOf(image);
    return image;
  }

 private:
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static ZelImage &latest() {
    static ZelImage image = nullptr;
    return image;
  }
  static void put(ZelImage i) {
    ZelImage_retain(i);
    std::lock_guard<std::mutex> lock(mutex());
    ZelImage_release(latest());
    latest() = i;
  }
  static ZelImage take() {
    std::lock_guard<std::mutex> lock(mutex());
    ZelImage_retain(latest());
    return latest();
  }
  static void onImage(ZelImage image) {
    ZelImage_retain(image);
    put(image);
    ZelImage_release(image);
  }
  ZelScreenCapture capture_ = nullptr;
  ZelImage last_ = nullptr;
  uint64_t lastContent_ = 0;
};

}  // namespace zeltest
