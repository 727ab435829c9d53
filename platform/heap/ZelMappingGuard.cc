#include "platform/heap/ZelMappingGuard.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "platform/heap/ZelHeap.h"

namespace {

// One entry per open guard: each thread opens a few at most (a surface inside a segment).
constexpr int kSlotCount = 256;
constexpr pid_t kFree = 0, kClaimed = -1;

struct Slot {
  std::atomic<pid_t> thread{kFree};
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<std::atomic<bool> *> cut{nullptr};
};

Slot gSlots[kSlotCount];
struct sigaction gPrevious;
std::atomic<bool> gFullLogged{false};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<std::atomic<bool> *>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read from a signal handler");

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// What the handler before would have done with a fault that is not a guarded one.
void forward(int number, siginfo_t *info, void *context) {
  if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction) {
    gPrevious.sa_sigaction(number, info, context);
    return;
  }
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(number);
    return;
  }
  // The default: the faulting touch runs again and the signal ends the process; one that was sent
  // rather than met is sent again.
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  if (info->si_code <= 0) raise(number);
}

void onBusError(int number, siginfo_t *info, void *context) {
  int saved = errno;
  pid_t self = currentThread();
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot &slot : gSlots) {
    if (slot.thread.load(std::memory_order_acquire) != self) continue;
    uintptr_t begin = slot.begin.load(std::memory_order_relaxed), end = slot.end.load(std::memory_order_relaxed);
    if (at < begin || at >= end) continue;
    // The flag first: a guard on another thread that read the zero pages sees it when it checks.
    slot.cut.load(std::memory_order_relaxed)->store(true, std::memory_order_seq_cst);
    // The raw call: a sanitizer's interceptor is not made for a signal handler.
    long mapped = syscall(SYS_mmap, begin, end - begin, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (mapped == -1) break;
    errno = saved;
    return;
  }
  errno = saved;
  forward(number, info, context);
}

void install() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &gPrevious) != 0)
    ZEL_LOG("Error: Can't catch faults in shared memory (%s); a segment cut short meanwhile ends the process.",
            strerror(errno));
}

}  // namespace

namespace zel {

MappingGuard::MappingGuard(void *base, size_t length, std::atomic<bool> &cut) : cut_(cut) {
  static std::once_flag once;
  std::call_once(once, install);
  if (!base || length == 0) return;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(base) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(base) + length + page - 1) & ~(page - 1);
  for (int i = 0; i < kSlotCount; ++i) {
    pid_t expected = kFree;
    if (!gSlots[i].thread.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
    gSlots[i].begin.store(begin, std::memory_order_relaxed);
    gSlots[i].end.store(end, std::memory_order_relaxed);
    gSlots[i].cut.store(&cut, std::memory_order_relaxed);
    gSlots[i].thread.store(currentThread(), std::memory_order_seq_cst);
    slot_ = i;
    armed_ = true;
    // The touches that follow stay after the entry, as the handler on this thread sees it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return;
  }
  if (!gFullLogged.exchange(true))
    ZEL_LOG("Error: More than %d touches of shared memory at once; the others are refused (logged once).",
            kSlotCount);
}

MappingGuard::~MappingGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (slot_ >= 0) gSlots[slot_].thread.store(kFree, std::memory_order_seq_cst);
}

}  // namespace zel
