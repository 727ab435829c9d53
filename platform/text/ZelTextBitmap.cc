// Affine transforms and the RGBA bitmap that lines are drawn into: glyph outlines transformed into device
// space and filled by FreeType's grayscale rasteriser, composited source-over with premultiplied alpha.


#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ZelFlip.h"
#include "platform/text/ZelTextInternal.h"

extern "C" ZelTextAffine ZelTextAffine_makeIdentity(void) { return {1, 0, 0, 1, 0, 0}; }

extern "C" ZelTextAffine ZelTextAffine_makeRotation(double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

extern "C" ZelTextAffine ZelTextAffine_concat(ZelTextAffine f, ZelTextAffine s) {
  return {f.a * s.a + f.b * s.c,         f.a * s.b + f.b * s.d,         f.c * s.a + f.d * s.c,
          f.c * s.b + f.d * s.d,         f.tx * s.a + f.ty * s.c + s.tx, f.tx * s.b + f.ty * s.d + s.ty};
}

extern "C" ZelTextAffine ZelTextAffine_scale(ZelTextAffine t, double sx, double sy) {
  return ZelTextAffine_concat({sx, 0, 0, sy, 0, 0}, t);
}

extern "C" ZelTextAffine ZelTextAffine_translate(ZelTextAffine t, double tx, double ty) {
  return ZelTextAffine_concat({1, 0, 0, 1, tx, ty}, t);
}

extern "C" void ZelTextAffine_apply(ZelTextAffine t, double x, double y, double *outX, double *outY) {
  if (outX) *outX = t.a * x + t.c * y + t.tx;
  if (outY) *outY = t.b * x + t.d * y + t.ty;
}

extern "C" ZelTextRect ZelTextRect_applyAffine(ZelTextRect r, ZelTextAffine t) {
  const double xs[4] = {r.x, r.x + r.width, r.x + r.width, r.x};
  const double ys[4] = {r.y, r.y, r.y + r.height, r.y + r.height};
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    double x, y;
    ZelTextAffine_apply(t, xs[i], ys[i], &x, &y);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

struct ZelTextBitmapObject {
  uint32_t width = 0, height = 0;
  uint8_t *pixels = nullptr;
  ZelTextAffine ctm = ZelTextAffine_makeIdentity();
  ZelTextAffine textMatrix = ZelTextAffine_makeIdentity();
};

extern "C" ZelTextBitmap ZelTextBitmap_create(uint32_t width, uint32_t height) {
  if (!width || !height || width > (1u << 15) || height > (1u << 15)) return nullptr;
  auto *pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(width) * height, 4));
  if (!pixels) return nullptr;
  auto *bitmap = new ZelTextBitmapObject;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels = pixels;
  return bitmap;
}

extern "C" void ZelTextBitmap_release(ZelTextBitmap bitmap) {
  if (!bitmap) return;
  free(bitmap->pixels);
  delete bitmap;
}

extern "C" uint32_t ZelTextBitmap_getWidth(ZelTextBitmap bitmap) { return bitmap ? bitmap->width : 0; }
extern "C" uint32_t ZelTextBitmap_getHeight(ZelTextBitmap bitmap) { return bitmap ? bitmap->height : 0; }
extern "C" size_t ZelTextBitmap_getBytesPerRow(ZelTextBitmap bitmap) {
  return bitmap ? static_cast<size_t>(bitmap->width) * 4 : 0;
}
extern "C" uint8_t *ZelTextBitmap_getData(ZelTextBitmap bitmap) { return bitmap ? bitmap->pixels : nullptr; }

extern "C" uint8_t *ZelTextBitmap_takeData(ZelTextBitmap bitmap) {
  if (!bitmap) return nullptr;
  uint8_t *p = bitmap->pixels;
  bitmap->pixels = nullptr;
  return p;
}

extern "C" void ZelTextBitmap_translate(ZelTextBitmap bitmap, double tx, double ty) {
  if (bitmap) bitmap->ctm = ZelTextAffine_translate(bitmap->ctm, tx, ty);
}

extern "C" void ZelTextBitmap_concat(ZelTextBitmap bitmap, ZelTextAffine t) {
  if (bitmap) bitmap->ctm = ZelTextAffine_concat(t, bitmap->ctm);
}

extern "C" void ZelTextBitmap_setTextMatrix(ZelTextBitmap bitmap, ZelTextAffine t) {
  if (bitmap) bitmap->textMatrix = t;
}

namespace {

// Coordinates beyond this many pixels are not handed to the rasteriser (its 26.6 arithmetic overflows).
constexpr double kFarAway = 1 << 20;

struct Painter {
  ZelTextBitmapObject *bitmap;
  float premultiplied[4];  // 0..1
};

void paintSpans(int y, int count, const FT_Span *spans, void *user) {
  auto *p = static_cast<Painter *>(user);
  ZelTextBitmapObject *b = p->bitmap;
  if (y < 0 || y >= static_cast<int>(b->height)) return;
  // Device row y (counted up from the bottom) is stored that many rows up from the last one.
  uint8_t *row = b->pixels + static_cast<size_t>(zel::flip::row(b->height, static_cast<uint32_t>(y))) * b->width * 4;
  for (int s = 0; s < count; ++s) {
    int x0 = std::max(0, static_cast<int>(spans[s].x));
    int x1 = std::min(static_cast<int>(b->width), spans[s].x + static_cast<int>(spans[s].len));
    float coverage = spans[s].coverage / 255.f;
    float src[4];
    for (int k = 0; k < 4; ++k) src[k] = p->premultiplied[k] * coverage * 255.f;
    float keep = 1.f - src[3] / 255.f;
    for (int x = x0; x < x1; ++x) {
      uint8_t *px = row + static_cast<size_t>(x) * 4;
      for (int k = 0; k < 4; ++k) {
        float v = src[k] + px[k] * keep;
        px[k] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
}

// Fills the outline (font units or pixels, mapped to device pixels by `m`).
void fill(Painter &painter, const zeltext::GlyphOutline &o, ZelTextAffine m) {
  ZelTextBitmapObject *b = painter.bitmap;
  ZelTextRect box = ZelTextRect_applyAffine({o.xMin, o.yMin, o.xMax - o.xMin, o.yMax - o.yMin}, m);
  if (!(box.x < b->width && box.y < b->height && box.x + box.width > 0 && box.y + box.height > 0)) return;
  if (!(std::fabs(box.x) < kFarAway && std::fabs(box.y) < kFarAway && box.width < kFarAway &&
        box.height < kFarAway))
    return;
  std::vector<FT_Vector> points(o.points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    double x, y;
    ZelTextAffine_apply(m, static_cast<double>(o.points[i].x), static_cast<double>(o.points[i].y), &x, &y);
    points[i].x = std::lround(x * 64);
    points[i].y = std::lround(y * 64);
  }
  std::vector<char> tags = o.tags;
  std::vector<short> contours = o.contours;
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(contours.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = contours.data();
  outline.flags = o.flags;

  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = paintSpans;
  params.user = &painter;
  params.clip_box = {0, 0, static_cast<FT_Pos>(b->width), static_cast<FT_Pos>(b->height)};
  FT_Library library = zeltext::freeTypeLibrary();
  if (!library) return;
  std::lock_guard<std::mutex> lock(zeltext::freeTypeMutex());
  FT_Outline_Render(library, &outline, &params);
}

zeltext::GlyphOutline rectangleOutline(double x0, double y0, double x1, double y1) {
  zeltext::GlyphOutline o;
  o.points = {{std::lround(x0 * 64), std::lround(y0 * 64)},
              {std::lround(x1 * 64), std::lround(y0 * 64)},
              {std::lround(x1 * 64), std::lround(y1 * 64)},
              {std::lround(x0 * 64), std::lround(y1 * 64)}};
  o.tags.assign(4, FT_CURVE_TAG_ON);
  o.contours = {3};
  o.hasInk = x1 > x0 && y1 > y0;
  o.xMin = x0 * 64, o.yMin = y0 * 64, o.xMax = x1 * 64, o.yMax = y1 * 64;
  return o;
}

float unit(float v) { return std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f); }

}  // namespace

extern "C" void ZelTextBitmap_drawLine(ZelTextBitmap bitmap, ZelTextFrame frame, const ZelTextLine *line, double x,
                                       double y) {
  if (!bitmap || !bitmap->pixels || !frame || !line) return;
  const ZelTextStyle &style = frame->style;
  const zeltext::Face &face = *style.font->face;
  double scale = style.font->scale();
  float alpha = unit(style.color.a);
  Painter painter{bitmap,
                  {unit(style.color.r) * alpha, unit(style.color.g) * alpha, unit(style.color.b) * alpha, alpha}};
  if (alpha <= 0) return;

  // Line space to device space: the text matrix placed at the text position, then the transform.
  ZelTextAffine text = bitmap->textMatrix;
  text.tx = x;
  text.ty = y;
  ZelTextAffine lineToDevice = ZelTextAffine_concat(text, bitmap->ctm);

  for (const auto &g : line->glyphs) {
    const zeltext::GlyphOutline &o = face.outline(g.id);
    if (!o.hasInk) continue;
    fill(painter, o, ZelTextAffine_concat({scale, 0, 0, scale, g.x, g.y}, lineToDevice));
  }
  if (style.underline && line->underlineEnd > 0) {
    double centre = face.underlinePosition * scale, half = face.underlineThickness * scale * 0.5;
    zeltext::GlyphOutline bar = rectangleOutline(0, centre - half, line->underlineEnd, centre + half);
    if (bar.hasInk) fill(painter, bar, ZelTextAffine_concat({1.0 / 64, 0, 0, 1.0 / 64, 0, 0}, lineToDevice));
  }
}
