#include "platform/displaylink/ZelDisplayLink.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/x11/ZelDisplayProvider.h"

namespace {

constexpr double defaultRefreshRate = 60;

int64_t monotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What the thread shares with the handle; the thread keeps it alive when the handle goes first.
struct State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  ZelDisplayLinkOutputCallback callback = nullptr;
  void *context = nullptr;
  int64_t period = 0;  // ns
  std::atomic<bool> running{false};
  std::atomic<std::thread::id> thread{};
};

void run(ZelDisplayLinkRef link, std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), "ZelDisplayLink");
  const int64_t period = state->period;
  const int64_t start = monotonicNanoseconds();
  int64_t k = 1;
  for (;;) {
    int64_t deadline = start + k * period;
    ZelDisplayLinkOutputCallback callback;
    void *context;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
      state->wake.wait_until(lock, until, [&] { return state->stop; });
      if (state->stop) break;
      if (std::chrono::steady_clock::now() < until) continue;  // woken early without a stop
      callback = state->callback;
      context = state->context;
    }
    int64_t now = monotonicNanoseconds();
    if (callback) {
      ZelDisplayLinkTimeStamp nowStamp, output;
      nowStamp.hostTime = uint64_t(now);
      nowStamp.videoTime = now;
      nowStamp.videoRefreshPeriod = period;
      output.hostTime = uint64_t(deadline);
      output.videoTime = deadline;
      output.videoRefreshPeriod = period;
      uint64_t flagsOut = 0;
      callback(link, &nowStamp, &output, 0, &flagsOut, context);
    }
    // The next deadline still ahead: a late wake skips the refreshes it missed.
    now = monotonicNanoseconds();
    k = std::max(k + 1, (now - start) / period + 1);
  }
  state->running.store(false);
}

}  // namespace

struct ZelDisplayLink_struct {
  std::shared_ptr<State> state = std::make_shared<State>();
  std::thread thread;
};

int32_t ZelDisplayLink_createWithDisplay(uint32_t displayId, ZelDisplayLinkRef *link) {
  if (!link) return ZelDisplayLinkInvalidArgument;
  *link = nullptr;
  ZelDisplayInfo display;
  if (!displayId || !ZelDisplayProvider_get()->getDisplay(displayId, display)) return ZelDisplayLinkInvalidDisplay;
  double rate = display.refreshRate > 0 && std::isfinite(display.refreshRate) ? display.refreshRate : defaultRefreshRate;
  auto *l = new ZelDisplayLink_struct;
  l->state->period = std::max<int64_t>(1, std::llround(1e9 / rate));
  *link = l;
  return ZelDisplayLinkSuccess;
}

int32_t ZelDisplayLink_setOutputCallback(ZelDisplayLinkRef link, ZelDisplayLinkOutputCallback callback, void *context) {
  if (!link) return ZelDisplayLinkInvalidArgument;
  std::lock_guard<std::mutex> lock(link->state->mutex);
  link->state->callback = callback;
  link->state->context = context;
  return ZelDisplayLinkSuccess;
}

int32_t ZelDisplayLink_start(ZelDisplayLinkRef link) {
  if (!link) return ZelDisplayLinkInvalidArgument;
  std::shared_ptr<State> &state = link->state;
  if (state->running.load()) return ZelDisplayLinkSuccess;
  if (link->thread.joinable()) {
    // A thread that was stopped; from its own callback it cannot be joined, so a new state takes over.
    if (link->thread.get_id() == std::this_thread::get_id()) {
      link->thread.detach();
      auto fresh = std::make_shared<State>();
      fresh->period = state->period;
      fresh->callback = state->callback;
      fresh->context = state->context;
      state = fresh;
    } else {
      link->thread.join();
    }
  }
  // The thread waits for this lock before its first callback, so it knows its id by then.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->stop = false;
  state->running.store(true);
  link->thread = std::thread(run, link, state);
  state->thread.store(link->thread.get_id());
  return ZelDisplayLinkSuccess;
}

int32_t ZelDisplayLink_stop(ZelDisplayLinkRef link) {
  if (!link) return ZelDisplayLinkInvalidArgument;
  {
    std::lock_guard<std::mutex> lock(link->state->mutex);
    link->state->stop = true;
  }
  link->state->wake.notify_all();
  return ZelDisplayLinkSuccess;
}

bool ZelDisplayLink_isRunning(ZelDisplayLinkRef link) {
  if (!link) return false;
  std::lock_guard<std::mutex> lock(link->state->mutex);
  return link->state->running.load() && !link->state->stop;
}

bool ZelDisplayLink_isOnLinkThread(ZelDisplayLinkRef link) {
  return link && link->state->thread.load() == std::this_thread::get_id();
}

ZelDisplayLinkTime ZelDisplayLink_getNominalOutputVideoRefreshPeriod(ZelDisplayLinkRef link) {
  ZelDisplayLinkTime t;
  if (!link) return t;
  t.timeValue = link->state->period;
  t.timeScale = 1000000000;
  return t;
}

ZelDisplayLinkTime ZelDisplayLink_getOutputVideoLatency(ZelDisplayLinkRef) { return ZelDisplayLinkTime(); }

void ZelDisplayLink_release(ZelDisplayLinkRef link) {
  if (!link) return;
  ZelDisplayLink_stop(link);
  if (link->thread.joinable()) {
    if (link->thread.get_id() == std::this_thread::get_id()) {
      link->thread.detach();
    } else {
      // A callback that stopped its own link may still be running and waiting for the main thread.
      std::shared_ptr<State> state = link->state;
      if (ZelDispatch_isMainThread())
        ZelDispatch_waitServingMainQueue([&] { return !state->running.load(); }, ZEL_DISPATCH_FOREVER);
      link->thread.join();
    }
  }
  delete link;
}
