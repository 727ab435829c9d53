// Our frame road as the composition runs it: the resize node ("fit" into a preset), then the blend node
// laying the caption over it.
#pragma once

#include <cstdint>
#include <vector>

#include "type/ZelImage.h"

namespace ZelBench {

// An image of a copy of the pixels (rows bottom first), retained for the caller.
ZelImage imageOf(const std::vector<uint8_t> &pixels, unsigned int format, int width, int height);

class FrameRoad {
 public:
  FrameRoad();
  FrameRoad(const FrameRoad &) = delete;
  FrameRoad &operator=(const FrameRoad &) = delete;
  ~FrameRoad();
  // One frame, ended with glFinish so that it is drawn, not only queued; its result stays on the GPU.
  // Each run is a new frame to the nodes, as a changing screen gives: it alternates between the frame and
  // a copy of it on a texture of its own, so that no run repeats the last one's input.
  bool run(ZelImage frame, ZelImage caption, int width, int height, double opacity);

 private:
  void *resize_, *blend_;
  ZelImage frame_ = nullptr, twin_ = nullptr;  // retained
  bool useTwin_ = false;
};

}  // namespace ZelBench
