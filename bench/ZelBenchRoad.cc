#include "ZelBenchRoad.h"

#include <cstdlib>
#include <cstring>

#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "platform/gl/context/ZelGlContext.h"
#include "platform/heap/ZelHeap.h"

namespace ZelBench {

ZelImage imageOf(const std::vector<uint8_t> &pixels, unsigned int format, int width, int height) {
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  ZelImage image = ZelImage_makeFromBuffer(copy, format, static_cast<unsigned long>(width),
                                           static_cast<unsigned long>(height), ZelImageColorDepth_8,
                                           [](void *p) { free(p); });
  ZelRetain(image);
  return image;
}

FrameRoad::FrameRoad() : resize_(zel_image_resize__nodeInstanceInit()), blend_(zel_image_blend__nodeInstanceInit()) {
  ZelRetain(resize_);
  ZelRetain(blend_);
}

FrameRoad::~FrameRoad() {
  zel_image_blend__nodeInstanceFini(&blend_);
  zel_image_resize__nodeInstanceFini(&resize_);
  ZelRelease(blend_);
  ZelRelease(resize_);
  ZelRelease(twin_);
  ZelRelease(frame_);
}

bool FrameRoad::run(ZelImage frame, ZelImage caption, int width, int height, double opacity) {
  if (frame != frame_) {
    ZelRetain(frame);
    ZelRelease(frame_);
    ZelRelease(twin_);
    frame_ = frame;
    twin_ = ZelImage_makeCopy(frame, false, 0, 0, false);
    ZelRetain(twin_);
  }
  if ((useTwin_ = !useTwin_) && twin_) frame = twin_;
  ZelImage resized = nullptr, blended = nullptr;
  zel_image_resize__nodeInstanceEvent(&resize_, frame, ZelSizingMode_Fit, width, height, &resized);
  ZelRetain(resized);
  zel_image_blend__nodeInstanceEvent(&blend_, resized, caption, ZelBlendMode_Normal, opacity, true, &blended);
  ZelRetain(blended);
  ZelGlContext_perform([](ZelGlContextRef) { glFinish(); });
  bool ok = blended != nullptr;
  ZelRelease(blended);
  ZelRelease(resized);
  return ok;
}

}  // namespace ZelBench
