#include "library/ZelImageText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "library/ZelImageTextCache.h"
#include "library/ZelImageTextInternal.h"
#include "platform/gl/ZelGl.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"

const char *ZelImageText__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelImageText\",\n"
    "  \"dependencies\" : [ \"ZelImage\", \"ZelFont\", \"ApplicationServices.framework\" ]\n"
    "}";

extern "C" ZelImageTextData ZelImageTextData_make(void) {
  auto *textData = static_cast<ZelImageTextData>(calloc(1, sizeof(ZelImageTextData_struct)));
  ZelRegister(textData, ZelImageTextData_free);
  return textData;
}

extern "C" void ZelImageTextData_free(void *p) {
  auto *textData = static_cast<ZelImageTextData>(p);
  if (!textData) return;
  free(textData->lineCharCounts);
  free(textData->lineBounds);
  free(textData->lineWidths);
  free(textData->lineXOrigins);
  free(textData->charAdvances);
  free(textData);
}

namespace {

ZelRectangle rectangleOf(ZelTextRect r) {
  return {{static_cast<float>(r.x + r.width * 0.5), static_cast<float>(r.y + r.height * 0.5)},
          {static_cast<float>(r.width), static_cast<float>(r.height)}};
}

// ceil(v) + 2 as an unsigned 32-bit number; what does not fit gives 0.
double wholeImageSize(double v) {
  double n = std::ceil(v) + 2;
  return n >= 0 && n < 4294967296.0 ? static_cast<double>(static_cast<uint32_t>(n)) : 0;
}

template <class T>
T *allocated(size_t count) {
  return static_cast<T *>(calloc(count ? count : 1, sizeof(T)));
}

}  // namespace

extern "C" ZelTextFrame ZelImageText_createCTLines(ZelText text, ZelFont font, double backingScaleFactor,
                                                   double verticalScale, double rotation, double wrapWidth,
                                                   bool includeTrailingWhiteSpace, ZelTextFont *outFont,
                                                   ZelTextColor *outColor, ZelTextColorSpace *outColorSpace,
                                                   ZelImageTextData textData, ZelTextAffine *outTransform) {
  const double s = backingScaleFactor;
  ZelTextFont ctFont = ZelTextFont_create(font.fontName ? font.fontName : "", font.pointSize * s);
  if (!ctFont || !textData) {
    ZelTextFont_release(ctFont);
    return nullptr;
  }
  ZelTextColor color{font.color.r, font.color.g, font.color.b, font.color.a};
  ZelTextStyle style{ctFont, color, font.underline != 0,
                     static_cast<float>((font.characterSpacing - 1) * font.pointSize * s)};
  ZelTextAffine transform = ZelTextAffine_scale(ZelTextAffine_makeRotation(-rotation), 1, verticalScale);

  // A wrap width of 2 units spans the default window; fmax also turns a NaN width into 1 pixel.
  double frameWidth = std::fmax(1, ZelGraphicsWindowDefaultWidth * wrapWidth * 0.5 * s);
  ZelTextFrame lines = ZelTextFrame_create(text, &style, frameWidth);

  const double ascent = ZelTextFont_getAscent(ctFont);
  const double lineHeight = ascent + ZelTextFont_getDescent(ctFont) + ZelTextFont_getLeading(ctFont);
  const size_t lineCount = ZelTextFrame_getLineCount(lines);
  const uint32_t charCount = static_cast<uint32_t>(ZelText_length(text));

  auto *lineCharCounts = allocated<uint32_t>(lineCount);
  auto *lineBounds = allocated<ZelRectangle>(lineCount);
  auto *lineWidths = allocated<double>(lineCount);
  auto *lineXOrigins = allocated<double>(lineCount);
  auto *charAdvances = allocated<double>(charCount);

  // The running bounds start at the origin, so it is always inside.
  double minX = 0, minY = 0, width = 0, height = 0;
  for (size_t i = 0; i < lineCount; ++i) {
    const ZelTextLine *line = ZelTextFrame_getLine(lines, i);
    ZelTextRange range = ZelTextLine_getStringRange(line);
    lineCharCounts[i] = static_cast<uint32_t>(range.length);
    size_t end = range.location + range.length;
    for (size_t j = range.location; j < end && j < charCount; ++j)
      charAdvances[j] = ZelTextLine_getOffsetForStringIndex(line, std::min(j + 1, end)) -
                        ZelTextLine_getOffsetForStringIndex(line, j);

    ZelTextRect ink = ZelTextLine_getImageBounds(line);
    lineWidths[i] = ink.width;
    lineXOrigins[i] = ink.x;
    double lineWidth = ink.width + (includeTrailingWhiteSpace ? ZelTextLine_getTrailingWhitespaceWidth(line) : 0);
    ZelTextRect r{ink.x, static_cast<double>(i) * lineHeight - ascent, lineWidth, lineHeight};

    minX = std::min(minX, r.x);
    minY = std::min(minY, r.y);
    // Compared with the moved left edge plus the old width: an earlier line's part beyond it stays out.
    if (r.x + r.width > minX + width) width = r.x + r.width - minX;
    height += i == 0 ? lineHeight : lineHeight * font.lineSpacing;
    lineBounds[i] = rectangleOf(ZelTextRect_applyAffine(r, transform));
  }

  ZelTextRect b{minX, minY, width, height};
  ZelTextRect tb = ZelTextRect_applyAffine(b, transform);
  textData->width = wholeImageSize(tb.width);
  textData->height = wholeImageSize(tb.height);
  textData->lineHeight = lineHeight;
  textData->bounds = rectangleOf(b);
  textData->transformedBounds = rectangleOf(tb);
  const double cornerX[4] = {b.x, b.x + b.width, b.x + b.width, b.x};
  const double cornerY[4] = {b.y, b.y, b.y + b.height, b.y + b.height};
  for (int k = 0; k < 4; ++k) {
    double x, y;
    ZelTextAffine_apply(transform, cornerX[k], cornerY[k], &x, &y);
    textData->transformedCorners[k] = {static_cast<float>(x - tb.x), static_cast<float>(y - tb.y)};
  }
  free(textData->lineCharCounts);
  free(textData->lineBounds);
  free(textData->lineWidths);
  free(textData->lineXOrigins);
  free(textData->charAdvances);
  textData->lineCount = static_cast<uint32_t>(lineCount);
  textData->lineCharCounts = lineCharCounts;
  textData->lineBounds = lineBounds;
  textData->lineWidths = lineWidths;
  textData->lineXOrigins = lineXOrigins;
  textData->charAdvances = charAdvances;
  textData->charCount = charCount;
  textData->horizontalAlignment = font.alignment;

  if (outFont) *outFont = ctFont;
  else ZelTextFont_release(ctFont);
  if (outColor) *outColor = color;
  if (outColorSpace) *outColorSpace = ZelTextColorSpace_sRGB;
  if (outTransform) *outTransform = transform;
  return lines;
}

extern "C" ZelImageTextData ZelImage_getTextImageData(ZelText text, ZelFont font, double backingScaleFactor,
                                                      double verticalScale, double rotation,
                                                      bool includeTrailingWhiteSpace) {
  if (ZelText_length(text) == 0) return nullptr;
  // Handed over registered and unretained.
  ZelImageTextData textData = ZelImageTextData_make();
  ZelTextFrame lines = ZelImageText_createCTLines(text, font, backingScaleFactor, verticalScale, rotation, INFINITY,
                                                  includeTrailingWhiteSpace, nullptr, nullptr, nullptr, textData,
                                                  nullptr);
  if (!lines) {
    ZelRetain(textData);
    ZelRelease(textData);
    return nullptr;
  }
  ZelTextFrame_release(lines);
  return textData;
}

extern "C" double ZelImageText_getVerticalScale(double targetWidthInPixels, double backingScaleFactor) {
  return targetWidthInPixels / backingScaleFactor / ZelGraphicsWindowDefaultWidth;
}

extern "C" double ZelImageText_getLineHeight(ZelFont font, double targetWidthInPixels, double backingScaleFactor) {
  ZelTextFont ctFont = ZelTextFont_create(font.fontName ? font.fontName : "", font.pointSize * backingScaleFactor);
  if (!ctFont) return 0;
  double lineHeight = ZelTextFont_getAscent(ctFont) + ZelTextFont_getDescent(ctFont) + ZelTextFont_getLeading(ctFont);
  ZelTextFont_release(ctFont);
  double k = ZelImageText_getVerticalScale(targetWidthInPixels, backingScaleFactor);
  return lineHeight * k / targetWidthInPixels * 2;
}

ZelTextBitmap zelImageText_renderBitmap(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
                                        float rotation, float wrapWidth, ZelPoint2d outCorners[4]) {
  ZelImageTextData textData = ZelImageTextData_make();
  ZelRetain(textData);
  ZelTextFont ctFont = nullptr;
  ZelTextAffine transform{};
  ZelTextFrame lines = ZelImageText_createCTLines(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth,
                                                  false, &ctFont, nullptr, nullptr, textData, &transform);
  ZelTextBitmap bitmap = nullptr;
  if (lines) bitmap = ZelTextBitmap_create(static_cast<uint32_t>(textData->width),
                                           static_cast<uint32_t>(textData->height));
  if (bitmap) {
    ZelTextBitmap_setTextMatrix(bitmap, {1, 0, 0, -1, 0, 0});
    ZelTextBitmap_translate(bitmap, textData->transformedCorners[0].x, textData->transformedCorners[0].y);
    // About one pixel of margin, whichever way the text turns.
    ZelTextBitmap_translate(bitmap, std::fabs(std::cos(rotation)), std::fabs(std::sin(rotation)));
    ZelTextBitmap_concat(bitmap, transform);

    const float cx = textData->bounds.center.x, cy = textData->bounds.center.y;
    const float w = textData->bounds.size.x, h = textData->bounds.size.y;
    const float left = -(cx - w * 0.5f), top = -(cy - h * 0.5f);
    for (uint32_t i = 0; i < textData->lineCount; ++i) {
      double y = top + i * textData->lineHeight * font.lineSpacing;
      double x = left;
      double slack = w - textData->lineWidths[i] - textData->lineXOrigins[i];
      if (font.alignment == ZelHorizontalAlignment_Center) x = left + slack * 0.5;
      else if (font.alignment == ZelHorizontalAlignment_Right) x = left + slack;
      ZelTextBitmap_drawLine(bitmap, lines, ZelTextFrame_getLine(lines, i), x, y);
    }
    if (outCorners)
      for (int k = 0; k < 4; ++k) outCorners[k] = textData->transformedCorners[k];
  }
  ZelTextFrame_release(lines);
  ZelTextFont_release(ctFont);
  ZelRelease(textData);
  return bitmap;
}

namespace {

// On a cache miss: the bitmap's memory becomes the image's pixels, freed when the image lets them go.
ZelImage renderImage(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale, float rotation,
                     float wrapWidth, ZelPoint2d outCorners[4]) {
  ZelTextBitmap bitmap =
      zelImageText_renderBitmap(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth, outCorners);
  if (!bitmap) return nullptr;
  const uint32_t width = ZelTextBitmap_getWidth(bitmap), height = ZelTextBitmap_getHeight(bitmap);
  uint8_t *pixels = ZelTextBitmap_takeData(bitmap);
  ZelTextBitmap_release(bitmap);
  // The first stored row is the image's bottom row: the drawing space's origin ends up top-left.
  ZelImage image = ZelImage_makeFromBuffer(pixels, GL_RGBA, width, height, ZelImageColorDepth_8,
                                           [](void *p) { free(p); });
  if (!image) free(pixels);
  return image;
}

}  // namespace

extern "C" ZelImage ZelImage_makeText(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale,
                                      float rotation, float wrapWidth, ZelPoint2d *outCorners) {
  if (ZelText_isEmpty(text) || font.pointSize < 0.00001 || verticalScale < 0.00001) return nullptr;
  // The cache orders its keys with less-than, for which NaN equals everything: such a key would answer
  // for every other size. An infinite wrap width means no wrapping.
  const double finite[] = {font.pointSize, font.characterSpacing, font.lineSpacing, font.color.r, font.color.g,
                           font.color.b, font.color.a, backingScaleFactor, verticalScale, rotation};
  for (double v : finite)
    if (!std::isfinite(v)) return nullptr;
  if (std::isnan(wrapWidth)) return nullptr;
  return zelImageTextCache_lookup(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth, outCorners,
                                  renderImage);
}

extern "C" ZelRectangle ZelImage_getTextRectangle(ZelText text, ZelFont font, double backingScaleFactor,
                                                  double verticalScale, double rotation, float wrapWidth) {
  ZelPoint2d c[4];
  if (!ZelImage_makeText(text, font, static_cast<float>(backingScaleFactor), static_cast<float>(verticalScale),
                         static_cast<float>(rotation), wrapWidth, c))
    return {{0, 0}, {0, 0}};
  float minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
  for (int k = 1; k < 4; ++k) {
    minX = std::min(minX, c[k].x), maxX = std::max(maxX, c[k].x);
    minY = std::min(minY, c[k].y), maxY = std::max(maxY, c[k].y);
  }
  return {{0, 0}, {maxX - minX, maxY - minY}};
}

extern "C" ZelPoint2d ZelImageText_getTextSize(ZelText text, ZelFont font, float targetWidthInPixels,
                                               double backingScaleFactor) {
  ZelRectangle r = ZelImage_getTextRectangle(text, font, backingScaleFactor, 1, 0, INFINITY);
  if (r.size.x == 0) return {0, 0};
  const double p = targetWidthInPixels;
  const double k = ZelImageText_getVerticalScale(p, backingScaleFactor);
  const double width = k * r.size.x / p * 2;
  const double height = (k * r.size.y) / (k * r.size.x) * width;
  return {static_cast<float>(width), static_cast<float>(height)};
}
