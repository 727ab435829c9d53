#include "library/ZelScreenCapture.h"

#include "library/ZelScreenCaptureTesting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/ZelFlip.h"
#include "platform/capture/ZelCaptureTextureCache.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/screencast/ZelScreenCast.h"
#include "platform/x11/ZelScreenGrabber.h"
#include "platform/x11/ZelXWayland.h"
#include "type/ZelImageDamage.h"
#include "type/ZelImageDamageTesting.h"

const char *ZelScreenCapture__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelScreenCapture\",\n"
    "  \"dependencies\" : [ \"AVFoundation.framework\", \"CoreMedia.framework\", \"CoreVideo.framework\" ]\n"
    "}";

struct ZelScreenCaptureDelegate;

struct ZelScreenCapture_struct {
  ZelCaptureTextureCacheRef textureCache = nullptr;
  ZelDispatchQueue queue;
  ZelFrameGrabber *captureSession = nullptr;  // the X grabber, or the screen cast on a Wayland desktop
  ZelScreenCaptureDelegate *delegate = nullptr;
  void (*callback)(ZelImage) = nullptr;
  // The textures of the last frames (each held in the GL pool), the newest last, with the sequence of the
  // grabber's frame each shows: an unchanged frame shares the newest, and a changed one rewrites in place
  // one that no image holds any more, with only what changed since. Read and written on the queue only.
  struct Kept {
    GLuint name;
    uint64_t sequence;
  };
  std::vector<Kept> kept;
  int lastWidth = 0, lastHeight = 0;
  // The changed rectangles of the latest changed frames, oldest first; every change after `changesFrom`
  // is here.
  std::deque<std::pair<uint64_t, std::vector<ZelScreenGrabberFrame::Rect>>> changes;
  uint64_t changesFrom = 0;
  // The content of each frame in `changes` and of the frame `changesFrom` (0 when not known), and what
  // the newest image carried: an unchanged frame carries it again.
  std::deque<uint64_t> changedContents;
  uint64_t fromContent = 0;
  std::shared_ptr<const zel::damage::Damage> lastDamage;
  // Set when teardown begins: frames still on the queue are dropped instead of handed on.
  std::atomic<bool> stopping{false};
};

// Receives the grabber's frames and delivers each on the capture's queue.
struct ZelScreenCaptureDelegate {
  ZelScreenCapture sci = nullptr;
  void captureOutput(const ZelScreenGrabberFrame &frame);
};

namespace {

std::atomic<uint64_t> madeCount{0}, uploadCount{0}, finishedCount{0};

// Textures kept for rewriting: one may be held downstream while the next is made, and one more when
// frames queue up.
constexpr size_t kKeptTextures = 3;
// Frames whose changes are remembered, and the rectangles one rewrite takes before they become their
// bounding box.
constexpr size_t kRememberedChanges = 8;
constexpr size_t kMostRectangles = 64;

void releaseKept(ZelScreenCapture sci, GLuint name) {
  // Under the key the cache took it with: stored as RGBA, shown as an RGB image.
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, static_cast<unsigned long>(sci->lastWidth),
                       static_cast<unsigned long>(sci->lastHeight), name);
}

// Lets go of every kept texture and the changes remembered for them.
void forgetKept(ZelScreenCapture sci) {
  for (const ZelScreenCapture_struct::Kept &k : sci->kept) releaseKept(sci, k.name);
  sci->kept.clear();
  sci->changes.clear();
  sci->changesFrom = 0;
  sci->changedContents.clear();
  sci->fromContent = 0;
  sci->lastDamage = nullptr;
  sci->lastWidth = sci->lastHeight = 0;
}

// Holds `name`, made for the frame, as the newest texture; the oldest goes beyond the limit.
void keepNewest(ZelScreenCapture sci, GLuint name, const ZelScreenGrabberFrame &frame) {
  if (frame.width != sci->lastWidth || frame.height != sci->lastHeight) forgetKept(sci);
  sci->lastWidth = frame.width;
  sci->lastHeight = frame.height;
  ZelGlTexture_retain(name, nullptr, nullptr);
  sci->kept.push_back({name, frame.sequence});
  if (sci->kept.size() > kKeptTextures) {
    releaseKept(sci, sci->kept.front().name);
    sci->kept.erase(sci->kept.begin());
  }
}

// Remembers the frame's changes; a frame read whole, or with no pixels, is a new start.
void rememberChanges(ZelScreenCapture sci, const ZelScreenGrabberFrame &frame) {
  if (!frame.pixels || frame.changedCount == 0) {
    sci->changes.clear();
    sci->changedContents.clear();
    sci->changesFrom = frame.sequence;
    sci->fromContent = 0;
    return;
  }
  sci->changes.emplace_back(frame.sequence,
                            std::vector<ZelScreenGrabberFrame::Rect>(frame.changed, frame.changed + frame.changedCount));
  sci->changedContents.push_back(0);
  if (sci->changes.size() > kRememberedChanges) {
    sci->changesFrom = sci->changes.front().first;
    sci->fromContent = sci->changedContents.front();
    sci->changes.pop_front();
    sci->changedContents.pop_front();
  }
}

// What the image of the frame just remembered changed since each earlier frame still known: the changed
// rectangles of every frame after that one, in the image's coordinates (rows bottom first).
std::shared_ptr<const zel::damage::Damage> describeChanges(ZelScreenCapture sci, const ZelScreenGrabberFrame &frame,
                                                           uint64_t content, bool sameSize) {
  auto damage = std::make_shared<zel::damage::Damage>();
  damage->content = content;
  const bool changedFrame = sameSize && frame.pixels && frame.changedCount > 0 && !sci->changes.empty() &&
                            sci->changes.back().first == frame.sequence;
  if (!changedFrame) {
    // A new start: later frames are told against this one.
    if (!sci->changedContents.empty()) sci->changedContents.back() = content;
    if (sci->changes.empty()) sci->fromContent = content;
    return damage;
  }
  sci->changedContents.back() = content;
  const int shrink = std::max(ZelImage_getDamageTesting(), 0);
  std::vector<zel::damage::Rect> changed;
  for (size_t i = sci->changes.size(); i-- > 0 && damage->since.size() < zel::damage::kMostSince;) {
    for (const ZelScreenGrabberFrame::Rect &r : sci->changes[i].second) {
      const int top = frame.y + r.y + shrink, height = r.height - shrink;
      if (height > 0) changed.push_back({frame.x + r.x, frame.height - (top + height), r.width, height});
    }
    changed = zel::damage::distinct(changed, frame.width, frame.height);
    const uint64_t before = i > 0 ? sci->changedContents[i - 1] : sci->fromContent;
    if (before) damage->since.push_back({before, changed});
  }
  return damage;
}

// Brings a kept texture that no image holds up to the frame, uploading what changed since the frame it
// shows; false when there is none, or its changes are no longer known.
bool rewriteKept(ZelScreenCapture sci, const ZelScreenGrabberFrame &frame, GLuint *name) {
  if (!frame.pixels || frame.changedCount == 0 || frame.width != sci->lastWidth || frame.height != sci->lastHeight)
    return false;
  ZelScreenCapture_struct::Kept *best = nullptr;
  for (ZelScreenCapture_struct::Kept &k : sci->kept)
    if (k.sequence >= sci->changesFrom && (!best || k.sequence > best->sequence) &&
        ZelGlTexture_getRetainCount(k.name) == 1)
      best = &k;
  if (!best) return false;
  std::vector<ZelScreenGrabberFrame::Rect> rects;
  for (const auto &[sequence, changed] : sci->changes)
    if (sequence > best->sequence) rects.insert(rects.end(), changed.begin(), changed.end());
  // Each frame since may have changed the same place (every one of them the whole frame, when all of it
  // changes): a rectangle inside another is uploaded with that one, not again.
  auto inside = [](const ZelScreenGrabberFrame::Rect &a, const ZelScreenGrabberFrame::Rect &b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
  };
  std::vector<ZelScreenGrabberFrame::Rect> distinct;
  for (size_t i = 0; i < rects.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < rects.size() && !covered; ++j)
      covered = j != i && inside(rects[i], rects[j]) && (!inside(rects[j], rects[i]) || j < i);
    if (!covered) distinct.push_back(rects[i]);
  }
  rects.swap(distinct);
  if (rects.size() > kMostRectangles)
    rects.assign(1, ZelScreenGrabber_boundingBox(rects.data(), rects.data() + rects.size()));
  int32_t status = ZelCaptureReturnError;
  ZelGlContext_perform([&](ZelGlContextRef) {
    status = ZelCaptureTextureCache_updateTexture(sci->textureCache, frame, best->name, rects.data(), int(rects.size()));
  });
  if (status != ZelCaptureReturnSuccess) return false;
  best->sequence = frame.sequence;
  // The newest goes last.
  ZelScreenCapture_struct::Kept rewritten = *best;
  sci->kept.erase(sci->kept.begin() + (best - sci->kept.data()));
  sci->kept.push_back(rewritten);
  *name = rewritten.name;
  return true;
}

// The system's queue labels begin with this.
constexpr const char *kQueueLabel = "zel.ZelScreenCapture";

int32_t truncate32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(INT32_MIN)) return INT32_MIN;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  return int32_t(v);
}

double leftOf(ZelRectangle r) { return double(r.center.x) - 0.5 * double(r.size.x); }
double topOf(ZelRectangle r) { return double(r.center.y) - 0.5 * double(r.size.y); }

// Waits until the blocks already on the queue have run. The main thread keeps draining the main queue
// meanwhile, since a frame's callback may be waiting for it.
void drain(const ZelDispatchQueue &queue) {
  if (!ZelDispatch_isMainThread()) {
    ZelDispatch_sync(queue, [] {});
    return;
  }
  ZelDispatchSemaphore done = ZelDispatchSemaphore_create(0);
  ZelDispatch_async(queue, [done] { ZelDispatchSemaphore_signal(done); });
  while (!ZelDispatchSemaphore_wait(done, 0.002)) ZelDispatch_drainMainQueue(0);
}

// Teardown once no frame is on its way: releases the session, the delegate, the cache, the queue, the record.
void finish(ZelScreenCapture sci) {
  forgetKept(sci);
  delete sci->captureSession;
  sci->captureSession = nullptr;
  delete sci->delegate;
  sci->delegate = nullptr;
  if (sci->textureCache)
    ZelGlContext_perform([sci](ZelGlContextRef) { ZelCaptureTextureCache_release(sci->textureCache); });
  sci->textureCache = nullptr;
  sci->queue = nullptr;
  delete sci;
  ++finishedCount;
}

}  // namespace

void ZelScreenCaptureDelegate::captureOutput(const ZelScreenGrabberFrame &frame) {
  ZelScreenCapture capture = sci;
  if (capture->stopping.load()) return;
  // The frame goes into the new image's own texture in one upload that also turns it the right way up,
  // which is what wrapping the frame's texture and copying it on the GPU would give, at a fraction of the
  // cost on a software renderer.
  if (frame.fromScreenCast && !frame.pixels && frame.width == 0 && !frame.repeatsLast) {
    // Before the desktop's first frame: no image, and what goes on without the screen goes on.
    capture->callback(nullptr);
    return;
  }
  GLuint name = 0;
  GLenum internalFormat = GL_RGB;
  bool sameSize = frame.width == capture->lastWidth && frame.height == capture->lastHeight;
  if (frame.repeatsLast && (capture->kept.empty() || !sameSize)) {
    // Nothing to repeat (the frame before was dropped): no frame rather than a black one.
    return;
  }
  std::shared_ptr<const zel::damage::Damage> damage;
  if (frame.unchanged && !capture->kept.empty() && sameSize) {
    // Nothing changed on screen: the new image shares the last one's texture, which is rewritten only once
    // no image holds it.
    name = capture->kept.back().name;
    damage = capture->lastDamage;
  } else {
    rememberChanges(capture, frame);
    damage = describeChanges(capture, frame, ZelImage_newContent(), sameSize);
    if (!rewriteKept(capture, frame, &name)) {
      GLuint previous = sameSize && !capture->kept.empty() ? capture->kept.back().name : 0;
      ZelGlContext_perform([&](ZelGlContextRef) {
        ZelCaptureTextureCache_createTexture(capture->textureCache, frame, previous, &name, &internalFormat);
      });
      if (name) {
        keepNewest(capture, name, frame);
        // A new size starts afresh: later frames are told against this one.
        if (!sameSize) capture->fromContent = damage->content;
      }
    }
    ++uploadCount;
    capture->lastDamage = name ? damage : nullptr;
  }
  // No texture (name 0): no image, so the frame is dropped.
  ZelImage image = ZelImage_make(name, internalFormat, static_cast<unsigned long>(frame.width),
                                 static_cast<unsigned long>(frame.height));
  if (image) {
    if (ZelImage_getDamageTesting() >= 0) ZelImage_setDamage(image, damage);
    if (capture->stopping.load()) {
      ZelImage_retain(image);
      ZelImage_release(image);
    } else {
      capture->callback(image);
    }
  }
  ZelGlContext_perform([&](ZelGlContextRef) { ZelCaptureTextureCache_flush(capture->textureCache, 0); });
}

ZelScreenCaptureCrop ZelScreenCapture_getCrop(ZelScreen screen, ZelRectangle rectangle) {
  double W = double(screen.width), H = double(screen.height);
  double w = rectangle.size.x >= 1 ? double(rectangle.size.x) : W;
  double h = rectangle.size.y >= 1 ? double(rectangle.size.y) : H;
  // The input's crop origin is the display's bottom-left corner; the top still comes from the requested size.
  return {double(truncate32(leftOf(rectangle))), double(truncate32(zel::flip::mirror(0., H, topOf(rectangle) + h))),
          double(truncate32(w)), double(truncate32(h))};
}

bool ZelScreenCapture_isRefused(ZelScreen screen, ZelRectangle rectangle) {
  return leftOf(rectangle) >= double(screen.width) || topOf(rectangle) >= double(screen.height);
}

extern "C" ZelScreenCapture ZelScreenCapture_make(ZelScreen screen, ZelRectangle rectangle,
                                                  void (*callback)(ZelImage)) {
  if (ZelScreenCapture_isRefused(screen, rectangle)) return nullptr;
  if (ZelDispatch_isMainThread())
    ZEL_LOG("Error: A screen capture is being made on the main thread; make it on another thread.");
  // On a Wayland desktop the first capture asks the desktop to share its monitors; its frames come once
  // the desktop has answered (the composition goes on meanwhile), and a refusal ends the run.
  const bool cast = ZelXWayland_isDesktop();
  bool open = true;
  if (cast && ZelScreenCast_isSettled(&open) && !open) return nullptr;
  // The hotkeys' lines wait from here until the start's fate is known: a failing start says its line alone.
  if (cast) ZelScreenCast_beginStart();

  auto *sci = new ZelScreenCapture_struct;
  ZelRegisterF(sci, ZelScreenCapture_free, __FILE__, __LINE__, __func__, "sci");
  sci->callback = callback;
  sci->queue = ZelDispatch_createSerialQueue(kQueueLabel);

  ZelScreenCaptureCrop crop = ZelScreenCapture_getCrop(screen, rectangle);
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] {
    sci->delegate = new ZelScreenCaptureDelegate;
    sci->delegate->sci = sci;
    if (cast)
      sci->captureSession = new ZelScreenCastGrabber(static_cast<uint32_t>(screen.id));
    else
      sci->captureSession = new ZelScreenGrabber(static_cast<uint32_t>(screen.id));
    sci->captureSession->setMinimumFrameDuration(1.0 / 120);
    sci->captureSession->setCropRectangle(crop.x, crop.y, crop.width, crop.height);
    ZelScreenCaptureDelegate *delegate = sci->delegate;
    ZelFrameGrabber *grabber = sci->captureSession;
    ZelDispatchQueue queue = sci->queue;
    // Discards late frames: the grabber skips its ticks until the frame on the queue is done.
    grabber->setHandler([delegate, grabber, queue](const ZelScreenGrabberFrame &frame) {
      ZelDispatch_async(queue, [delegate, grabber, frame] {
        delegate->captureOutput(frame);
        grabber->frameDone();
      });
    });
  });

  ZelGlPixelFormat *pixelFormat = ZelGlContext_makePlatformPixelFormat(false, false, -1);
  int32_t status = ZelCaptureReturnError;  // stays so when the context cannot run the block
  ZelGlContext_perform([&](ZelGlContextRef context) {
    status = ZelCaptureTextureCache_create(context, pixelFormat, &sci->textureCache);
  });
  ZelGlPixelFormat_release(pixelFormat);
  if (status != ZelCaptureReturnSuccess) {
    // After a fault that ends the run (no GL context could be made) this is its consequence.
    if (!ZelEventLoop_hasStoppedForFault()) ZEL_LOG("Error: Couldn't create texture cache: %d", status);
    ZelRetain(sci);
    ZelRelease(sci);
    return nullptr;
  }

  ZelDispatch_sync(ZelDispatch_getMainQueue(), [sci] { sci->captureSession->start(); });
  ++madeCount;
  return sci;
}

extern "C" void ZelScreenCapture_free(void *capture) {
  auto *sci = static_cast<ZelScreenCapture>(capture);
  sci->stopping.store(true);
  if (ZelDispatch_isCurrentQueue(sci->queue)) {
    // Released from its own callback: waiting for the queue would wait for ourselves. No frame is handed
    // on any more; the rest of the teardown follows the frame being delivered.
    ZEL_LOG("Error: A screen capture was released on its own queue; its teardown runs once the frame is done.");
    sci->captureSession->stop();
    ZelDispatch_async(sci->queue, [sci] { finish(sci); });
    return;
  }
  if (ZelDispatch_isMainThread())
    ZEL_LOG("Error: A screen capture is being released on the main thread; release it on another thread.");
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [sci] {
    if (sci->captureSession) sci->captureSession->stop();
  });
  drain(sci->queue);
  finish(sci);
}

extern "C" void ZelScreenCapture_freeCallback(ZelImage) {}

uint64_t ZelScreenCapture_getMadeCount() { return madeCount.load(); }

uint64_t ZelScreenCapture_getUploadCount() { return uploadCount.load(); }

uint64_t ZelScreenCapture_getFinishedCount() { return finishedCount.load(); }
