#pragma once
// What the screen modules ask of the displays: the online displays (the primary first), each display's
// geometry, EDID and names, the main and the active display, and reconfiguration notices. The X provider
// answers from XRandR monitors; tests install a fake.

#include <stdint.h>

#include <string>
#include <vector>

// Status codes of the display queries (0 is success).
enum : int32_t {
  ZelDisplayStatusSuccess = 0,
  ZelDisplayStatusFailure = 1000,
  ZelDisplayStatusInvalidConnection = 1002,  // no display server, or the connection was lost
};

// Flags of a reconfiguration notice.
enum : uint32_t {
  ZelDisplayBeginConfigurationFlag = 0x1,
  ZelDisplayMovedFlag = 0x2,
  ZelDisplaySetMainFlag = 0x4,
  ZelDisplaySetModeFlag = 0x8,
  ZelDisplayAddFlag = 0x10,
  ZelDisplayRemoveFlag = 0x20,
  ZelDisplayEnabledFlag = 0x100,
  ZelDisplayDisabledFlag = 0x200,
  ZelDisplayMirrorFlag = 0x400,
  ZelDisplayUnMirrorFlag = 0x800,
  ZelDisplayDesktopShapeChangedFlag = 0x1000,
};

// One display as the provider sees it.
struct ZelDisplayInfo {
  // The display id: the monitor's first output, or 0x80000000 | the monitor's name atom for a monitor
  // without outputs (X ids never use the top bits, so the two kinds never collide). Stable while the
  // server runs; never 0.
  uint32_t id = 0;
  std::string monitorName;  // the RandR monitor's name ("LEFT", "DP-1")
  bool primary = false;
  // Bounds in points in the global display space, whose origin is the primary display's top-left corner.
  int32_t x = 0, y = 0, width = 0, height = 0;
  // Top-left corner in the X screen's root window, in pixels (what a grabber reads from).
  int32_t rootX = 0, rootY = 0;
  // Size of the current mode in pixels.
  int64_t pixelWidth = 0, pixelHeight = 0;
  double refreshRate = 0;  // Hz of the current mode; 0 when unknown
  uint64_t openGlDisplayMask = 0;
  std::vector<uint8_t> edid;  // the output's "EDID" property; empty when there is none
  std::string location;       // the output's name (the monitor's name for a monitor without outputs)
  // The product name: the EDID's monitor-name descriptor, else the RandR monitor name, so that no two
  // displays share an empty name.
  std::string productName;
};

// Called once for every reconfiguration notice, on the provider's thread.
using ZelDisplayReconfigurationCallback = void (*)(uint32_t display, uint32_t flags, void *userData);

class ZelDisplayProvider {
 public:
  virtual ~ZelDisplayProvider() = default;
  // The ids of the online displays, the primary first, at most `max`; a status other than success on
  // failure (the list is then empty).
  virtual int32_t getOnlineDisplayList(uint32_t max, std::vector<uint32_t> &ids) = 0;
  // One display; false when no online display has the id.
  virtual bool getDisplay(uint32_t id, ZelDisplayInfo &display) = 0;
  // The primary display (the first one when none is marked primary); 0 when there is none.
  virtual uint32_t getMainDisplay() = 0;
  // The display that shows the focused window; the main display when no window has the focus.
  virtual uint32_t getActiveDisplay() = 0;
  // Callbacks are called in the order they were added; adding a present (callback, user data) pair again
  // changes nothing. After remove returns, the pair is not called again (unless remove is called from
  // inside the callback itself).
  virtual int32_t addReconfigurationCallback(ZelDisplayReconfigurationCallback callback, void *userData) = 0;
  virtual int32_t removeReconfigurationCallback(ZelDisplayReconfigurationCallback callback, void *userData) = 0;
};

// The provider in use: the X provider unless a test installed another.
ZelDisplayProvider *ZelDisplayProvider_get();
// Installs a provider (NULL puts the X provider back); returns the one it replaces. The caller keeps
// ownership and must not destroy it while it is installed.
ZelDisplayProvider *ZelDisplayProvider_set(ZelDisplayProvider *provider);
// The provider backed by the X server of DISPLAY, through the shared connection.
ZelDisplayProvider *ZelDisplayProvider_getX11();

// The monitor name from the EDID's display descriptors (tag 0xFC, up to 13 bytes, ended by a line feed,
// trailing blanks trimmed); "" when the blob is shorter than one 128-byte block or has no such descriptor.
std::string ZelEdid_getMonitorName(const uint8_t *edid, size_t size);
