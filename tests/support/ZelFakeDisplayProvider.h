#pragma once
// A display provider for tests without a server: the displays are whatever the test puts in `displays`
// (the first is the main one unless another is marked primary), and reconfiguration callbacks are only
// recorded, so the test can call them with notices of its own.

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/x11/ZelDisplayProvider.h"

class ZelFakeDisplayProvider : public ZelDisplayProvider {
 public:
  using Callback = std::pair<ZelDisplayReconfigurationCallback, void *>;

  std::vector<ZelDisplayInfo> displays;
  int32_t listStatus = ZelDisplayStatusSuccess;  // anything else makes the list fail
  uint32_t activeDisplay = 0;                    // 0: the main display
  std::vector<Callback> callbacks;

  int32_t getOnlineDisplayList(uint32_t max, std::vector<uint32_t> &ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids.clear();
    if (listStatus != ZelDisplayStatusSuccess) return listStatus;
    for (const ZelDisplayInfo &d : ordered())
      if (ids.size() < max) ids.push_back(d.id);
    return ZelDisplayStatusSuccess;
  }
  bool getDisplay(uint32_t id, ZelDisplayInfo &display) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ZelDisplayInfo &d : displays)
      if (d.id == id) return display = d, true;
    return false;
  }
  uint32_t getMainDisplay() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ZelDisplayInfo> o = ordered();
    return o.empty() ? 0 : o[0].id;
  }
  uint32_t getActiveDisplay() override { return activeDisplay ? activeDisplay : getMainDisplay(); }
  int32_t addReconfigurationCallback(ZelDisplayReconfigurationCallback callback, void *userData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(callbacks.begin(), callbacks.end(), Callback{callback, userData}) == callbacks.end())
      callbacks.push_back({callback, userData});
    return ZelDisplayStatusSuccess;
  }
  int32_t removeReconfigurationCallback(ZelDisplayReconfigurationCallback callback, void *userData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), Callback{callback, userData}), callbacks.end());
    return ZelDisplayStatusSuccess;
  }

  // Replaces the displays while other threads may be asking.
  void setDisplays(std::vector<ZelDisplayInfo> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    displays = std::move(d);
  }
  // A display with one pixel per point, named by its product name.
  static ZelDisplayInfo makeDisplay(uint32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                                    const std::string &product, bool primary = false) {
    ZelDisplayInfo d;
    d.id = id;
    d.monitorName = d.location = product;
    d.productName = product;
    d.primary = primary;
    d.x = d.rootX = x;
    d.y = d.rootY = y;
    d.width = width;
    d.height = height;
    d.pixelWidth = width;
    d.pixelHeight = height;
    return d;
  }

 private:
  std::vector<ZelDisplayInfo> ordered() const {
    std::vector<ZelDisplayInfo> o = displays;
    std::stable_partition(o.begin(), o.end(), [](const ZelDisplayInfo &d) { return d.primary; });
    return o;
  }
  std::mutex mutex_;
};

// Installs a fake provider for the scope of a test.
class ZelFakeDisplayProviderScope {
 public:
  explicit ZelFakeDisplayProviderScope(ZelFakeDisplayProvider &fake) : previous_(ZelDisplayProvider_set(&fake)) {}
  ~ZelFakeDisplayProviderScope() { ZelDisplayProvider_set(previous_ == ZelDisplayProvider_getX11() ? nullptr : previous_); }

 private:
  ZelDisplayProvider *previous_;
};
