#pragma once
// Resizing images: renders an image at a new pixel size by a sizing mode (stretch, fit, fill or
// proportional), with one shader per texture target, or on the CPU for the whole-number ratios that give
// the shader's bytes there (library/ZelImageResizeExact.h).

#include "library/ZelImageResizeKept.h"
#include "type/ZelImage.h"
#include "type/ZelInteger.h"
#include "type/ZelShader.h"
#include "type/ZelSizingMode.h"

struct ZelImageResizeInternal {
  ZelShader shader;      // for GL_TEXTURE_2D images
  ZelShader shaderRect;  // for GL_TEXTURE_RECTANGLE images
  ZelShader shaderPlain;       // for 8-bit GL_TEXTURE_2D images enlarged: the part that shows the image
  ZelShader shaderRedrawable;  // the same for the others, an output that can be drawn again in part
  // The last resize, as images of the resizer's own on both textures: an image of the same texels resized the same way again gives
  // the same output, so it shares that output's texture instead of drawing it again.
  ZelImage lastImage, lastResized;
  ZelSizingMode lastSizingMode;
  ZelInteger lastWidth, lastHeight;
  // The last size refused, so that a node asked for it on every frame logs it once.
  ZelInteger refusedWidth, refusedHeight;
  // The last outputs, drawn again only where a frame changed (library/ZelImageResizeKept.h).
  zel::resize::Kept *kept;
  // The plan and buffers of the CPU's exact resizes (library/ZelImageResizeExact.h).
  struct ZelImageResizeExactState *exact;
};
typedef struct ZelImageResizeInternal *ZelImageResize;

extern "C" {

extern const char *ZelImageResize__moduleDetails;

// A new resizer (count zero) with both shaders made.
ZelImageResize ZelImageResize_make(void);
void ZelImageResize_free(void *resizer);
// A new image (never the image itself; for the same texels resized as the last time, one sharing the last
// one's texture), or NULL for a NULL image or a target other than 2D and rectangle.
// Proportional sizing shrinks the image, never enlarges it, to fit within width x height.
ZelImage ZelImageResize_resize(ZelImage image, ZelImageResize resizer, ZelSizingMode sizingMode, ZelInteger width,
                               ZelInteger height);

// Test and benchmark hook: false draws every resize with the first two shaders (true, the default, lets
// the plain draw take the images it suits).
void ZelImageResize_setPlainDraws(bool allowed);
// Test and benchmark hook: false draws the integer ratios with GL too (true, the default, draws them on
// the CPU where that gives the resize shader's bytes).
void ZelImageResize_setExactResizes(bool allowed);
// Test hook: resizes drawn on the CPU (whole or in part) since the process started.
uint64_t ZelImageResize_getExactCount(void);
// Test hook: true makes the CPU's redraws in part leave out their first rectangle (a fault for the
// comparisons to catch).
void ZelImageResize_setExactDropsTesting(bool drops);
}
