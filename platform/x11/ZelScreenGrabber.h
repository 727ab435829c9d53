#pragma once
// A screen grabber: the capture input and output of one display. A thread of its own, on its own X
// connection, reads the crop rectangle from the root window through one MIT-SHM segment at the display's
// refresh rate (60 Hz when unknown, never faster than the minimum frame duration allows; drawing is read
// as soon as the server tells of it, without waiting for the tick, yet no frame follows the last one
// sooner than the minimum frame duration), draws the pointer's cursor into it as
// the screen shows it, and hands each frame to a handler. A frame stays valid until frameDone(); a tick
// that comes while a frame is still out is skipped, so late frames are discarded rather than queued.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/x11/ZelDisplayProvider.h"

// One grabbed frame: width × height pixels, of which the part read from the display sits at (x, y) (rows
// top-down) and the rest is black. `pixels` are that part's BGRX rows, top row first; NULL when no part of
// the crop lies on the display.
struct ZelScreenGrabberFrame {
  int width = 0, height = 0;
  const uint8_t *pixels = nullptr;
  size_t bytesPerRow = 0;
  int x = 0, y = 0, grabbedWidth = 0, grabbedHeight = 0;
  uint64_t sequence = 0;
  // Nothing was drawn over the crop, and the cursor did not change over it, since the previous frame: the
  // pixels are the previous frame's.
  bool unchanged = false;
  // Of the grabbed part's rows (top-down), the band that may differ from the previous frame; outside it the
  // pixels are the previous frame's.
  int changedRow = 0, changedRows = 0;
  // The rectangles of the grabbed part (x, y from its top-left corner) that may differ from the previous
  // frame, inside the band; outside all of them the pixels are the previous frame's. They may overlap.
  static constexpr int kMaxChanged = 16;
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  } changed[kMaxChanged];
  int changedCount = 0;
  // The order of each pixel's bytes in `pixels`: B, G, R then a pad or alpha byte (the X road's), or R, G,
  // B first. A screen cast's pad byte is undefined, so its frames never read it.
  bool rgbOrder = false;
  // Set when `pixels` lie in a mapping another process can cut short (a screen cast's buffer): it is
  // touched only under a zel::MappingGuard over [mapping, mapping + mappingLength) with this flag.
  void *mapping = nullptr;
  size_t mappingLength = 0;
  std::atomic<bool> *cut = nullptr;
  // An unchanged frame without pixels of its own: it can only repeat the frame before it, so it is dropped
  // where there is none (rather than shown black).
  bool repeatsLast = false;
  // A screen cast's frame: stored as the X road's (opaque BGRA), but never as a black frame without pixels.
  // One with no size either is a tick before the desktop's first frame: there is no picture yet.
  bool fromScreenCast = false;
};

// Where a crop rectangle lands: the frame's size and the part of it that lies on the display (and inside
// the root window), in root coordinates and in frame coordinates. All in pixels, rows top-down.
struct ZelScreenGrabberPlacement {
  int frameWidth = 0, frameHeight = 0;
  int rootX = 0, rootY = 0;
  int frameX = 0, frameY = 0;
  int width = 0, height = 0;  // 0 when nothing of the crop is on the display
};

// The crop (x, y, width, height in the display's points, origin at the display's bottom-left corner) on
// a display of a root window of rootWidth × rootHeight pixels.
ZelScreenGrabberPlacement ZelScreenGrabber_place(const ZelDisplayInfo &display, int rootWidth, int rootHeight,
                                                 double cropX, double cropY, double cropWidth, double cropHeight);

// The smallest rectangle that holds every one of [first, end), which must not be empty.
ZelScreenGrabberFrame::Rect ZelScreenGrabber_boundingBox(const ZelScreenGrabberFrame::Rect *first,
                                                         const ZelScreenGrabberFrame::Rect *end);

// Draws a cursor image (premultiplied ARGB, one unsigned long per pixel as X gives it) with its top-left
// corner at (left, top) over a BGRX buffer of width × height pixels.
void ZelScreenGrabber_drawCursor(uint8_t *pixels, size_t bytesPerRow, int width, int height,
                                 const unsigned long *cursor, int cursorWidth, int cursorHeight, int left, int top);

// The ticks per second for a display refresh rate (0 when unknown) and a minimum frame duration.
double ZelScreenGrabber_rate(double refreshRate, double minimumFrameDuration);

// What a capture reads its frames from: this X grabber, or a Wayland desktop's screen cast.
class ZelFrameGrabber {
 public:
  using Handler = std::function<void(const ZelScreenGrabberFrame &frame)>;
  virtual ~ZelFrameGrabber() = default;

  // Settings, before start.
  virtual void setMinimumFrameDuration(double seconds) = 0;
  virtual void setCropRectangle(double x, double y, double width, double height) = 0;
  // Called on the grabber's thread with each frame.
  virtual void setHandler(Handler handler) = 0;

  virtual void start() = 0;
  // No handler call starts after this returns; joins the thread (never call it from the handler). A frame
  // still out stays valid until the grabber is destroyed.
  virtual void stop() = 0;
  // The handler's frame may be reused: the next tick grabs again.
  virtual void frameDone() = 0;
};

class ZelScreenGrabber : public ZelFrameGrabber {
 public:
  explicit ZelScreenGrabber(uint32_t displayId);
  ~ZelScreenGrabber() override;  // stops
  ZelScreenGrabber(const ZelScreenGrabber &) = delete;
  ZelScreenGrabber &operator=(const ZelScreenGrabber &) = delete;

  void setMinimumFrameDuration(double seconds) override { minimumFrameDuration_ = seconds; }
  void setCropRectangle(double x, double y, double width, double height) override;
  void setHandler(Handler handler) override { handler_ = std::move(handler); }
  void start() override;
  void stop() override;
  void frameDone() override;

  uint64_t framesGrabbed() const { return grabbed_.load(); }
  uint64_t ticksSkipped() const { return skipped_.load(); }

 private:
  struct Source;
  void run();

  uint32_t displayId_;
  std::unique_ptr<Source> source_;  // the connection and the buffer, made by the thread, kept until destruction
  double minimumFrameDuration_ = 0;
  double period_ = 1.0 / 60;
  double crop_[4] = {0, 0, 0, 0};
  Handler handler_;
  std::thread thread_;
  void wake();
  int wakeFd_ = -1;  // an eventfd that ends the thread's wait: stop, or a frame given back
  std::atomic<bool> stopping_{false};
  std::atomic<bool> busy_{false};
  std::atomic<uint64_t> grabbed_{0}, skipped_{0};
};
