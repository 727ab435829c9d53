// The live windows and the main window.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/window/ZelWindowObject.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ZelWindowObject *> live;
  std::atomic<ZelWindowObject *> main{nullptr};
};

Registry &registry() {
  static auto *r = new Registry;  // lookups may come while the process exits
  return *r;
}

}  // namespace

void ZelWindowObject_register(ZelWindowObject *window) {
  if (!window) return;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.live.begin(), r.live.end(), window) == r.live.end()) r.live.push_back(window);
}

void ZelWindowObject_unregister(ZelWindowObject *window) {
  Registry &r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.erase(std::remove(r.live.begin(), r.live.end(), window), r.live.end());
  }
  ZelWindowObject *expected = window;
  r.main.compare_exchange_strong(expected, nullptr);
}

ZelWindowObject *ZelWindowObject_lookup(const void *address) {
  if (!address) return nullptr;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (ZelWindowObject *w : r.live)
    if (static_cast<const void *>(w) == address) return w;
  return nullptr;
}

int ZelWindowObject_getLiveCount() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return (int)r.live.size();
}

ZelWindowObject *ZelWindowObject_getMainWindow() { return registry().main.load(); }

void ZelWindowObject_setMainWindow(ZelWindowObject *window) { registry().main.store(window); }
