#pragma once
// Share Value: passes its input on unchanged, so that one value can feed several nodes.

#include "type/ZelInteger.h"

// The specialisations, one line each.
#define ZEL_DATA_SHARE_TYPES(X) \
  X(ZelInteger)

#define ZEL_DATA_SHARE_DECLARE(T)                         \
  extern const char *zel_data_share_##T##__moduleDetails; \
  void zel_data_share_##T##__nodeEvent(T value, T *sameValue);

extern "C" {
ZEL_DATA_SHARE_TYPES(ZEL_DATA_SHARE_DECLARE)
}
