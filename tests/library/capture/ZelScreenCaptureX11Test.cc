// Screen capture of a private Xvfb: known colours painted on the root window come back as images.

#include <gtest/gtest.h>

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/ZelScreenCapture.h"
#include "library/ZelScreenCaptureTesting.h"
#include "library/ZelScreenCommon.h"
#include "platform/capture/ZelCaptureTextureCache.h"
#include "platform/capture/ZelOpaqueRows.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelScreenGrabber.h"
#include "platform/x11/ZelX11.h"
#include "tests/platform/gl/ZelGlStateCheck.h"
#include "tests/platform/gl/ZelGlTestSupport.h"
#include "tests/support/ZelFakeDisplayProvider.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment());

namespace {

constexpr unsigned long kRed = 0xff0000, kBlue = 0x0000ff, kBlack = 0;

// Runs `f` on another thread while this (the main) thread drains the main queue, as the event loop does.
void offMain(const std::function<void()> &f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  while (!done) ZelDispatch_drainMainQueue(0.005);
  t.join();
}

void pumpUntil(double seconds, const std::function<bool()> &done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) ZelDispatch_drainMainQueue(0.005);
}

// Paints the rectangles over the root window, all black unless `over`.
void paint(const std::vector<std::pair<XRectangle, unsigned long>> &rects, bool over = false) {
  Display *d = ZelX11_openDisplay();
  ASSERT_TRUE(d);
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetSubwindowMode(d, gc, IncludeInferiors);
  XSetForeground(d, gc, kBlack);
  if (!over) XFillRectangle(d, root, gc, 0, 0, 2560, 800);
  for (auto &[r, pixel] : rects) {
    XSetForeground(d, gc, pixel);
    XFillRectangle(d, root, gc, r.x, r.y, r.width, r.height);
  }
  XFreeGC(d, gc);
  if (!over) XWarpPointer(d, None, root, 0, 0, 0, 0, 2000, 600);  // the cursor away from what the tests read
  XSync(d, False);
  ZelX11_closeDisplay(d);
}

// What the callback saw: the first frames (retained), how many came, and whether any came off the queue.
struct Frames {
  std::mutex mutex;
  std::vector<ZelImage> kept;
  ZelImage latest = nullptr;
  std::atomic<int> count{0};
  std::atomic<int> onMainThread{0};
  std::atomic<int> afterFree{0};
  std::atomic<bool> freed{false};
  std::atomic<int> delayMs{0};
  std::atomic<ZelScreenCapture> releaseInCallback{nullptr};
  // The first frame's callback releases releaseInCallback, waiting for it to be set: the capture runs, and
  // may deliver that frame, before its maker has returned the handle.
  std::atomic<bool> releaseOnFirstFrame{false};

  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    for (ZelImage i : kept) ZelImage_release(i);
    kept.clear();
    ZelImage_release(latest);
    latest = nullptr;
    count = onMainThread = afterFree = delayMs = 0;
    freed = false;
    releaseInCallback = nullptr;
    releaseOnFirstFrame = false;
  }
  ZelImage first() {
    std::lock_guard<std::mutex> lock(mutex);
    return kept.empty() ? nullptr : kept[0];
  }
  // The newest frame, retained for the caller.
  ZelImage last() {
    std::lock_guard<std::mutex> lock(mutex);
    ZelImage_retain(latest);
    return latest;
  }
} frames;

void onFrame(ZelImage image) {
  if (frames.freed) ++frames.afterFree;
  if (ZelDispatch_isMainThread()) ++frames.onMainThread;
  ZelImage_retain(image);
  {
    std::lock_guard<std::mutex> lock(frames.mutex);
    ZelImage_retain(image);
    ZelImage_release(frames.latest);
    frames.latest = image;
    if (frames.kept.size() < 2) {
      frames.kept.push_back(image);
      image = nullptr;
    }
  }
  ZelImage_release(image);
  if (int ms = frames.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ++frames.count;
  if (frames.releaseOnFirstFrame.exchange(false)) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!frames.releaseInCallback && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ZelScreenCapture capture = frames.releaseInCallback.exchange(nullptr)) ZelRelease(capture);
}

// The image's pixel (x, y), y downwards from its top row, as 0xRRGGBB.
unsigned long pixelAt(ZelImage image, unsigned long x, unsigned long y) {
  const unsigned char *b = ZelImage_getBuffer(image, GL_BGRA);
  if (!b) return 0xdeadbeef;
  const unsigned char *p = b + ((image->pixelsHigh - 1 - y) * image->pixelsWide + x) * 4;  // rows bottom first
  return (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
}

// Whether every pixel reads back with alpha 1: a frame is opaque, whatever the pad byte of an X pixel holds.
bool isOpaque(ZelImage image) {
  const unsigned char *b = ZelImage_getBuffer(image, GL_BGRA);
  if (!b) return false;
  for (size_t i = 0, n = image->pixelsWide * image->pixelsHigh; i < n; ++i)
    if (b[i * 4 + 3] != 0xff) return false;
  return true;
}

class ZelScreenCaptureX11 : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    ZEL_REQUIRE_XVFB();
    frames.reset();
    primary_ = ZelScreen_getPrimary();
    ZelScreen_retain(primary_);
    ASSERT_TRUE(primary_.isRealized);
  }
  void TearDown() override {
    frames.reset();
    ZelScreen_release(primary_);
    ZelHeapCheckedTest::TearDown();
  }

  // A capture of the rectangle (top-left corner, size) of the primary screen, made off the main thread.
  ZelScreenCapture make(float x, float y, float w, float h) {
    ZelScreenCapture capture = nullptr;
    offMain([&] { capture = ZelScreenCapture_make(primary_, ZelRectangle{{x + w / 2, y + h / 2}, {w, h}}, onFrame); });
    ZelRetain(capture);
    return capture;
  }
  void release(ZelScreenCapture capture) {
    offMain([&] { ZelRelease(capture); });
    frames.freed = true;
  }
  bool waitForFrames(int n) {
    pumpUntil(20, [&] { return frames.count >= n; });
    return frames.count >= n;
  }

  ZelScreen primary_{};
};

}  // namespace

TEST_F(ZelScreenCaptureX11, PaintedColoursComeBackTheRightWayUp) {
  paint({{{10, 20, 40, 30}, kRed}, {{100, 60, 50, 20}, kBlue}});
  ZelScreenCapture capture = make(0, 0, 200, 100);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(waitForFrames(1));
  release(capture);
  ZelImage image = frames.first();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelsWide, 200u);
  EXPECT_EQ(image->pixelsHigh, 100u);
  EXPECT_EQ(image->glTextureTarget, (uint64_t)GL_TEXTURE_2D);  // a copy of our own, not the frame's texture
  struct Probe {
    unsigned long x, y, rgb;
  } const probes[] = {{20, 25, kRed}, {49, 49, kRed}, {120, 70, kBlue}, {5, 5, kBlack}, {20, 75, kBlack},
                      {120, 30, kBlack}, {199, 99, kBlack}};
  for (const Probe &p : probes) EXPECT_EQ(pixelAt(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
  EXPECT_TRUE(isOpaque(image));
  EXPECT_EQ(frames.onMainThread, 0);
}

TEST_F(ZelScreenCaptureX11, APartlyOffScreenRectangleIsBlackOutsideWithoutAnXError) {
  paint({{{0, 0, 50, 30}, kRed}, {{2520, 780, 40, 20}, kBlue}});
  ZelLogCapture log;
  struct Case {
    float x, y;
    unsigned long insideX, insideY, inside, outsideX, outsideY;
  } const cases[] = {
      {-50, -30, 75, 45, kRed, 10, 10},       // above and left of the screen
      {2520, 780, 20, 10, kBlue, 60, 40},     // past its right and bottom edges
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    frames.reset();
    ZelScreenCapture capture = make(c.x, c.y, 100, 60);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForFrames(1));
    release(capture);
    ZelImage image = frames.first();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelsWide, 100u);
    EXPECT_EQ(image->pixelsHigh, 60u);
    EXPECT_EQ(pixelAt(image, c.insideX, c.insideY), c.inside);
    EXPECT_EQ(pixelAt(image, c.outsideX, c.outsideY), kBlack);
    EXPECT_EQ(pixelAt(image, 99 - c.outsideX, 59 - c.outsideY), c.inside);
    EXPECT_TRUE(isOpaque(image));  // the black outside too
  }
  EXPECT_EQ(log.take().find("X error"), std::string::npos);
}

TEST_F(ZelScreenCaptureX11, ThePointersCursorIsDrawnWhereItIs) {
  constexpr unsigned long kGrey = 0x808080;
  paint({{{0, 0, 2560, 800}, kGrey}});
  Display *d = ZelX11_openDisplay();
  ASSERT_TRUE(d);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 150, 150);
  XSync(d, False);
  ZelX11_closeDisplay(d);

  ZelScreenCapture capture = make(100, 100, 100, 100);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(waitForFrames(1));
  release(capture);
  ZelImage image = frames.first();
  ASSERT_TRUE(image);
  int changedNearPointer = 0;
  for (unsigned long y = 40; y < 60; ++y)
    for (unsigned long x = 40; x < 60; ++x) changedNearPointer += pixelAt(image, x, y) != kGrey;
  EXPECT_GT(changedNearPointer, 0);
  EXPECT_EQ(pixelAt(image, 5, 5), kGrey);
  EXPECT_EQ(pixelAt(image, 95, 95), kGrey);
}

TEST_F(ZelScreenCaptureX11, AStillScreenIsNotReadAgainAndChangesShowUp) {
  constexpr unsigned long kGrey = 0x808080;
  paint({{{0, 0, 2560, 800}, kGrey}, {{10, 80, 10, 10}, kBlue}});
  uint64_t uploads = ZelScreenCapture_getUploadCount();
  ZelScreenCapture capture = make(0, 0, 100, 100);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(waitForFrames(8));
  EXPECT_EQ(ZelScreenCapture_getUploadCount() - uploads, 1u);  // one read, shared by every frame since

  // The newest frame shows what is drawn next, over the capture or the cursor moved into it.
  auto lastShows = [](unsigned long x, unsigned long y, const std::function<bool(unsigned long)> &wanted) {
    bool shown = false;
    pumpUntil(10, [&] {
      ZelImage image = frames.last();
      shown = image && wanted(pixelAt(image, x, y));
      ZelImage_release(image);
      return shown;
    });
    return shown;
  };
  paint({{{10, 10, 20, 20}, kRed}}, true);
  EXPECT_TRUE(lastShows(20, 20, [](unsigned long rgb) { return rgb == kRed; }));
  {
    // Only the changed rows were read and uploaded; the rest is still the earlier frame's, in place.
    ZelImage image = frames.last();
    struct Probe {
      unsigned long x, y, rgb;
    } const probes[] = {{10, 10, kRed}, {29, 29, kRed}, {30, 20, kGrey}, {20, 30, kGrey},
                        {15, 85, kBlue}, {50, 50, kGrey}, {99, 0, kGrey}, {0, 99, kGrey}};
    for (const Probe &p : probes) EXPECT_EQ(pixelAt(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
    EXPECT_TRUE(isOpaque(image));
    ZelImage_release(image);
  }
  paint({{{500, 500, 20, 20}, kBlue}}, true);  // elsewhere: no new read
  uint64_t afterRed = ZelScreenCapture_getUploadCount();
  int seen = frames.count;
  pumpUntil(10, [&] { return frames.count >= seen + 8; });
  EXPECT_LE(ZelScreenCapture_getUploadCount() - afterRed, 1u);

  Display *d = ZelX11_openDisplay();
  ASSERT_TRUE(d);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 70, 70);
  XSync(d, False);
  ZelX11_closeDisplay(d);
  EXPECT_TRUE(lastShows(70, 70, [](unsigned long rgb) { return rgb != kGrey; }));
  release(capture);
  EXPECT_EQ(pixelAt(frames.first(), 20, 20), kGrey);  // the first frame is untouched by what came later
}

// The root window's pixels in the rectangle, as 0xRRGGBB, rows top-down.
std::vector<unsigned long> screenPixels(int x, int y, int w, int h) {
  std::vector<unsigned long> out;
  Display *d = ZelX11_openDisplay();
  if (!d) return out;
  XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (image) {
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) out.push_back(XGetPixel(image, col, row) & 0xffffff);
    XDestroyImage(image);
  }
  ZelX11_closeDisplay(d);
  return out;
}

// The image's pixels as 0xRRGGBB, rows top-down.
std::vector<unsigned long> imagePixels(ZelImage image) {
  std::vector<unsigned long> out;
  const unsigned char *b = ZelImage_getBuffer(image, GL_BGRA);
  if (!b) return out;
  for (unsigned long y = 0; y < image->pixelsHigh; ++y)
    for (unsigned long x = 0; x < image->pixelsWide; ++x) {
      const unsigned char *p = b + ((image->pixelsHigh - 1 - y) * image->pixelsWide + x) * 4;
      out.push_back((unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0]);
    }
  return out;
}

// Small changes on a patterned, otherwise still screen: only they are read and uploaded, into textures of
// earlier frames that nothing holds any more or over a copy of the newest, and each newest frame must equal
// the screen pixel for pixel. Some steps hold on to a frame, as a receiver downstream would, which must
// keep what it showed.
TEST_F(ZelScreenCaptureX11, SmallChangesOnAStillScreenArriveExactlyAndTheRestStays) {
  constexpr int kX = 300, kY = 200, kW = 240, kH = 120;
  std::vector<std::pair<XRectangle, unsigned long>> pattern;
  for (int i = 0; i < 24; ++i)  // stripes of colours both ways, so that a misplaced upload shows
    pattern.push_back({{short(kX + i * 10), short(kY), 10, kH}, 0x102030ul * (unsigned long)(i + 1) & 0xffffff});
  for (int j = 0; j < 12; ++j)
    pattern.push_back({{short(kX), short(kY + j * 10), kW, 3}, 0x0f0f0ful * (unsigned long)(j + 1)});
  paint(pattern);
  ZelScreenCapture capture = make(kX, kY, kW, kH);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(waitForFrames(2));
  ZelImage start = frames.last();
  ASSERT_TRUE(start);
  const std::vector<unsigned long> startPixels = imagePixels(start);
  EXPECT_EQ(startPixels, screenPixels(kX, kY, kW, kH));

  struct Step {
    XRectangle r;  // in the capture
    unsigned long rgb;
    bool hold;  // keep this frame for the rest of the test
  } const steps[] = {
      {{100, 50, 13, 7}, 0xff0000, false}, {{3, 90, 20, 20}, 0x00ff00, true},  {{200, 2, 37, 9}, 0x0000ff, false},
      {{120, 60, 1, 1}, 0xffff00, false},  {{0, 0, 240, 2}, 0xff00ff, false},  {{239, 119, 1, 1}, 0x00ffff, true},
      {{50, 30, 60, 40}, 0xffffff, false}, {{110, 55, 5, 5}, 0x808080, false},
  };
  std::vector<std::pair<ZelImage, std::vector<unsigned long>>> held;
  for (const Step &step : steps) {
    SCOPED_TRACE(testing::Message() << step.r.x << "," << step.r.y << " " << std::hex << step.rgb);
    paint({{{short(kX + step.r.x), short(kY + step.r.y), step.r.width, step.r.height}, step.rgb}}, true);
    const std::vector<unsigned long> screen = screenPixels(kX, kY, kW, kH);
    ZelImage image = nullptr;
    pumpUntil(10, [&] {
      ZelImage_release(image);
      image = frames.last();
      return image && imagePixels(image) == screen;
    });
    ASSERT_TRUE(image);
    std::vector<unsigned long> got = imagePixels(image);
    int wrong = 0;
    for (size_t i = 0; i < got.size() && i < screen.size(); ++i) wrong += got[i] != screen[i];
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(isOpaque(image));
    if (step.hold)
      held.push_back({image, got});
    else
      ZelImage_release(image);
  }
  release(capture);
  for (auto &[image, pixels] : held) {
    EXPECT_EQ(imagePixels(image), pixels) << "a frame held downstream changed";
    ZelImage_release(image);
  }
  EXPECT_EQ(imagePixels(start), startPixels);
  ZelImage_release(start);
}

// A 16x16 cursor defined on the root window for the test's length: an opaque white middle within a
// half-transparent black edge 4 pixels wide, so a cursor blended twice shows as a darker edge.
class EdgedCursor {
 public:
  static constexpr int kSide = 16, kHot = 8;
  EdgedCursor() : d_(ZelX11_openDisplay()) {
    if (!d_) return;
    XcursorImage *image = XcursorImageCreate(kSide, kSide);
    image->xhot = image->yhot = kHot;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        bool edge = x < 4 || y < 4 || x >= kSide - 4 || y >= kSide - 4;
        image->pixels[y * kSide + x] = edge ? 0x80000000u : 0xffffffffu;  // premultiplied ARGB
      }
    cursor_ = XcursorImageLoadCursor(d_, image);
    XcursorImageDestroy(image);
    XDefineCursor(d_, DefaultRootWindow(d_), cursor_);
    XSync(d_, False);
  }
  ~EdgedCursor() {
    if (!d_) return;
    XUndefineCursor(d_, DefaultRootWindow(d_));
    XFreeCursor(d_, cursor_);
    ZelX11_closeDisplay(d_);
  }
  bool ok() const { return cursor_ != 0; }
  void warp(int x, int y) {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }

 private:
  Display *d_;
  Cursor cursor_ = 0;
};

TEST_F(ZelScreenCaptureX11, TheCursorIsBlendedOnceWhateverElseChanges) {
  constexpr unsigned long kGrey = 0x808080, kWhite = 0xffffff, kEdge = 0x404040;  // half black over grey
  paint({{{0, 0, 2560, 800}, kGrey}});
  EdgedCursor cursor;
  ASSERT_TRUE(cursor.ok());
  cursor.warp(150, 150);  // the cursor covers (42..57, 42..57) of the capture at (100, 100)
  ZelScreenCapture capture = make(100, 100, 100, 100);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(waitForFrames(1));
  // The newest frame once `x, y` shows `rgb`, retained; NULL when it never does.
  auto frameShowing = [](unsigned long x, unsigned long y, unsigned long rgb) {
    ZelImage shown = nullptr;
    pumpUntil(10, [&] {
      ZelImage image = frames.last();
      if (image && pixelAt(image, x, y) == rgb) shown = image;
      else ZelImage_release(image);
      return shown != nullptr;
    });
    return shown;
  };
  // The cursor's square and a margin around it, as the frame shows it.
  auto cursorArea = [](ZelImage image, unsigned long left, unsigned long top) {
    std::vector<unsigned long> area;
    for (unsigned long y = top - 2; y < top + EdgedCursor::kSide + 2; ++y)
      for (unsigned long x = left - 2; x < left + EdgedCursor::kSide + 2; ++x) area.push_back(pixelAt(image, x, y));
    return area;
  };
  ZelImage first = frames.first();
  EXPECT_EQ(pixelAt(first, 50, 50), kWhite);
  EXPECT_EQ(pixelAt(first, 43, 43), kEdge);
  EXPECT_EQ(pixelAt(first, 40, 40), kGrey);
  const std::vector<unsigned long> still = cursorArea(first, 42, 42);

  // Drawing elsewhere: rows away from the cursor, then rows through it beside it.
  const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
  struct Band {
    short y, height;
  } const bands[] = {{110, 10}, {145, 4}, {155, 6}};
  for (const Band &b : bands)
    for (unsigned long colour : colours) {
      SCOPED_TRACE(testing::Message() << "rows " << b.y << " colour " << std::hex << colour);
      paint({{{105, b.y, 20, (unsigned short)b.height}, colour}}, true);
      ZelImage image = frameShowing(10, b.y - 100, colour);
      ASSERT_TRUE(image);
      EXPECT_EQ(cursorArea(image, 42, 42), still);
      ZelImage_release(image);
    }

  // Moved: the old place shows the screen again, the new one the same cursor.
  cursor.warp(170, 130);
  ZelImage moved = frameShowing(70, 30, kWhite);
  ASSERT_TRUE(moved);
  EXPECT_EQ(cursorArea(moved, 62, 22), still);
  EXPECT_EQ(pixelAt(moved, 43, 43), kGrey);
  EXPECT_EQ(pixelAt(moved, 50, 55), kGrey);
  ZelImage_release(moved);
  release(capture);
}

// Drawing is read when the server tells of it, not at the next tick, though never sooner than the
// minimum frame duration after the last frame; ticks still come on a still screen, and endless drawing
// gets no more frames than the rate gives (one early frame at most). A display of 1 Hz keeps the ticks
// far from the drawing, and a minimum frame duration of a quarter of that leaves room to read early.
TEST_F(ZelScreenCaptureX11, GrabberReadsDrawingAtOnceAndKeepsToItsRate) {
  paint({});
  using Clock = std::chrono::steady_clock;
  constexpr double kPeriod = 1, kMinimumFrameDuration = 0.25;
  ZelFakeDisplayProvider slow;
  ZelDisplayInfo display;
  ASSERT_TRUE(ZelDisplayProvider_get()->getDisplay(uint32_t(primary_.id), display));
  display.refreshRate = 1 / kPeriod;
  slow.displays = {display};
  struct Restore {
    ZelDisplayProvider *previous;
    ~Restore() { ZelDisplayProvider_set(previous); }
  } restore{ZelDisplayProvider_set(&slow)};
  struct Seen {
    Clock::time_point at;
    bool unchanged;
    uint32_t centre;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Seen> seen;
  ZelScreenGrabber grabber(uint32_t(primary_.id));
  ZelScreenCaptureCrop crop = ZelScreenCapture_getCrop(primary_, ZelRectangle{{50, 50}, {100, 100}});
  grabber.setCropRectangle(crop.x, crop.y, crop.width, crop.height);
  grabber.setMinimumFrameDuration(kMinimumFrameDuration);
  grabber.setHandler([&](const ZelScreenGrabberFrame &f) {
    uint32_t centre = 0;
    if (f.pixels) memcpy(&centre, f.pixels + 50 * f.bytesPerRow + 50 * 4, 4);
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back({Clock::now(), f.unchanged, centre & 0xffffff});
    }
    arrived.notify_all();
    grabber.frameDone();
  });
  auto waitForCount = [&](size_t n, double seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return seen.size() >= n; });
  };
  grabber.start();
  ASSERT_TRUE(waitForCount(1, 20));
  paint({{{0, 0, 100, 100}, kRed}}, true);
  ASSERT_TRUE(waitForCount(2, 20));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(seen[1].unchanged);
    EXPECT_EQ(seen[1].centre, kRed);
    const double gap = std::chrono::duration<double>(seen[1].at - seen[0].at).count();
    EXPECT_LT(gap, kPeriod * 0.75) << "the drawing waited for the tick";
    EXPECT_GE(gap, kMinimumFrameDuration) << "the drawing came sooner than the minimum frame duration";
  }
  // A still screen: the next frame is a tick.
  ASSERT_TRUE(waitForCount(3, 20));
  EXPECT_TRUE(seen[2].unchanged);

  // Drawing without end for three periods.
  size_t before = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    before = seen.size();
  }
  auto start = Clock::now();
  for (int i = 0; Clock::now() - start < std::chrono::duration<double>(3 * kPeriod); ++i) {
    paint({{{0, 0, 100, 100}, i % 2 ? kRed : kBlue}}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  grabber.stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_LE(seen.size() - before, 5u) << "three periods give three or four frames (one read early)";
  EXPECT_GE(seen.size() - before, 2u);
}

// Drawing at its own pace, against the ticks of the display's rate, never brings two frames closer than
// the capture's minimum frame duration: drawing read early must still wait that long after the last frame.
TEST_F(ZelScreenCaptureX11, GrabberFramesNeverComeCloserThanTheMinimumFrameDuration) {
  paint({});
  using Clock = std::chrono::steady_clock;
  constexpr double kMinimumFrameDuration = 1.0 / 120;
  for (int paintEveryMs : {30, 50}) {
    SCOPED_TRACE(paintEveryMs);
    std::mutex mutex;
    std::vector<Clock::time_point> seen;
    ZelScreenGrabber grabber(uint32_t(primary_.id));
    ZelScreenCaptureCrop crop = ZelScreenCapture_getCrop(primary_, ZelRectangle{{100, 100}, {200, 200}});
    grabber.setCropRectangle(crop.x, crop.y, crop.width, crop.height);
    grabber.setMinimumFrameDuration(kMinimumFrameDuration);
    grabber.setHandler([&](const ZelScreenGrabberFrame &) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(Clock::now());
      }
      grabber.frameDone();
    });
    grabber.start();
    Display *d = ZelX11_openDisplay();
    ASSERT_TRUE(d);
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    auto start = Clock::now();
    for (int i = 0; Clock::now() - start < std::chrono::seconds(3); ++i) {
      XSetForeground(d, gc, i % 2 ? kRed : kBlue);
      XFillRectangle(d, root, gc, 20 + i % 50, 20, 100, 100);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(paintEveryMs));
    }
    XFreeGC(d, gc);
    ZelX11_closeDisplay(d);
    grabber.stop();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(seen.size(), 10u);
    int closer = 0;
    double shortest = 1;
    for (size_t i = 1; i < seen.size(); ++i) {
      double gap = std::chrono::duration<double>(seen[i] - seen[i - 1]).count();
      shortest = std::min(shortest, gap);
      if (gap < kMinimumFrameDuration) ++closer;
    }
    EXPECT_EQ(closer, 0) << "of " << seen.size() << " frames; the shortest gap " << shortest * 1000 << " ms";
  }
}

// The grabber's own frames, copied whole from its buffer: besides the band it reports, every row must be
// the previous frame's, since the upload takes only the band and keeps the rest from the last texture.
TEST_F(ZelScreenCaptureX11, GrabberRowsOutsideTheChangedBandStayThePreviousFramesWithTheCursor) {
  constexpr unsigned long kGrey = 0x808080;
  paint({{{0, 0, 2560, 800}, kGrey}});
  EdgedCursor cursor;
  ASSERT_TRUE(cursor.ok());
  cursor.warp(150, 150);
  struct Grabbed {
    std::vector<uint32_t> pixels;  // 100x100, 0xRRGGBB
    int changedRow, changedRows;
    bool unchanged;
  };
  std::mutex mutex;
  std::vector<Grabbed> grabbed;
  ZelScreenGrabber grabber(uint32_t(primary_.id));
  ZelScreenCaptureCrop crop = ZelScreenCapture_getCrop(primary_, ZelRectangle{{150, 150}, {100, 100}});
  grabber.setCropRectangle(crop.x, crop.y, crop.width, crop.height);
  grabber.setMinimumFrameDuration(1.0 / 120);
  grabber.setHandler([&](const ZelScreenGrabberFrame &f) {
    Grabbed g{std::vector<uint32_t>(100 * 100), f.changedRow, f.changedRows, f.unchanged};
    if (f.pixels && f.grabbedWidth == 100 && f.grabbedHeight == 100)
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
          uint32_t pixel;
          memcpy(&pixel, f.pixels + size_t(y) * f.bytesPerRow + size_t(x) * 4, 4);
          g.pixels[size_t(y) * 100 + size_t(x)] = pixel & 0xffffff;
        }
    {
      std::lock_guard<std::mutex> lock(mutex);
      grabbed.push_back(std::move(g));
    }
    grabber.frameDone();
  });
  // Waits for a frame whose (x, y) is `rgb`.
  auto waitFor = [&](int x, int y, unsigned long rgb) {
    bool seen = false;
    pumpUntil(10, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      seen = !grabbed.empty() && grabbed.back().pixels[size_t(y) * 100 + size_t(x)] == rgb;
      return seen;
    });
    return seen;
  };
  auto cursorArea = [](const Grabbed &g, int left, int top) {
    std::vector<uint32_t> area;
    for (int y = top - 2; y < top + EdgedCursor::kSide + 2; ++y)
      for (int x = left - 2; x < left + EdgedCursor::kSide + 2; ++x)
        area.push_back(g.pixels[size_t(y) * 100 + size_t(x)]);
    return area;
  };
  grabber.start();
  ASSERT_TRUE(waitFor(50, 50, 0xffffff));
  const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
  const short bandRows[][2] = {{110, 10}, {145, 4}, {155, 6}};  // away from the cursor's rows, then through them
  for (auto &b : bandRows)
    for (unsigned long colour : colours) {
      paint({{{105, b[0], 20, (unsigned short)b[1]}, colour}}, true);
      ASSERT_TRUE(waitFor(10, b[0] - 100, colour)) << b[0];
    }
  cursor.warp(170, 130);
  ASSERT_TRUE(waitFor(70, 30, 0xffffff));
  grabber.stop();

  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<uint32_t> still = cursorArea(grabbed[0], 42, 42);
  for (size_t i = 1; i < grabbed.size(); ++i) {
    SCOPED_TRACE(i);
    const Grabbed &g = grabbed[i], &before = grabbed[i - 1];
    int outside = 0;
    for (int y = 0; y < 100; ++y)
      if (g.unchanged || y < g.changedRow || y >= g.changedRow + g.changedRows)
        outside += !std::equal(&g.pixels[size_t(y) * 100], &g.pixels[size_t(y) * 100 + 100],
                               &before.pixels[size_t(y) * 100]);
    EXPECT_EQ(outside, 0) << "rows outside the band differ from the previous frame's";
    bool moved = g.pixels[30 * 100 + 70] == 0xffffff;
    EXPECT_EQ(cursorArea(g, moved ? 62 : 42, moved ? 22 : 42), still);
    if (moved) {
      EXPECT_EQ(cursorArea(g, 42, 42), std::vector<uint32_t>(still.size(), kGrey)) << "the old place";
    }
  }
}

TEST_F(ZelScreenCaptureX11, RefusalsGiveNull) {
  uint64_t made = ZelScreenCapture_getMadeCount();
  ZelLogCapture log;
  ZelScreen unrealized = ZelScreen_makeFromName(nullptr);
  struct Case {
    ZelScreen screen;
    ZelRectangle r;
  } const cases[] = {
      {primary_, {{2560, 0}, {0, 0}}},        // left edge at the width
      {primary_, {{100, 810}, {20, 20}}},     // top edge at the height
      {unrealized, {{0, 0}, {0, 0}}},         // an unrealized screen has no size
  };
  for (const Case &c : cases) {
    ZelScreenCapture capture = reinterpret_cast<ZelScreenCapture>(1);
    offMain([&] { capture = ZelScreenCapture_make(c.screen, c.r, onFrame); });
    EXPECT_EQ(capture, nullptr);
  }
  EXPECT_EQ(log.take(), "");

  ZelCaptureTextureCache_failNextCreate(ZelCaptureReturnError);
  ZelScreenCapture capture = reinterpret_cast<ZelScreenCapture>(1);
  offMain([&] { capture = ZelScreenCapture_make(primary_, {{50, 50}, {100, 100}}, onFrame); });
  EXPECT_EQ(capture, nullptr);
  EXPECT_NE(log.take().find("Error: Couldn't create texture cache: -6660"), std::string::npos);
  EXPECT_EQ(ZelHeap_getLiveCount("sci"), 0u);
  EXPECT_EQ(ZelScreenCapture_getMadeCount(), made);
  pumpUntil(0.1, [] { return false; });
  EXPECT_EQ(frames.count, 0);
}

TEST_F(ZelScreenCaptureX11, NoCallbackAfterTheLastReleaseReturns) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    frames.reset();
    // A frame is still being delivered when the release comes: in its callback, or in its upload.
    frames.delayMs = i % 2 ? 4 : 0;
    ZelScreenCapture capture = i % 2 ? make(0, 0, 64, 64) : make(0, 0, 1280, 800);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForFrames(2));
    release(capture);
    int seen = frames.count;
    pumpUntil(0.1, [] { return false; });
    EXPECT_EQ(frames.afterFree, 0);
    EXPECT_EQ(frames.count, seen);
    EXPECT_EQ(ZelHeap_getLiveCount("sci"), 0u);
  }
}

TEST_F(ZelScreenCaptureX11, AReleaseFromItsOwnCallbackOrTheMainThreadDoesNotHang) {
  {
    ZelLogCapture log;
    uint64_t finished = ZelScreenCapture_getFinishedCount();
    frames.releaseOnFirstFrame = true;
    ZelScreenCapture capture = make(0, 0, 32, 32);
    ASSERT_TRUE(capture);
    frames.releaseInCallback = capture;
    // The heap forgets the capture at the release, before its teardown (which logs) has begun; the
    // teardown ends on the capture's queue after the callback.
    pumpUntil(20, [&] { return ZelScreenCapture_getFinishedCount() > finished; });
    ASSERT_EQ(ZelScreenCapture_getFinishedCount(), finished + 1) << "the teardown did not finish within 20 s";
    EXPECT_EQ(ZelHeap_getLiveCount("sci"), 0u);
    EXPECT_EQ(frames.count, 1);
    EXPECT_NE(log.take().find("released on its own queue"), std::string::npos);
  }
  {
    frames.reset();
    ZelLogCapture log;
    ZelScreenCapture capture = make(0, 0, 32, 32);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(waitForFrames(1));
    ZelRelease(capture);  // on the main thread
    frames.freed = true;
    EXPECT_EQ(ZelHeap_getLiveCount("sci"), 0u);
    pumpUntil(0.1, [] { return false; });
    EXPECT_EQ(frames.afterFree, 0);
    EXPECT_NE(log.take().find("released on the main thread"), std::string::npos);
  }
}

namespace {

// A texture cache on the context, with the platform's pixel format; the status of its making.
int32_t createCache(ZelGlContextRef context, ZelCaptureTextureCacheRef *cache) {
  ZelGlPixelFormat *pixelFormat = ZelGlContext_makePlatformPixelFormat(false, false, -1);
  const int32_t made = ZelCaptureTextureCache_create(context, pixelFormat, cache);
  ZelGlPixelFormat_release(pixelFormat);
  return made;
}

}  // namespace

// A frame's upload inside a caller's block meets its pixel store, pixel buffers and bindings: the rows land
// as if none were set, and each is left as it was.
TEST(ZelCaptureTextureCacheGl, UploadKeepsTheCallersGlState) {
  const int w = 3, h = 2;
  const size_t stride = 16;  // a pad pixel per row
  std::vector<uint8_t> bgrx(stride * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 4; ++i) bgrx[size_t(y) * stride + size_t(i)] = uint8_t(10 + 60 * y + 4 * i);
  ZelScreenGrabberFrame frame;
  frame.width = frame.grabbedWidth = w;
  frame.height = frame.grabbedHeight = h;
  frame.pixels = bgrx.data();
  frame.bytesPerRow = stride;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    ZelCaptureTextureCacheRef cache = nullptr;
    ASSERT_EQ(createCache(context, &cache), ZelCaptureReturnSuccess);
    GLuint texture = 0;
    GLenum internalFormat = 0;
    {
      zeltest::PlantedGlState planted;
      zeltest::GlState before = zeltest::readGlState();
      EXPECT_EQ(ZelCaptureTextureCache_createTexture(cache, frame, 0, &texture, &internalFormat),
                ZelCaptureReturnSuccess);
      EXPECT_EQ(zeltest::readGlState(), before);
    }
    ASSERT_NE(texture, 0u);
    std::vector<uint8_t> got = zeltest::readBgra(texture, w, h);
    for (int y = 0; y < h; ++y)  // GL rows bottom-up, X rows top-down
      for (int i = 0; i < w * 4; ++i)
        EXPECT_EQ(got[size_t(h - 1 - y) * w * 4 + size_t(i)], i % 4 == 3 ? 0xff : bgrx[size_t(y) * stride + size_t(i)])
            << "row " << y << " byte " << i;
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, h, texture);
    ZelCaptureTextureCache_release(cache);
  });
}


// An X frame and a screen cast's frame of either byte order land alike: the pool's RGBA texture, opaque
// BGRA bottom row first, whatever the pad byte and the row stride; a frame's changed rectangle rewrites
// only itself.
TEST(ZelCaptureTextureCacheGl, EveryFrameKindIsStoredAsOpaqueBgraTheRightWayUp) {
  struct Case {
    const char *name;
    bool cast, rgb;
  } cases[] = {{"X", false, false}, {"cast BGRx", true, false}, {"cast RGBx", true, true}};
  const int w = 5, h = 3;
  const size_t stride = 6 * 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Pixel (x, y) is red 10x+1, green 20y+2, blue 7, pad 0x11.
    auto fill = [&](std::vector<uint8_t> &buffer, uint8_t blue) {
      buffer.assign(stride * h, 0xEE);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t *p = &buffer[size_t(y) * stride + size_t(x) * 4];
          const uint8_t r = uint8_t(10 * x + 1), g = uint8_t(20 * y + 2);
          p[0] = c.rgb ? r : blue, p[1] = g, p[2] = c.rgb ? blue : r, p[3] = 0x11;
        }
    };
    std::vector<uint8_t> pixels;
    fill(pixels, 7);
    ZelScreenGrabberFrame frame;
    frame.width = frame.grabbedWidth = w;
    frame.height = frame.grabbedHeight = h;
    frame.pixels = pixels.data();
    frame.bytesPerRow = stride;
    frame.fromScreenCast = c.cast;
    frame.rgbOrder = c.rgb;
    auto expect = [&](GLuint texture, const std::function<uint8_t(int, int)> &blueAt) {
      std::vector<uint8_t> got = zeltest::readBgra(texture, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t *p = &got[(size_t(h - 1 - y) * w + size_t(x)) * 4];
          EXPECT_EQ(p[0], blueAt(x, y)) << x << "," << y;
          EXPECT_EQ(p[1], 20 * y + 2) << x << "," << y;
          EXPECT_EQ(p[2], 10 * x + 1) << x << "," << y;
          EXPECT_EQ(p[3], 0xff) << x << "," << y;
        }
    };
    ZelGlContext_perform([&](ZelGlContextRef context) {
      ZelCaptureTextureCacheRef cache = nullptr;
      ASSERT_EQ(createCache(context, &cache), ZelCaptureReturnSuccess);
      GLuint texture = 0;
      GLenum internalFormat = 0;
      ASSERT_EQ(ZelCaptureTextureCache_createTexture(cache, frame, 0, &texture, &internalFormat),
                ZelCaptureReturnSuccess);
      ASSERT_NE(texture, 0u);
      EXPECT_EQ(internalFormat, GLenum(GL_RGB));
      GLint stored = 0;
      glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &stored);
      EXPECT_EQ(stored, GL_RGBA);
      expect(texture, [](int, int) { return uint8_t(7); });
      // The next frame changed in one rectangle only: the rest is the texture's.
      fill(pixels, 99);
      const ZelScreenGrabberFrame::Rect changed{1, 1, 2, 1};
      EXPECT_EQ(ZelCaptureTextureCache_updateTexture(cache, frame, texture, &changed, 1), ZelCaptureReturnSuccess);
      expect(texture, [](int x, int y) { return uint8_t(y == 1 && (x == 1 || x == 2) ? 99 : 7); });
      ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, h, texture);
      ZelCaptureTextureCache_release(cache);
    });
  }
}

// Frames wide enough for the vector steps, of odd widths and strides, in each byte order, through either
// vector form: the texture holds what the scalar pass gives, byte for byte, for the whole frame and for a
// changed rectangle that starts at an odd column.
TEST(ZelCaptureTextureCacheGl, WideFramesMatchTheScalarPassInEveryLayout) {
  struct Size {
    int w, h;
    size_t stride;
  } sizes[] = {{37, 5, 37 * 4 + 12}, {203, 9, 203 * 4}, {61, 4, 64 * 4 + 4}};
  std::mt19937 random(11);
  for (bool sse2 : {false, true}) {
    zel::capture::opaqueRowForceSse2(sse2);
    for (const Size &size : sizes)
      for (bool rgb : {false, true}) {
        SCOPED_TRACE(std::string(zel::capture::opaqueRowKind()) + " " + std::to_string(size.w) +
                     (rgb ? " RGB" : " BGR"));
        const int w = size.w, h = size.h;
        std::vector<uint8_t> pixels(size.stride * size_t(h));
        for (uint8_t &b : pixels) b = uint8_t(random());  // pad or alpha bytes of every value
        ZelScreenGrabberFrame frame;
        frame.width = frame.grabbedWidth = w;
        frame.height = frame.grabbedHeight = h;
        frame.pixels = pixels.data();
        frame.bytesPerRow = size.stride;
        frame.fromScreenCast = rgb;
        frame.rgbOrder = rgb;
        // Rows bottom-up, each as the scalar pass makes it.
        auto want = [&] {
          std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4);
          for (int y = 0; y < h; ++y)
            zel::capture::opaqueRowScalar(&pixels[size_t(y) * size.stride], &bgra[size_t(h - 1 - y) * size_t(w) * 4],
                                          size_t(w), rgb);
          return bgra;
        };
        ZelGlContext_perform([&](ZelGlContextRef context) {
          ZelCaptureTextureCacheRef cache = nullptr;
          ASSERT_EQ(createCache(context, &cache), ZelCaptureReturnSuccess);
          GLuint texture = 0;
          GLenum internalFormat = 0;
          ASSERT_EQ(ZelCaptureTextureCache_createTexture(cache, frame, 0, &texture, &internalFormat),
                    ZelCaptureReturnSuccess);
          EXPECT_EQ(zeltest::readBgra(texture, w, h), want());
          for (uint8_t &b : pixels) b = uint8_t(random());
          std::vector<uint8_t> before = zeltest::readBgra(texture, w, h), after = want();
          const ZelScreenGrabberFrame::Rect changed{3, 1, w - 5, h - 2};
          EXPECT_EQ(ZelCaptureTextureCache_updateTexture(cache, frame, texture, &changed, 1), ZelCaptureReturnSuccess);
          for (int y = 0; y < h; ++y)  // outside the rectangle the texture keeps the frame before
            for (int x = 0; x < w; ++x)
              if (!(x >= changed.x && x < changed.x + changed.width && y >= changed.y &&
                    y < changed.y + changed.height))
                memcpy(&after[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4],
                       &before[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4], 4);
          EXPECT_EQ(zeltest::readBgra(texture, w, h), after);
          ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, h, texture);
          ZelCaptureTextureCache_release(cache);
        });
      }
  }
  zel::capture::opaqueRowForceSse2(false);
}

// A screen cast's buffer cut short by its owner while it is read gives an error and no texture, not a fault.
TEST(ZelCaptureTextureCacheGl, ACutCastBufferGivesNoTexture) {
  const int w = 64, h = 64;
  const size_t length = size_t(w) * h * 4;
  int fd = memfd_create("zel-test-cut", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(length)), 0);
  void *mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ASSERT_EQ(ftruncate(fd, 0), 0);  // every page of it now faults
  std::atomic<bool> cut{false};
  ZelScreenGrabberFrame frame;
  frame.width = frame.grabbedWidth = w;
  frame.height = frame.grabbedHeight = h;
  frame.pixels = static_cast<const uint8_t *>(mapping);
  frame.bytesPerRow = size_t(w) * 4;
  frame.fromScreenCast = true;
  frame.mapping = mapping;
  frame.mappingLength = length;
  frame.cut = &cut;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    ZelCaptureTextureCacheRef cache = nullptr;
    ASSERT_EQ(createCache(context, &cache), ZelCaptureReturnSuccess);
    GLuint texture = 1;
    GLenum internalFormat = 0;
    EXPECT_EQ(ZelCaptureTextureCache_createTexture(cache, frame, 0, &texture, &internalFormat),
              ZelCaptureReturnError);
    EXPECT_EQ(texture, 0u);
    EXPECT_TRUE(cut.load());
    ZelCaptureTextureCache_release(cache);
  });
  munmap(mapping, length);
  close(fd);
}
