// Line breaking and shaping: paragraphs at line separators, greedy filling at ICU's line-break
// opportunities, grapheme clusters for words wider than the frame, each line shaped on its own.

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/text/ZelTextInternal.h"

namespace {

using zeltext::Face;

struct BreakIteratorCloser {
  void operator()(UBreakIterator *b) const { ubrk_close(b); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// Width comparisons forgive rounding in the sums of advances.
constexpr double kWidthSlack = 1e-6;

std::u16string utf16Of(const char *utf8) {
  if (!utf8 || !*utf8) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8, -1, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string units(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), length, nullptr, utf8, -1, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return units;
}

// Line separators; a CR LF pair is one.
size_t separatorLength(const std::u16string &u, size_t i) {
  switch (u[i]) {
    case u'\r': return i + 1 < u.size() && u[i + 1] == u'\n' ? 2 : 1;
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029': return 1;
    default: return 0;
  }
}

bool isWhite(char16_t unit) { return !U16_IS_SURROGATE(unit) && u_isUWhiteSpace(unit); }

// What HarfBuzz is given: a tab shapes as a space, other control characters as nothing visible.
std::u16string shapingText(const std::u16string &u) {
  std::u16string s = u;
  for (char16_t &c : s) {
    if (c == u'\t') c = u' ';
    else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'\u200B';
  }
  return s;
}

struct Shaped {
  std::vector<ZelTextLineObject::Glyph> glyphs;  // pen positions from the start of the run
  std::vector<double> advances;                  // per code unit of the run; a code point's share lies
                                                 // on its first unit
};

// Shapes units [start, end) of `text` (the rest is context) with the face at `scale` pixels per font
// unit, adding `kern` after every cluster.
Shaped shape(const Face &face, const std::u16string &text, size_t start, size_t end, double scale, double kern) {
  Shaped out;
  out.advances.assign(end - start, 0.0);
  if (end <= start) return out;
  hb_buffer_t *buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t *>(text.data()), static_cast<int>(text.size()),
                      static_cast<unsigned>(start), static_cast<int>(end - start));
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);  // lines are laid out left to right
  hb_shape(face.hb, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &count);

  double pen = 0;
  for (unsigned g = 0; g < count;) {
    // One cluster: consecutive glyphs with the same cluster value.
    unsigned clusterStart = info[g].cluster;
    double clusterPen = pen;
    unsigned h = g;
    for (; h < count && info[h].cluster == clusterStart; ++h) {
      out.glyphs.push_back({info[h].codepoint, pen + pos[h].x_offset * scale, pos[h].y_offset * scale});
      pen += pos[h].x_advance * scale;
    }
    pen += kern;
    size_t clusterEnd = h < count ? std::max<size_t>(info[h].cluster, clusterStart + 1) : end;
    clusterEnd = std::min(clusterEnd, end);
    // The cluster's advance is shared evenly by its code points.
    size_t codePoints = 0;
    for (size_t i = clusterStart; i < clusterEnd; ++i)
      if (!U16_IS_TRAIL(text[i]) || i == clusterStart) ++codePoints;
    double share = codePoints ? (pen - clusterPen) / static_cast<double>(codePoints) : 0;
    for (size_t i = clusterStart; i < clusterEnd; ++i)
      if (i >= start && (!U16_IS_TRAIL(text[i]) || i == clusterStart)) out.advances[i - start] += share;
    g = h;
  }
  hb_buffer_destroy(buffer);
  return out;
}

// The positions from `start` (exclusive of the text before) at which a line may end, ascending, `end`
// included.
std::vector<size_t> boundaries(UBreakIteratorType type, const std::u16string &text, size_t start, size_t end) {
  std::vector<size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  BreakIterator it(ubrk_open(type, "", reinterpret_cast<const UChar *>(text.data() + start),
                             static_cast<int32_t>(end - start), &status));
  if (U_FAILURE(status) || !it) {
    for (size_t i = start + 1; i <= end; ++i)
      if (i == end || !U16_IS_TRAIL(text[i])) out.push_back(i);
    return out;
  }
  for (int32_t b = ubrk_following(it.get(), 0); b != UBRK_DONE; b = ubrk_next(it.get()))
    out.push_back(start + static_cast<size_t>(b));
  if (out.empty() || out.back() != end) out.push_back(end);
  return out;
}

class Breaker {
 public:
  Breaker(const std::u16string &text, size_t start, size_t end, const std::vector<double> &advances, double width)
      : text_(text), start_(start), end_(end), width_(width), prefix_(end - start + 1, 0.0) {
    for (size_t i = 0; i < advances.size(); ++i) prefix_[i + 1] = prefix_[i] + advances[i];
  }

  // The ends of the paragraph's lines, ascending; the last is the paragraph's end.
  std::vector<size_t> lineEnds() {
    std::vector<size_t> ends;
    if (end_ == start_) return ends;
    std::vector<size_t> opportunities = boundaries(UBRK_LINE, text_, start_, end_);
    size_t lineStart = start_, lineEnd = start_;
    for (size_t k = 0; k < opportunities.size();) {
      size_t b = opportunities[k];
      if (fits(lineStart, b)) {
        lineEnd = b;
        ++k;
      } else if (lineEnd > lineStart) {
        ends.push_back(lineEnd);
        lineStart = lineEnd;
      } else {
        // Nothing fits: cut the word between grapheme clusters.
        lineEnd = graphemeCut(lineStart, b);
        ends.push_back(lineEnd);
        lineStart = lineEnd;
        if (lineEnd >= b) ++k;
      }
    }
    if (lineEnd > lineStart || ends.empty() || ends.back() != end_) ends.push_back(end_);
    return ends;
  }

 private:
  double measuredWidth(size_t from, size_t to) const {
    while (to > from && isWhite(text_[to - 1])) --to;
    return prefix_[to - start_] - prefix_[from - start_];
  }
  bool fits(size_t from, size_t to) const { return measuredWidth(from, to) <= width_ + kWidthSlack; }

  // The end of the longest run of whole grapheme clusters from `from` that fits (one cluster at least,
  // and white space after it hangs on the line), at most `limit`.
  size_t graphemeCut(size_t from, size_t limit) const {
    std::vector<size_t> clusters = boundaries(UBRK_CHARACTER, text_, from, limit);
    size_t cut = clusters.front();
    for (size_t i = 1; i < clusters.size(); ++i) {
      size_t next = clusters[i];
      bool white = true;
      for (size_t j = cut; j < next; ++j) white = white && isWhite(text_[j]);
      if (!white && !fits(from, next)) break;
      cut = next;
    }
    return cut;
  }

  const std::u16string &text_;
  size_t start_, end_;
  double width_;
  std::vector<double> prefix_;
};

// The line of units [start, contentEnd) followed by separator units up to `end`.
ZelTextLineObject makeLine(const Face &face, const std::u16string &text, size_t start, size_t contentEnd, size_t end,
                           double scale, double kern) {
  ZelTextLineObject line;
  line.range = {start, end - start};
  Shaped shaped = shape(face, text, start, contentEnd, scale, kern);
  line.glyphs = std::move(shaped.glyphs);
  line.carets.assign(end - start + 1, 0.0);
  for (size_t i = 0; i < shaped.advances.size(); ++i) line.carets[i + 1] = line.carets[i] + shaped.advances[i];
  for (size_t i = shaped.advances.size() + 1; i < line.carets.size(); ++i) line.carets[i] = line.carets[i - 1];

  size_t inkEnd = contentEnd;
  while (inkEnd > start && isWhite(text[inkEnd - 1])) --inkEnd;
  line.trailingWhitespace = line.carets.back() - line.carets[inkEnd - start];
  line.underlineEnd = line.carets[inkEnd - start];

  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto &g : line.glyphs) {
    const zeltext::GlyphOutline &o = face.outline(g.id);
    if (!o.hasInk) continue;
    double gx0 = g.x + o.xMin * scale, gx1 = g.x + o.xMax * scale;
    double gy0 = g.y + o.yMin * scale, gy1 = g.y + o.yMax * scale;
    if (!any) {
      x0 = gx0, y0 = gy0, x1 = gx1, y1 = gy1;
      any = true;
    } else {
      x0 = std::min(x0, gx0), y0 = std::min(y0, gy0), x1 = std::max(x1, gx1), y1 = std::max(y1, gy1);
    }
  }
  if (any && x1 > x0 && y1 > y0) line.ink = {x0, y0, x1 - x0, y1 - y0};
  return line;
}

}  // namespace

extern "C" ZelTextFrame ZelTextFrame_create(const char *utf8, const ZelTextStyle *style, double width) {
  if (!style || !style->font) return nullptr;
  auto *frame = new ZelTextFrameObject;
  frame->style = *style;
  frame->style.font->references.fetch_add(1);
  const Face &face = *style->font->face;
  double scale = style->font->scale();
  double kern = std::isfinite(style->kern) ? style->kern : 0;
  if (std::isnan(width)) width = 1;

  std::u16string text = utf16Of(utf8);
  std::u16string shaped = shapingText(text);
  size_t paragraphStart = 0;
  while (paragraphStart < text.size()) {
    size_t contentEnd = paragraphStart;
    while (contentEnd < text.size() && !separatorLength(text, contentEnd)) ++contentEnd;
    size_t end = contentEnd < text.size() ? contentEnd + separatorLength(text, contentEnd) : contentEnd;

    Shaped measured = shape(face, shaped, paragraphStart, contentEnd, scale, kern);
    std::vector<size_t> ends = Breaker(text, paragraphStart, contentEnd, measured.advances, width).lineEnds();
    if (ends.empty()) ends.push_back(contentEnd);  // an empty paragraph: its separator alone
    size_t lineStart = paragraphStart;
    for (size_t k = 0; k < ends.size(); ++k) {
      size_t lineEnd = k + 1 == ends.size() ? end : ends[k];
      frame->lines.push_back(makeLine(face, shaped, lineStart, ends[k], lineEnd, scale, kern));
      lineStart = lineEnd;
    }
    paragraphStart = end;
  }
  return frame;
}

extern "C" void ZelTextFrame_retain(ZelTextFrame frame) {
  if (frame) frame->references.fetch_add(1);
}

extern "C" void ZelTextFrame_release(ZelTextFrame frame) {
  if (!frame || frame->references.fetch_sub(1) != 1) return;
  ZelTextFont_release(frame->style.font);
  delete frame;
}

extern "C" size_t ZelTextFrame_getLineCount(ZelTextFrame frame) { return frame ? frame->lines.size() : 0; }

extern "C" const ZelTextLine *ZelTextFrame_getLine(ZelTextFrame frame, size_t index) {
  return frame && index < frame->lines.size() ? &frame->lines[index] : nullptr;
}

extern "C" ZelTextRange ZelTextLine_getStringRange(const ZelTextLine *line) {
  return line ? line->range : ZelTextRange{0, 0};
}

extern "C" double ZelTextLine_getOffsetForStringIndex(const ZelTextLine *line, size_t index) {
  if (!line || line->carets.empty()) return 0;
  size_t i = index < line->range.location ? 0 : std::min(index - line->range.location, line->carets.size() - 1);
  return line->carets[i];
}

extern "C" ZelTextRect ZelTextLine_getImageBounds(const ZelTextLine *line) {
  return line ? line->ink : ZelTextRect{0, 0, 0, 0};
}

extern "C" double ZelTextLine_getTrailingWhitespaceWidth(const ZelTextLine *line) {
  return line ? line->trailingWhitespace : 0;
}
