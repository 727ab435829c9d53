#pragma once
// An axis-aligned box given by its centre and its size; it spans centre - size/2 to centre + size/2 on each
// axis. The all-zero box stands for an empty result.

#include "type/ZelPoint3d.h"

typedef struct ZelBox {
  ZelPoint3d center;
  ZelPoint3d size;
} ZelBox;
