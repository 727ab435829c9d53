#include "library/ZelGraphicsLayerViewport.h"

#include <cmath>

namespace {
constexpr double kFrameRequestInterval = 0.4;

double whole(double v) { return std::trunc(v); }
}  // namespace

extern "C" ZelGraphicsLayerViewport ZelGraphicsLayer_computeViewport(ZelGraphicsLayerViewportInput in) {
  const double W = whole(in.areaWidth), H = whole(in.areaHeight);
  ZelGraphicsLayerViewport v{0, 0, W, H};
  if (!in.isFullScreen) return v;
  if (in.fixedSizeStyle) {
    const long w = static_cast<long>(in.windowedWidth), h = static_cast<long>(in.windowedHeight);
    v.width = w;
    v.height = h;
    v.x = whole(in.areaWidth * 0.5 - static_cast<double>(w / 2));
    v.y = whole(in.areaHeight * 0.5 - static_cast<double>(h / 2));
    return v;
  }
  if (in.aspectWidth == 0 || in.aspectHeight == 0 || H <= 0) return v;
  const float a = static_cast<float>(in.aspectWidth) / static_cast<float>(in.aspectHeight);
  const float area = static_cast<float>(in.areaWidth / in.areaHeight);
  if (a > area) {
    const long h = static_cast<long>(in.areaWidth / a);
    v.width = W;
    v.height = h;
    v.x = 0;
    v.y = whole(in.areaHeight * 0.5 - static_cast<double>(h / 2));
  } else {
    const long w = static_cast<long>(in.areaHeight * a);
    v.width = w;
    v.height = H;
    v.x = whole(in.areaWidth * 0.5 - static_cast<double>(w / 2));
    v.y = 0;
  }
  return v;
}

extern "C" bool ZelGraphicsLayerViewport_areEqual(ZelGraphicsLayerViewport a, ZelGraphicsLayerViewport b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

extern "C" bool ZelGraphicsLayer_needsResize(ZelGraphicsLayerViewport newViewport, ZelGraphicsLayerViewport shown,
                                             bool firstFrame, bool scaleChanged) {
  return firstFrame || scaleChanged || !ZelGraphicsLayerViewport_areEqual(newViewport, shown);
}

extern "C" bool ZelGraphicsLayer_passFrameRequest(double *renderScheduled, double now) {
  if (!renderScheduled || !(now - *renderScheduled > kFrameRequestInterval)) return false;
  *renderScheduled = now;
  return true;
}

extern "C" void ZelGraphicsLayer_frameDrawn(double *renderScheduled) {
  if (renderScheduled) *renderScheduled = -INFINITY;
}
