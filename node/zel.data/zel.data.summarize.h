#pragma once
// Summarize Value: turns a value into the plain text of its summary, for display.

#include "type/ZelInteger.h"
#include "type/ZelText.h"

// The specialisations, one line each: X(type); <type>_getSummary gives the summary.
#define ZEL_DATA_SUMMARIZE_TYPES(X) \
  X(ZelInteger)

#define ZEL_DATA_SUMMARIZE_DECLARE(T)                         \
  extern const char *zel_data_summarize_##T##__moduleDetails; \
  void zel_data_summarize_##T##__nodeEvent(T value, ZelText *summary);

extern "C" {
ZEL_DATA_SUMMARIZE_TYPES(ZEL_DATA_SUMMARIZE_DECLARE)
}
