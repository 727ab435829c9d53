// Queries on a hand-built layout record: three left-aligned lines "abc\n", "de\n", "fg", every visible
// character 1 unit wide, line breaks 0 wide, lines 1 unit high, the text 4 by 3 units.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "library/ZelImageText.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

template <class T>
T *copyOf(std::initializer_list<T> values) {
  auto *p = static_cast<T *>(malloc(values.size() * sizeof(T)));
  std::copy(values.begin(), values.end(), p);
  return p;
}

class ZelImageTextDataTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    d = ZelImageTextData_make();
    ZelRetain(d);
    d->width = 4;
    d->height = 3;
    d->lineHeight = 1;
    d->lineCount = 3;
    d->lineCharCounts = copyOf<uint32_t>({4, 3, 2});
    d->lineBounds = copyOf<ZelRectangle>({{{0, 1}, {3, 1}}, {{0, 0}, {2, 1}}, {{0, -1}, {2, 1}}});
    d->lineWidths = copyOf<double>({3, 2, 2});
    d->lineXOrigins = copyOf<double>({0, 0, 0});
    d->charAdvances = copyOf<double>({1, 1, 1, 0, 1, 1, 0, 1, 1});
    d->charCount = 9;
    d->horizontalAlignment = ZelHorizontalAlignment_Left;
    d->anchor = ZelAnchor_makeCentered();
  }
  void TearDown() override {
    ZelRelease(d);
    ZelHeapCheckedTest::TearDown();
  }
  ZelImageTextData d = nullptr;
};

void expectPoint(ZelPoint2d p, float x, float y) {
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
}

void expectRectangle(ZelRectangle r, float cx, float cy, float w, float h) {
  EXPECT_NEAR(r.center.x, cx, 1e-6);
  EXPECT_NEAR(r.center.y, cy, 1e-6);
  EXPECT_NEAR(r.size.x, w, 1e-6);
  EXPECT_NEAR(r.size.y, h, 1e-6);
}

TEST_F(ZelImageTextDataTest, LinePositionsFollowTheAlignment) {
  struct {
    ZelHorizontalAlignment alignment;
    float x0, x1;
  } cases[] = {{ZelHorizontalAlignment_Left, -2, -2},
               {ZelHorizontalAlignment_Center, -1.5, -1},
               {ZelHorizontalAlignment_Right, -1, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.alignment);
    d->horizontalAlignment = c.alignment;
    expectPoint(ZelImageTextData_getPositionForLineIndex(d, 0), c.x0, 0.5);
    expectPoint(ZelImageTextData_getPositionForLineIndex(d, 1), c.x1, -0.5);
  }
}

TEST_F(ZelImageTextDataTest, LineLookups) {
  struct {
    uint32_t index, line, first;
  } lines[] = {{0, 0, 0}, {3, 0, 0}, {4, 1, 4}, {6, 1, 4}, {7, 2, 7}, {9, 2, 7}, {1000, 2, 7}};
  for (auto c : lines) {
    uint32_t first = 99;
    EXPECT_EQ(ZelImageTextData_getLineWithCharIndex(d, c.index, &first), c.line) << c.index;
    EXPECT_EQ(first, c.first) << c.index;
  }
  EXPECT_EQ(ZelImageTextData_getLineWithCharIndex(d, 5, nullptr), 1u);

  const uint32_t starts[][2] = {{0, 0}, {1, 4}, {2, 7}, {3, 9}, {10, 9}};
  for (auto s : starts) EXPECT_EQ(ZelImageTextData_getCharIndexForLine(d, s[0]), s[1]) << s[0];
}

TEST_F(ZelImageTextDataTest, CharacterPositions) {
  struct {
    uint32_t index;
    float x, y;
    uint32_t line;
  } cases[] = {{0, -2, 0.5, 0}, {2, 0, 0.5, 0}, {5, -1, -0.5, 1}, {9, 0, -1.5, 2}, {500, 0, -1.5, 2}};
  for (auto c : cases) {
    SCOPED_TRACE(c.index);
    uint32_t line = 99;
    expectPoint(ZelImageTextData_getPositionForCharIndex(d, c.index, &line), c.x, c.y);
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(ZelImageTextDataTest, HighlightRectanglesCoverEachLineTouched) {
  uint32_t count = 99;
  ZelRectangle *rects = ZelImageTextData_getRectsForHighlight(d, 1, 2, &count);
  ASSERT_EQ(count, 1u);
  expectRectangle(rects[0], 0, 1, 2, 1);
  free(rects);

  rects = ZelImageTextData_getRectsForHighlight(d, 2, 4, &count);  // "c\nde" crosses the first break
  ASSERT_EQ(count, 2u);
  expectRectangle(rects[0], 0.5, 1, 1, 1);
  expectRectangle(rects[1], -1, 0, 2, 1);
  free(rects);

  rects = ZelImageTextData_getRectsForHighlight(d, 0, 9, &count);
  EXPECT_EQ(count, 3u);
  free(rects);

  EXPECT_EQ(ZelImageTextData_getRectsForHighlight(d, 3, 0, &count), nullptr);
  EXPECT_EQ(count, 0u);

  d->charAdvances[7] = d->charAdvances[8] = 0;  // zero-width characters
  rects = ZelImageTextData_getRectsForHighlight(d, 7, 2, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(rects[0].size.x, 0.01, 1e-6);
  free(rects);
}

// Each row's rectangle lies on its own line, half a line above the line's position.
TEST_F(ZelImageTextDataTest, RowRectangleIsCentredOnItsLine) {
  struct {
    uint32_t index;
    float cx, cy, w;
    uint32_t toEnd;
  } cases[] = {{0, 0.5, 1, 5, 4}, {5, 0.5, 0, 3, 2}, {8, 0.5, -1, 3, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.index);
    uint32_t toEnd = 99;
    expectRectangle(ZelImageTextData_layoutRowAtIndex(d, c.index, &toEnd), c.cx, c.cy, c.w, 1);
    EXPECT_EQ(toEnd, c.toEnd);
  }
}

TEST_F(ZelImageTextDataTest, NearestCharacter) {
  struct {
    float x, y;
    uint32_t index;
  } cases[] = {
      {-1.6f, 5, 0},    // above the first line: into it, before the middle of "a"
      {-1.4f, 5, 1},    // past the middle of "a"
      {5, 0.9f, 3},     // right of a line that is not the last: before its line break
      {-10, -0.2f, 4},  // left of the second line: its start
      {-1.4f, -10, 8},  // below the last line: into it
      {5, -10, 9},      // right of the last line: the end of the text
  };
  for (auto c : cases) EXPECT_EQ(ZelImageTextData_getNearestCharToPoint(d, {c.x, c.y}), c.index) << c.x << "," << c.y;

  // A left-top anchor moves the point by half the size: (0.6, -1) is (-1.4, 0.5) in the centred space.
  d->anchor = ZelAnchor_make(ZelHorizontalAlignment_Left, ZelVerticalAlignment_Top);
  EXPECT_EQ(ZelImageTextData_getNearestCharToPoint(d, {0.6f, -1}), 5u);
}

TEST_F(ZelImageTextDataTest, ConversionToSceneUnits) {
  // 2048 pixels wide at scale factor 2 with the default width of 1024: one unit is 1024 pixels.
  d->width = 512;
  d->height = 256;
  d->lineHeight = 128;
  d->bounds = {{1024, -512}, {2048, 256}};
  d->transformedBounds = {{7, 7}, {7, 7}};
  d->lineBounds[1] = {{512, 0}, {1024, 128}};
  ZelImageTextData_convertToZelCoordinates(d, 2048, 2);
  EXPECT_DOUBLE_EQ(d->width, 0.5);
  EXPECT_DOUBLE_EQ(d->height, 0.25);
  EXPECT_DOUBLE_EQ(d->lineHeight, 0.125);
  expectRectangle(d->bounds, 1, -0.5, 2, 0.25);
  expectRectangle(d->lineBounds[1], 0.5, 0, 1, 0.125);
  EXPECT_DOUBLE_EQ(d->charAdvances[0], 1.0 / 1024);
  expectRectangle(d->transformedBounds, 7, 7, 7, 7);  // stays in pixels

  d->width = 0;
  ZelImageTextData_convertToZelCoordinates(d, 2048, 2);
  EXPECT_TRUE(std::isnan(d->height));
}

// A record without lines answers without reading any line array.
TEST_F(ZelImageTextDataTest, EmptyLayout) {
  ZelImageTextData e = ZelImageTextData_make();
  ZelRetain(e);
  e->height = 0;
  uint32_t first = 99, line = 99, count = 99;
  EXPECT_EQ(ZelImageTextData_getLineWithCharIndex(e, 3, &first), 0u);
  EXPECT_EQ(first, 0u);
  ZelImageTextData_getPositionForCharIndex(e, 3, &line);
  EXPECT_EQ(line, 0u);
  EXPECT_EQ(ZelImageTextData_getRectsForHighlight(e, 0, 4, &count), nullptr);
  EXPECT_EQ(count, 0u);
  ZelImageTextData_layoutRowAtIndex(e, 2, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ZelImageTextData_getNearestCharToPoint(e, {0, 0}), 0u);
  ZelRelease(e);
}

}  // namespace
