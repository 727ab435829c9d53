#pragma once
// The image renderer: draws a shader over a full-viewport quad into a new texture, a given texture or a
// shared surface, and so turns any shader into a new image. It keeps no per-caller state.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/ZelDamage.h"
#include "type/ZelImage.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelShader.h"

extern "C" {

extern const char *ZelImageRenderer__moduleDetails;

// There is no renderer object: NULL.
void *ZelImageRenderer_make(void);
// A new image of the shader drawn at that size and depth (count zero), or NULL (also for a size of 0).
// The shader's uniforms are set by the caller first; the renderer adds the matrices and sizes.
ZelImage ZelImageRenderer_render(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 ZelImageColorDepth colorDepth);
// A rectangle of an output in pixels, x and y from its bottom-left corner.
struct ZelImageRendererPart {
  unsigned long x, y, width, height;
};
// ZelImageRenderer_render for a shader that writes every pixel of `part` of the output (all of it when NULL),
// with alpha 1 itself where the output is opaque, and is drawn there alone: the rest of the output is left
// as the clear makes it. Where the context's blend would give the fragment itself (it is off, or adds the
// whole fragment), the part is drawn over no clear, with no blend and no alpha mask, and only the rest is
// cleared: the software rasteriser otherwise pays for all three on every pixel, and a shader that only
// samples and writes then takes its fastest path.
ZelImage ZelImageRenderer_renderPart(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                     ZelImageColorDepth colorDepth, const ZelImageRendererPart *part);
// Draws the shader again into `texture`, an output that render (plain: renderPart with that part) made at
// that size and depth, inside the rectangles only (pixels, rows bottom first): there the pixels are what a
// whole draw gives, the rest is kept. False when the draw failed.
bool ZelImageRenderer_redraw(ZelShader shader, unsigned int texture, unsigned long pixelsWide,
                             unsigned long pixelsHigh, ZelImageColorDepth colorDepth, bool plain,
                             const ZelImageRendererPart *part, const zel::damage::Rect *rects, size_t count);
// ZelImageRenderer_render; the renderer argument is ignored.
ZelImage ZelImageRenderer_draw(void *renderer, ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                               ZelImageColorDepth colorDepth);
// Draws and returns the texture name (unowned until an image retains it), or, drawing to a shared
// surface, the surface's id (reserved until its reader signals it); 0 on failure. A given texture (not 0)
// is drawn into instead of a new one. The internal format used goes to outputInternalFormat when given.
unsigned long ZelImageRenderer_draw_internal(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                             ZelImageColorDepth colorDepth, bool outputToIOSurface,
                                             bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                                             unsigned int *outputInternalFormat);
// Whether the context's blend gives a draw's fragment itself over a cleared output (it is off, or adds the
// whole fragment): then a drawer may write the shader's pixels by other means. Inside the GL context.
bool ZelImageRenderer_blendGivesTheFragment(void);
// The composition-fini callback: deletes the framebuffer, vertex array and quad buffer (a later draw
// makes them again).
void ZelImageRenderer_fini(void);
}
