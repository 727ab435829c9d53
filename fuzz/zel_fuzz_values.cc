// Every value type's and list member's makeFromString (JSON text from ports, files and the control
// endpoint) that needs neither GL nor X, then getString on what it made; and the types' checks of JSON
// from the control endpoint (getJsonProblem).

#include "fuzz/ZelFuzzInput.h"
#include "platform/heap/ZelHeap.h"
#define ZEL_FUZZ_EACH_VALUE(X)                                                                                     \
  X(ZelAnchor) X(ZelBlendMode) X(ZelBoolean) X(ZelColor) X(ZelCoordinateUnit) X(ZelCursor) X(ZelCurve)             \
  X(ZelCurveEasing) X(ZelFont) X(ZelHorizontalAlignment) X(ZelImageColorDepth) X(ZelImageWrapMode) X(ZelInteger)   \
  X(ZelInteraction) X(ZelInteractionType) X(ZelLoopType) X(ZelModifierKey) X(ZelMouseButton) X(ZelMultisample)     \
  X(ZelPoint2d) X(ZelPoint3d) X(ZelPoint4d) X(ZelReal) X(ZelRectangle) X(ZelScreen) X(ZelSizingMode)               \
  X(ZelSyphonServerDescription) X(ZelText) X(ZelTextCase) X(ZelTime) X(ZelTimeUnit) X(ZelTransform)                \
  X(ZelTransform2d) X(ZelUrl) X(ZelUuid) X(ZelVerticalAlignment) X(ZelWindowProperty) X(ZelWrapMode) X(ZelKey)
#define ZEL_FUZZ_EACH_LIST(X)                                                                                      \
  X(ZelAnchor) X(ZelBlendMode) X(ZelBoolean) X(ZelColor) X(ZelCoordinateUnit) X(ZelCursor) X(ZelCurve)             \
  X(ZelCurveEasing) X(ZelHorizontalAlignment) X(ZelImageColorDepth) X(ZelImageWrapMode) X(ZelInteger)              \
  X(ZelInteraction) X(ZelInteractionType) X(ZelLoopType) X(ZelModifierKey) X(ZelMouseButton) X(ZelMultisample)     \
  X(ZelPoint2d) X(ZelPoint3d) X(ZelPoint4d) X(ZelReal) X(ZelScreen) X(ZelSizingMode) X(ZelSyphonServerDescription) \
  X(ZelText) X(ZelTextCase) X(ZelTime) X(ZelTimeUnit) X(ZelUrl) X(ZelUuid) X(ZelVerticalAlignment)                 \
  X(ZelWindowProperty) X(ZelWrapMode) X(ZelKey)

#define ZEL_FUZZ_EACH_CHECKED(X)                                                                                   \
  X(ZelAnchor) X(ZelBlendMode) X(ZelBoolean) X(ZelColor) X(ZelCoordinateUnit) X(ZelCursor) X(ZelCurve)             \
  X(ZelCurveEasing) X(ZelFont) X(ZelHorizontalAlignment) X(ZelImageColorDepth) X(ZelImageWrapMode) X(ZelInteger)   \
  X(ZelInteractionType) X(ZelLoopType) X(ZelModifierKey) X(ZelMouseButton) X(ZelMultisample) X(ZelPoint2d)         \
  X(ZelReal) X(ZelScreen) X(ZelSizingMode) X(ZelText) X(ZelTextCase) X(ZelTimeUnit) X(ZelVerticalAlignment)        \
  X(ZelWrapMode) X(ZelKey)

#include <json-c/json.h>

#include "type/ZelAnchor.h"
#include "type/ZelBlendMode.h"
#include "type/ZelBoolean.h"
#include "type/ZelColor.h"
#include "type/ZelCoordinateUnit.h"
#include "type/ZelCursor.h"
#include "type/ZelCurve.h"
#include "type/ZelCurveEasing.h"
#include "type/ZelFont.h"
#include "type/ZelHorizontalAlignment.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelImageWrapMode.h"
#include "type/ZelInteger.h"
#include "type/ZelInteraction.h"
#include "type/ZelInteractionType.h"
#include "type/ZelKey.h"
#include "type/ZelLoopType.h"
#include "type/ZelModifierKey.h"
#include "type/ZelMouseButton.h"
#include "type/ZelMultisample.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelPoint4d.h"
#include "type/ZelReal.h"
#include "type/ZelRectangle.h"
#include "type/ZelScreen.h"
#include "type/ZelSizingMode.h"
#include "type/ZelSyphonServerDescription.h"
#include "type/ZelText.h"
#include "type/ZelTextCase.h"
#include "type/ZelTime.h"
#include "type/ZelTimeUnit.h"
#include "type/ZelTransform.h"
#include "type/ZelTransform2d.h"
#include "type/ZelUrl.h"
#include "type/ZelUuid.h"
#include "type/ZelVerticalAlignment.h"
#include "type/ZelWindowProperty.h"
#include "type/ZelWrapMode.h"
#include "type/list/ZelList_ZelAnchor.h"
#include "type/list/ZelList_ZelBlendMode.h"
#include "type/list/ZelList_ZelBoolean.h"
#include "type/list/ZelList_ZelColor.h"
#include "type/list/ZelList_ZelCoordinateUnit.h"
#include "type/list/ZelList_ZelCursor.h"
#include "type/list/ZelList_ZelCurve.h"
#include "type/list/ZelList_ZelCurveEasing.h"
#include "type/list/ZelList_ZelHorizontalAlignment.h"
#include "type/list/ZelList_ZelImageColorDepth.h"
#include "type/list/ZelList_ZelImageWrapMode.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelInteraction.h"
#include "type/list/ZelList_ZelInteractionType.h"
#include "type/list/ZelList_ZelKey.h"
#include "type/list/ZelList_ZelLoopType.h"
#include "type/list/ZelList_ZelModifierKey.h"
#include "type/list/ZelList_ZelMouseButton.h"
#include "type/list/ZelList_ZelMultisample.h"
#include "type/list/ZelList_ZelPoint2d.h"
#include "type/list/ZelList_ZelPoint3d.h"
#include "type/list/ZelList_ZelPoint4d.h"
#include "type/list/ZelList_ZelReal.h"
#include "type/list/ZelList_ZelScreen.h"
#include "type/list/ZelList_ZelSizingMode.h"
#include "type/list/ZelList_ZelSyphonServerDescription.h"
#include "type/list/ZelList_ZelText.h"
#include "type/list/ZelList_ZelTextCase.h"
#include "type/list/ZelList_ZelTime.h"
#include "type/list/ZelList_ZelTimeUnit.h"
#include "type/list/ZelList_ZelUrl.h"
#include "type/list/ZelList_ZelUuid.h"
#include "type/list/ZelList_ZelVerticalAlignment.h"
#include "type/list/ZelList_ZelWindowProperty.h"
#include "type/list/ZelList_ZelWrapMode.h"

namespace {

using Reader = void (*)(const char *);

const Reader kReaders[] = {ZEL_FUZZ_EACH_VALUE(ZEL_FUZZ_VALUE) ZEL_FUZZ_EACH_LIST(ZEL_FUZZ_LIST)
                               ZEL_FUZZ_EACH_CHECKED(ZEL_FUZZ_PROBLEM)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zel::fuzz::Input input(data, size);
  kReaders[input.selector % (sizeof kReaders / sizeof kReaders[0])](input.text.c_str());
  return 0;
}
