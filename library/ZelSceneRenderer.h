#pragma once
// The scene renderer: draws a tree of scene objects through one camera into a new image or a shared
// surface, keeping its GL objects (framebuffers, renderbuffers, vertex arrays) from render to render.
//
// Calling order: make; regenerateProjectionMatrix (before the first render and whenever the size
// changes); setRootSceneObject (whenever the tree changes); renderToImage or renderToIOSurface; release.
// The owner renders with one renderer from one thread at a time.

#include <stdint.h>

#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "type/ZelBoolean.h"
#include "type/ZelImage.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelMultisample.h"
#include "type/ZelSceneObject.h"
#include "type/ZelText.h"

typedef struct ZelSceneRendererInternal *ZelSceneRenderer;

extern "C" {

extern const char *ZelSceneRenderer__moduleDetails;

// A new renderer (count zero).
ZelSceneRenderer ZelSceneRenderer_make(float backingScaleFactor);
// The tree the next render draws (retained).
void ZelSceneRenderer_setRootSceneObject(ZelSceneRenderer renderer, ZelSceneObject rootSceneObject);
// The tree the last render drew (not retained), and whether there is one.
ZelSceneObject ZelSceneRenderer_getRootSceneObject(ZelSceneRenderer renderer, bool *isRootSceneObjectSet);
// The camera is the first whose name contains `cameraName` (NULL: any camera), chosen again at the next
// projection or tree change.
void ZelSceneRenderer_setCameraName(ZelSceneRenderer renderer, ZelText cameraName, ZelBoolean stereoEyeFlag);
void ZelSceneRenderer_regenerateProjectionMatrix(ZelSceneRenderer renderer, unsigned int width, unsigned int height);
// New images (count zero), or NULL (both) when the render does not fit or cannot be made.
void ZelSceneRenderer_renderToImage(ZelSceneRenderer renderer, ZelImage *image, ZelImageColorDepth colorDepth,
                                    ZelMultisample multisample, ZelImage *depthImage, ZelBoolean invertDepth);
// A pooled surface in use by the caller (who ends it with ZelIoSurfacePool_disuse), or NULL.
ZelIoSurface ZelSceneRenderer_renderToIOSurface(ZelSceneRenderer renderer, ZelImageColorDepth colorDepth,
                                                ZelMultisample multisample, ZelBoolean includeDepth);
// The heap deallocator.
void ZelSceneRenderer_destroy(void *renderer);

// The Euclidean distance, in single precision.
float ZelPoint3d_distance(ZelPoint3d a, ZelPoint3d b);
}
