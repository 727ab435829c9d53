// The text-image cache: one image per key, shared by every caller, let go a second after its last use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeapTesting.h"
#include "tests/library/textimage/ZelTextImageTesting.h"

namespace {

using zeltest::dejaVu;

class ZelImageTextCacheTest : public zeltest::TextImageTest {};

TEST_F(ZelImageTextCacheTest, SameKeySameImageDistinctKeysTheirOwn) {
  ZelPoint2d a[4], b[4];
  ZelImage first = ZelImage_makeText("Cached", dejaVu(20), 1, 1, 0.25f, INFINITY, a);
  ASSERT_NE(first, nullptr);
  fakeNow = fakeNow + 0.5;
  ZelImage second = ZelImage_makeText("Cached", dejaVu(20), 1, 1, 0.25f, INFINITY, b);
  EXPECT_EQ(second, first);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(a[k].x, b[k].x);
    EXPECT_EQ(a[k].y, b[k].y);
  }
  // The cache holds the one reference; the caller got none.
  EXPECT_EQ(ZelHeap_getReferenceCount(first), 1);

  ZelFont red = dejaVu(20);
  red.color = {1, 0, 0, 1};
  ZelFont unnamed = dejaVu(20);
  unnamed.fontName = nullptr;
  ZelImage others[] = {
      ZelImage_makeText("Cached", dejaVu(20), 1, 1, std::nextafter(0.25f, 1.f), INFINITY, nullptr),
      ZelImage_makeText("Cached", red, 1, 1, 0.25f, INFINITY, nullptr),
      ZelImage_makeText("Cached", unnamed, 1, 1, 0.25f, INFINITY, nullptr),
      ZelImage_makeText("Cached ", dejaVu(20), 1, 1, 0.25f, INFINITY, nullptr),
  };
  for (ZelImage other : others) {
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, first);
  }
  EXPECT_EQ(ZelImageTextCache_getEntryCount(), 5u);
}

TEST_F(ZelImageTextCacheTest, LetsAnImageGoASecondAfterItsLastUse) {
  ZelImage image = ZelImage_makeText("Evicted", dejaVu(20), 1, 1, 0, INFINITY, nullptr);
  ASSERT_NE(image, nullptr);
  ZelRetain(image);  // a caller that keeps it

  fakeNow = fakeNow + 0.8;
  EXPECT_EQ(ZelImage_makeText("Evicted", dejaVu(20), 1, 1, 0, INFINITY, nullptr), image);  // refreshes its use
  fakeNow = fakeNow + 0.9;
  ZelImageTextCache_cleanup(nullptr);
  EXPECT_EQ(ZelImageTextCache_getEntryCount(), 1u);
  fakeNow = fakeNow + 0.2;  // 1.1 s after the last use
  ZelImageTextCache_cleanup(nullptr);
  EXPECT_EQ(ZelImageTextCache_getEntryCount(), 0u);

  // The caller's reference keeps the image whole; the next request renders anew.
  EXPECT_EQ(ZelHeap_getReferenceCount(image), 1);
  zeltest::Pixels kept(image);
  EXPECT_TRUE(kept.valid());
  ZelImage again = ZelImage_makeText("Evicted", dejaVu(20), 1, 1, 0, INFINITY, nullptr);
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, image);
  ZelRelease(image);
}

TEST_F(ZelImageTextCacheTest, ConcurrentMissesShareOneImage) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<ZelImage> images(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      images[t] = ZelImage_makeText("Raced", dejaVu(24), 1, 1, 0, INFINITY, nullptr);
    });
  for (auto &t : threads) t.join();
  for (ZelImage image : images) EXPECT_EQ(image, images[0]);
  EXPECT_NE(images[0], nullptr);
  EXPECT_EQ(ZelImageTextCache_getEntryCount(), 1u);
  EXPECT_EQ(ZelHeap_getReferenceCount(images[0]), 1);
  // The images of the threads that lost are gone already (the heap check confirms it at the end).
}

TEST_F(ZelImageTextCacheTest, NonFiniteSizesAreRefusedBeforeTheCache) {
  // NaN compares as equal to every number, so a NaN key would stand for every size after it.
  const float nan = NAN, inf = INFINITY;
  struct Case {
    double pointSize, characterSpacing, lineSpacing;
    float backingScaleFactor, verticalScale, rotation, wrapWidth;
  } cases[] = {
      {NAN, 1, 1, 1, 1, 0, inf}, {INFINITY, 1, 1, 1, 1, 0, inf}, {72, NAN, 1, 1, 1, 0, inf},
      {72, 1, NAN, 1, 1, 0, inf}, {72, 1, 1, nan, 1, 0, inf},    {72, 1, 1, inf, 1, 0, inf},
      {72, 1, 1, 1, nan, 0, inf}, {72, 1, 1, 1, inf, 0, inf},    {72, 1, 1, 1, 1, nan, inf},
      {72, 1, 1, 1, 1, inf, inf}, {72, 1, 1, 1, 1, 0, nan},
  };
  for (const Case &c : cases) {
    ZelFont font = ZelFont_make("DejaVu Sans", c.pointSize, 0, {1, 1, 1, 1}, ZelHorizontalAlignment_Left,
                                c.characterSpacing, c.lineSpacing);
    EXPECT_EQ(ZelImage_makeText("NaN", font, c.backingScaleFactor, c.verticalScale, c.rotation, c.wrapWidth, nullptr),
              nullptr)
        << c.pointSize << " " << c.backingScaleFactor << " " << c.verticalScale << " " << c.rotation;
  }
  ZelFont nanColor = dejaVu(72);
  nanColor.color.g = NAN;
  EXPECT_EQ(ZelImage_makeText("NaN", nanColor, 1, 1, 0, INFINITY, nullptr), nullptr);
  EXPECT_EQ(ZelImageTextCache_getEntryCount(), 0u);

  zeltest::Pixels text(ZelImage_makeText("NaN", dejaVu(72), 1, 1, 0, INFINITY, nullptr));
  ASSERT_TRUE(text.valid());
  EXPECT_TRUE(text.ink().any);
}

// The terminator that stops the cache at exit runs after static destructors; this hook runs after it
// and reports whether any heap block outlived it.
bool checkAtExit = false;
size_t liveBefore = 0;

__attribute__((destructor(101))) void reportLiveBlocksAtExit() {
  if (!checkAtExit) return;
  size_t live = ZelHeap_getLiveCount(nullptr);
  if (live != liveBefore) ZelHeap_logLiveBlocks();
  _exit(live == liveBefore ? 0 : 3);
}

TEST(ZelImageTextCacheExit, LeaksNothingAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no cache of the parent's
  for (bool render : {false, true}) {
    SCOPED_TRACE(render);
    EXPECT_EXIT(
        {
          liveBefore = ZelHeap_getLiveCount(nullptr);
          checkAtExit = true;
          if (render) {
            ZelImage_makeText("At exit", dejaVu(20), 1, 1, 0, INFINITY, nullptr);
            ZelImage_makeText("At exit too", dejaVu(20), 2, 1, 0.5f, 0.1f, nullptr);
          }
          exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
