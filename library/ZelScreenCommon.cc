#include "library/ZelScreenCommon.h"

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/ZelOsStatus.h"
#include "library/ZelPnpId.h"
#include "library/ZelTriggerSet.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"

const char *ZelScreenCommon__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelScreenCommon\",\n"
    "  \"dependencies\" : [ \"ZelApp\", \"ZelOsStatus\", \"ZelPnpId\", \"ZelScreen\", \"ZelList_ZelScreen\", "
    "\"IOKit.framework\", \"AppKit.framework\" ]\n"
    "}";

const char *const ZelScreenCommon_proxyFramebufferDriver = "ZelProxyFramebuffer";
const char *const ZelScreenCommon_virtualDisplayDriver = "ZelVirtualDisplay";

namespace {

constexpr uint32_t maxDisplays = 256;
// The bytes of an EDID block that names are made of end with the year of manufacture (byte 17); a
// shorter blob counts as none.
constexpr size_t minEdidSize = 18;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char *s = nullptr;
  int n = vasprintf(&s, fmt, args);
  va_end(args);
  std::string r = n >= 0 && s ? s : "";
  free(s);
  return r;
}

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

void logListFailure(int32_t status) {
  if (ZelEventLoop_hasStoppedForFault()) return;  // the fault that ends the run (its display gone) is logged
  char *text = ZelOsStatus_getText(status);
  ZEL_LOG("Error: Couldn't get display info: %s", text ? text : "");
  free(text);
}

}  // namespace

extern "C" ZelScreen ZelScreen_makeFromCGDirectDisplay(uint32_t displayId) {
  ZelDisplayInfo info;
  if (!ZelDisplayProvider_get()->getDisplay(displayId, info)) info = ZelDisplayInfo();  // all zero, like a gone display
  double ratio = info.width > 0 ? static_cast<double>(info.pixelWidth) / info.width : 0;

  ZelScreen screen = ZelScreen_makeFromName(nullptr);
  screen.type = ZelScreenType_MatchId;
  screen.id = displayId;
  screen.glDisplayMask = static_cast<ZelInteger>(static_cast<uint32_t>(info.openGlDisplayMask));

  std::optional<std::string> manufacturer;
  uint32_t serial = 0;
  int week = 0, year = 0;
  if (info.edid.size() >= minEdidSize) {
    const uint8_t *e = info.edid.data();
    char *m = ZelPnpId_getString(static_cast<uint16_t>(e[8] << 8 | e[9]));
    manufacturer = m;
    free(m);
    serial = e[12] | e[13] << 8 | e[14] << 16 | static_cast<uint32_t>(e[15]) << 24;
    week = e[16];
    year = e[17] + 1990;
  } else if (contains(info.location, "SRXDisplayCard")) {
    manufacturer = "Splashtop XDisplay";
  } else if (contains(info.location, ZelScreenCommon_proxyFramebufferDriver)) {
    manufacturer = "GoodDual Display";
  }
  if (contains(info.location, ZelScreenCommon_virtualDisplayDriver)) manufacturer.reset();

  std::string name;
  if (!info.productName.empty())
    name = manufacturer ? *manufacturer + ": " + info.productName : info.productName;
  else
    name = manufacturer.value_or("");

  int32_t signedSerial = static_cast<int32_t>(serial);
  if (serial && year) name = format("%s (%d, %d-W%02d)", name.c_str(), signedSerial, year, week);
  else if (serial) name = format("%s (%d)", name.c_str(), signedSerial);
  else if (year) name = format("%s (%d-W%02d)", name.c_str(), year, week);

  screen.name = ZelText_make(name.c_str());
  screen.isRealized = true;
  screen.topLeft.x = static_cast<float>(info.x);
  screen.topLeft.y = static_cast<float>(info.y);
  screen.width = info.width;
  screen.height = info.height;
  screen.dpiHorizontal = screen.dpiVertical = static_cast<ZelInteger>(static_cast<int32_t>(ratio)) * 72;
  return screen;
}

extern "C" ZelScreen ZelScreen_makeFromNSScreen(const ZelDisplayInfo *screen) {
  return ZelScreen_makeFromCGDirectDisplay(screen ? screen->id : 0);
}

extern "C" ZelList_ZelScreen ZelScreen_getList(void) {
  ZelList_ZelScreen list = ZelListCreate_ZelScreen();
  std::vector<uint32_t> ids;
  int32_t status = ZelDisplayProvider_get()->getOnlineDisplayList(maxDisplays, ids);
  if (status != ZelDisplayStatusSuccess) {
    logListFailure(status);
    return list;
  }
  for (uint32_t id : ids) ZelListAppendValue_ZelScreen(list, ZelScreen_makeFromCGDirectDisplay(id));
  return list;
}

extern "C" ZelScreen ZelScreen_getActive(void) {
  ZelApp_init(false);  // the application is set up before its screens are asked
  return ZelScreen_makeFromCGDirectDisplay(ZelDisplayProvider_get()->getActiveDisplay());
}

extern "C" ZelScreen ZelScreen_getPrimary(void) {
  return ZelScreen_makeFromCGDirectDisplay(ZelDisplayProvider_get()->getMainDisplay());
}

extern "C" ZelScreen ZelScreen_getSecondary(void) {
  std::vector<uint32_t> ids;
  int32_t status = ZelDisplayProvider_get()->getOnlineDisplayList(maxDisplays, ids);
  if (status != ZelDisplayStatusSuccess) {
    logListFailure(status);
    return ZelScreen_getPrimary();
  }
  if (ids.size() < 2) return ZelScreen_makeFromName(nullptr);
  return ZelScreen_makeFromCGDirectDisplay(ids[1]);
}

extern "C" bool ZelScreen_getNSScreen(ZelScreen screen, ZelDisplayInfo *nsScreen) {
  ZelScreen realized;
  if (!ZelScreen_realize(screen, &realized)) return false;
  ZelScreen_retain(realized);
  ZelDisplayInfo info;
  bool found = realized.isRealized && ZelDisplayProvider_get()->getDisplay(static_cast<uint32_t>(realized.id), info);
  if (found && nsScreen) *nsScreen = std::move(info);
  ZelScreen_release(realized);
  return found;
}

// Screens-changed notification.

namespace {

// Never destroyed: a settle timer may still fire while the process exits.
ZelTriggerSet<ZelList_ZelScreen, void *> *const ZelScreen_callbacks = new ZelTriggerSet<ZelList_ZelScreen, void *>;

// Uses change under the mutex, so that registering and unregistering follow the count in order, and two
// disuses can never take the count below zero.
struct Uses {
  std::mutex mutex;
  std::atomic<long> ZelScreen_useCount{0};
  ZelDisplayProvider *registeredWith = nullptr;
};
Uses &uses() {
  static auto *u = new Uses;
  return *u;
}

constexpr double settleSeconds = 0.25;

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The settle timer exists from the first notice of a burst until it fires. `deadline` is 250 ms after the
// last notice; a handler that runs before it (a notice re-armed the timer while it was about to fire)
// waits for it, so a burst ends in one fire after its last notice and no notice is lost.
struct Settle {
  std::mutex mutex;
  ZelDispatchTimer timer;
  double deadline = 0;
};
Settle &settle() {
  static auto *s = new Settle;
  return *s;
}

void fireWithList(void (*only)(ZelList_ZelScreen)) {
  // Held across the calls, so a list that no trigger keeps is freed afterwards.
  ZelList_ZelScreen list = ZelScreen_getList();
  ZelList_ZelScreen_retain(list);
  if (only)
    only(list);
  else
    ZelScreen_callbacks->fire(list);
  ZelList_ZelScreen_release(list);
}

void settleTimerFired(const std::weak_ptr<ZelDispatchTimerImpl> &weak) {
  ZelDispatchTimer timer = weak.lock();
  if (!timer) return;
  Settle &s = settle();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.timer != timer) return;
    double remaining = s.deadline - now();
    if (remaining > 0) {
      ZelDispatchTimer_start(timer, remaining, 0);
      return;
    }
    s.timer = nullptr;  // the next notice starts a new burst
  }
  fireWithList(nullptr);
  ZelDispatchTimer_cancel(timer);
}

const struct {
  uint32_t flag;
  const char *name;
} flagNames[] = {
    {0x1, "kCGDisplayBeginConfigurationFlag"}, {0x2, "kCGDisplayMovedFlag"},
    {0x4, "kCGDisplaySetMainFlag"},            {0x8, "kCGDisplaySetModeFlag"},
    {0x10, "kCGDisplayAddFlag"},               {0x20, "kCGDisplayRemoveFlag"},
    {0x100, "kCGDisplayEnabledFlag"},          {0x200, "kCGDisplayDisabledFlag"},
    {0x400, "kCGDisplayMirrorFlag"},           {0x800, "kCGDisplayUnMirrorFlag"},
    {0x1000, "kCGDisplayDesktopShapeChangedFlag"},
};

}  // namespace

extern "C" void ZelScreen_reconfigurationCallback(uint32_t display, uint32_t flags, void *userInfo) {
  if (flags == ZelDisplayBeginConfigurationFlag) return;
  if (ZelIsDebugEnabled()) {
    ZEL_LOG("display %x, flags %x", display, flags);
    for (const auto &f : flagNames)
      if (flags & f.flag) ZEL_LOG("    %s", f.name);
  }
  Settle &s = settle();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.deadline = now() + settleSeconds;
  if (!s.timer) {
    auto holder = std::make_shared<std::weak_ptr<ZelDispatchTimerImpl>>();
    s.timer = ZelDispatchTimer_create(ZelDispatch_getGlobalQueue(), [holder] { settleTimerFired(*holder); });
    *holder = s.timer;
  }
  ZelDispatchTimer_start(s.timer, settleSeconds, 0);
}

extern "C" void ZelScreen_use(void) {
  Uses &u = uses();
  std::lock_guard<std::mutex> lock(u.mutex);
  if (u.ZelScreen_useCount.fetch_add(1) == 0) {
    ZelApp_init(false);
    u.registeredWith = ZelDisplayProvider_get();
    u.registeredWith->addReconfigurationCallback(ZelScreen_reconfigurationCallback, nullptr);
  }
}

extern "C" void ZelScreen_disuse(void) {
  Uses &u = uses();
  std::lock_guard<std::mutex> lock(u.mutex);
  if (u.ZelScreen_useCount.load() == 0) {
    ZEL_LOG("Error: Unbalanced ZelScreen_use() / _disuse() calls.");
    return;
  }
  if (u.ZelScreen_useCount.fetch_sub(1) == 1 && u.registeredWith) {
    // Waits for a notice being delivered, so no notice arrives after the last disuse.
    u.registeredWith->removeReconfigurationCallback(ZelScreen_reconfigurationCallback, nullptr);
    u.registeredWith = nullptr;
  }
}

extern "C" void ZelScreen_addDevicesChangedTriggers(void (*devicesChanged)(ZelList_ZelScreen)) {
  if (!devicesChanged) return;
  ZelScreen_callbacks->addTrigger(devicesChanged);
  fireWithList(devicesChanged);
}

extern "C" void ZelScreen_removeDevicesChangedTriggers(void (*devicesChanged)(ZelList_ZelScreen)) {
  ZelScreen_callbacks->removeTrigger(devicesChanged);
}
