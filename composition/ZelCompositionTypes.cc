#include "composition/ZelCompositionTypes.h"

#include "composition/ZelCompositionNodeClasses.h"
#include "type/ZelAnchor.h"
#include "type/ZelBlendMode.h"
#include "type/ZelBoolean.h"
#include "type/ZelCurve.h"
#include "type/ZelCurveEasing.h"
#include "type/ZelFont.h"
#include "type/ZelImage.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelImageInterprocess.h"
#include "type/ZelInteger.h"
#include "type/ZelKey.h"
#include "type/ZelLayer.h"
#include "type/ZelModifierKey.h"
#include "type/ZelMultisample.h"
#include "type/ZelPoint2d.h"
#include "type/ZelReal.h"
#include "type/ZelRenderedLayers.h"
#include "type/ZelScreen.h"
#include "type/ZelSizingMode.h"
#include "type/ZelText.h"
#include "type/ZelTypeModule.h"
#include "type/ZelWrapMode.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelLayer.h"
#include "type/list/ZelList_ZelText.h"

namespace zel::composition {

namespace {

template <class T>
const T &at(const void *buffer) {
  return *static_cast<const T *>(buffer);
}
template <class T>
void noCount(T) {}

template <class T, T (*Make)(const char *), char *(*Summary)(T), char *(*String)(T), char *(*Problem)(json_object *),
          bool Held = false, void (*Retain)(T) = noCount<T>, void (*Release)(T) = noCount<T>>
struct Ops {
  static void retain(const void *b) { Retain(at<T>(b)); }
  static void release(const void *b) { Release(at<T>(b)); }
  static char *summary(const void *b) { return Summary(at<T>(b)); }
  static char *string(const void *b) { return String(at<T>(b)); }
  static void make(const char *text, void *b) { *static_cast<T *>(b) = Make(text ? text : ""); }
  static TypeOps table(const char *name, char *(*interprocess)(const void *) = nullptr) {
    return {name, sizeof(T), Held, retain, release, summary, string, interprocess, make, Problem};
  }
};

char *imageInterprocess(const void *b) { return ZelImage_getInterprocessString(at<ZelImage>(b)); }

// The lists' JSON is read item by item with the element type's reader.
template <char *(*Item)(json_object *)>
char *listProblem(json_object *js) {
  return zelJsonProblemTake(zelJsonListProblem(js, Item));
}
constexpr auto ZelList_ZelText_getJsonProblem = listProblem<ZelText_getJsonProblem>;
constexpr auto ZelList_ZelInteger_getJsonProblem = listProblem<ZelInteger_getJsonProblem>;
constexpr auto ZelList_ZelLayer_getJsonProblem = listProblem<ZelLayer_getJsonProblem>;

#define ZEL_PLAIN(T) Ops<T, T##_makeFromString, T##_getSummary, T##_getString, T##_getJsonProblem>::table(#T)
#define ZEL_HELD(T)                                                                                   \
  Ops<T, T##_makeFromString, T##_getSummary, T##_getString, T##_getJsonProblem, true, T##_retain, \
      T##_release>::table(#T)
#define ZEL_IMAGE(T)                                                                                  \
  Ops<T, T##_makeFromString, T##_getSummary, T##_getString, T##_getJsonProblem, true, T##_retain, \
      T##_release>::table(#T, imageInterprocess)
#define ZEL_TYPE_OPS(type, kind) ZEL_##kind(type),

const TypeOps table[porttype::EventOnly] = {ZEL_COMPOSITION_PORT_TYPES(ZEL_TYPE_OPS)};

}  // namespace

const TypeOps *typeOps(uint64_t typeIndex) { return typeIndex < porttype::EventOnly ? &table[typeIndex] : nullptr; }

}  // namespace zel::composition
