#pragma once
// Blurring images with a table of weights of one of four shapes: in two separable passes, along one
// direction, radially around a centre, or with a disc kernel; optionally masked (the mask's lightness
// scales the blur) and optionally growing the image so the blur is not cut at its edges.
//
// A blur object keeps its two shaders, and their uniforms, between calls, so it serves one thread at a
// time.

#include <stdbool.h>

#include <vector>

#include "type/ZelImage.h"
#include "type/ZelPoint2d.h"
#include "type/ZelReal.h"
#include "type/ZelShader.h"

struct ZelImageBlur_struct {
  ZelShader blurShader;  // retained
  ZelShader discBlurShader;
};
typedef struct ZelImageBlur_struct *ZelImageBlur;

// Blur shapes.
enum : int { ZelImageBlur_Gaussian = 0, ZelImageBlur_Linear = 1, ZelImageBlur_Box = 2, ZelImageBlur_Disc = 3 };

extern "C" {

extern const char *ZelImageBlur__moduleDetails;

// A new blur object (count zero).
ZelImageBlur ZelImageBlur_make(void);
void ZelImageBlur_free(void *blur);
// The weights as a one-row 32-bit GL_LUMINANCE image (new, count zero): pixel 0 the centre sample's
// weight, pixel i the weight of the samples i steps away.
ZelImage ZelImageBlur_calculateWeights(int shape, double radius);

// Each gives a new image (count zero), the image itself for a radius below 0.0001, or NULL for a NULL
// image or a failed render. The radius is in points (times the image's scale factor in pixels); quality
// 0..1 samples every (1 / quality)-th weight. With expandBounds the result grows by the blur's reach on
// every side. The result takes the image's wrap mode.
ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, int shape, double radius,
                           double quality, bool expandBounds);
// Along the angle (degrees), both ways when symmetric, else one way.
ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, int shape, double radius,
                                        double quality, double angle, bool symmetric, bool expandBounds);
// Around the centre (scene units on the image): dispersion 1 spins around it, any other value zooms
// towards it; direction 0 one way, 1 the other way, 2 both.
ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, int shape, ZelPoint2d center,
                                   double radius, double quality, double dispersion, int direction,
                                   bool expandBounds);

// A one-shot gaussian blur (no mask, quality 1, bounds kept).
ZelImage ZelImage_blur(ZelImage image, double radius);
}

namespace zel::blur {
// The weights of ZelImageBlur_calculateWeights (at most 16384).
std::vector<float> weights(int shape, double radius);
}  // namespace zel::blur
