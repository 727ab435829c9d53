#include "library/ZelImageResizeKept.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "library/ZelImageRenderer.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/gl/pool/ZelGlPool.h"
#include "type/ZelImageDamage.h"

namespace zel::resize {

namespace {

std::atomic<uint64_t> redrawn{0};

// Outputs kept: the newest is held downstream while the next frame is drawn, and one more may still be.
constexpr size_t kKeptOutputs = 3;

void release(GLuint texture) {
  // The pool knows its own textures by name.
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 0, 0, texture);
}

// The output pixels [first, end) on one axis whose sample reads a texel in [t0, t1): pixel p samples at
// t = ((p + 0.5) / pixels - offset) * scale * texels - 0.5 and reads floor(t) and the texel after it.
void span(int t0, int t1, double texels, double pixels, double scale, double offset, int *first, int *end) {
  const double k = scale * texels;
  const double lo = pixels * ((t0 - 0.5) / k + offset) - 0.5, hi = pixels * ((t1 + 0.5) / k + offset) - 0.5;
  const double limit = pixels;
  *first = static_cast<int>(std::clamp(std::floor(lo) - 2, 0.0, limit));
  *end = static_cast<int>(std::clamp(std::ceil(hi) + 2, 0.0, limit));
}

// Whether sampling the input reads only texels next to the sample point, inside the image.
bool samplesLocally(ZelImage image) {
  bool local = false;
  ZelGlContext_perform([&](ZelGlContextRef) {
    GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0, levels = 0;
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_WRAP_T, &wrapT);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTextureParameteriv(image->glTextureName, GL_TEXTURE_MAG_FILTER, &magFilter);
    auto clamps = [](GLint w) { return w == GL_CLAMP_TO_EDGE || w == GL_CLAMP_TO_BORDER; };
    auto filters = [](GLint f) { return f == GL_LINEAR || f == GL_NEAREST; };
    local = clamps(wrapS) && clamps(wrapT) && filters(minFilter) && filters(magFilter);
    (void)levels;
  });
  return local;
}

const zel::damage::Damage *damageOf(ZelImage image) {
  const zel::damage::Damage *d = ZelImage_getDamage(image);
  return d && d->content ? d : nullptr;
}

}  // namespace

uint64_t redrawCount() { return redrawn.load(); }

Kept::~Kept() { forget(); }

void Kept::forget() {
  for (const Output &o : outputs) release(o.texture);
  outputs.clear();
  made.clear();
  setup = {};
}

std::vector<zel::damage::Rect> outputRects(const std::vector<zel::damage::Rect> &rects, const Setup &setup) {
  std::vector<zel::damage::Rect> out;
  out.reserve(rects.size());
  const double W = static_cast<double>(setup.width), H = static_cast<double>(setup.height);
  for (const zel::damage::Rect &r : rects) {
    if (r.empty()) continue;
    int x0, x1, y0, y1;
    span(r.x, r.right(), static_cast<double>(setup.inputWide), W, setup.scale[0], setup.offset[0], &x0, &x1);
    span(r.y, r.top(), static_cast<double>(setup.inputHigh), H, setup.scale[1], setup.offset[1], &y0, &y1);
    if (x1 > x0 && y1 > y0) out.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return zel::damage::distinct(out, static_cast<int>(setup.width), static_cast<int>(setup.height));
}

ZelImage redrawChanged(Kept &kept, const Setup &setup, ZelImage image, GLenum internalFormat, const Draw &draw) {
  const zel::damage::Damage *damage = damageOf(image);
  if (!damage || !setup.redrawable || !(kept.setup == setup) || kept.outputs.empty()) return nullptr;
  // The newest output nothing else holds whose input's changes are known.
  Kept::Output *best = nullptr;
  const std::vector<zel::damage::Rect> *changed = nullptr;
  for (size_t i = kept.outputs.size(); i-- > 0;) {
    Kept::Output &o = kept.outputs[i];
    if (o.internalFormat != internalFormat || ZelGlTexture_getRetainCount(o.texture) != 1) continue;
    if ((changed = damage->changedSince(o.input))) {
      best = &o;
      break;
    }
  }
  if (!best || !samplesLocally(image)) return nullptr;
  std::vector<zel::damage::Rect> rects = outputRects(*changed, setup);
  const int W = static_cast<int>(setup.width), H = static_cast<int>(setup.height);
  if (zel::damage::coversMost(rects, W, H)) return nullptr;
  const ZelImageRendererPart part{setup.part[0], setup.part[1], setup.part[2], setup.part[3]};
  const bool drawn = draw ? draw(best->texture, rects)
                          : ZelImageRenderer_redraw(setup.shader, best->texture, static_cast<unsigned long>(W),
                                                    static_cast<unsigned long>(H),
                                                    static_cast<ZelImageColorDepth>(setup.depth), setup.plain,
                                                    &part, rects.data(), rects.size());
  if (!drawn) {
    // Part of it may be drawn: it no longer shows the input it tells.
    release(best->texture);
    kept.outputs.erase(kept.outputs.begin() + (best - kept.outputs.data()));
    return nullptr;
  }
  ZelImage resized = ZelImage_make(best->texture, internalFormat, static_cast<unsigned long>(W),
                                   static_cast<unsigned long>(H));
  if (!resized) return nullptr;
  resized->scaleFactor = image->scaleFactor;
  ++redrawn;
  Kept::Output rewritten = *best;
  rewritten.input = damage->content;
  kept.outputs.erase(kept.outputs.begin() + (best - kept.outputs.data()));
  kept.outputs.push_back(rewritten);
  return resized;
}

void keepOutput(Kept &kept, const Setup &setup, ZelImage image, ZelImage resized) {
  if (!(kept.setup == setup)) {
    kept.forget();
    kept.setup = setup;
  }
  const zel::damage::Damage *damage = damageOf(image);
  if (!damage || !resized) return;
  // An output already kept (drawn again into it) is the newest now.
  for (const Kept::Output &o : kept.outputs)
    if (o.texture == resized->glTextureName) return;
  ZelGlTexture_retain(resized->glTextureName, nullptr, nullptr);
  kept.outputs.push_back({resized->glTextureName, damage->content, 0, resized->glInternalFormat});
  if (kept.outputs.size() > kKeptOutputs) {
    release(kept.outputs.front().texture);
    kept.outputs.erase(kept.outputs.begin());
  }
}

void describeOutput(Kept &kept, const Setup &setup, ZelImage image, ZelImage resized) {
  if (!resized) return;
  const zel::damage::Damage *damage = damageOf(image);
  auto out = std::make_shared<zel::damage::Damage>();
  out->content = ZelImage_newContent();
  if (damage && kept.setup == setup) {
    for (auto it = kept.made.rbegin(); it != kept.made.rend() && out->since.size() < zel::damage::kMostSince; ++it)
      if (const std::vector<zel::damage::Rect> *changed = damage->changedSince(it->first))
        out->since.push_back({it->second, outputRects(*changed, setup)});
    kept.made.emplace_back(damage->content, out->content);
    if (kept.made.size() > zel::damage::kMostSince) kept.made.pop_front();
  }
  for (Kept::Output &o : kept.outputs)
    if (o.texture == resized->glTextureName) o.content = out->content;
  ZelImage_setDamage(resized, out);
}

}  // namespace zel::resize
