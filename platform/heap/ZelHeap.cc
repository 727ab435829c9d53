#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelChecked.h"
#include "platform/heap/ZelHeapTesting.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#ifdef ZEL_ADDRESS_SANITIZED
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Block {
  long count = 0;
  void (*deallocate)(void *) = nullptr;
  bool singleton = false;
  const char *name = "";
  const char *file = "";
  unsigned int line = 0;
};

// Retain and release come from every thread for every value, so the registry is split into shards.
struct Shard {
  std::mutex mutex;
  std::unordered_map<const void *, Block> blocks;
};

constexpr size_t kShardCount = 64;

std::array<Shard, kShardCount> &shards() {
  static auto *s = new std::array<Shard, kShardCount>();  // never destroyed: used from static destructors
  return *s;
}

Shard &shardFor(const void *p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  v ^= v >> 17;
  v *= 0x9E3779B97F4A7C15ull;
  return shards()[(v >> 40) % kShardCount];
}

// An address the heap doesn't know is ignored: window references are retained and released without ever
// being registered. One whose memory was freed is a double release or a use after free, which the
// address-sanitized builds end at once, with the stack of the call and where the memory was freed.
void unknownAddress(const void *p, const char *what) {
#ifdef ZEL_ADDRESS_SANITIZED
  if (!__asan_address_is_poisoned(p)) return;
  ZEL_LOG("Error: %p is %s after it was freed.", p, what);
  __asan_describe_address(const_cast<void *>(p));
  __sanitizer_print_stack_trace();
  abort();
#else
  (void)p, (void)what;
#endif
}

}  // namespace

extern "C" void ZelRegisterF(const void *p, void (*deallocate)(void *), const char *file, unsigned int line,
                             const char *function, const char *name) {
  if (!p) return;
  Shard &s = shardFor(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto [it, inserted] = s.blocks.try_emplace(p);
  if (!inserted) {
    if (ZelIsDebugEnabled())
      ZelLog(file, line, function, "Warning: %p (%s) is already registered; keeping the first registration.", p,
             name ? name : "");
    return;
  }
  it->second.deallocate = deallocate;
  it->second.name = name ? name : "";
  it->second.file = file ? file : "";
  it->second.line = line;
}

extern "C" void ZelRegisterSingletonF(const void *p, const char *file, unsigned int line, const char *function,
                                      const char *name) {
  if (!p) return;
  Shard &s = shardFor(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  Block &b = s.blocks[p];
  b.singleton = true;
  if (!b.deallocate) {
    b.name = name ? name : "";
    b.file = file ? file : "";
    b.line = line;
  }
}

extern "C" void ZelRetain(const void *p) {
  if (!p) return;
  Shard &s = shardFor(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.blocks.find(p);
  if (it != s.blocks.end())
    ++it->second.count;
  else
    unknownAddress(p, "retained");
}

// Deallocators release what their blocks hold, so freeing a deep tree (a chain of groups, a list of lists)
// nests one deallocator in the next. Past a fixed depth a thread's deallocations wait in its own list and run
// one after the other from the deallocator at that depth, so the stack stays shallow however deep the tree.
// They run in the order nesting would have run them: what one deallocator released, in the order it released
// it, each with everything that releases in turn, before that deallocator's later siblings.
namespace {
constexpr int kNestedDeallocationLimit = 64;
struct Deallocation {
  void (*deallocate)(void *);
  void *block;
};
thread_local int deallocationDepth = 0;
thread_local std::vector<Deallocation> *waitingDeallocations = nullptr;

void runDeallocator(void (*deallocate)(void *), void *block) {
  if (deallocationDepth >= kNestedDeallocationLimit) {
    if (!waitingDeallocations) waitingDeallocations = new std::vector<Deallocation>;
    waitingDeallocations->push_back({deallocate, block});
    return;
  }
  ++deallocationDepth;
  deallocate(block);
  // The deepest deallocator runs what was set aside beneath it; what those set aside joins the list.
  // The list is a stack whose top is the next to run: each deallocator's releases are pushed in the order
  // made, then turned so that the first of them is on top.
  if (deallocationDepth == kNestedDeallocationLimit && waitingDeallocations) {
    std::vector<Deallocation> &waiting = *waitingDeallocations;
    std::reverse(waiting.begin(), waiting.end());
    while (!waiting.empty()) {
      Deallocation d = waiting.back();
      waiting.pop_back();
      const size_t released = waiting.size();
      d.deallocate(d.block);
      std::reverse(waiting.begin() + std::ptrdiff_t(released), waiting.end());
    }
  }
  if (--deallocationDepth == 0 && waitingDeallocations) {
    delete waitingDeallocations;
    waitingDeallocations = nullptr;
  }
}
}  // namespace

extern "C" void ZelRelease(const void *p) {
  if (!p) return;
  void (*deallocate)(void *) = nullptr;
  {
    Shard &s = shardFor(p);
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.blocks.find(p);
    if (it == s.blocks.end()) {
      unknownAddress(p, "released");
      return;
    }
    Block &b = it->second;
    if (b.singleton) return;
    if (b.count > 1) {
      --b.count;
      return;
    }
    deallocate = b.deallocate;
    s.blocks.erase(it);
  }
  // Outside the lock: a deallocator releases what the block holds.
  if (deallocate) runDeallocator(deallocate, const_cast<void *>(p));
}

extern "C" size_t ZelHeap_getLiveCount(const char *name) {
  size_t n = 0;
  for (Shard &s : shards()) {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto &[p, b] : s.blocks)
      if (!b.singleton && (!name || std::string_view(b.name) == name)) ++n;
  }
  return n;
}

extern "C" long ZelHeap_getReferenceCount(const void *p) {
  Shard &s = shardFor(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.blocks.find(p);
  return it == s.blocks.end() ? -1 : it->second.count;
}

extern "C" void ZelHeap_logLiveBlocks(void) {
  for (Shard &s : shards()) {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto &[p, b] : s.blocks)
      if (!b.singleton) ZEL_LOG("live %p %s count %ld (registered at %s:%u)", p, b.name, b.count, b.file, b.line);
  }
}
