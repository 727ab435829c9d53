# The element types of the typed lists: one line each, generating type/list/ZelList_<Type>.h and .cc.
#
#   zel_list(<Type> <header> <holding> <ordering> [interprocess])
#
#   holding    none       nothing to hold (numbers, points, enumerations, records without heap members)
#              ZelRetain  the element is a heap handle: ZelRetain when stored, ZelRelease when it leaves
#              own        the type's own <Type>_retain / <Type>_release (records with heap members)
#   ordering   ordered    the type has <Type>_areEqual and <Type>_isLessThan: the list gets sort,
#                         remove-duplicates, ZelList_<Type>_areEqual and ZelList_<Type>_isLessThan
#              unordered  it has not, and the list has none of them
#   interprocess          the type has <Type>_getInterprocessJson: the list gets
#                         ZelList_<Type>_getInterprocessJson and ZelList_<Type>_getInterprocessString
#
# Add a line when the type's header exists. cmake/ZelList.cmake has the generator.

zel_list(ZelAnchor   type/ZelAnchor.h   none  ordered)
zel_list(ZelBlendMode   type/ZelBlendMode.h   none  unordered)
zel_list(ZelBoolean   type/ZelBoolean.h   none  ordered)
zel_list(ZelColor   type/ZelColor.h   none  ordered)
zel_list(ZelCoordinateUnit   type/ZelCoordinateUnit.h   none  ordered)
zel_list(ZelCursor   type/ZelCursor.h   own  unordered)
zel_list(ZelCurve   type/ZelCurve.h   none  unordered)
zel_list(ZelCurveEasing   type/ZelCurveEasing.h   none  unordered)
zel_list(ZelHorizontalAlignment   type/ZelHorizontalAlignment.h   none  ordered)
zel_list(ZelInteger   type/ZelInteger.h   none  ordered)
zel_list(ZelInteractionType   type/ZelInteractionType.h   none  unordered)
zel_list(ZelLoopType   type/ZelLoopType.h   none  unordered)
zel_list(ZelMouseButton   type/ZelMouseButton.h   none  unordered)
zel_list(ZelMultisample   type/ZelMultisample.h   own  ordered)
zel_list(ZelPoint2d   type/ZelPoint2d.h   none  ordered)
zel_list(ZelPoint3d   type/ZelPoint3d.h   none  ordered)
zel_list(ZelPoint4d   type/ZelPoint4d.h   none  ordered)
zel_list(ZelReal      type/ZelReal.h      none  ordered)
zel_list(ZelModifierKey type/ZelModifierKey.h none unordered)
zel_list(ZelKey   type/ZelKey.h   none  unordered)
zel_list(ZelTime      type/ZelTime.h      none  ordered)
zel_list(ZelTimeUnit  type/ZelTimeUnit.h  none  ordered)
zel_list(ZelUuid      type/ZelUuid.h      none  unordered)
zel_list(ZelInteraction type/ZelInteraction.h none ordered)
zel_list(ZelSizingMode   type/ZelSizingMode.h   none  unordered)
zel_list(ZelVerticalAlignment   type/ZelVerticalAlignment.h   none  ordered)
zel_list(ZelWrapMode   type/ZelWrapMode.h   none  unordered)
zel_list(ZelText      type/ZelText.h      ZelRetain  ordered)
zel_list(ZelTextCase  type/ZelTextCase.h  none  unordered)
zel_list(ZelImageColorDepth type/ZelImageColorDepth.h none unordered)
zel_list(ZelImageWrapMode type/ZelImageWrapMode.h none unordered)
zel_list(ZelUrl       type/ZelUrl.h       own   ordered)
zel_list(ZelImage type/ZelImage.h ZelRetain ordered interprocess)
zel_list(ZelScreen    type/ZelScreen.h    own   ordered)
zel_list(ZelWindowProperty type/ZelWindowProperty.h own unordered)
zel_list(ZelSceneObject type/ZelSceneObject.h ZelRetain unordered)
zel_list(ZelSyphonServerDescription type/ZelSyphonServerDescription.h own ordered)
zel_list(ZelLayer type/ZelLayer.h ZelRetain unordered)
