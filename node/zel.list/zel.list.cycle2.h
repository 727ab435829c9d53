#pragma once
// Cycle through List: steps through a list one item per event and outputs the current item and its
// position (from 1).

#include <stdbool.h>

#include "type/ZelInteger.h"
#include "type/ZelWrapMode.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelText.h"

// The specialisations, one line each.
#define ZEL_LIST_CYCLE2_TYPES(X) \
  X(ZelInteger)                  \
  X(ZelText)

#define ZEL_LIST_CYCLE2_DECLARE(T)                                                                          \
  extern const char *zel_list_cycle2_##T##__moduleDetails;                                                  \
  void *zel_list_cycle2_##T##__nodeInstanceInit(void);                                                      \
  void zel_list_cycle2_##T##__nodeInstanceEvent(void **instance, bool goForwardEvent, bool goBackwardEvent, \
                                                bool goToFirstEvent, ZelList_##T list, bool listEvent,      \
                                                ZelWrapMode wrapMode, bool wrapModeEvent, T *item,          \
                                                ZelInteger *position);

extern "C" {
ZEL_LIST_CYCLE2_TYPES(ZEL_LIST_CYCLE2_DECLARE)
}
