// Frames drawn into real windows on the test's Xvfb, read back from the server as pixels.

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/ZelGraphicsLayer.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/window/ZelXWindowTesting.h"
#include "tests/library/window/ZelWindowTesting.h"
#include "tests/support/ZelXvfb.h"
#include "type/list/ZelList_ZelWindowProperty.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff, kBlack = 0;

// The owner of a window: frames of the announced size, their bottom-left quarter red, bottom-right green,
// top-left blue, top-right white (rows from the bottom, as GL counts them).
struct Owner {
  std::mutex mutex;
  std::vector<std::string> calls;
  unsigned width = 0, height = 0;
  std::atomic<bool> drewOnMainThread{false};
  std::atomic<bool> returnNothing{false};
  std::atomic<bool> holdDraws{false}, drawing{false};  // a draw that waits until let go
  // Drawing only on demand: one frame when asked for, at the size asked for; no surface otherwise.
  std::atomic<bool> onDemand{false}, demanded{false};
  std::atomic<unsigned> demandedWidth{0}, demandedHeight{0};
  // Drawing on change: one frame at each new size, the first asked for after the resize; none otherwise.
  std::atomic<bool> oncePerSize{false};
  std::atomic<unsigned> drawnWidth{0}, drawnHeight{0};

  void record(const std::string &call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(calls);
  }

  static void init(void *o, float scale) { static_cast<Owner *>(o)->record("init " + std::to_string((int)scale)); }
  static void updateBacking(void *o, float scale) {
    static_cast<Owner *>(o)->record("backing " + std::to_string((int)scale));
  }
  static void resize(void *o, unsigned w, unsigned h) {
    auto *owner = static_cast<Owner *>(o);
    owner->width = w;
    owner->height = h;
    owner->record("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  static ZelIoSurface draw(void *o) {
    auto *owner = static_cast<Owner *>(o);
    owner->record("draw");
    if (ZelDispatch_isMainThread()) owner->drewOnMainThread = true;
    if (owner->holdDraws) {
      owner->drawing = true;
      while (owner->holdDraws) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      owner->drawing = false;
    }
    if (owner->returnNothing) return nullptr;
    unsigned w = owner->width, h = owner->height;
    if (owner->onDemand && !(owner->demanded && w == owner->demandedWidth && h == owner->demandedHeight))
      return nullptr;
    owner->demanded = false;
    if (owner->oncePerSize) {
      if (w == owner->drawnWidth && h == owner->drawnHeight) return nullptr;
      owner->drawnWidth = w;
      owner->drawnHeight = h;
    }
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        bool right = x >= w / 2, top = y >= h / 2;
        uint32_t c = top ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
        uint8_t *p = &pixels[(size_t(y) * w + x) * 4];
        p[0] = c >> 16, p[1] = (c >> 8) & 0xff, p[2] = c & 0xff, p[3] = 0xff;
      }
    ZelIoSurface surface = nullptr;
    ZelGlContext_perform([&](ZelGlContextRef context) {
      GLuint texture = 0;
      surface = ZelIoSurfacePool_use(context, w, h, &texture);
      if (!surface) return;
      glBindTexture(GL_TEXTURE_RECTANGLE, texture);
      glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    });
    return surface;
  }
};

class ZelGraphicsLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    view_ = std::make_unique<ZelTestServerView>();
  }
  void TearDown() override {
    if (window_) {
      window_->close();
      delete window_;
    }
    ZelGraphicsLayer_setSharedMemoryPresentation(true);
    pumpFor(0.05);
  }
  ZelGraphicsWindow *show() {
    window_ = ZelGraphicsWindow::make(Owner::init, Owner::updateBacking, Owner::resize, Owner::draw, &owner_);
    if (!window_) return nullptr;
    window_->makeKeyAndOrderFront();
    EXPECT_TRUE(pumpUntil([&] { return view_->isMapped(window_->platformWindow()->xid()); }));
    return window_;
  }
  ZelGraphicsLayer *layer() { return ZelGraphicsLayer_ofWindow(window_); }
  // Full screen on the primary screen, or windowed, through the window's properties.
  void setFullScreen(bool full) {
    ZelList_ZelWindowProperty list = ZelListCreate_ZelWindowProperty();
    ZelListAppendValue_ZelWindowProperty(
        list, ZelWindowProperty_makeFromString(full ? "{\"fullScreen\":true,\"screen\":{\"type\":\"primary\"}}"
                                                    : "{\"fullScreen\":false}"));
    ZelList_ZelWindowProperty_retain(list);
    window_->setProperties(list);
    ZelList_ZelWindowProperty_release(list);
  }
  // The window's pixel at (x, y), counted from its top-left corner as X counts.
  uint32_t pixel(int x, int y) {
    Display *d = static_cast<Display *>(view_->display());
    XImage *image = XGetImage(d, window_->platformWindow()->xid(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xdeadbeef;
    uint32_t value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }
  struct Probe {
    int x, y;  // X's coordinates in the window
    uint32_t colour;
  };
  // Pumps until every probe shows its colour; returns the probes that do not.
  std::string waitFor(const std::vector<Probe> &probes) {
    std::string wrong;
    pumpUntil([&] {
      wrong.clear();
      for (const Probe &p : probes) {
        uint32_t got = pixel(p.x, p.y);
        if (got != p.colour) {
          char text[96];
          snprintf(text, sizeof text, "(%d,%d) is %06x, not %06x; ", p.x, p.y, got, p.colour);
          wrong += text;
        }
      }
      return wrong.empty();
    }, 10);
    return wrong;
  }
  // Probes just inside each corner of a viewport (x, y upwards, in a window `height` pixels high), and
  // just outside it where there is room, which must be black.
  std::vector<Probe> viewportProbes(int vx, int vy, int vw, int vh, int areaWidth, int areaHeight) {
    int top = areaHeight - (vy + vh), bottom = areaHeight - vy - 1;
    std::vector<Probe> probes = {{vx + 2, bottom - 2, kRed},
                                 {vx + vw - 3, bottom - 2, kGreen},
                                 {vx + 2, top + 2, kBlue},
                                 {vx + vw - 3, top + 2, kWhite}};
    if (vx > 0) probes.push_back({vx - 2, top + vh / 2, kBlack});
    if (vx + vw < areaWidth) probes.push_back({vx + vw + 1, top + vh / 2, kBlack});
    if (top > 0) probes.push_back({vx + vw / 2, top - 2, kBlack});
    if (bottom < areaHeight - 1) probes.push_back({vx + vw / 2, bottom + 2, kBlack});
    return probes;
  }

  Owner owner_;
  ZelGraphicsWindow *window_ = nullptr;
  std::unique_ptr<ZelTestServerView> view_;
};

}  // namespace

TEST_F(ZelGraphicsLayerTest, WindowShowsTheOwnersFrameOneToOneOnTheDrawQueue) {
  ASSERT_NE(show(), nullptr);
  ASSERT_NE(layer(), nullptr);
  EXPECT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
  // Surface pixel (0, 0) lands on the window's bottom-left pixel.
  EXPECT_EQ(pixel(0, 767), kRed);
  EXPECT_EQ(pixel(1023, 0), kWhite);
  EXPECT_FALSE(owner_.drewOnMainThread);
  ZelGraphicsLayerViewport v;
  ASSERT_TRUE(layer()->viewport(v));
  EXPECT_TRUE(ZelGraphicsLayerViewport_areEqual(v, {0, 0, 1024, 768}));

  std::vector<std::string> calls = owner_.takeCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "init 1");
  EXPECT_EQ(calls[1], "resize 1024x768");
  EXPECT_EQ(calls[2], "draw");
  // Later frames of the same size only draw.
  for (size_t i = 3; i < calls.size(); ++i) EXPECT_EQ(calls[i], "draw");
}

// Without shared memory the frames go into the window's EGL surface, which keeps nothing the server
// clears: an owner that draws only on demand has its frame shown again after each exposure all the same.
TEST_F(ZelGraphicsLayerTest, AnEglWindowSurfaceShowsTheSameFrame) {
  ZelGraphicsLayer_setSharedMemoryPresentation(false);  // for the whole test: layers set up at their first frame
  ASSERT_NE(show(), nullptr);
  const std::vector<Probe> whole = viewportProbes(0, 0, 1024, 768, 1024, 768);
  ASSERT_EQ(waitFor(whole), "");
  ASSERT_EQ(layer()->presentation(), ZelGraphicsLayer::Presentation::windowSurface);
  owner_.onDemand = true;
  Display *d = static_cast<Display *>(view_->display());
  unsigned long xid = window_->platformWindow()->xid();
  for (int clear = 0; clear < 3; ++clear) {
    SCOPED_TRACE(clear);
    XClearArea(d, xid, 0, 0, 0, 0, True);  // to the black background, with an exposure
    XSync(d, False);
    ASSERT_EQ(waitFor(whole), "") << "the cleared window was left black";
  }
  // Hidden and shown again: the server drops the contents.
  XUnmapWindow(d, xid);
  XSync(d, False);
  ASSERT_TRUE(pumpUntil([&] { return !view_->isMapped(xid); }));
  XMapWindow(d, xid);
  XSync(d, False);
  ASSERT_TRUE(pumpUntil([&] { return view_->isMapped(xid); }));
  ASSERT_EQ(waitFor(whole), "") << "the window shown again was left black";

  owner_.onDemand = false;
  window_->setAspectRatio(400, 300);
  window_->setFullScreen(true, nullptr);
  EXPECT_EQ(waitFor(viewportProbes(747, 0, 1066, 800, 2560, 800)), "");
  EXPECT_EQ(layer()->presentation(), ZelGraphicsLayer::Presentation::windowSurface);
}

TEST_F(ZelGraphicsLayerTest, FullScreenLetterboxesToTheAspectRatio) {
  ASSERT_NE(show(), nullptr);
  window_->setAspectRatio(400, 300);
  window_->setFullScreen(true, nullptr);  // borderless: no window manager runs
  ASSERT_TRUE(window_->isFullScreen());
  // 2560 × 800 at 4:3: 1066 wide (truncated), centred at 1280 − 533.
  EXPECT_EQ(waitFor(viewportProbes(747, 0, 1066, 800, 2560, 800)), "");
  ZelGraphicsLayerViewport v;
  ASSERT_TRUE(layer()->viewport(v));
  EXPECT_TRUE(ZelGraphicsLayerViewport_areEqual(v, {747, 0, 1066, 800}));
  EXPECT_EQ(owner_.width, 1066u);

  // Back to the window: the whole area again, announced once more.
  owner_.takeCalls();
  window_->setFullScreen(false, nullptr);
  EXPECT_EQ(waitFor(viewportProbes(0, 0, 400, 300, 400, 300)), "");
  std::vector<std::string> calls = owner_.takeCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "resize 400x300"), calls.end());
}

// An owner that draws one frame when asked and nothing otherwise: after each trip into full screen and
// back, the frame it drew at the new size is what the window shows, not what the server left when it
// applied the size (black), however the frame and the server's resize fell against each other; and a
// window the server clears afterwards shows it again.
TEST_F(ZelGraphicsLayerTest, FullScreenRoundTripsShowTheFrameDrawnOnDemandAtTheNewSize) {
  ASSERT_NE(show(), nullptr);
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
  owner_.onDemand = true;
  for (int trip = 0; trip < 8; ++trip) {
    SCOPED_TRACE(trip);
    for (bool full : {true, false}) {
      SCOPED_TRACE(full ? "full screen" : "windowed");
      const int w = full ? 2560 : 1024, h = full ? 800 : 768;
      window_->setFullScreen(full, nullptr);
      owner_.demandedWidth = unsigned(w);
      owner_.demandedHeight = unsigned(h);
      owner_.demanded = true;
      layer()->setNeedsDisplay();
      ASSERT_TRUE(pumpUntil([&] { return !owner_.demanded; }));
      // Corners and centre.
      const std::vector<Probe> probes = {{2, h - 3, kRed}, {w - 3, 2, kWhite}, {w / 2 - 2, h / 2 + 2, kRed}};
      EXPECT_EQ(waitFor(probes), "");
      // What the server does when it applies a size before the frame drawn for it arrives, made sure of:
      // the window is cleared to its black background and exposed, and the owner has nothing new.
      Display *d = static_cast<Display *>(view_->display());
      XClearArea(d, window_->platformWindow()->xid(), 0, 0, 0, 0, True);
      XSync(d, False);
      ASSERT_EQ(waitFor(probes), "") << "the cleared window was left black";
    }
  }
}

// Full screen through the window's properties, without a window manager, for an owner that draws once
// per size: the one frame drawn at the new size is what the window shows, either way frames reach the
// server, however that frame fell against the server applying the size.
TEST_F(ZelGraphicsLayerTest, FullScreenThroughPropertiesShowsTheOneFrameDrawnAtTheNewSize) {
  for (bool sharedMemory : {true, false}) {
    SCOPED_TRACE(sharedMemory ? "shared memory" : "window surface");
    ZelGraphicsLayer_setSharedMemoryPresentation(sharedMemory);
    ASSERT_NE(show(), nullptr);
    ASSERT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
    ASSERT_EQ(layer()->presentation(), sharedMemory ? ZelGraphicsLayer::Presentation::sharedMemory
                                                    : ZelGraphicsLayer::Presentation::windowSurface);
    owner_.oncePerSize = true;
    for (int trip = 0; trip < 6; ++trip) {
      SCOPED_TRACE(trip);
      for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full screen" : "windowed");
        const unsigned w = full ? 2560 : 1024, h = full ? 800 : 768;
        setFullScreen(full);
        ASSERT_EQ(window_->isFullScreen(), full);
        ASSERT_TRUE(pumpUntil([&] { return owner_.drawnWidth == w && owner_.drawnHeight == h; }));
        // Corners and centre.
        const int W = int(w), H = int(h);
        ASSERT_EQ(waitFor({{2, H - 3, kRed}, {W - 3, H - 3, kGreen}, {2, 2, kBlue}, {W - 3, 2, kWhite},
                           {W / 2 - 2, H / 2 + 2, kRed}}),
                  "");
      }
    }
    owner_.oncePerSize = false;
    window_->close();
    delete window_;
    window_ = nullptr;
    pumpFor(0.05);
  }
}

namespace {

// The window's resize goes to the server on the application's connection and its frames on the
// presenter's, so the server may take either first. These hooks force one order: the resize is held back
// and sent on a connection of the test's own either just before the frame drawn for its size is put, or
// just after the server has copied that frame.
struct ServerOrder {
  std::mutex mutex;
  Display *own = nullptr;                   // under the mutex
  std::optional<std::array<long, 5>> held;  // xid, x, y, width, height; under the mutex
  std::atomic<bool> resizeFirst{false};
  // The first frame put at the size the test asked for, and the frames counted before it: once the layer
  // has counted that one, later frames wait until the test has looked at the window. (Frames of the old
  // size may still be on their way when the size is asked for, and count first.)
  std::atomic<ZelGraphicsLayer *> layer{nullptr};
  std::atomic<int> targetWidth{0}, targetHeight{0};
  std::atomic<bool> targetPut{false};
  std::atomic<unsigned long> countedBefore{0};
  std::atomic<bool> looked{false};
  bool targetCounted() const {
    ZelGraphicsLayer *l = layer;
    return l && targetPut && l->framesShown() > countedBefore;
  }

  void sendHeld() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!held || !own) return;
    auto [xid, x, y, w, h] = *held;
    held.reset();
    XMoveResizeWindow(own, (Window)xid, int(x), int(y), unsigned(w), unsigned(h));
    XSync(own, False);
  }
  bool heldIs(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex);
    return held && (*held)[3] == width && (*held)[4] == height;
  }
  static bool hold(unsigned long xid, long x, long y, long width, long height) {
    std::lock_guard<std::mutex> lock(the().mutex);
    the().held = std::array<long, 5>{long(xid), x, y, width, height};
    return true;
  }
  static void stall(unsigned long, ZelXShmPresenterStage stage, int width, int height) {
    ServerOrder &o = the();
    if (stage == ZelXShmPresenterStage::beforePut) {
      ZelGraphicsLayer *layer = o.layer;
      if (layer && !o.targetPut && width == o.targetWidth && height == o.targetHeight) {
        o.countedBefore = layer->framesShown();
        o.targetPut = true;
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (o.targetCounted() && !o.looked && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool sendNow = stage == (o.resizeFirst ? ZelXShmPresenterStage::beforePut : ZelXShmPresenterStage::afterPut);
    if (sendNow && o.heldIs(width, height)) o.sendHeld();
  }
  static ServerOrder &the() {
    static ServerOrder order;
    return order;
  }
};

}  // namespace

// Full screen through the window's properties and back, for an owner that draws once per size, with the
// resize landing on either side of the frame: as soon as the layer counts the frame drawn at the new size
// as shown, it is on the window (nothing is pumped between the count and the look). A frame that met the
// window before the resize was cleared with it and counts only once it has been put again.
TEST_F(ZelGraphicsLayerTest, TheFrameCountedAsShownIsOnTheWindowWhicheverReachesTheServerFirst) {
  ASSERT_NE(show(), nullptr);
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
  ASSERT_EQ(layer()->presentation(), ZelGraphicsLayer::Presentation::sharedMemory);
  ServerOrder &order = ServerOrder::the();
  {
    std::lock_guard<std::mutex> lock(order.mutex);
    order.own = XOpenDisplay(nullptr);
    ASSERT_NE(order.own, nullptr);
  }
  order.layer = layer();
  ZelXWindow_setResizeSenderForTesting(ServerOrder::hold);
  ZelXShmPresenter_setStallForTesting(ServerOrder::stall);
  struct Unhook {
    ServerOrder &order;
    ~Unhook() {
      ZelXWindow_setResizeSenderForTesting(nullptr);
      ZelXShmPresenter_setStallForTesting(nullptr);
      order.layer = nullptr;
      order.looked = true;
      order.sendHeld();
      std::lock_guard<std::mutex> lock(order.mutex);
      XCloseDisplay(order.own);
      order.own = nullptr;
    }
  } unhook{order};
  owner_.oncePerSize = true;
  for (bool resizeFirst : {false, true}) {
    SCOPED_TRACE(resizeFirst ? "resize first" : "frame first");
    order.resizeFirst = resizeFirst;
    for (bool full : {true, false}) {
      SCOPED_TRACE(full ? "full screen" : "windowed");
      const int w = full ? 2560 : 1024, h = full ? 800 : 768;
      order.targetWidth = w;
      order.targetHeight = h;
      order.targetPut = false;
      order.looked = false;
      setFullScreen(full);
      bool counted = pumpUntil([&] {
        return order.targetCounted() && owner_.drawnWidth == unsigned(w) && owner_.drawnHeight == unsigned(h);
      }, 30);
      // Three points of the frame, read at once.
      std::string wrong;
      for (const Probe &p : std::vector<Probe>{{2, h - 3, kRed}, {w - 3, h - 3, kGreen}, {2, 2, kBlue}}) {
        uint32_t got = pixel(p.x, p.y);
        char text[96];
        snprintf(text, sizeof text, "(%d,%d) is %06x, not %06x; ", p.x, p.y, got, p.colour);
        if (got != p.colour) wrong += text;
      }
      order.looked = true;
      ASSERT_TRUE(counted);
      EXPECT_EQ(wrong, "") << "the frame counted as shown is not on the window";
      ZelTestGeometry server = view_->geometry(window_->platformWindow()->xid());
      EXPECT_EQ(server.width, w);
      EXPECT_EQ(server.height, h);
    }
  }
  owner_.oncePerSize = false;
}

TEST_F(ZelGraphicsLayerTest, FullScreenOfAFixedSizeWindowCentresItsWindowedSize) {
  ASSERT_NE(show(), nullptr);
  ZelXWindow *platform = window_->platformWindow();
  ASSERT_TRUE(platform->setFrame({0, 0, 640, 480}));
  platform->setStyleMask(ZelXWindowStyleTitled | ZelXWindowStyleMiniaturizable);
  window_->setFullScreen(true, nullptr);
  // (2560 − 640) / 2, (800 − 480) / 2.
  EXPECT_EQ(waitFor(viewportProbes(960, 160, 640, 480, 2560, 800)), "");
}

TEST_F(ZelGraphicsLayerTest, AFrameWithoutSurfaceKeepsWhatTheWindowShows) {
  ASSERT_NE(show(), nullptr);
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
  owner_.returnNothing = true;
  owner_.takeCalls();
  // Once a frame has drawn nothing, the frames before it (one queue) are all shown.
  layer()->setNeedsDisplay();
  ASSERT_TRUE(pumpUntil([&] { return !owner_.takeCalls().empty(); }));
  unsigned long shown = layer()->framesShown();
  layer()->setNeedsDisplay();
  ASSERT_TRUE(pumpUntil([&] { return !owner_.takeCalls().empty(); }));
  pumpFor(0.1);
  EXPECT_EQ(layer()->framesShown(), shown);
  EXPECT_EQ(pixel(2, 765), kRed);
}

TEST_F(ZelGraphicsLayerTest, AClosedLayerDrawsNoMore) {
  ASSERT_NE(show(), nullptr);
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
  // A frame that is in the owner's draw when the window closes ends before close returns.
  owner_.holdDraws = true;
  layer()->setNeedsDisplay();
  ASSERT_TRUE(pumpUntil([&] { return owner_.drawing.load(); }));
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    owner_.holdDraws = false;
  });
  window_->close();
  EXPECT_FALSE(owner_.drawing);
  letGo.join();
  EXPECT_TRUE(layer()->isClosed());
  owner_.takeCalls();
  layer()->setNeedsDisplay();
  layer()->draw();
  pumpFor(0.6);
  EXPECT_TRUE(owner_.takeCalls().empty());
}

TEST_F(ZelGraphicsLayerTest, AScaleChangeFoundWhileDrawingTellsTheOwnerBeforeTheFrame) {
  ASSERT_NE(show(), nullptr);
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 1024, 768, 1024, 768)), "");
  ZelXWindow *platform = window_->platformWindow();
  ASSERT_TRUE(platform->setFrame({0, 300, 400, 300}));
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 400, 300, 400, 300)), "");
  // The window was set up for twice the pixels it has now, and its size was given in pixels.
  window_->maintainsPixelSizeWhenBackingChanges = true;
  window_->setBackingScaleFactorCached(2);
  owner_.takeCalls();
  layer()->setNeedsDisplay();
  ASSERT_TRUE(pumpUntil([&] { return window_->backingScaleFactorCached() == 1; }));
  // Twice the points keep the pixels; the top edge stays.
  EXPECT_EQ(platform->frame(), (ZelWindowRect{0, 0, 800, 600}));
  EXPECT_EQ(layer()->contentsScale(), 1);
  ASSERT_EQ(waitFor(viewportProbes(0, 0, 800, 600, 800, 600)), "");
  // A frame already on its way when the scale was changed may be drawn first.
  std::vector<std::string> calls = owner_.takeCalls();
  auto found = std::find(calls.begin(), calls.end(), "backing 1");
  ASSERT_NE(found, calls.end()) << testing::PrintToString(calls);
  ASSERT_GE(calls.end() - found, 3) << testing::PrintToString(calls);
  EXPECT_TRUE(std::all_of(calls.begin(), found, [](const std::string &c) { return c == "draw"; }))
      << testing::PrintToString(calls);
  EXPECT_EQ(found[1], "resize 400x300");
  EXPECT_EQ(found[2], "draw");
}
