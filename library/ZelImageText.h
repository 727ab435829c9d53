#pragma once
// Text laid out with a font and rendered into images; the layout record of one text and the queries a
// text editor asks of it.

#include <stdint.h>

#include "platform/text/ZelTextLayout.h"
#include "type/ZelAnchor.h"
#include "type/ZelFont.h"
#include "type/ZelHorizontalAlignment.h"
#include "type/ZelImage.h"
#include "type/ZelPoint2d.h"
#include "type/ZelRectangle.h"
#include "type/ZelText.h"

// One text's layout. Coordinates are pixels in layout space (y grows from line to line) until the
// record is converted to scene units.
typedef struct ZelImageTextData_struct {
  double width;       // of the rendered image, a whole number of pixels
  double height;      // likewise
  double lineHeight;  // ascent + descent + leading
  ZelRectangle bounds;             // the layout rectangle before rotation and vertical scaling
  ZelRectangle transformedBounds;  // the bounding box of bounds after them
  // bounds' corners (min x, min y), (max x, min y), (max x, max y), (min x, max y) after rotation and
  // vertical scaling, relative to transformedBounds' minimum corner
  ZelPoint2d transformedCorners[4];
  uint32_t lineCount;
  uint32_t *lineCharCounts;   // UTF-16 code units per line
  ZelRectangle *lineBounds;   // each line's layout rectangle after rotation and vertical scaling
  double *lineWidths;         // width of each line's ink
  double *lineXOrigins;       // x of each line's ink
  double *charAdvances;       // per code unit: its caret offset to the next one's
  uint32_t charCount;         // UTF-16 code units of the text
  ZelHorizontalAlignment horizontalAlignment;
  ZelAnchor anchor;           // read only by ZelImageTextData_getNearestCharToPoint
} *ZelImageTextData;

extern "C" {

extern const char *ZelImageText__moduleDetails;

// A new registered record with no arrays (the caller retains it).
ZelImageTextData ZelImageTextData_make(void);
void ZelImageTextData_free(void *textData);

// Lays the text out in `textData` and returns its lines (the caller releases them with
// ZelTextFrame_release), with the font (ZelTextFont_release), the colour and its colour space, and the
// transform of rotation and vertical scale. NULL (and the record untouched) when no font can be had.
ZelTextFrame ZelImageText_createCTLines(ZelText text, ZelFont font, double backingScaleFactor, double verticalScale,
                                        double rotation, double wrapWidth, bool includeTrailingWhiteSpace,
                                        ZelTextFont *outFont, ZelTextColor *outColor,
                                        ZelTextColorSpace *outColorSpace, ZelImageTextData textData,
                                        ZelTextAffine *outTransform);

// The text rendered into an 8-bit RGBA image (white text is premultiplied white on transparent), through
// the text-image cache: the image belongs to the cache, so a caller that keeps it beyond its call retains
// it. The layout's four transformed corners (pixels) go to `outCorners` when it is not NULL. NULL (and
// the corners untouched) for a NULL or empty text, a point size or vertical scale below 0.00001, or when
// no image can be made.
ZelImage ZelImage_makeText(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth, ZelPoint2d *outCorners);
// The extent of the rendered text's corners, centred at (0, 0), in pixels; a zero size without an image.
ZelRectangle ZelImage_getTextRectangle(ZelText text, ZelFont font, double backingScaleFactor, double verticalScale,
                                       double rotation, float wrapWidth);
// The unrotated, unwrapped text's size in scene units; (0, 0) without an image.
ZelPoint2d ZelImageText_getTextSize(ZelText text, ZelFont font, float targetWidthInPixels, double backingScaleFactor);

// The layout of the text without a wrap width, rendering nothing: a new registered record (the caller
// retains it), or NULL for a text of length 0.
ZelImageTextData ZelImage_getTextImageData(ZelText text, ZelFont font, double backingScaleFactor,
                                           double verticalScale, double rotation, bool includeTrailingWhiteSpace);

// The font's line height in scene units.
double ZelImageText_getLineHeight(ZelFont font, double targetWidthInPixels, double backingScaleFactor);
// target width / backing scale factor / ZelGraphicsWindowDefaultWidth.
double ZelImageText_getVerticalScale(double targetWidthInPixels, double backingScaleFactor);

// Queries on a record; indices count UTF-16 code units.
void ZelImageTextData_convertToZelCoordinates(ZelImageTextData textData, double targetWidthInPixels,
                                              double backingScaleFactor);
ZelPoint2d ZelImageTextData_getPositionForLineIndex(ZelImageTextData textData, uint32_t lineIndex);
uint32_t ZelImageTextData_getLineWithCharIndex(ZelImageTextData textData, uint32_t charIndex,
                                               uint32_t *outLineStartIndex);
uint32_t ZelImageTextData_getCharIndexForLine(ZelImageTextData textData, uint32_t lineIndex);
ZelPoint2d ZelImageTextData_getPositionForCharIndex(ZelImageTextData textData, uint32_t charIndex,
                                                    uint32_t *outLineIndex);
// A new array (the caller frees it) of `*outCount` rectangles; NULL when there are none.
ZelRectangle *ZelImageTextData_getRectsForHighlight(ZelImageTextData textData, uint32_t startIndex, uint32_t length,
                                                    uint32_t *outCount);
ZelRectangle ZelImageTextData_layoutRowAtIndex(ZelImageTextData textData, uint32_t charIndex,
                                               uint32_t *outCharsToRowEnd);
uint32_t ZelImageTextData_getNearestCharToPoint(ZelImageTextData textData, ZelPoint2d point);
}
