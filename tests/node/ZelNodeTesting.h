#pragma once
// Holding a node instance the way the composition does: one reference while the node lives.

#include "platform/heap/ZelHeap.h"

class ZelNodeInstance {
 public:
  explicit ZelNodeInstance(void *instance) : slot_(instance) { ZelRetain(slot_); }
  ~ZelNodeInstance() { ZelRelease(slot_); }
  ZelNodeInstance(const ZelNodeInstance &) = delete;
  ZelNodeInstance &operator=(const ZelNodeInstance &) = delete;
  void **slot() { return &slot_; }

 private:
  void *slot_;
};
