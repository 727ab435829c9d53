#pragma once
// What the font, frame and bitmap parts of the text layer share.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <hb.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text/ZelTextLayout.h"

namespace zeltext {

// A glyph's outline in font units, as FreeType loads it unscaled.
struct GlyphOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  int flags = 0;
  bool hasInk = false;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // exact bounding box
};

// One font file's face, found once and kept for the life of the process (texts may be laid out while it
// exits).
struct Face {
  std::string path;
  int index = 0;
  std::string family;
  FT_Face ft = nullptr;  // used only under freeTypeMutex()
  hb_font_t *hb = nullptr;
  double unitsPerEm = 1000;
  double ascender = 0, descender = 0, height = 0;  // font units; descender is negative
  double underlinePosition = 0, underlineThickness = 0;

  mutable std::mutex outlinesMutex;
  mutable std::unordered_map<uint32_t, const GlyphOutline *> outlines;  // never erased

  // The outline of glyph `id` (an empty one when FreeType cannot load it). Borrowed for good.
  const GlyphOutline &outline(uint32_t id) const;
};

// FreeType's library and faces are not safe to use from several threads at once.
std::mutex &freeTypeMutex();
FT_Library freeTypeLibrary();

}  // namespace zeltext

struct ZelTextFontObject {
  std::atomic<int> references{1};
  zeltext::Face *face = nullptr;
  double size = 0;
  double scale() const { return size / face->unitsPerEm; }
};

struct ZelTextLineObject {
  struct Glyph {
    uint32_t id;
    double x, y;  // origin in line space
  };
  ZelTextRange range{0, 0};
  std::vector<double> carets;  // one per index of the range and one for its end
  std::vector<Glyph> glyphs;
  ZelTextRect ink{0, 0, 0, 0};
  double trailingWhitespace = 0;
  double underlineEnd = 0;  // the underline runs from 0 to here
};

struct ZelTextFrameObject {
  std::atomic<int> references{1};
  ZelTextStyle style{};
  std::vector<ZelTextLineObject> lines;
};
