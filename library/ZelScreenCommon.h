#pragma once
// Realized screens made from the online displays (through the display provider), their names from EDID
// data and the manufacturer table, and the screens-changed notification.

#include <stdint.h>

#include "platform/x11/ZelDisplayProvider.h"
#include "type/ZelScreen.h"
#include "type/list/ZelList_ZelScreen.h"

extern "C" {

extern const char *ZelScreenCommon__moduleDetails;

// Displays without EDID whose location contains one of these driver names are named after the driver
// ("GoodDual Display"), respectively carry no manufacturer.
extern const char *const ZelScreenCommon_proxyFramebufferDriver;
extern const char *const ZelScreenCommon_virtualDisplayDriver;

// A realized screen (match-id) of the display with this id; its name has a count of zero.
ZelScreen ZelScreen_makeFromCGDirectDisplay(uint32_t displayId);
// The same for a provider's display record (the platform's screen object).
ZelScreen ZelScreen_makeFromNSScreen(const ZelDisplayInfo *screen);
// A new list (count zero) of the online displays, the primary first; empty on failure (logged).
ZelList_ZelScreen ZelScreen_getList(void);
ZelScreen ZelScreen_getActive(void);
ZelScreen ZelScreen_getPrimary(void);
// The second online display; with fewer than two, an unrealized match-name value without a name.
ZelScreen ZelScreen_getSecondary(void);
// The provider's record of the display the value names; false when it does not realize or the display
// is gone.
bool ZelScreen_getNSScreen(ZelScreen screen, ZelDisplayInfo *nsScreen);

// Screens-changed notification. Each use needs one disuse; while some use is held, a burst of display
// reconfigurations ends in one call of every trigger, 250 ms after the burst's last notice, with a fresh
// list (a trigger retains what it keeps).
void ZelScreen_use(void);
void ZelScreen_disuse(void);
// Adds the trigger and calls it at once, on the caller's thread, with the current list.
void ZelScreen_addDevicesChangedTriggers(void (*devicesChanged)(ZelList_ZelScreen));
void ZelScreen_removeDevicesChangedTriggers(void (*devicesChanged)(ZelList_ZelScreen));
void ZelScreen_reconfigurationCallback(uint32_t display, uint32_t flags, void *userInfo);
}
