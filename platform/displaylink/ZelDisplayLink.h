#pragma once
// A display link: a thread that calls an output callback once per refresh of a display, sleeping to
// absolute deadlines t0 + k × period on the monotonic clock (a late wake skips the missed refreshes
// instead of bursting). The period is the display's refresh rate from its mode, 60 Hz when the mode
// reports none. Times are nanoseconds of the monotonic clock (time scale 1e9).

#include <stdint.h>

typedef struct ZelDisplayLink_struct *ZelDisplayLinkRef;

// A time value and its scale (value / timeScale seconds).
struct ZelDisplayLinkTime {
  int64_t timeValue = 0;
  int32_t timeScale = 0;
};

struct ZelDisplayLinkTimeStamp {
  uint64_t hostTime = 0;         // ns of the monotonic clock
  int64_t videoTime = 0;         // the refresh's deadline, in videoTimeScale units
  int32_t videoTimeScale = 1000000000;
  int64_t videoRefreshPeriod = 0;
};

// Called on the link's thread; its result is ignored.
typedef int32_t (*ZelDisplayLinkOutputCallback)(ZelDisplayLinkRef link, const ZelDisplayLinkTimeStamp *now,
                                                 const ZelDisplayLinkTimeStamp *outputTime, uint64_t flagsIn,
                                                 uint64_t *flagsOut, void *context);

enum : int32_t {
  ZelDisplayLinkSuccess = 0,
  ZelDisplayLinkInvalidDisplay = -6670,  // no online display has the id
  ZelDisplayLinkInvalidArgument = -6661,
};

// A stopped link for the display; *link is NULL on failure.
int32_t ZelDisplayLink_createWithDisplay(uint32_t displayId, ZelDisplayLinkRef *link);
int32_t ZelDisplayLink_setOutputCallback(ZelDisplayLinkRef link, ZelDisplayLinkOutputCallback callback, void *context);
// Starts the thread (the first callback comes at the next deadline).
int32_t ZelDisplayLink_start(ZelDisplayLinkRef link);
// No callback starts after this returns; from inside the callback, the thread ends once it returns.
// From another thread, a callback already running may still be running.
int32_t ZelDisplayLink_stop(ZelDisplayLinkRef link);
bool ZelDisplayLink_isRunning(ZelDisplayLinkRef link);
// True on the link's own thread.
bool ZelDisplayLink_isOnLinkThread(ZelDisplayLinkRef link);
ZelDisplayLinkTime ZelDisplayLink_getNominalOutputVideoRefreshPeriod(ZelDisplayLinkRef link);
// Unknown here: time scale 0.
ZelDisplayLinkTime ZelDisplayLink_getOutputVideoLatency(ZelDisplayLinkRef link);
// Stops the link and waits for its thread; from the link's own thread it only lets the thread go, which
// frees what is left when the callback returns. NULL is accepted.
void ZelDisplayLink_release(ZelDisplayLinkRef link);
