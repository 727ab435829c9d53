#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "library/ZelDisplayRefresh.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelFakeDisplayProvider.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelMainLoopTesting.h"

namespace {

constexpr double rate = 100;  // Hz of the fake display
constexpr double period = 1 / rate;

// What the triggers saw, in order: which function (0 plain, 1 with context) and t.
struct Fire {
  int function;
  double t;
  void *context;
};

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Fire> fires;

  void add(Fire f) {
    std::lock_guard<std::mutex> lock(mutex);
    fires.push_back(f);
    changed.notify_all();
  }
  bool waitForCount(size_t count, double seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return fires.size() >= count; });
  }
  std::vector<Fire> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return fires;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return fires.size();
  }
};

Recorder *recorder = nullptr;
ZelDisplayRefresh selfDisabling = nullptr;

void plain(ZelReal t) { recorder->add({0, t, nullptr}); }
void withContext(void *context, ZelReal t) { recorder->add({1, t, context}); }
void disablesItself(ZelReal t) {
  recorder->add({0, t, nullptr});
  ZelDisplayRefresh_disableTriggers(selfDisabling);
}

void sleepPeriods(int n) { std::this_thread::sleep_for(std::chrono::duration<double>(n * period)); }

class ZelDisplayRefreshTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    ZelDisplayInfo display = ZelFakeDisplayProvider::makeDisplay(7, 0, 0, 640, 480, "Fake", true);
    display.refreshRate = rate;
    provider_.displays = {display};
    previous_ = ZelDisplayProvider_set(&provider_);
    recorder = &recorder_;
  }
  void TearDown() override {
    ZelDisplayProvider_set(previous_);
    recorder = nullptr;
    ZelHeapCheckedTest::TearDown();
  }

  ZelFakeDisplayProvider provider_;
  ZelDisplayProvider *previous_ = nullptr;
  Recorder recorder_;
};

// Holds a source the way its users do.
struct Held {
  ZelDisplayRefresh source;
  explicit Held(void *context = nullptr) : source(ZelDisplayRefresh_make(context)) { ZelRetain(source); }
  ~Held() { ZelRelease(source); }
};

}  // namespace

TEST_F(ZelDisplayRefreshTest, FirstFireIsZeroThenWholePeriodsPlainFunctionFirst) {
  int context;
  Held h(&context);
  ZelDisplayRefresh_enableTriggers(h.source, plain, withContext);
  ASSERT_TRUE(recorder_.waitForCount(20));
  ZelDisplayRefresh_disableTriggers(h.source);

  std::vector<Fire> fires = recorder_.take();
  ASSERT_EQ(fires.size() % 2, 0u);
  EXPECT_EQ(fires[0].t, 0.0);
  for (size_t i = 0; i < fires.size(); i += 2) {
    EXPECT_EQ(fires[i].function, 0);
    EXPECT_EQ(fires[i + 1].function, 1);
    EXPECT_EQ(fires[i + 1].t, fires[i].t);
    EXPECT_EQ(fires[i + 1].context, &context);
    if (i == 0) continue;
    // Refreshes come at whole periods after the first; a late one skips ahead, never back.
    double steps = (fires[i].t - fires[i - 2].t) / period;
    EXPECT_GE(steps, 0.999) << i;
    EXPECT_NEAR(steps, std::round(steps), 1e-3) << i;
  }
}

TEST_F(ZelDisplayRefreshTest, NothingFiresAfterDisableAndTimeGoesOnAfterReEnable) {
  Held h;
  ZelDisplayRefresh_enableTriggers(h.source, plain, nullptr);
  ASSERT_TRUE(recorder_.waitForCount(3));
  ZelDisplayRefresh_disableTriggers(h.source);
  size_t count = recorder_.count();
  sleepPeriods(10);
  EXPECT_EQ(recorder_.count(), count);
  double last = recorder_.take().back().t;

  // A second enable makes a new link (the first is released) and keeps the first frame's time base.
  sleepPeriods(5);
  ZelDisplayRefresh_enableTriggers(h.source, plain, nullptr);
  ASSERT_TRUE(recorder_.waitForCount(count + 2));
  ZelDisplayRefresh_disableTriggers(h.source);
  std::vector<Fire> fires = recorder_.take();
  EXPECT_GT(fires[count].t, last + 4 * period);
}

TEST_F(ZelDisplayRefreshTest, DisableFromItsOwnTriggerDoesNotWaitForItself) {
  Held h;
  selfDisabling = h.source;
  ZelDisplayRefresh_enableTriggers(h.source, disablesItself, withContext);
  ASSERT_TRUE(recorder_.waitForCount(1));
  sleepPeriods(10);
  std::vector<Fire> fires = recorder_.take();
  ASSERT_EQ(fires.size(), 1u) << "the context function, or a later refresh, came after the disable";
  EXPECT_EQ(fires[0].function, 0);
  // Enabling again works after a disable from the link's thread.
  ZelDisplayRefresh_enableTriggers(h.source, plain, nullptr);
  ASSERT_TRUE(recorder_.waitForCount(2));
  ZelDisplayRefresh_disableTriggers(h.source);
}

TEST_F(ZelDisplayRefreshTest, ReleasedWhileRunningStopsItsLink) {
  {
    Held h;
    ZelDisplayRefresh_enableTriggers(h.source, plain, nullptr);
    ASSERT_TRUE(recorder_.waitForCount(2));
  }
  size_t count = recorder_.count();
  sleepPeriods(10);
  EXPECT_EQ(recorder_.count(), count);
}

// A trigger that waits for the main thread while the main thread stops its source: the trigger is held
// inside its call until the main thread has begun to stop, then asks the main thread for something.
struct MainThreadWaiter {
  static inline std::atomic<bool> inside{false}, stopping{false}, served{false};
  static inline ZelDisplayRefresh source = nullptr;
  static void reset(ZelDisplayRefresh s) {
    inside = stopping = served = false;
    source = s;
  }
  static void waitForMain() {
    inside = true;
    while (!stopping) std::this_thread::yield();
    ZelDispatch_sync(ZelDispatch_getMainQueue(), [] { served = true; });
  }
  static void trigger(ZelReal) {
    if (!served) waitForMain();
  }
  // Stops its own link first, so that only the release is left to wait for it.
  static void stopsItselfThenTrigger(ZelReal) {
    if (served || inside) return;
    ZelDisplayRefresh_disableTriggers(source);
    waitForMain();
  }
};

TEST_F(ZelDisplayRefreshTest, TheMainThreadStoppingItKeepsServingATriggerThatWaitsForIt) {
  ASSERT_TRUE(ZelDispatch_isMainThread());
  Held h;
  MainThreadWaiter::reset(h.source);
  ZelDisplayRefresh_enableTriggers(h.source, MainThreadWaiter::trigger, nullptr);
  ASSERT_TRUE(eventually([] { return MainThreadWaiter::inside.load(); }));
  {
    ZelDeadlockWatchdog watchdog("disabling on the main thread", 60);
    MainThreadWaiter::stopping = true;
    ZelDisplayRefresh_disableTriggers(h.source);
  }
  EXPECT_TRUE(MainThreadWaiter::served);
}

TEST_F(ZelDisplayRefreshTest, TheMainThreadReleasingItKeepsServingATriggerThatStoppedItself) {
  Held h;
  MainThreadWaiter::reset(h.source);
  ZelDisplayRefresh_enableTriggers(h.source, MainThreadWaiter::stopsItselfThenTrigger, nullptr);
  ASSERT_TRUE(eventually([] { return MainThreadWaiter::inside.load(); }));
  {
    ZelDeadlockWatchdog watchdog("releasing on the main thread", 60);
    MainThreadWaiter::stopping = true;
    ZelRelease(h.source);  // the last reference: its link's thread is joined
    h.source = nullptr;
  }
  EXPECT_TRUE(MainThreadWaiter::served);
}

TEST_F(ZelDisplayRefreshTest, WithoutADisplayLogsOnceAndNeverFires) {
  provider_.setDisplays({});
  Held h;
  ZelLogCapture log;
  ZelDisplayRefresh_enableTriggers(h.source, plain, withContext);
  std::string lines = log.take();
  EXPECT_NE(lines.find("Failed to create CVDisplayLink."), std::string::npos) << lines;
  EXPECT_EQ(lines.find('\n'), std::string::npos) << lines;
  auto start = std::chrono::steady_clock::now();
  ZelDisplayRefresh_disableTriggers(h.source);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  sleepPeriods(5);
  EXPECT_EQ(recorder_.count(), 0u);
  EXPECT_EQ(log.take(), "");
}
