#pragma once
// The handles of one type that are alive, so that a JSON form naming a handle that is gone (or never was)
// reads as no value instead of a wild pointer. Leaked on purpose: handles may be freed during exit.

#include <mutex>
#include <unordered_set>

class ZelLiveHandles {
 public:
  void add(const void *handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.insert(handle);
  }
  void remove(const void *handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(handle);
  }
  bool contains(const void *handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.count(handle) != 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<const void *> handles_;
};
