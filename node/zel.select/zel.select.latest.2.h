#pragma once
// Select Latest (2): outputs whichever of its two options last received an event, the first on a tie.

#include <stdbool.h>

#include "type/ZelInteger.h"
#include "type/ZelText.h"

// The specialisations, one line each.
#define ZEL_SELECT_LATEST_2_TYPES(X) \
  X(ZelInteger)                      \
  X(ZelText)

#define ZEL_SELECT_LATEST_2_DECLARE(T)                        \
  extern const char *zel_select_latest_2_##T##__moduleDetails; \
  void zel_select_latest_2_##T##__nodeEvent(T option1, bool option1Event, T option2, bool option2Event, T *latest);

extern "C" {
ZEL_SELECT_LATEST_2_TYPES(ZEL_SELECT_LATEST_2_DECLARE)
}
