#pragma once
// Make List: gathers its item inputs, in order, into a new list. One class per element type and item
// count (zel.list.make.2.ZelInteger, zel.list.make.4.ZelInteger, ...).

#include <stdbool.h>

#include "type/ZelInteger.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelText.h"

// The specialisations, one line each: X(item count, element type). Counts 2 and 4 are defined below.
#define ZEL_LIST_MAKE_TYPES(X) \
  X(2, ZelText)                \
  X(4, ZelText)                \
  X(4, ZelInteger)

#define ZEL_LIST_MAKE_DECLARE_2(T)                                                                  \
  void zel_list_make_2_##T##__nodeEvent(T item1, bool item1Event, T item2, bool item2Event, ZelList_##T *list, \
                                        bool *listEvent);
#define ZEL_LIST_MAKE_DECLARE_4(T)                                                                  \
  void zel_list_make_4_##T##__nodeEvent(T item1, bool item1Event, T item2, bool item2Event, T item3,         \
                                        bool item3Event, T item4, bool item4Event, ZelList_##T *list,        \
                                        bool *listEvent);
#define ZEL_LIST_MAKE_DECLARE(N, T)                          \
  extern const char *zel_list_make_##N##_##T##__moduleDetails; \
  ZEL_LIST_MAKE_DECLARE_##N(T)

extern "C" {
ZEL_LIST_MAKE_TYPES(ZEL_LIST_MAKE_DECLARE)
}
