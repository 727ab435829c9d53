#include "library/ZelSceneText.h"

#include <algorithm>
#include <cmath>

#include "library/ZelImageText.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelMesh.h"
#include "type/ZelReal.h"

const char *ZelSceneText__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelSceneText\",\n"
    "  \"dependencies\" : [ \"ZelImageText\", \"ZelSceneObject\", \"ZelFont\", \"ZelMesh\" ]\n"
    "}";

namespace {
bool isCenterCenter(ZelAnchor anchor) {
  return ZelAnchor_getHorizontal(anchor) == ZelHorizontalAlignment_Center &&
         ZelAnchor_getVertical(anchor) == ZelVerticalAlignment_Center;
}
}  // namespace

extern "C" ZelSceneObject ZelSceneText_make(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth,
                                            ZelAnchor anchor) {
  ZelSceneObject so = ZelSceneObject_makeText(text, font, scaleWithScene, wrapWidth);

  float dx = 0, dy = 0;
  switch (ZelAnchor_getHorizontal(anchor)) {
    case ZelHorizontalAlignment_Left: dx = 0.5f; break;
    case ZelHorizontalAlignment_Right: dx = -0.5f; break;
    default: break;
  }
  switch (ZelAnchor_getVertical(anchor)) {
    case ZelVerticalAlignment_Top: dy = -0.5f; break;
    case ZelVerticalAlignment_Bottom: dy = 0.5f; break;
    default: break;
  }

  float *positions = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_allocateCPUBuffers(4, &positions, nullptr, &textureCoordinates, nullptr, 6, &elements);
  const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    positions[i * 3] = corners[i][0] + dx;
    positions[i * 3 + 1] = corners[i][1] + dy;
    positions[i * 3 + 2] = 0;
    textureCoordinates[i * 2] = corners[i][0] + 0.5f;
    textureCoordinates[i * 2 + 1] = corners[i][1] + 0.5f;
  }
  const unsigned int order[6] = {2, 0, 1, 1, 3, 2};
  std::copy(order, order + 6, elements);
  ZelSceneObject_setMesh(so, ZelMesh_makeFromCPUBuffers(4, positions, nullptr, textureCoordinates, nullptr, 6,
                                                        elements, ZelMesh_IndividualTriangles));
  return so;
}

extern "C" ZelAnchor ZelSceneText_getAnchor(ZelSceneObject text) {
  ZelMesh mesh = ZelSceneObject_getMesh(text);
  if (!mesh) return ZelAnchor_makeCentered();
  unsigned int vertexCount = 0;
  float *positions = nullptr;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!vertexCount || !positions) return ZelAnchor_makeCentered();
  float x = positions[0], y = positions[1];
  ZelHorizontalAlignment h = ZelReal_areEqual(x, 0)      ? ZelHorizontalAlignment_Left
                             : ZelReal_areEqual(x, -0.5) ? ZelHorizontalAlignment_Center
                                                         : ZelHorizontalAlignment_Right;
  ZelVerticalAlignment v = ZelReal_areEqual(y, -1)     ? ZelVerticalAlignment_Top
                           : ZelReal_areEqual(y, -0.5) ? ZelVerticalAlignment_Center
                                                       : ZelVerticalAlignment_Bottom;
  return ZelAnchor_make(h, v);
}

ZelPoint2d zel::scenetext::offsetForCorners(ZelAnchor anchor, const ZelPoint2d c[4]) {
  float wX = std::max(std::fabs(c[2].x - c[0].x), std::fabs(c[3].x - c[1].x));
  float wY = std::max(std::fabs(c[2].y - c[0].y), std::fabs(c[3].y - c[1].y));
  ZelHorizontalAlignment h = ZelAnchor_getHorizontal(anchor);
  ZelVerticalAlignment v = ZelAnchor_getVertical(anchor);
  bool left = h == ZelHorizontalAlignment_Left, right = h == ZelHorizontalAlignment_Right;
  bool top = v == ZelVerticalAlignment_Top, bottom = v == ZelVerticalAlignment_Bottom;
  if (top) {
    if (left) return {c[0].x, -c[0].y};
    if (right) return {c[1].x + wX, -c[1].y};
    return {(c[0].x + c[1].x) / 2 + wX / 2, -(c[0].y + c[1].y) / 2};
  }
  if (bottom) {
    if (left) return {c[3].x, -(c[3].y + wY)};
    if (right) return {c[2].x + wX, -(c[2].y + wY)};
    return {(c[2].x + c[3].x) / 2 + wX / 2, -((c[2].y + c[3].y) / 2 + wY)};
  }
  if (left) return {(c[0].x + c[3].x) / 2, -((c[0].y + c[3].y) / 2 + wY / 2)};
  if (right) return {(c[1].x + c[2].x) / 2 + wX, -((c[1].y + c[2].y) / 2 + wY / 2)};
  return {0, 0};
}

extern "C" ZelPoint2d ZelSceneText_getAnchorOffset(ZelSceneObject text, int32_t viewportWidth,
                                                   int32_t backingScaleFactor, float verticalScale, float rotation) {
  ZelAnchor anchor = ZelSceneText_getAnchor(text);
  if (isCenterCenter(anchor) || !text || viewportWidth == 0) return {0, 0};
  ZelImageTextData data = ZelImage_getTextImageData(ZelSceneObject_getText(text), ZelSceneObject_getTextFont(text),
                                                    backingScaleFactor, verticalScale, rotation, false);
  if (!data) return {0, 0};  // an empty text has no layout
  ZelRetain(data);
  float k = -2.f / static_cast<float>(viewportWidth);
  ZelPoint2d corners[4];
  for (int i = 0; i < 4; ++i)
    corners[i] = {data->transformedCorners[i].x * k, data->transformedCorners[i].y * k};
  ZelRelease(data);
  return zel::scenetext::offsetForCorners(anchor, corners);
}
