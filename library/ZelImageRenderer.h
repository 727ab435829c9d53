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
// ZelImageRenderer_render for a shader that writes every pixel of the output, with alpha 1 itself where the
// output is opaque: the output is not cleared first and its alpha is not masked, which the software
// rasteriser otherwise pays for on every pixel.
ZelImage ZelImageRenderer_renderCovering(ZelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                         ZelImageColorDepth colorDepth);
// Draws the shader again into `texture`, an output that render (covering: renderCovering) made at that size
// and depth, inside the rectangles only (pixels, rows bottom first): there the pixels are what a whole
// draw gives, the rest is kept. False when the draw failed.
bool ZelImageRenderer_redraw(ZelShader shader, unsigned int texture, unsigned long pixelsWide,
                             unsigned long pixelsHigh, ZelImageColorDepth colorDepth, bool covering,
                             const zel::damage::Rect *rects, size_t count);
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
// The composition-fini callback: deletes the framebuffer, vertex array and quad buffer (a later draw
// makes them again).
void ZelImageRenderer_fini(void);
}
