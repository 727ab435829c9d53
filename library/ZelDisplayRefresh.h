#pragma once
// A trigger source paced by the main display's refreshes: once per refresh, on the display link's thread,
// it calls its functions with the seconds since the first refresh it ever saw.

#include <stdint.h>

#include "platform/displaylink/ZelDisplayLink.h"
#include "type/ZelReal.h"

typedef struct ZelDisplayRefresh_struct *ZelDisplayRefresh;

extern "C" {

extern const char *ZelDisplayRefresh__moduleDetails;

// A new idle source (registered, count zero); `context` goes to the second trigger function.
ZelDisplayRefresh ZelDisplayRefresh_make(void *context);
// Stores both functions (either may be NULL) and starts a display link on the main display; logs
// "Failed to create CVDisplayLink." when there is none, and then never fires.
void ZelDisplayRefresh_enableTriggers(ZelDisplayRefresh source, void (*requestedFrame)(ZelReal),
                                      void (*requestedFrameWithContext)(void *, ZelReal));
// Returns once the link has stopped (at its next refresh, from whose thread it stops); no function is
// called after that. From inside a trigger function it stops the link without waiting.
void ZelDisplayRefresh_disableTriggers(ZelDisplayRefresh source);
// The link's output callback.
int32_t ZelDisplayRefresh_displayLinkCallback(ZelDisplayLinkRef displayLink, const ZelDisplayLinkTimeStamp *now,
                                              const ZelDisplayLinkTimeStamp *outputTime, uint64_t flagsIn,
                                              uint64_t *flagsOut, void *source);
}
