#pragma once
// Fonts, layouts and read-back pixels for the text-image tests, and a fixture that runs the text-image
// cache on a clock of its own and empties it after each test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "library/ZelImageText.h"
#include "library/ZelImageTextCache.h"
#include "library/ZelImageTextCacheTesting.h"
#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"

namespace zeltest {

inline ZelFont dejaVu(double pointSize, ZelHorizontalAlignment alignment = ZelHorizontalAlignment_Left) {
  return ZelFont_make("DejaVu Sans", pointSize, 0, {1, 1, 1, 1}, alignment, 1, 1);
}

// The unwrapped layout of a text, with its lines, for comparing images with it.
struct Layout {
  ZelImageTextData d = nullptr;
  ZelTextFrame lines = nullptr;
  ZelTextFont font = nullptr;
  Layout(ZelText text, ZelFont f, double backingScaleFactor = 1) {
    d = ZelImageTextData_make();
    ZelRetain(d);
    lines = ZelImageText_createCTLines(text, f, backingScaleFactor, 1, 0, INFINITY, false, &font, nullptr, nullptr,
                                       d, nullptr);
    EXPECT_NE(lines, nullptr);
  }
  ~Layout() {
    ZelTextFrame_release(lines);
    ZelTextFont_release(font);
    ZelRelease(d);
  }
  Layout(const Layout &) = delete;
  Layout &operator=(const Layout &) = delete;
  double ascent() const { return ZelTextFont_getAscent(font); }
  ZelTextRect ink(size_t line) const { return ZelTextLine_getImageBounds(ZelTextFrame_getLine(lines, line)); }
  double advances(uint32_t from, uint32_t to) const {
    return std::accumulate(d->charAdvances + from, d->charAdvances + to, 0.0);
  }
};

inline uint32_t rowOf(double y) { return static_cast<uint32_t>(std::lround(y)); }

// Rows and columns holding ink: [left, right) by [top, bottom), rows counted from the image's top.
struct Ink {
  bool any = false;
  int left = 0, right = 0, top = 0, bottom = 0;
};

// An image's RGBA pixels, held (retained) while the reader lives.
struct Pixels {
  ZelImage image = nullptr;
  const uint8_t *data = nullptr;
  uint32_t width = 0, height = 0;
  explicit Pixels(ZelImage i) : image(i) {
    if (!image) return;
    ZelRetain(image);
    width = static_cast<uint32_t>(image->pixelsWide);
    height = static_cast<uint32_t>(image->pixelsHigh);
    data = ZelImage_getBuffer(image, GL_RGBA);
  }
  ~Pixels() { ZelRelease(image); }
  Pixels(const Pixels &) = delete;
  Pixels &operator=(const Pixels &) = delete;
  bool valid() const { return data != nullptr; }
  // The buffer holds the bottom row first.
  const uint8_t *fromTop(uint32_t x, uint32_t y) const {
    return data + (static_cast<size_t>(height - 1 - y) * width + x) * 4;
  }
  Ink ink(uint32_t top = 0, uint32_t bottom = UINT32_MAX) const {
    Ink ink;
    for (uint32_t y = top; y < std::min(bottom, height); ++y)
      for (uint32_t x = 0; x < width; ++x) {
        if (!fromTop(x, y)[3]) continue;
        int xi = static_cast<int>(x), yi = static_cast<int>(y);
        if (!ink.any) ink = {true, xi, xi + 1, yi, yi + 1};
        ink.left = std::min(ink.left, xi), ink.right = std::max(ink.right, xi + 1);
        ink.top = std::min(ink.top, yi), ink.bottom = std::max(ink.bottom, yi + 1);
      }
    return ink;
  }
};

// The cache's clock stands still unless a test moves it; every cached image goes at the end.
class TextImageTest : public ZelHeapCheckedTest {
 protected:
  static inline std::atomic<double> fakeNow{1000};  // read by the cache's timer too
  static double fakeClock() { return fakeNow; }
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    fakeNow = 1000;
    ZelImageTextCache_setClock(fakeClock);
  }
  void TearDown() override {
    fakeNow += 1000;
    ZelImageTextCache_cleanup(nullptr);
    EXPECT_EQ(ZelImageTextCache_getEntryCount(), 0u);
    ZelImageTextCache_setClock(nullptr);
    ZelHeapCheckedTest::TearDown();
  }
};

}  // namespace zeltest
