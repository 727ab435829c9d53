#include "library/ZelWindowRecorder.h"

#include <EGL/egl.h>
#include <string.h>

#include "library/ZelWindowRecorderTesting.h"
#include "platform/ZelFlip.h"
#include "platform/gl/ZelGl.h"
#include "platform/gl/ZelGlScope.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImage.h"
#include "type/ZelSizingMode.h"

const char *ZelWindowRecorder__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelWindowRecorder\",\n"
    "  \"dependencies\" : [ \"AVFoundation.framework\", \"CoreMedia.framework\", \"OpenGL.framework\", "
    "\"ZelFont\", \"ZelGlPool\", \"ZelGraphicsWindow\", \"ZelGraphicsLayer\", \"ZelImage\", "
    "\"ZelImageRenderer\", \"ZelImageResize\", \"ZelImageText\", \"ZelShader\" ]\n"
    "}";

namespace {

constexpr int kTimeScale = 60;
constexpr int64_t kFragmentInterval = 600;  // ticks: 10 s
constexpr unsigned int kGlRgba8 = 0x8058, kGlBgra = 0x80E1;

std::atomic<double (*)(void)> clockForTesting{nullptr};

double now() {
  double (*clock)(void) = clockForTesting.load();
  return clock ? clock() : ZelLogGetTime();
}

// H.264 in yuv420p has no odd sizes.
long evenDown(unsigned long size) {
  long even = static_cast<long>(size & ~1ul);
  return even < 2 ? 2 : even;
}

}  // namespace

void ZelWindowRecorder_setClockForTesting(double (*clock)(void)) { clockForTesting = clock; }

extern "C" void ZelWindowRecorder_doNothingCallback(ZelImage) {}

std::shared_ptr<ZelWindowRecorder> ZelWindowRecorder::makeWithSize(unsigned long width, unsigned long height,
                                                                   const std::string &path) {
  std::shared_ptr<ZelWindowRecorder> r(new ZelWindowRecorder);
  if (!r->start(width, height, path)) return nullptr;
  return r;
}

std::shared_ptr<ZelWindowRecorder> ZelWindowRecorder::make(ZelGraphicsWindow *window, const std::string &path) {
  if (!window) return nullptr;
  ZelWindowRect pixels = window->convertRectToBacking(window->contentRectCached());
  std::shared_ptr<ZelWindowRecorder> r = makeWithSize(
      pixels.width > 0 ? (unsigned long)pixels.width : 0, pixels.height > 0 ? (unsigned long)pixels.height : 0, path);
  if (!r) return nullptr;
  // The frame on screen now, taken on the drawing thread so that it cannot go back to the pool meanwhile.
  if (ZelGraphicsWindowContent *content = window->content())
    content->recordCurrentSurface([r](ZelIoSurface surface) { r->saveImage(surface); });
  return r;
}

bool ZelWindowRecorder::start(unsigned long width, unsigned long height, const std::string &path) {
  queue_ = ZelDispatch_createSerialQueue("zel.ZelWindowRecorder");
  first_ = true;
  priorFrameTime_ = -1;
  originalWidth_ = static_cast<int32_t>(evenDown(width));
  originalHeight_ = static_cast<int32_t>(evenDown(height));

  resize_ = ZelImageResize_make();
  ZelRetain(resize_);

  std::string error;
  writer_ = ZelMovieWriter::make(path, &error);
  ZelMovieVideoSettings settings;
  settings.width = originalWidth_;
  settings.height = originalHeight_;
  settings.timeScale = kTimeScale;
  settings.fragmentInterval = kFragmentInterval;
  settings.realTime = true;
  // Without a writer, its creation error is what adding the input reports.
  if (!writer_ || !writer_->addVideoInput(settings, &error)) {
    ZEL_LOG("Error adding AVAssetWriterInput: %s", error.c_str());
    return false;
  }
  if (!writer_->startWriting(&error)) {
    ZEL_LOG("Error starting writing: %s", error.c_str());
    return false;
  }
  started_ = true;
  return true;
}

ZelWindowRecorder::~ZelWindowRecorder() {
  // A recorder given up without finish still leaves a complete movie. Nothing is queued for it any more
  // (every block holds it), and this may run on its own queue, so no sync.
  if (started_ && !finished_) {
    stopping_ = true;
    std::string error;
    if (!writer_->finishWriting(&error)) ZEL_LOG("Error: %s", error.c_str());
  }
  writer_.reset();
  releaseDownloadBuffer();
  ZelRelease(resize_);
}

void ZelWindowRecorder::saveImage(ZelIoSurface surface) {
  if (!surface) {
    ZEL_LOG("Error: NULL IOSurface. Skipping frame.");
    return;
  }
  unsigned int width = ZelIoSurfacePool_getWidth(surface), height = ZelIoSurfacePool_getHeight(surface);
  if (width == 0 || height == 0) {
    ZEL_LOG("Error: Invalid viewport size %dx%d. Skipping frame.", (int)width, (int)height);
    return;
  }
  double syncStart = ZelLogGetElapsedTime();
  if (stopping_) return;
  std::lock_guard<std::mutex> admit(admitMutex_);
  if (stopping_) return;
  // Waiting for the recorder would hold the drawing back: a frame beyond the bound is dropped instead.
  if (framesInFlight_.load() >= kMaxFramesInFlight) {
    ZEL_LOG("Warning: AVFoundation video encoder isn't keeping up. Dropping this frame.");
    return;
  }
  ZelImage image = nullptr;
  EGLSync copied = EGL_NO_SYNC;
  EGLDisplay display = EGL_NO_DISPLAY;
  bool failed = false;
  int slot = -1;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    if ((int32_t)width == originalWidth_ && (int32_t)height == originalHeight_) {
      // The surface's pixels go straight into a pixel buffer of the ring: the copy that the surface must be
      // free to be drawn over again after this, with no image copy on the GPU before the read-back.
      slot = int(ringNext_ % kMaxFramesInFlight);
      if (!readIntoRing(ZelIoSurfacePool_getTexture(surface), GL_TEXTURE_RECTANGLE, slot)) {
        ZEL_LOG("Error: Couldn't download image.");
        failed = true;
        return;
      }
      ++ringNext_;
    } else {
      ZelImage wrapper = ZelImage_makeClientOwnedGlTextureRectangle(
          ZelIoSurfacePool_getTexture(surface), kGlRgba8, width, height, ZelWindowRecorder_doNothingCallback, nullptr);
      ZelRetain(wrapper);
      image = ZelImageResize_resize(wrapper, resize_, ZelSizingMode_Fit, originalWidth_, originalHeight_);
      if (!image) {
        ZEL_LOG("Error: Failed to resize image.");
        ZelRelease(wrapper);
        failed = true;
        return;
      }
      ZelRetain(image);
      ZelRelease(wrapper);
    }
    display = context->display;
    copied = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
    glFlush();
  });
  if (failed) return;
  ++framesInFlight_;
  std::shared_ptr<ZelWindowRecorder> self = shared_from_this();
  ZelDispatch_async(queue_, [self, image, slot, display, copied] {
    self->recordInBackground(image, slot, display, copied);
  });
  totalSyncTime_ += ZelLogGetElapsedTime() - syncStart;
}

// Reads the image through the recorder's pixel-pack buffer, whose memory stays mapped and so is never
// faulted in again; NULL when it cannot.
const unsigned char *ZelWindowRecorder::download(ZelImage image) {
  if (!image || image->pixelsWide != (unsigned long)originalWidth_ || image->pixelsHigh != (unsigned long)originalHeight_)
    return nullptr;
  GLsizeiptr size = (GLsizeiptr)originalWidth_ * originalHeight_ * 4;
  const unsigned char *pixels = nullptr;
  EGLSync read = EGL_NO_SYNC;
  EGLDisplay display = EGL_NO_DISPLAY;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    display = context->display;
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!downloadBuffer_) {
      glGenBuffers(1, &downloadBuffer_);
      zel::gl::BufferBinding pack(GL_PIXEL_PACK_BUFFER, downloadBuffer_);
      const GLbitfield access = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
      glBufferStorage(GL_PIXEL_PACK_BUFFER, size, nullptr, access);
      downloadPixels_ = static_cast<const unsigned char *>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, size, access));
      if (!downloadPixels_) {
        glDeleteBuffers(1, &downloadBuffer_);
        downloadBuffer_ = 0;
        return;
      }
      ZelGlPool_logVRAMAllocated((unsigned long)size);
    }
    zel::gl::PixelTransfer rows(GL_PIXEL_PACK_BUFFER, 1, 0, downloadBuffer_);
    GLenum target = static_cast<GLenum>(image->glTextureTarget);
    zel::gl::TextureBinding binding(target, image->glTextureName);
    glGetTexImage(target, 0, kGlBgra, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() != GL_NO_ERROR) return;
    read = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
    glFlush();
    pixels = downloadPixels_;
  });
  if (read != EGL_NO_SYNC) {
    eglClientWaitSync(display, read, 0, EGL_FOREVER);
    eglDestroySync(display, read);
  } else if (pixels) {
    ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
  }
  return pixels;
}

// Reads the texture of the movie's size into the ring's buffer `slot` (made and mapped for good on first
// use); false on a GL error. Inside a GL block.
bool ZelWindowRecorder::readIntoRing(unsigned int texture, unsigned int target, int slot) {
  GLsizeiptr size = (GLsizeiptr)originalWidth_ * originalHeight_ * 4;
  while (glGetError() != GL_NO_ERROR) {
  }
  if (!ring_[slot]) {
    glGenBuffers(1, &ring_[slot]);
    zel::gl::BufferBinding pack(GL_PIXEL_PACK_BUFFER, ring_[slot]);
    const GLbitfield access = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glBufferStorage(GL_PIXEL_PACK_BUFFER, size, nullptr, access);
    ringPixels_[slot] = static_cast<const unsigned char *>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, size, access));
    if (!ringPixels_[slot]) {
      glDeleteBuffers(1, &ring_[slot]);
      ring_[slot] = 0;
      return false;
    }
    ZelGlPool_logVRAMAllocated((unsigned long)size);
  }
  zel::gl::PixelTransfer rows(GL_PIXEL_PACK_BUFFER, 1, 0, ring_[slot]);
  zel::gl::TextureBinding binding(target, texture);
  glGetTexImage(target, 0, kGlBgra, GL_UNSIGNED_BYTE, nullptr);
  return glGetError() == GL_NO_ERROR;
}

void ZelWindowRecorder::releaseDownloadBuffer() {
  const unsigned long size = (unsigned long)originalWidth_ * originalHeight_ * 4;
  for (int slot = 0; slot < kMaxFramesInFlight; ++slot) {
    if (!ring_[slot]) continue;
    ZelGlContext_perform([&](ZelGlContextRef) {
      zel::gl::BufferBinding pack(GL_PIXEL_PACK_BUFFER, ring_[slot]);
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      glDeleteBuffers(1, &ring_[slot]);
    });
    ZelGlPool_logVRAMFreed(size);
    ring_[slot] = 0;
    ringPixels_[slot] = nullptr;
  }
  if (!downloadBuffer_) return;
  ZelGlContext_perform([&](ZelGlContextRef) {
    zel::gl::BufferBinding pack(GL_PIXEL_PACK_BUFFER, downloadBuffer_);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glDeleteBuffers(1, &downloadBuffer_);
  });
  ZelGlPool_logVRAMFreed(size);
  downloadBuffer_ = 0;
  downloadPixels_ = nullptr;
}

void ZelWindowRecorder::recordInBackground(ZelImage image, int slot, void *display, void *copied) {
  double start = ZelLogGetElapsedTime();
  // The copy's fence is waited for without the GL lock, so the drawing and rendering go on meanwhile.
  if (copied != EGL_NO_SYNC) {
    eglClientWaitSync(display, copied, 0, EGL_FOREVER);
    eglDestroySync(display, copied);
  }
  if (!stopping_) {
    const unsigned char *pixels = slot >= 0 ? ringPixels_[slot] : download(image);
    if (!pixels && image) pixels = ZelImage_getBuffer(image, kGlBgra);
    if (!pixels) {
      ZEL_LOG("Error: Couldn't download image.");
    } else {
      appendBuffer(pixels, (uint64_t)originalWidth_, (uint64_t)originalHeight_);
      totalAsyncTime_ += ZelLogGetElapsedTime() - start;
      frameCount_.fetch_add(1);
    }
  }
  if (image) ZelRelease(image);
  --framesInFlight_;
}

void ZelWindowRecorder::appendBuffer(const unsigned char *pixels, uint64_t width, uint64_t height) {
  double time = now();
  int64_t frameTime = 0;
  if (first_) {
    first_ = false;
    startTime_ = time;
  } else {
    frameTime = static_cast<int64_t>((time - startTime_) * kTimeScale);  // truncated toward zero
  }

  if (stopping_ || !writer_) return;
  if (!writer_->isReadyForMoreMediaData()) {
    ZEL_LOG("Warning: AVFoundation video encoder isn't keeping up. Dropping this frame.");
    return;
  }
  // A frame of another size than the movie's would not fit its buffers.
  if (!pixels || width != (uint64_t)originalWidth_ || height != (uint64_t)originalHeight_) {
    ZEL_LOG("Error: Frame of %llux%llu doesn't match the movie's %dx%d. Skipping frame.", (unsigned long long)width,
            (unsigned long long)height, originalWidth_, originalHeight_);
    return;
  }

  int status = 0;
  ZelMoviePixelBuffer *buffer = writer_->createPixelBuffer(&status);
  if (!buffer) {
    ZEL_LOG("Error: Couldn't get buffer from pool: %d", status);
    return;
  }
  struct Release {
    ZelMoviePixelBuffer *buffer;
    ~Release() { ZelMovieWriter::releasePixelBuffer(buffer); }
  } release{buffer};

  if ((status = ZelMovieWriter::lockBaseAddress(buffer)) != 0) ZEL_LOG("Error locking buffer: %d", status);
  uint8_t *base = ZelMovieWriter::getBaseAddress(buffer);
  if (!base) {
    ZEL_LOG("Error getting buffer base address.");
    if ((status = ZelMovieWriter::unlockBaseAddress(buffer)) != 0) ZEL_LOG("Error unlocking buffer: %d", status);
    return;
  }
  size_t bytesPerRow = ZelMovieWriter::getBytesPerRow(buffer);
  size_t rowBytes = static_cast<size_t>(width) * 4;
  for (uint64_t y = 0; y < height; ++y)
    memcpy(base + zel::flip::row<uint64_t>(height, y) * bytesPerRow, pixels + y * rowBytes, rowBytes);
  if ((status = ZelMovieWriter::unlockBaseAddress(buffer)) != 0) ZEL_LOG("Error unlocking buffer: %d", status);

  if (frameTime <= priorFrameTime_) frameTime = priorFrameTime_ + 1;
  std::string error;
  if (!writer_->appendPixelBuffer(buffer, frameTime, &error)) ZEL_LOG("Error appending buffer: %s", error.c_str());
  priorFrameTime_ = frameTime;
}

void ZelWindowRecorder::finish() {
  if (finished_) return;
  finished_ = true;
  stopping_ = true;
  // A frame being admitted is queued before the queue drains.
  { std::lock_guard<std::mutex> admit(admitMutex_); }
  // After every frame still queued, each of which now drops out.
  ZelDispatch_sync(queue_, [&] {
    releaseDownloadBuffer();
    std::string error;
    if (writer_ && !writer_->finishWriting(&error)) ZEL_LOG("Error: %s", error.c_str());
    ZelRelease(resize_);
    resize_ = nullptr;
  });
  if (ZelIsDebugEnabled()) {
    int32_t frames = frameCount_.load();
    // No frame recorded: no average.
    ZEL_LOG("Average render-blocking record time per frame: %g", frames ? totalSyncTime_ / frames : 0.);
    ZEL_LOG("Average background      record time per frame: %g", frames ? totalAsyncTime_ / frames : 0.);
  }
}

std::shared_ptr<ZelGraphicsWindowRecorder> ZelWindowRecorder_makeForWindow(ZelGraphicsWindow *window,
                                                                           const std::string &path) {
  return ZelWindowRecorder::make(window, path);
}
