#include "node/zel.layer/zel.layer.render.image2.h"

#include <cstdlib>

#include "library/ZelSceneRenderer.h"
#include "platform/heap/ZelHeap.h"

const char *zel_layer_render_image2__moduleDetails =
    "{\n"
    "  \"title\" : \"Render Layers to Image\",\n"
    "  \"keywords\" : [ \"draw\", \"graphics\", \"2D\", \"convert\" ],\n"
    "  \"version\" : \"2.0.0\",\n"
    "  \"dependencies\" : [ \"ZelSceneRenderer\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";

namespace {
struct RenderLayersInstance {
  ZelSceneRenderer renderer;
};

// Sizes outside 1..2^32-1 become 0, which the renderer refuses with its one message, rather than wrapping
// to a size that was never asked for.
unsigned int pixels(ZelInteger n) { return n > 0 && n <= 0xffffffffLL ? static_cast<unsigned int>(n) : 0; }
}  // namespace

extern "C" void *zel_layer_render_image2__nodeInstanceInit(void) {
  auto *instance = static_cast<RenderLayersInstance *>(calloc(1, sizeof(RenderLayersInstance)));
  instance->renderer = ZelSceneRenderer_make(1.0f);
  ZelRetain(instance->renderer);
  ZelRegisterF(instance, free, "node/zel.layer/zel.layer.render.image2", __LINE__, __func__, "context");
  return instance;
}

extern "C" void zel_layer_render_image2__nodeInstanceEvent(void **instanceSlot, ZelList_ZelLayer layers,
                                                           ZelInteger width, ZelInteger height,
                                                           ZelImageColorDepth colorDepth,
                                                           ZelMultisample multisampling, ZelImage *image) {
  auto *instance = static_cast<RenderLayersInstance *>(*instanceSlot);
  ZelLayer group = ZelLayer_makeGroup(layers, ZelTransform2d_makeIdentity());
  ZelSceneRenderer_setRootSceneObject(instance->renderer, group);
  ZelSceneRenderer_regenerateProjectionMatrix(instance->renderer, pixels(width), pixels(height));
  ZelSceneRenderer_renderToImage(instance->renderer, image, colorDepth, multisampling, nullptr, false);
}

extern "C" void zel_layer_render_image2__nodeInstanceFini(void **instanceSlot) {
  auto *instance = static_cast<RenderLayersInstance *>(*instanceSlot);
  ZelRelease(instance->renderer);
  instance->renderer = nullptr;
}
