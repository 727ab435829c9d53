// Queries on a text's layout record: scene-unit conversion, line and character positions, highlight
// and row rectangles, hit tests. Positions are scene units in a space centred on the layout rectangle,
// y up; line 0 is the top line, and a line's position is the left end of its box at the box's bottom.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/ZelImageText.h"
#include "platform/app/ZelApp.h"

namespace {

float widthOfLine(ZelImageTextData d, uint32_t line) {
  return line < d->lineCount ? d->lineBounds[line].size.x : 0.f;
}

double advanceAt(ZelImageTextData d, uint64_t index) { return index < d->charCount ? d->charAdvances[index] : 0; }

}  // namespace

extern "C" void ZelImageTextData_convertToZelCoordinates(ZelImageTextData d, double targetWidthInPixels,
                                                         double backingScaleFactor) {
  if (!d) return;
  const double p = targetWidthInPixels;
  const double k = p / backingScaleFactor / ZelGraphicsWindowDefaultWidth;
  auto scaled = [&](double v) { return k * v / p * 2; };
  auto scaledRectangle = [&](ZelRectangle r) {
    return ZelRectangle{{static_cast<float>(scaled(r.center.x)), static_cast<float>(scaled(r.center.y))},
                        {static_cast<float>(scaled(r.size.x)), static_cast<float>(scaled(r.size.y))}};
  };
  double oldWidth = d->width, oldHeight = d->height;
  d->width = scaled(oldWidth);
  d->height = d->width * (k * oldHeight) / (k * oldWidth);  // keeps the aspect ratio
  d->lineHeight = scaled(d->lineHeight);
  d->bounds = scaledRectangle(d->bounds);
  for (uint32_t i = 0; i < d->lineCount; ++i) d->lineBounds[i] = scaledRectangle(d->lineBounds[i]);
  for (uint32_t i = 0; i < d->charCount; ++i)
    d->charAdvances[i] = static_cast<float>(k * d->charAdvances[i]) / p * 2;
}

extern "C" ZelPoint2d ZelImageTextData_getPositionForLineIndex(ZelImageTextData d, uint32_t line) {
  if (!d) return {0, 0};
  double w = widthOfLine(d, line);
  double x;
  switch (d->horizontalAlignment) {
    case ZelHorizontalAlignment_Center: x = -0.5 * w; break;
    case ZelHorizontalAlignment_Left: x = -0.5 * d->width; break;
    default: x = 0.5 * d->width - w; break;
  }
  double y = d->lineHeight * (static_cast<double>(d->lineCount) - line) - d->lineHeight - 0.5 * d->height;
  return {static_cast<float>(x), static_cast<float>(y)};
}

// An empty layout has no last line: its answer is line 0, starting at 0.
extern "C" uint32_t ZelImageTextData_getLineWithCharIndex(ZelImageTextData d, uint32_t charIndex,
                                                          uint32_t *outLineStartIndex) {
  uint32_t line = 0, first = 0;
  if (d && d->lineCount) {
    uint64_t start = 0;
    line = d->lineCount - 1;
    for (uint32_t i = 0; i < d->lineCount; ++i) {
      if (start + d->lineCharCounts[i] > charIndex) {
        line = i;
        break;
      }
      if (i + 1 < d->lineCount) start += d->lineCharCounts[i];
    }
    first = static_cast<uint32_t>(start);
  }
  if (outLineStartIndex) *outLineStartIndex = first;
  return line;
}

extern "C" uint32_t ZelImageTextData_getCharIndexForLine(ZelImageTextData d, uint32_t line) {
  if (!d) return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < std::min(line, d->lineCount); ++i) sum += d->lineCharCounts[i];
  return static_cast<uint32_t>(sum);
}

extern "C" ZelPoint2d ZelImageTextData_getPositionForCharIndex(ZelImageTextData d, uint32_t charIndex,
                                                               uint32_t *outLineIndex) {
  if (!d) {
    if (outLineIndex) *outLineIndex = 0;
    return {0, 0};
  }
  uint32_t i = std::min(charIndex, d->charCount);
  uint32_t first = 0;
  uint32_t line = ZelImageTextData_getLineWithCharIndex(d, i, &first);
  ZelPoint2d position = ZelImageTextData_getPositionForLineIndex(d, line);
  for (uint32_t j = first; j < i; ++j) position.x = static_cast<float>(position.x + advanceAt(d, j));
  if (outLineIndex) *outLineIndex = line;
  return position;
}

extern "C" ZelRectangle *ZelImageTextData_getRectsForHighlight(ZelImageTextData d, uint32_t startIndex,
                                                               uint32_t length, uint32_t *outCount) {
  std::vector<ZelRectangle> rects;
  if (d && length) {
    const uint64_t end = static_cast<uint64_t>(startIndex) + length;
    uint32_t first = 0;
    uint32_t line = ZelImageTextData_getLineWithCharIndex(d, startIndex, &first);
    ZelPoint2d position = ZelImageTextData_getPositionForLineIndex(d, line);
    for (uint32_t j = first; j < startIndex; ++j) position.x = static_cast<float>(position.x + advanceAt(d, j));
    uint64_t current = startIndex;
    uint64_t lineFirst = first;
    while (line < d->lineCount && current < end) {
      const uint64_t lineEnd = lineFirst + d->lineCharCounts[line];
      double w = 0;
      do {
        w += advanceAt(d, current);
        ++current;
      } while (current < lineEnd && current < end);
      w = std::max(0.01, w);
      rects.push_back({{static_cast<float>(position.x + w / 2), static_cast<float>(position.y + d->lineHeight / 2)},
                       {static_cast<float>(w), static_cast<float>(d->lineHeight)}});
      lineFirst = lineEnd;
      if (++line >= d->lineCount) break;
      position = ZelImageTextData_getPositionForLineIndex(d, line);
    }
  }
  if (outCount) *outCount = static_cast<uint32_t>(rects.size());
  if (rects.empty()) return nullptr;
  auto *out = static_cast<ZelRectangle *>(malloc(rects.size() * sizeof(ZelRectangle)));
  if (!out) {
    if (outCount) *outCount = 0;
    return nullptr;
  }
  memcpy(out, rects.data(), rects.size() * sizeof(ZelRectangle));
  return out;
}

// The row's rectangle lies on the row's own line: centred half a line above its position.
extern "C" ZelRectangle ZelImageTextData_layoutRowAtIndex(ZelImageTextData d, uint32_t charIndex,
                                                          uint32_t *outCharsToRowEnd) {
  if (!d) {
    if (outCharsToRowEnd) *outCharsToRowEnd = 0;
    return {{0, 0}, {0, 0}};
  }
  uint32_t line = 0;
  ZelPoint2d position = ZelImageTextData_getPositionForCharIndex(d, charIndex, &line);
  uint32_t first = ZelImageTextData_getCharIndexForLine(d, line);
  uint64_t rowEnd = static_cast<uint64_t>(first) + (line < d->lineCount ? d->lineCharCounts[line] : 0);
  if (outCharsToRowEnd) *outCharsToRowEnd = rowEnd > charIndex ? static_cast<uint32_t>(rowEnd - charIndex) : 0;
  float w = d->lineCount ? widthOfLine(d, line) - position.x : 0.f;
  float h = static_cast<float>(d->lineHeight);
  return {{position.x + w * 0.5f, position.y + h * 0.5f}, {w, h}};
}

extern "C" uint32_t ZelImageTextData_getNearestCharToPoint(ZelImageTextData d, ZelPoint2d point) {
  if (!d) return 0;
  switch (ZelAnchor_getHorizontal(d->anchor)) {
    case ZelHorizontalAlignment_Right: point.x = static_cast<float>(point.x + 0.5 * d->width); break;
    case ZelHorizontalAlignment_Left: point.x = static_cast<float>(point.x - 0.5 * d->width); break;
    default: break;
  }
  switch (ZelAnchor_getVertical(d->anchor)) {
    case ZelVerticalAlignment_Top: point.y = static_cast<float>(point.y + 0.5 * d->height); break;
    case ZelVerticalAlignment_Bottom: point.y = static_cast<float>(point.y - 0.5 * d->height); break;
    default: break;
  }
  if (d->lineCount == 0) return d->charCount;

  uint32_t line = 0, first = 0;
  ZelPoint2d position = ZelImageTextData_getPositionForLineIndex(d, 0);
  while (!(position.y < point.y) && line + 1 < d->lineCount) {
    first += d->lineCharCounts[line];
    position = ZelImageTextData_getPositionForLineIndex(d, ++line);
  }
  const uint32_t n = d->lineCharCounts[line];
  const bool last = line + 1 == d->lineCount;
  // Past the end of a line that is not the last, the answer is its final character (its line break).
  const uint32_t beyond = last || n == 0 ? first + n : first + n - 1;
  if (point.x < position.x) return first;
  if (point.x > position.x + widthOfLine(d, line)) return beyond;
  double g = position.x;
  for (uint32_t j = 0; j < n; ++j) {
    double advance = advanceAt(d, static_cast<uint64_t>(first) + j);
    if (point.x < g + advance * 0.5) return first + j;
    g += advance;
  }
  return beyond;
}
