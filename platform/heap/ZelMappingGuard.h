#pragma once
// Touches of a shared mapping that another process can cut short. Any process of the user can truncate a
// POSIX shared-memory segment at any moment, and a touch of a mapped page past its new end is a SIGBUS,
// however freshly the size was checked before. While a guard is open, such a fault inside its range on
// the guard's own thread maps zero pages over the whole range, so that the touch completes (reading zeros,
// or writing into memory nobody shares any more), and sets the guard's flag; the caller then refuses what
// it read or wrote and never takes the mapping for shared again. A fault anywhere else, or on another
// thread, goes on to the handler installed before (a sanitizer's report, or the default: the process dies).
//
// The flag belongs to the mapping's owner record, so that every guard over one mapping (on any thread)
// sees a cut that one of them met. The handler is async-signal-safe: it reads a fixed table and calls
// gettid, mmap and sigaction only.

#include <stddef.h>

#include <atomic>

namespace zel {

class MappingGuard {
 public:
  // `base` is the start of a mapping (page-aligned), `length` its length; `cut` is set when a touch
  // inside faulted, and may already be set.
  MappingGuard(void *base, size_t length, std::atomic<bool> &cut);
  ~MappingGuard();
  MappingGuard(const MappingGuard &) = delete;
  MappingGuard &operator=(const MappingGuard &) = delete;

  // True when the range may be touched: the guard is set and no touch has found it cut. A guard that
  // cannot be set (more guards open at once than the table holds) is logged once and never usable.
  bool usable() const { return armed_ && !cut_.load(std::memory_order_acquire); }
  // True once a touch inside the range faulted (here or under another guard of the same flag).
  bool cut() const { return cut_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> &cut_;
  int slot_ = -1;
  bool armed_ = false;
};

}  // namespace zel
