#include "library/ZelScreenCapture.h"

#include "library/ZelScreenCaptureTesting.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/ZelFlip.h"
#include "platform/capture/ZelCaptureTextureCache.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelScreenGrabber.h"

const char *ZelScreenCapture__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelScreenCapture\",\n"
    "  \"dependencies\" : [ \"AVFoundation.framework\", \"CoreMedia.framework\", \"CoreVideo.framework\" ]\n"
    "}";

struct ZelScreenCaptureDelegate;

struct ZelScreenCapture_struct {
  ZelCaptureTextureCacheRef textureCache = nullptr;
  ZelDispatchQueue queue;
  ZelScreenGrabber *captureSession = nullptr;
  ZelScreenCaptureDelegate *delegate = nullptr;
  void (*callback)(ZelImage) = nullptr;
  // The texture of the last frame (a holder of it in the GL pool), which an unchanged frame shares; read and
  // written on the queue only.
  GLuint lastTexture = 0;
  int lastWidth = 0, lastHeight = 0;
  // Set when teardown begins: frames still on the queue are dropped instead of handed on.
  std::atomic<bool> stopping{false};
};

// Receives the grabber's frames and delivers each on the capture's queue.
struct ZelScreenCaptureDelegate {
  ZelScreenCapture sci = nullptr;
  void captureOutput(const ZelScreenGrabberFrame &frame);
};

namespace {

std::atomic<uint64_t> madeCount{0}, uploadCount{0};

// Holds `name` (0 for none) as the last frame's texture instead of the one held so far.
void keepLastTexture(ZelScreenCapture sci, GLuint name, int width, int height) {
  if (name) ZelGlTexture_retain(name, nullptr, nullptr);
  if (sci->lastTexture)
    ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGB,
                         static_cast<unsigned long>(sci->lastWidth), static_cast<unsigned long>(sci->lastHeight),
                         sci->lastTexture);
  sci->lastTexture = name;
  sci->lastWidth = width;
  sci->lastHeight = height;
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
  keepLastTexture(sci, 0, 0, 0);
  delete sci->captureSession;
  sci->captureSession = nullptr;
  delete sci->delegate;
  sci->delegate = nullptr;
  if (sci->textureCache)
    ZelGlContext_perform([sci](ZelGlContextRef) { ZelCaptureTextureCache_release(sci->textureCache); });
  sci->textureCache = nullptr;
  sci->queue = nullptr;
  delete sci;
}

}  // namespace

void ZelScreenCaptureDelegate::captureOutput(const ZelScreenGrabberFrame &frame) {
  ZelScreenCapture capture = sci;
  if (capture->stopping.load()) return;
  // The frame goes into the new image's own texture in one upload that also turns it the right way up,
  // which is what wrapping the frame's texture and copying it on the GPU would give, at a fraction of the
  // cost on a software renderer.
  GLuint name = 0;
  GLenum internalFormat = GL_RGB;
  if (frame.unchanged && capture->lastTexture && frame.width == capture->lastWidth &&
      frame.height == capture->lastHeight) {
    // Nothing changed on screen: the new image shares the last one's texture, which no image ever writes to.
    name = capture->lastTexture;
  } else {
    GLuint previous =
        frame.width == capture->lastWidth && frame.height == capture->lastHeight ? capture->lastTexture : 0;
    ZelGlContext_perform([&](ZelGlContextRef) {
      ZelCaptureTextureCache_createTexture(capture->textureCache, frame, previous, &name, &internalFormat);
    });
    ++uploadCount;
    keepLastTexture(capture, name, frame.width, frame.height);
  }
  // No texture (name 0): no image, so the frame is dropped.
  ZelImage image = ZelImage_make(name, internalFormat, static_cast<unsigned long>(frame.width),
                                 static_cast<unsigned long>(frame.height));
  if (image) {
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

  auto *sci = new ZelScreenCapture_struct;
  ZelRegisterF(sci, ZelScreenCapture_free, __FILE__, __LINE__, __func__, "sci");
  sci->callback = callback;
  sci->queue = ZelDispatch_createSerialQueue(kQueueLabel);

  ZelScreenCaptureCrop crop = ZelScreenCapture_getCrop(screen, rectangle);
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] {
    sci->delegate = new ZelScreenCaptureDelegate;
    sci->delegate->sci = sci;
    sci->captureSession = new ZelScreenGrabber(static_cast<uint32_t>(screen.id));
    sci->captureSession->setMinimumFrameDuration(1.0 / 120);
    sci->captureSession->setCropRectangle(crop.x, crop.y, crop.width, crop.height);
    ZelScreenCaptureDelegate *delegate = sci->delegate;
    ZelScreenGrabber *grabber = sci->captureSession;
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
    ZEL_LOG("Error: Couldn't create texture cache: %d", status);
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
