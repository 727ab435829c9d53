#include "library/ZelDisplayRefresh.h"

#include <atomic>
#include <cmath>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelDisplayProvider.h"

const char *ZelDisplayRefresh__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelDisplayRefresh\",\n"
    "  \"dependencies\" : [ \"ApplicationServices.framework\", \"CoreVideo.framework\" ]\n"
    "}";

struct ZelDisplayRefresh_struct {
  void (*requestedFrame)(ZelReal) = nullptr;
  void (*requestedFrameWithContext)(void *, ZelReal) = nullptr;
  void *context = nullptr;
  bool firstRequest = true;
  int64_t firstVideoTime = 0;
  ZelDisplayLinkRef displayLink = nullptr;
  // Written by the disabling thread while the link's thread reads it.
  std::atomic<bool> stopping{false};
  ZelDispatchSemaphore stopSemaphore;
  bool running = false;  // enabled with a link, and not yet disabled
};

namespace {

// Stops a running link (waiting for its last refresh unless called from that refresh).
void disable(ZelDisplayRefresh source) {
  if (!source->displayLink || !source->running) return;
  source->running = false;
  source->stopping.store(true);
  if (ZelDisplayLink_isOnLinkThread(source->displayLink)) {
    // Inside a trigger: waiting for the next refresh would wait for ourselves.
    ZelDisplayLink_stop(source->displayLink);
    return;
  }
  // The main thread keeps its queue running: the trigger may be waiting for it (a redraw, say).
  ZelDispatchSemaphore_waitServingMainQueue(source->stopSemaphore, ZEL_DISPATCH_FOREVER);
}

void releaseLink(ZelDisplayRefresh source) {
  disable(source);
  ZelDisplayLink_release(source->displayLink);
  source->displayLink = nullptr;
}

void destroy(void *p) {
  auto *source = static_cast<ZelDisplayRefresh>(p);
  releaseLink(source);
  delete source;
}

void logTiming(ZelDisplayLinkRef link) {
  ZelDisplayLinkTime period = ZelDisplayLink_getNominalOutputVideoRefreshPeriod(link);
  double pv = double(period.timeValue), ps = double(period.timeScale);
  ZEL_LOG("Refresh: %g Hz (%d/%lld)", ps / pv, period.timeScale, (long long)period.timeValue);
  ZelDisplayLinkTime latency = ZelDisplayLink_getOutputVideoLatency(link);
  if (latency.timeScale == 0) {
    ZEL_LOG("Latency: unknown");
    return;
  }
  double frames = (double(latency.timeValue) / latency.timeScale) / (pv / ps);
  ZEL_LOG("Latency: %g frame%s (%d/%lld)", frames, std::fabs(frames - 1) < 0.00001 ? "" : "s", latency.timeScale,
          (long long)latency.timeValue);
}

}  // namespace

extern "C" ZelDisplayRefresh ZelDisplayRefresh_make(void *context) {
  auto *source = new ZelDisplayRefresh_struct;
  source->context = context;
  ZelRegisterF(source, destroy, __FILE__, __LINE__, __func__, "displayRefresh");
  return source;
}

extern "C" void ZelDisplayRefresh_enableTriggers(ZelDisplayRefresh source, void (*requestedFrame)(ZelReal),
                                                 void (*requestedFrameWithContext)(void *, ZelReal)) {
  if (!source) return;
  // A link from an earlier enable is stopped by now (or is stopped here) and goes before the new one.
  releaseLink(source);
  source->requestedFrame = requestedFrame;
  source->requestedFrameWithContext = requestedFrameWithContext;

  ZelDisplayLinkRef link = nullptr;
  if (ZelDisplayLink_createWithDisplay(ZelDisplayProvider_get()->getMainDisplay(), &link) != ZelDisplayLinkSuccess) {
    if (!ZelEventLoop_hasStoppedForFault()) ZEL_LOG("Failed to create CVDisplayLink.");  // else a consequence
    source->displayLink = nullptr;
    return;
  }
  source->displayLink = link;
  source->stopping.store(false);
  source->stopSemaphore = ZelDispatchSemaphore_create(0);
  source->running = true;
  ZelDisplayLink_setOutputCallback(link, ZelDisplayRefresh_displayLinkCallback, source);
  ZelDisplayLink_start(link);
  if (ZelIsDebugEnabled()) logTiming(link);
}

extern "C" void ZelDisplayRefresh_disableTriggers(ZelDisplayRefresh source) {
  if (source) disable(source);
}

extern "C" int32_t ZelDisplayRefresh_displayLinkCallback(ZelDisplayLinkRef displayLink, const ZelDisplayLinkTimeStamp *,
                                                         const ZelDisplayLinkTimeStamp *outputTime, uint64_t,
                                                         uint64_t *, void *context) {
  auto *source = static_cast<ZelDisplayRefresh>(context);
  if (source->firstRequest) {
    source->firstVideoTime = outputTime->videoTime;
    source->firstRequest = false;
  }
  if (source->stopping.load()) {
    ZelDisplayLink_stop(displayLink);
    ZelDispatchSemaphore_signal(source->stopSemaphore);
    return 0;
  }
  double t = double(outputTime->videoTime - source->firstVideoTime) / outputTime->videoTimeScale;
  if (source->requestedFrame) source->requestedFrame(t);
  // A trigger may have disabled the source from this thread: nothing more is called then.
  if (source->requestedFrameWithContext && !source->stopping.load())
    source->requestedFrameWithContext(source->context, t);
  return 0;
}
