#pragma once
// What changed in a picture since earlier ones, so that each step of the frame road redoes only that.
//
// A picture's `content` names its pixels: two pictures of one content have the same pixels. For some
// earlier contents the record gives the rectangles outside which the pixels are that content's. Content 0
// is unknown: compared with anything, all of it changed. Rectangles are in pixels, rows bottom first as GL
// has them, and may overlap.

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace zel::damage {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int top() const { return y + height; }
};

struct Damage {
  uint64_t content = 0;
  struct Since {
    uint64_t content = 0;
    std::vector<Rect> rects;
  };
  std::vector<Since> since;  // newest first

  // The rectangles changed since `earlier` (none for the same content), or nullptr when that is not
  // known: then all of it changed.
  const std::vector<Rect> *changedSince(uint64_t earlier) const {
    static const std::vector<Rect> kNone;
    if (earlier == 0 || content == 0) return nullptr;
    if (earlier == content) return &kNone;
    for (const Since &s : since)
      if (s.content == earlier) return &s.rects;
    return nullptr;
  }
};

// The most earlier contents a record remembers, and the rectangles one change keeps before they become
// their bounding box.
constexpr size_t kMostSince = 8;
constexpr size_t kMostRects = 32;

inline Rect intersection(const Rect &a, const Rect &b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.right(), b.right()), y1 = std::min(a.top(), b.top());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

inline bool isInside(const Rect &a, const Rect &b) {
  return a.x >= b.x && a.y >= b.y && a.right() <= b.right() && a.top() <= b.top();
}

inline Rect boundingBox(const std::vector<Rect> &rects) {
  Rect box;
  bool first = true;
  for (const Rect &r : rects) {
    if (r.empty()) continue;
    if (first) {
      box = r;
      first = false;
      continue;
    }
    int x0 = std::min(box.x, r.x), y0 = std::min(box.y, r.y);
    int x1 = std::max(box.right(), r.right()), y1 = std::max(box.top(), r.top());
    box = {x0, y0, x1 - x0, y1 - y0};
  }
  return box;
}

// The rectangles clipped to a width x height picture, empty ones and ones inside another dropped (of two
// equal ones the first stays), and beyond `most` their bounding box instead.
inline std::vector<Rect> distinct(const std::vector<Rect> &rects, int width, int height, size_t most = kMostRects) {
  const Rect all{0, 0, width, height};
  std::vector<Rect> clipped;
  clipped.reserve(rects.size());
  for (const Rect &r : rects) {
    Rect c = intersection(r, all);
    if (!c.empty()) clipped.push_back(c);
  }
  std::vector<Rect> kept;
  for (size_t i = 0; i < clipped.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < clipped.size() && !covered; ++j)
      covered = j != i && isInside(clipped[i], clipped[j]) && (!isInside(clipped[j], clipped[i]) || j < i);
    if (!covered) kept.push_back(clipped[i]);
  }
  if (kept.size() > most) kept.assign(1, boundingBox(kept));
  return kept;
}

// The rows [first, end) that hold every rectangle (first == end when there are none).
inline void rowSpan(const std::vector<Rect> &rects, int *first, int *end) {
  Rect box = boundingBox(rects);
  *first = box.empty() ? 0 : box.y;
  *end = box.empty() ? 0 : box.top();
}

// Whether the rectangles cover so much of a width x height picture that redoing all of it costs no more.
inline bool coversMost(const std::vector<Rect> &rects, int width, int height) {
  double area = 0;
  for (const Rect &r : rects) area += double(r.width) * double(r.height);
  return area * 4 >= double(width) * double(height) * 3;
}

}  // namespace zel::damage
