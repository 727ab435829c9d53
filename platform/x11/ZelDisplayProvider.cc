#include "platform/x11/ZelDisplayProvider.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/x11/ZelDisplayWatcher.h"
#include "platform/x11/ZelX11.h"

namespace {

constexpr uint32_t virtualMonitorBit = 0x80000000u;
constexpr long maxEdidLongs = 256;  // 1 KiB: the base block and up to seven extensions

double refreshRateOf(const XRRModeInfo &mode) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (!mode.dotClock || !mode.hTotal || lines <= 0) return 0;
  return mode.dotClock / (mode.hTotal * lines);
}

std::vector<uint8_t> readEdid(Display *d, RROutput output) {
  std::vector<uint8_t> edid;
  Atom edidAtom = XInternAtom(d, "EDID", True);  // absent on servers that never had an EDID
  if (edidAtom == None) return edid;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  ZelX11ErrorTrap trap(d);
  int status = XRRGetOutputProperty(d, output, edidAtom, 0, maxEdidLongs, False, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data);
  if (trap.finish() == Success && status == Success && data && format == 8) edid.assign(data, data + count);
  if (data) XFree(data);
  return edid;
}

struct Snapshot {
  int32_t status = ZelDisplayStatusSuccess;
  std::vector<ZelDisplayInfo> displays;  // the primary first
};

bool hasMonitors(Display *d) {
  // The shared connection changes only when its server is lost; remember the answer per connection.
  static std::mutex mutex;
  static Display *checked = nullptr;
  static bool answer = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (checked != d) {
    int eventBase, errorBase, major = 0, minor = 0;
    answer = XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
    checked = d;
  }
  return answer;
}

// Reads the monitors; `details` adds outputs, modes and EDIDs.
Snapshot query(bool details) {
  Snapshot s;
  Display *d = ZelX11_getDisplay();
  if (!d) {
    s.status = ZelDisplayStatusInvalidConnection;
    return s;
  }
  Window root = DefaultRootWindow(d);
  if (!hasMonitors(d)) {
    // Without RandR 1.5 the whole screen is one display.
    ZelDisplayInfo info;
    info.id = virtualMonitorBit | static_cast<uint32_t>(XInternAtom(d, "default", False));
    info.monitorName = info.location = info.productName = "default";
    info.primary = true;
    info.width = DisplayWidth(d, DefaultScreen(d));
    info.height = DisplayHeight(d, DefaultScreen(d));
    info.pixelWidth = info.width;
    info.pixelHeight = info.height;
    info.openGlDisplayMask = 1;
    if (ZelX11_isDead(d)) s.status = ZelDisplayStatusInvalidConnection;
    else s.displays.push_back(info);
    return s;
  }

  ZelX11ErrorTrap trap(d);
  int count = 0;
  XRRMonitorInfo *monitors = XRRGetMonitors(d, root, True, &count);
  XRRScreenResources *resources = details && monitors ? XRRGetScreenResourcesCurrent(d, root) : nullptr;
  if (!monitors || trap.finish() != Success) {
    if (resources) XRRFreeScreenResources(resources);
    if (monitors) XRRFreeMonitors(monitors);
    s.status = ZelX11_isDead(d) ? ZelDisplayStatusInvalidConnection : ZelDisplayStatusFailure;
    return s;
  }

  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo &m = monitors[i];
    ZelDisplayInfo info;
    info.id = m.noutput > 0 ? static_cast<uint32_t>(m.outputs[0]) : virtualMonitorBit | static_cast<uint32_t>(m.name);
    info.primary = m.primary;
    info.rootX = info.x = m.x;
    info.rootY = info.y = m.y;
    info.width = m.width;
    info.height = m.height;
    info.pixelWidth = m.width;  // X11 has one pixel per point
    info.pixelHeight = m.height;
    if (details) {
      info.monitorName = ZelX11_getAtomName(d, m.name);
      info.location = info.monitorName;
      if (m.noutput > 0 && resources) {
        ZelX11ErrorTrap outputTrap(d);
        XRROutputInfo *output = XRRGetOutputInfo(d, resources, m.outputs[0]);
        if (output && outputTrap.finish() == Success) {
          if (output->name && output->nameLen > 0) info.location.assign(output->name, output->nameLen);
          if (output->crtc) {
            XRRCrtcInfo *crtc = XRRGetCrtcInfo(d, resources, output->crtc);
            if (crtc) {
              for (int k = 0; k < resources->nmode; ++k)
                if (resources->modes[k].id == crtc->mode) info.refreshRate = refreshRateOf(resources->modes[k]);
              XRRFreeCrtcInfo(crtc);
            }
          }
        }
        if (output) XRRFreeOutputInfo(output);
        info.edid = readEdid(d, m.outputs[0]);
      }
      info.productName = ZelEdid_getMonitorName(info.edid.data(), info.edid.size());
      if (info.productName.empty()) info.productName = info.monitorName;
    }
    s.displays.push_back(std::move(info));
  }
  if (resources) XRRFreeScreenResources(resources);
  XRRFreeMonitors(monitors);

  // The server lists the primary monitor first; keep that order even where one does not.
  std::stable_partition(s.displays.begin(), s.displays.end(), [](const ZelDisplayInfo &i) { return i.primary; });
  if (!s.displays.empty()) {
    int32_t ox = s.displays[0].rootX, oy = s.displays[0].rootY;
    for (size_t i = 0; i < s.displays.size(); ++i) {
      s.displays[i].x -= ox;
      s.displays[i].y -= oy;
      s.displays[i].openGlDisplayMask = i < 64 ? uint64_t(1) << i : 0;
    }
  }
  return s;
}

class X11Provider : public ZelDisplayProvider {
 public:
  int32_t getOnlineDisplayList(uint32_t max, std::vector<uint32_t> &ids) override {
    ids.clear();
    Snapshot s = query(false);
    if (s.status != ZelDisplayStatusSuccess) return s.status;
    for (const ZelDisplayInfo &i : s.displays) {
      if (ids.size() >= max) break;
      ids.push_back(i.id);
    }
    return ZelDisplayStatusSuccess;
  }

  bool getDisplay(uint32_t id, ZelDisplayInfo &display) override {
    Snapshot s = query(true);
    for (ZelDisplayInfo &i : s.displays)
      if (i.id == id) {
        display = std::move(i);
        return true;
      }
    return false;
  }

  uint32_t getMainDisplay() override {
    Snapshot s = query(false);
    return s.displays.empty() ? 0 : s.displays[0].id;
  }

  uint32_t getActiveDisplay() override {
    Snapshot s = query(false);
    if (s.displays.empty()) return 0;
    Display *d = ZelX11_getDisplay();
    if (!d) return s.displays[0].id;
    Window focus = None;
    int revert = 0;
    ZelX11ErrorTrap trap(d);
    XGetInputFocus(d, &focus, &revert);
    XWindowAttributes attributes;
    int cx = 0, cy = 0;
    Window child;
    bool found = focus != None && focus != PointerRoot && XGetWindowAttributes(d, focus, &attributes) &&
                 XTranslateCoordinates(d, focus, DefaultRootWindow(d), attributes.width / 2,
                                       attributes.height / 2, &cx, &cy, &child);
    if (trap.finish() != Success || !found) return s.displays[0].id;
    for (const ZelDisplayInfo &i : s.displays)
      if (cx >= i.rootX && cx < i.rootX + i.width && cy >= i.rootY && cy < i.rootY + i.height) return i.id;
    return s.displays[0].id;
  }

  int32_t addReconfigurationCallback(ZelDisplayReconfigurationCallback callback, void *userData) override {
    return ZelDisplayWatcher_add(callback, userData);
  }
  int32_t removeReconfigurationCallback(ZelDisplayReconfigurationCallback callback, void *userData) override {
    return ZelDisplayWatcher_remove(callback, userData);
  }
};

std::atomic<ZelDisplayProvider *> installed{nullptr};

}  // namespace

ZelDisplayProvider *ZelDisplayProvider_getX11() {
  static auto *provider = new X11Provider;  // never destroyed: used until the process ends
  return provider;
}

ZelDisplayProvider *ZelDisplayProvider_get() {
  ZelDisplayProvider *p = installed.load();
  return p ? p : ZelDisplayProvider_getX11();
}

ZelDisplayProvider *ZelDisplayProvider_set(ZelDisplayProvider *provider) {
  ZelDisplayProvider *previous = installed.exchange(provider);
  return previous ? previous : ZelDisplayProvider_getX11();
}

std::string ZelEdid_getMonitorName(const uint8_t *edid, size_t size) {
  if (!edid || size < 128) return "";
  for (size_t offset = 54; offset + 18 <= 126; offset += 18) {
    const uint8_t *block = edid + offset;
    // A display descriptor has a zero pixel clock; 0xFC is the monitor name.
    if (block[0] || block[1] || block[2] || block[3] != 0xFC) continue;
    std::string name;
    for (size_t k = 5; k < 18 && block[k] != '\n'; ++k)
      name += block[k] >= 0x20 && block[k] < 0x7F ? static_cast<char>(block[k]) : '?';
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) return name;
  }
  return "";
}
