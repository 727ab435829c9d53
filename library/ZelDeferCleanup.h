#pragma once
// A scope guard: runs its block when the scope that holds it ends, on every path out.

#include <functional>
#include <utility>

class ZelDeferCleanup {
 public:
  explicit ZelDeferCleanup(std::function<void()> block) : block_(std::move(block)) {}
  ~ZelDeferCleanup() {
    if (block_) block_();
  }
  ZelDeferCleanup(const ZelDeferCleanup &) = delete;
  ZelDeferCleanup &operator=(const ZelDeferCleanup &) = delete;

 private:
  std::function<void()> block_;
};
