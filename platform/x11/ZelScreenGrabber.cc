#include "platform/x11/ZelScreenGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ZelFlip.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelX11.h"
#include "platform/x11/ZelX11ShmImage.h"

namespace {

// The largest frame side a grabber reads (the GL texture limit of the renderers it feeds).
constexpr int64_t maxFrameSide = 16384;

int64_t clampSide(double v) {
  if (!(v > 0)) return 0;
  return v > double(maxFrameSide) ? maxFrameSide : int64_t(v);
}

using Rect = ZelScreenGrabberFrame::Rect;

// The root window's pixels of one crop, read into one buffer (a shared-memory segment when the server
// offers MIT-SHM on this host, else plain memory read with XGetSubImage).
class RootReader {
 public:
  RootReader(Display *d, int width, int height) : d_(d) {
    int screen = DefaultScreen(d);
    Visual *visual = DefaultVisual(d, screen);
    unsigned depth = DefaultDepth(d, screen);
    root_ = RootWindow(d, screen);
    shm_ = ZelX11ShmImage::create(d, visual, depth, width, height, false);
    if (shm_) {
      image_ = shm_->image();
      // The server writes a rectangle with rows of the rectangle's own width, so one narrower than the
      // buffer is read here and its rows copied into place. Its pages are only touched as far as used.
      scratch_ = ZelX11ShmImage::create(d, visual, depth, width, height, false);
    } else {
      image_ = XCreateImage(d, visual, depth, ZPixmap, 0, nullptr, width, height, 32, 0);
      if (image_) {
        image_->data = static_cast<char *>(calloc(size_t(image_->bytes_per_line) * height, 1));
        if (!image_->data) {
          XDestroyImage(image_);
          image_ = nullptr;
        }
      }
    }
    if (image_ && !(image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst && image_->red_mask == 0xff0000 &&
                    image_->green_mask == 0xff00 && image_->blue_mask == 0xff)) {
      ZEL_LOG("Error: Screen capture needs a display of 24-bit colour in 32-bit pixels (this one has %d bits).",
              image_->bits_per_pixel);
      close();
    }
  }
  ~RootReader() { close(); }
  RootReader(const RootReader &) = delete;
  RootReader &operator=(const RootReader &) = delete;

  bool ok() const { return image_ != nullptr; }
  const uint8_t *pixels() const { return reinterpret_cast<const uint8_t *>(image_->data); }
  size_t bytesPerRow() const { return size_t(image_->bytes_per_line); }

  // Reads the rectangle r of the buffer from the root window, whose (x, y) is the buffer's top-left
  // corner; false when the server refused.
  bool read(int x, int y, const Rect &r) {
    if (ZelX11_isDead(d_)) return false;
    ZelX11ErrorTrap trap(d_);
    bool done;
    const size_t stride = size_t(image_->bytes_per_line);
    if (shm_ && r.width == image_->width) {
      // Whole rows share the buffer's stride, so the band is an image of its own inside the segment.
      XImage band = *image_;
      band.data = image_->data + size_t(r.y) * stride;
      band.height = r.height;
      done = XShmGetImage(d_, root_, &band, x, y + r.y, AllPlanes);
    } else if (shm_) {
      XImage part = *scratch_->image();
      part.width = r.width;
      part.height = r.height;
      part.bytes_per_line = r.width * 4;
      done = XShmGetImage(d_, root_, &part, x + r.x, y + r.y, AllPlanes);
      if (done)
        for (int row = 0; row < r.height; ++row)
          memcpy(image_->data + size_t(r.y + row) * stride + size_t(r.x) * 4,
                 part.data + size_t(row) * size_t(part.bytes_per_line), size_t(r.width) * 4);
    } else {
      done = XGetSubImage(d_, root_, x + r.x, y + r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap,
                          image_, r.x, r.y) != nullptr;
    }
    done = trap.finish() == Success && done;
    readOnce_ = readOnce_ || done;
    stale_ = !done;  // the buffer no longer matches what was drawn
    return done;
  }

 private:
  void close() {
    // Once the server is gone, what it held went with it: only our own side is undone.
    bool live = !ZelX11_isDead(d_);
    if (cursor_) XFree(cursor_);
    cursor_ = nullptr;
    if (damage_ && live) {
      ZelX11ErrorTrap trap(d_);
      XDamageDestroy(d_, damage_);
      if (parts_) XFixesDestroyRegion(d_, parts_);
      trap.finish();
    }
    damage_ = 0;
    parts_ = 0;
    scratch_.reset();
    if (shm_)
      shm_.reset();
    else if (image_)
      XDestroyImage(image_);  // frees its calloc'd data
    image_ = nullptr;
  }

  Display *d_;
  Window root_ = 0;
  XImage *image_ = nullptr;

 public:
  // Watches what may change the part of the root window at (x, y) of the buffer's size: drawing there
  // (through XDamage) and the pointer's cursor (through XFixes).
  void watchChanges(int x, int y) {
    region_ = {short(x), short(y), (unsigned short)image_->width, (unsigned short)image_->height};
    int event = 0, error = 0, major = 0, minor = 0;
    hasCursorImages_ = XFixesQueryExtension(d_, &event, &error) && XFixesQueryVersion(d_, &major, &minor);
    if (major >= 2 && XDamageQueryExtension(d_, &damageEvent_, &error)) {
      ZelX11ErrorTrap trap(d_);
      Damage damage = XDamageCreate(d_, root_, XDamageReportNonEmpty);
      if (trap.finish() == Success) damage_ = damage;
    }
  }

  // True when the part may look different from the last read: something was drawn over it, or the cursor
  // moved or changed over it. Without XDamage every read counts as a change. changed() then holds the
  // rectangles of the buffer that may differ (the whole buffer when that is not known).
  bool hasChanged() {
    changed_.clear();
    auto mark = [&](const XRectangle &r) {
      if (!overlaps(r)) return;
      int x0 = std::max(0, r.x - region_.x), y0 = std::max(0, r.y - region_.y);
      int x1 = std::min(int(region_.width), r.x + r.width - region_.x);
      int y1 = std::min(int(region_.height), r.y + r.height - region_.y);
      changed_.push_back({x0, y0, x1 - x0, y1 - y0});
    };
    if (!readOnce_ || !damage_ || stale_) mark(region_);
    if (hasCursorImages_ && !ZelX11_isDead(d_)) {
      ZelX11ErrorTrap trap(d_);
      XFixesCursorImage *cursor = XFixesGetCursorImage(d_);
      trap.finish();
      XRectangle at = cursorRectangle(cursor);
      bool moved = !cursor_ || !cursor || cursor->cursor_serial != cursor_->cursor_serial || at.x != cursorAt_.x ||
                   at.y != cursorAt_.y || at.width != cursorAt_.width || at.height != cursorAt_.height;
      if (moved) {
        mark(at);
        mark(cursorAt_);
      }
      if (cursor_) XFree(cursor_);
      cursor_ = cursor;
      cursorAt_ = at;
    }
    if (damage_ && !ZelX11_isDead(d_)) {
      bool damaged = false;
      while (!ZelX11_isDead(d_) && XPending(d_)) {
        XEvent event;
        XNextEvent(d_, &event);
        damaged = damaged || event.type == damageEvent_ + XDamageNotify;
      }
      if (damaged && !ZelX11_isDead(d_)) {
        ZelX11ErrorTrap trap(d_);
        // One region for every frame, so that the fetch, a round trip, is the trap's last request.
        if (!parts_) parts_ = XFixesCreateRegion(d_, nullptr, 0);
        XDamageSubtract(d_, damage_, None, parts_);  // and wait for the next damage
        int count = 0;
        XRectangle *rectangles = XFixesFetchRegion(d_, parts_, &count);
        for (int i = 0; i < count; ++i) mark(rectangles[i]);
        if (rectangles) XFree(rectangles);
        if (trap.finish() != Success) mark(region_);
      }
    }
    settleChanged();
    return !changed_.empty();
  }
  const std::vector<Rect> &changed() const { return changed_; }

  // The connection whose readability tells of drawing (-1 without XDamage), and whether a notice of it is
  // already waiting (read from the connection without blocking).
  int damageConnection() const { return damage_ && !ZelX11_isDead(d_) ? ConnectionNumber(d_) : -1; }
  bool damageWaiting() { return damage_ && !ZelX11_isDead(d_) && XEventsQueued(d_, QueuedAfterReading) > 0; }

  // Draws the cursor that hasChanged saw into the rectangle just read. The rest of the buffer already holds
  // it, blended once: hasChanged marks both its old and new places whenever it moves or changes.
  void drawCursor(const Rect &r) {
    if (!cursor_) return;
    ZelScreenGrabber_drawCursor(reinterpret_cast<uint8_t *>(image_->data) + size_t(r.y) * bytesPerRow() +
                                    size_t(r.x) * 4,
                                bytesPerRow(), r.width, r.height, cursor_->pixels, cursor_->width, cursor_->height,
                                cursorAt_.x - region_.x - r.x, cursorAt_.y - region_.y - r.y);
  }

 private:
  static XRectangle cursorRectangle(const XFixesCursorImage *cursor) {
    if (!cursor) return {0, 0, 0, 0};
    return {short(cursor->x - cursor->xhot), short(cursor->y - cursor->yhot), cursor->width, cursor->height};
  }
  // Few rectangles, each either narrow or whole rows: each read is a round trip to the server, so
  // rectangles become their bounding box when there are too many or the box is not much larger than they
  // are (copying a few more pixels costs less than another round trip), and one that spans half the width
  // or more is read as whole rows, which costs the server no more and needs no copy.
  void settleChanged() {
    if (changed_.size() > 1) {
      const Rect box = ZelScreenGrabber_boundingBox(changed_.data(), changed_.data() + changed_.size());
      int64_t area = 0;
      for (const Rect &r : changed_) area += int64_t(r.width) * r.height;
      constexpr int64_t kSmallBox = 256 * 256;
      int64_t boxArea = int64_t(box.width) * box.height;
      if (changed_.size() > size_t(ZelScreenGrabberFrame::kMaxChanged) || boxArea <= kSmallBox ||
          boxArea <= 2 * area)
        changed_.assign(1, box);
    }
    for (Rect &r : changed_)
      if (!scratch_ || r.width * 2 >= int(region_.width)) {
        r.x = 0;
        r.width = region_.width;
      }
  }
  bool overlaps(const XRectangle &r) const {
    return r.width && r.height && r.x < region_.x + region_.width && region_.x < r.x + r.width &&
           r.y < region_.y + region_.height && region_.y < r.y + r.height;
  }

  bool hasCursorImages_ = false;
  XFixesCursorImage *cursor_ = nullptr;
  XRectangle cursorAt_{0, 0, 0, 0};
  XRectangle region_{0, 0, 0, 0};
  Damage damage_ = 0;
  XserverRegion parts_ = 0;  // what the damage held at the last frame
  int damageEvent_ = 0;
  bool readOnce_ = false, stale_ = false;
  std::vector<Rect> changed_;
  std::unique_ptr<ZelX11ShmImage> shm_;      // holds image_ when it lives in shared memory
  std::unique_ptr<ZelX11ShmImage> scratch_;  // narrow rectangles land here first
};

}  // namespace

ZelScreenGrabberPlacement ZelScreenGrabber_place(const ZelDisplayInfo &display, int rootWidth, int rootHeight,
                                                 double cropX, double cropY, double cropWidth, double cropHeight) {
  ZelScreenGrabberPlacement p;
  // Points to pixels (one to one on X, but the display record says).
  double sx = display.width > 0 ? double(display.pixelWidth) / display.width : 1;
  double sy = display.height > 0 ? double(display.pixelHeight) / display.height : 1;
  int64_t frameWidth = clampSide(cropWidth * sx), frameHeight = clampSide(cropHeight * sy);
  if (!frameWidth || !frameHeight) return p;
  p.frameWidth = int(frameWidth);
  p.frameHeight = int(frameHeight);

  // The crop's top-left corner in the root window: the crop's origin is at the display's bottom.
  int64_t left = display.rootX + int64_t(cropX * sx);
  int64_t top = display.rootY + int64_t(zel::flip::mirror(0., double(display.height), cropY + cropHeight) * sy);
  // What lies on the display, and inside the root window.
  int64_t x0 = std::max({left, int64_t(display.rootX), int64_t(0)});
  int64_t y0 = std::max({top, int64_t(display.rootY), int64_t(0)});
  int64_t x1 = std::min({left + frameWidth, display.rootX + display.pixelWidth, int64_t(rootWidth)});
  int64_t y1 = std::min({top + frameHeight, display.rootY + display.pixelHeight, int64_t(rootHeight)});
  if (x1 <= x0 || y1 <= y0) return p;
  p.rootX = int(x0);
  p.rootY = int(y0);
  p.frameX = int(x0 - left);
  p.frameY = int(y0 - top);
  p.width = int(x1 - x0);
  p.height = int(y1 - y0);
  return p;
}

Rect ZelScreenGrabber_boundingBox(const Rect *first, const Rect *end) {
  Rect box = *first;
  for (const Rect *r = first + 1; r < end; ++r) {
    int x1 = std::max(box.x + box.width, r->x + r->width), y1 = std::max(box.y + box.height, r->y + r->height);
    box.x = std::min(box.x, r->x);
    box.y = std::min(box.y, r->y);
    box.width = x1 - box.x;
    box.height = y1 - box.y;
  }
  return box;
}

void ZelScreenGrabber_drawCursor(uint8_t *pixels, size_t bytesPerRow, int width, int height,
                                 const unsigned long *cursor, int cursorWidth, int cursorHeight, int left, int top) {
  int x0 = std::max(left, 0), y0 = std::max(top, 0);
  int x1 = std::min(left + cursorWidth, width), y1 = std::min(top + cursorHeight, height);
  for (int y = y0; y < y1; ++y) {
    uint8_t *row = pixels + size_t(y) * bytesPerRow;
    const unsigned long *from = cursor + size_t(y - top) * size_t(cursorWidth);
    for (int x = x0; x < x1; ++x) {
      // Premultiplied ARGB over BGRX.
      uint32_t c = uint32_t(from[x - left]);
      uint32_t a = c >> 24;
      if (!a) continue;
      uint8_t *p = row + size_t(x) * 4;
      for (int k = 0; k < 3; ++k) {
        uint32_t source = (c >> (8 * k)) & 0xff;
        p[k] = uint8_t(std::min<uint32_t>(255, source + (p[k] * (255 - a) + 127) / 255));
      }
    }
  }
}

double ZelScreenGrabber_rate(double refreshRate, double minimumFrameDuration) {
  double rate = refreshRate > 0 ? refreshRate : 60;
  double most = minimumFrameDuration > 0 ? 1 / minimumFrameDuration : 120;
  return std::min({rate, most, 120.0});
}

struct ZelScreenGrabber::Source {
  Display *display = nullptr;
  ZelScreenGrabberPlacement place;
  std::unique_ptr<RootReader> reader;
  ~Source() {
    reader.reset();
    ZelX11_closeDisplay(display);
  }
};

ZelScreenGrabber::ZelScreenGrabber(uint32_t displayId) : displayId_(displayId) {}

ZelScreenGrabber::~ZelScreenGrabber() {
  stop();
  source_.reset();  // a frame handed out by the thread may read the buffer until now
  if (wakeFd_ >= 0) close(wakeFd_);
}

void ZelScreenGrabber::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ZelScreenGrabber::frameDone() {
  busy_.store(false, std::memory_order_release);
  wake();  // drawing seen while the frame was out is read now
}

void ZelScreenGrabber::setCropRectangle(double x, double y, double width, double height) {
  crop_[0] = x;
  crop_[1] = y;
  crop_[2] = width;
  crop_[3] = height;
}

void ZelScreenGrabber::start() {
  if (thread_.joinable()) return;
  if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void ZelScreenGrabber::stop() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

void ZelScreenGrabber::run() {
  if (!source_) {
    ZelDisplayInfo display;
    if (!ZelDisplayProvider_get()->getDisplay(displayId_, display)) return;  // no such display: no frames
    auto source = std::make_unique<Source>();
    source->display = ZelX11_openDisplay();
    if (!source->display) return;
    Display *d = source->display;
    int screen = DefaultScreen(d);
    source->place = ZelScreenGrabber_place(display, DisplayWidth(d, screen), DisplayHeight(d, screen), crop_[0],
                                           crop_[1], crop_[2], crop_[3]);
    if (source->place.width) {
      source->reader = std::make_unique<RootReader>(d, source->place.width, source->place.height);
      if (source->reader->ok()) source->reader->watchChanges(source->place.rootX, source->place.rootY);
    }
    period_ = 1 / ZelScreenGrabber_rate(display.refreshRate, minimumFrameDuration_);
    source_ = std::move(source);
  }
  const ZelScreenGrabberPlacement &place = source_->place;
  RootReader *reader = source_->reader.get();
  if (!place.frameWidth || (place.width && !reader->ok())) return;

  using Clock = std::chrono::steady_clock;
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_));
  // Drawing over the screen is read as soon as the server tells of it (once the drawing had a moment to
  // finish), so a frame does not wait for a tick whose phase against the drawing is chance. Without
  // drawing, a tick every period gives a frame, which tells of the cursor and keeps the frames coming.
  // Frames keep to the rate over time: each is due at `due` and moves `due` a period on (from when it
  // was due, so the moment of waking never adds up), and drawing may be read at most one period before
  // its tick, the period a late drawing gave back (the first frame comes no sooner than the first tick).
  // However early drawing is read, no two frames come closer than the minimum frame duration (measured
  // from when the handler returned), so frames never arrive in pairs that a consumer dropping late
  // frames would halve.
  constexpr auto kSettle = std::chrono::milliseconds(1);
  const auto shortestGap = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(minimumFrameDuration_, 1.0 / 120)));  // at most 120 a second
  const int connection = reader ? reader->damageConnection() : -1;
  // Waits until the next frame is due: when drawing was seen, or at the tick, and never before `floor`.
  // False once the grabber stops or the server is gone.
  auto waitForFrame = [&](Clock::time_point due, Clock::time_point earliest, Clock::time_point floor) {
    std::optional<Clock::time_point> drawnAt;
    for (;;) {
      // Once the server is gone no call goes to its connection again (Xlib would queue them into a buffer
      // it no longer empties, until a request no longer fits): the grabber gives no more frames.
      if (stopping_ || ZelX11_isDead(source_->display)) return false;
      // While a frame is out, drawing waits for it (frameDone wakes the thread).
      const bool out = busy_.load(std::memory_order_acquire);
      if (!drawnAt && connection >= 0 && !out && reader->damageWaiting()) drawnAt = Clock::now();
      const auto at = std::max(floor, drawnAt ? std::min(due, std::max(*drawnAt + kSettle, earliest)) : due);
      const auto now = Clock::now();
      if (now >= at) return true;
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(at - now).count();
      struct pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {drawnAt || out ? -1 : connection, POLLIN, 0}};
      timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
      if (ppoll(fds, 2, &timeout, nullptr) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
    }
  };
  auto due = Clock::now() + period, earliest = due;
  Clock::time_point floor = Clock::time_point::min();  // the last frame's end plus the shortest gap
  uint64_t sequence = 0;
  for (;;) {
    if (!waitForFrame(due, earliest, floor)) break;
    due += period;
    if (auto now = Clock::now(); due <= now) due = now + period;  // late: skip the missed ticks instead of bursting
    earliest = due - period;
    if (busy_.load(std::memory_order_acquire)) {
      ++skipped_;
    } else {
      // An unchanged frame is not read again: the buffer still holds it.
      bool changed = place.width ? reader->hasChanged() : sequence == 0;
      ZelScreenGrabberFrame frame;
      if (changed && place.width) {
        bool read = true;
        for (const Rect &r : reader->changed()) {
          // Each rectangle is read, then has the cursor drawn, before the next: where they overlap, the
          // later read replaces the earlier cursor, so it is blended once.
          if (!(read = reader->read(place.rootX, place.rootY, r))) break;
          reader->drawCursor(r);
        }
        if (!read) continue;
        int top = place.height, bottom = 0;
        for (const Rect &r : reader->changed()) {
          frame.changed[frame.changedCount++] = r;
          top = std::min(top, r.y);
          bottom = std::max(bottom, r.y + r.height);
        }
        frame.changedRow = top;
        frame.changedRows = bottom - top;
      } else if (changed) {
        frame.changedRows = place.height;
      }
      frame.width = place.frameWidth;
      frame.height = place.frameHeight;
      frame.unchanged = !changed;
      if (place.width) {
        frame.pixels = reader->pixels();
        frame.bytesPerRow = reader->bytesPerRow();
        frame.x = place.frameX;
        frame.y = place.frameY;
        frame.grabbedWidth = place.width;
        frame.grabbedHeight = place.height;
      }
      frame.sequence = ++sequence;
      ++grabbed_;
      busy_.store(true, std::memory_order_release);
      if (handler_)
        handler_(frame);
      else
        busy_.store(false);
      floor = Clock::now() + shortestGap;
    }
  }
}
