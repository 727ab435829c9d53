#pragma once
// The window recorder: records every frame a graphics window shows into a QuickTime H.264 movie. The
// window's layer hands each new frame's surface to saveImage on its drawing thread, which reads the surface
// into the next of a ring of pixel-pack buffers (or queues a "fit" resize when the size changed) and a
// fence, and returns; the recorder's serial queue waits for the fence, downloads a resized frame, flips and
// appends, and the movie writer encodes on a thread of its own. At most
// kMaxFramesInFlight frames wait between the drawing thread and the encoder: beyond that a frame is dropped
// (with the warning of an encoder that isn't keeping up), so the drawing never waits for the recorder. Frames
// are stamped with the time since the first frame at 60 ticks per second, strictly increasing. The movie
// keeps the size the window had when recording started, rounded down to even pixels for H.264.

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "library/ZelGraphicsWindow.h"
#include "library/ZelImageResize.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/movie/ZelMovieWriter.h"

extern "C" {
extern const char *ZelWindowRecorder__moduleDetails;
// Free callback of the images that wrap a layer's surface: the surface keeps its texture.
void ZelWindowRecorder_doNothingCallback(ZelImage image);
}

class ZelWindowRecorder final : public ZelGraphicsWindowRecorder,
                                public std::enable_shared_from_this<ZelWindowRecorder> {
 public:
  // A recorder of the window into the movie at `path`, its first frame the one the window shows now; NULL
  // (logged) when the movie cannot be started. Main thread.
  static std::shared_ptr<ZelWindowRecorder> make(ZelGraphicsWindow *window, const std::string &path);
  // A recorder of frames of `width` x `height` pixels (rounded down to even), fed through saveImage or
  // appendBuffer; NULL (logged) when the movie cannot be started.
  static std::shared_ptr<ZelWindowRecorder> makeWithSize(unsigned long width, unsigned long height,
                                                         const std::string &path);
  ~ZelWindowRecorder() override;

  // Frames copied but not yet downloaded and appended, beyond which saveImage drops frames.
  static constexpr int kMaxFramesInFlight = 3;

  // Records one frame; the layer's drawing thread.
  void saveImage(ZelIoSurface surface) override;
  // Encodes one frame of BGRA pixels, rows bottom to top and packed; on the recorder's queue only.
  void appendBuffer(const unsigned char *pixels, uint64_t width, uint64_t height);
  // Ends the movie and waits until it is complete; later frames are ignored. Once.
  void finish() override;

  int32_t originalWidth() const { return originalWidth_; }
  int32_t originalHeight() const { return originalHeight_; }
  int32_t frameCount() const { return frameCount_.load(); }
  int framesInFlight() const { return framesInFlight_.load(); }
  bool isStopping() const { return stopping_.load(); }
  const ZelDispatchQueue &queue() const { return queue_; }
  ZelMovieWriter *writer() const { return writer_.get(); }

 private:
  ZelWindowRecorder() = default;
  bool start(unsigned long width, unsigned long height, const std::string &path);
  void recordInBackground(ZelImage image, int slot, void *display, void *copied);
  const unsigned char *download(ZelImage image);
  bool readIntoRing(unsigned int texture, unsigned int target, int slot);
  void releaseDownloadBuffer();

  bool first_ = true;
  std::atomic<bool> stopping_{false};
  int32_t originalWidth_ = 0, originalHeight_ = 0;
  std::atomic<int32_t> frameCount_{0};
  std::atomic<int> framesInFlight_{0};
  // Held while a frame is admitted, so that finish never overtakes one that passed the stopping check.
  std::mutex admitMutex_;
  ZelDispatchQueue queue_;
  double startTime_ = 0;
  double totalSyncTime_ = 0, totalAsyncTime_ = 0;
  std::unique_ptr<ZelMovieWriter> writer_;
  ZelImageResize resize_ = nullptr;
  int64_t priorFrameTime_ = -1;  // ticks of 1/60 s
  bool started_ = false, finished_ = false;
  // The recorder's queue only: the pixel-pack buffer that resized frames are downloaded into, mapped for good.
  unsigned int downloadBuffer_ = 0;
  const unsigned char *downloadPixels_ = nullptr;
  // The pixel-pack buffers that frames of the movie's size are read into, mapped for good: one per frame
  // in flight, taken in turn (the bound keeps the next one free). Made on the drawing thread, let go once
  // no frame is left.
  unsigned int ring_[kMaxFramesInFlight] = {};
  const unsigned char *ringPixels_[kMaxFramesInFlight] = {};
  unsigned int ringNext_ = 0;  // under admitMutex_
};

// The window's recorder maker.
std::shared_ptr<ZelGraphicsWindowRecorder> ZelWindowRecorder_makeForWindow(ZelGraphicsWindow *window,
                                                                           const std::string &path);
