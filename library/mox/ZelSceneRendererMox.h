#pragma once
// The fisheye camera's projection and the vignette that darkens a fisheye image's corners.

#include "library/ZelSceneRendererInternal.h"

extern "C" {
void ZelSceneRendererMox_generateFisheyeProjectionMatrix(ZelSceneRenderer renderer);
// Makes and uploads the vignette's shader and quad (inside a GL block).
void ZelSceneRendererMox_init(ZelSceneRenderer renderer, ZelGlContextRef context);
void ZelSceneRendererMox_drawVignette(ZelSceneRenderer renderer, ZelGlContextRef context);
}
