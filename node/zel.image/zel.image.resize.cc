#include "node/zel.image/zel.image.resize.h"

#include <cstdlib>

#include "library/ZelImageResize.h"
#include "platform/heap/ZelHeap.h"

const char *zel_image_resize__moduleDetails =
    "{\n"
    "  \"title\" : \"Resize Image\",\n"
    "  \"keywords\" : [ \"size\", \"scale\", \"stretch\", \"fill\", \"tile\", \"shrink\", \"blow up\", \"enlarge\",\n"
    "                 \"magnify\" ],\n"
    "  \"version\" : \"1.1.2\",\n"
    "  \"dependencies\" : [ \"ZelImageResize\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"ResizeImage.zel\" ]\n"
    "  }\n"
    "}";

namespace {
struct ResizeInstance {
  ZelImageResize resizer;
};
}  // namespace

extern "C" void *zel_image_resize__nodeInstanceInit(void) {
  auto *instance = static_cast<ResizeInstance *>(calloc(1, sizeof(ResizeInstance)));
  ZelRegister(instance, free);
  instance->resizer = ZelImageResize_make();
  ZelRetain(instance->resizer);
  return instance;
}

extern "C" void zel_image_resize__nodeInstanceEvent(void **instanceSlot, ZelImage image, ZelSizingMode sizingMode,
                                                    ZelInteger width, ZelInteger height, ZelImage *resizedImage) {
  if (!image) {
    *resizedImage = nullptr;
    return;
  }
  if (static_cast<ZelInteger>(image->pixelsWide) == width && static_cast<ZelInteger>(image->pixelsHigh) == height) {
    *resizedImage = image;
    return;
  }
  auto *instance = static_cast<ResizeInstance *>(*instanceSlot);
  *resizedImage = ZelImageResize_resize(image, instance->resizer, sizingMode, width, height);
}

extern "C" void zel_image_resize__nodeInstanceFini(void **instanceSlot) {
  auto *instance = static_cast<ResizeInstance *>(*instanceSlot);
  ZelRelease(instance->resizer);
  instance->resizer = nullptr;
}
