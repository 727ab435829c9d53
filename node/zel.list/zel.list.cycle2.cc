#include "node/zel.list/zel.list.cycle2.h"

#include <cstdlib>

#include "platform/heap/ZelHeap.h"

namespace {
const char *const moduleDetails =
    "{\n"
    "  \"title\" : \"Cycle through List\",\n"
    "  \"keywords\" : [ \"step\", \"pick\", \"select\", \"choose\", \"count\", \"item\", \"element\", \"member\",\n"
    "                 \"index\" ],\n"
    "  \"version\" : \"2.0.0\",\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"StepThroughColors.zel\" ]\n"
    "  }\n"
    "}";

// The instance is the current index; 0 stands before the first item.
void *makeInstance() {
  ZelInteger *index = static_cast<ZelInteger *>(malloc(sizeof(ZelInteger)));
  *index = 0;
  ZelRegister(index, free);
  return index;
}

template <class T, class List, unsigned long (*getCount)(List), T (*getValue)(List, unsigned long)>
void step(void **instance, bool goForward, bool goBackward, bool goToFirst, List list, ZelWrapMode wrapMode,
          T *item, ZelInteger *position) {
  ZelInteger &index = *static_cast<ZelInteger *>(*instance);
  const ZelInteger count = static_cast<ZelInteger>(getCount(list));
  const bool saturate = wrapMode == ZelWrapMode_Saturate;  // anything else wraps

  // All three moves apply, in this order, when several arrive together.
  if (goForward && ++index > count) index = saturate ? count : 1;
  if (goBackward && --index < 1) index = saturate ? 1 : count;
  if (goToFirst) index = 0;

  // The list clamps: index 0 reads the first item, an empty list the element type's default.
  *item = getValue(list, static_cast<unsigned long>(index));
  *position = index < 1 ? 1 : index;
}
}  // namespace

#define ZEL_LIST_CYCLE2_DEFINE(T)                                                                           \
  const char *zel_list_cycle2_##T##__moduleDetails = moduleDetails;                                         \
  extern "C" void *zel_list_cycle2_##T##__nodeInstanceInit(void) { return makeInstance(); }                 \
  extern "C" void zel_list_cycle2_##T##__nodeInstanceEvent(                                                 \
      void **instance, bool goForwardEvent, bool goBackwardEvent, bool goToFirstEvent, ZelList_##T list,    \
      bool, ZelWrapMode wrapMode, bool, T *item, ZelInteger *position) {                                    \
    step<T, ZelList_##T, ZelListGetCount_##T, ZelListGetValue_##T>(                                         \
        instance, goForwardEvent, goBackwardEvent, goToFirstEvent, list, wrapMode, item, position);         \
  }

ZEL_LIST_CYCLE2_TYPES(ZEL_LIST_CYCLE2_DEFINE)
