#pragma once
// Text layout and rasterising: fonts found by name through fontconfig, shaping through HarfBuzz, line and
// grapheme breaks through ICU, glyph outlines and grayscale coverage through FreeType.
//
// Coordinates follow one convention throughout. A line's own space has its origin on the baseline at the
// line's start, x to the right and y up (ink above the baseline has positive y). A bitmap's device space
// has its origin at the bottom-left corner, y up; its memory stores the top row first. String indices
// count UTF-16 code units of the text as given.
//
// Every function may be called from any thread; fonts, frames and bitmaps are immutable once made,
// except that a bitmap is drawn into by one thread at a time.

#include <stddef.h>
#include <stdint.h>

typedef struct ZelTextFontObject *ZelTextFont;
typedef struct ZelTextFrameObject *ZelTextFrame;
typedef struct ZelTextLineObject ZelTextLine;
typedef struct ZelTextBitmapObject *ZelTextBitmap;

// x' = a x + c y + tx, y' = b x + d y + ty.
typedef struct ZelTextAffine {
  double a, b, c, d, tx, ty;
} ZelTextAffine;

// A rectangle by its minimum corner and its size.
typedef struct ZelTextRect {
  double x, y, width, height;
} ZelTextRect;

typedef struct ZelTextRange {
  size_t location, length;
} ZelTextRange;

typedef enum ZelTextColorSpace {
  ZelTextColorSpace_sRGB = 0,
} ZelTextColorSpace;

// Straight (not premultiplied) components in the colour space.
typedef struct ZelTextColor {
  float r, g, b, a;
} ZelTextColor;

// What a whole frame is drawn with.
typedef struct ZelTextStyle {
  ZelTextFont font;
  ZelTextColor color;
  bool underline;
  double kern;  // pixels added after every character
} ZelTextStyle;

extern "C" {

ZelTextAffine ZelTextAffine_makeIdentity(void);
// Rotation by `angle` radians (counterclockwise in a y-up space).
ZelTextAffine ZelTextAffine_makeRotation(double angle);
// `t` applied after scaling by (sx, sy).
ZelTextAffine ZelTextAffine_scale(ZelTextAffine t, double sx, double sy);
// `t` applied after translating by (tx, ty).
ZelTextAffine ZelTextAffine_translate(ZelTextAffine t, double tx, double ty);
// `first` applied, then `second`.
ZelTextAffine ZelTextAffine_concat(ZelTextAffine first, ZelTextAffine second);
void ZelTextAffine_apply(ZelTextAffine t, double x, double y, double *outX, double *outY);
// The axis-aligned bounding box of the transformed rectangle.
ZelTextRect ZelTextRect_applyAffine(ZelTextRect rect, ZelTextAffine t);

// The font that fontconfig finds for `name` (a PostScript name, a full name or a family; an unknown name
// falls back through fontconfig's substitution, NULL or "" gives the default sans-serif font) at
// `pixelSize` pixels per em. NULL only when fontconfig finds no usable font at all.
ZelTextFont ZelTextFont_create(const char *name, double pixelSize);
void ZelTextFont_release(ZelTextFont font);
double ZelTextFont_getSize(ZelTextFont font);
// Above the baseline, below it (positive), and the extra gap between lines; pixels.
double ZelTextFont_getAscent(ZelTextFont font);
double ZelTextFont_getDescent(ZelTextFont font);
double ZelTextFont_getLeading(ZelTextFont font);
// The family and the file of the face found. Borrowed; they live as long as the process.
const char *ZelTextFont_getFamilyName(ZelTextFont font);
const char *ZelTextFont_getFilePath(ZelTextFont font);

// Lays the UTF-8 text out in lines no wider than `width` pixels (INFINITY never wraps): breaks at every
// line separator (LF, CR, CR LF, VT, FF, NEL, LS, PS), which ends its line, and where a line would grow
// wider than `width`, at the last line-break opportunity; a word wider than `width` breaks between
// grapheme clusters, one cluster at least per line. White space at the end of a line stays on it and is
// not measured. The lines cover the whole text; a final separator starts no empty line. The style is
// copied (its font is retained).
ZelTextFrame ZelTextFrame_create(const char *utf8, const ZelTextStyle *style, double width);
void ZelTextFrame_retain(ZelTextFrame frame);
void ZelTextFrame_release(ZelTextFrame frame);
size_t ZelTextFrame_getLineCount(ZelTextFrame frame);
// Borrowed from the frame.
const ZelTextLine *ZelTextFrame_getLine(ZelTextFrame frame, size_t index);

ZelTextRange ZelTextLine_getStringRange(const ZelTextLine *line);
// The caret's x for a string index (clamped into the line's range; its end gives the line's full
// advance).
double ZelTextLine_getOffsetForStringIndex(const ZelTextLine *line, size_t index);
// The ink of the line's glyphs in line space; all zero for a line without ink.
ZelTextRect ZelTextLine_getImageBounds(const ZelTextLine *line);
double ZelTextLine_getTrailingWhitespaceWidth(const ZelTextLine *line);

// A zeroed bitmap of 8-bit RGBA, alpha premultiplied and last, in sRGB; NULL for a zero size or when the
// memory cannot be had. Its transform (device from user space) and text matrix (user from glyph
// space) start as identity.
ZelTextBitmap ZelTextBitmap_create(uint32_t width, uint32_t height);
void ZelTextBitmap_release(ZelTextBitmap bitmap);
uint32_t ZelTextBitmap_getWidth(ZelTextBitmap bitmap);
uint32_t ZelTextBitmap_getHeight(ZelTextBitmap bitmap);
size_t ZelTextBitmap_getBytesPerRow(ZelTextBitmap bitmap);
uint8_t *ZelTextBitmap_getData(ZelTextBitmap bitmap);
// The pixel memory, which the caller now owns (free it with free()); the bitmap keeps no pointer to it.
uint8_t *ZelTextBitmap_takeData(ZelTextBitmap bitmap);
void ZelTextBitmap_translate(ZelTextBitmap bitmap, double tx, double ty);
// Makes `t` act first, before the current transform.
void ZelTextBitmap_concat(ZelTextBitmap bitmap, ZelTextAffine t);
void ZelTextBitmap_setTextMatrix(ZelTextBitmap bitmap, ZelTextAffine t);
// Draws the line's glyphs (and underline) with the frame's style, source-over, the line's origin at the
// text position (x, y) in user space.
void ZelTextBitmap_drawLine(ZelTextBitmap bitmap, ZelTextFrame frame, const ZelTextLine *line, double x, double y);
}
