#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/ZelDispatch.h"
#include "tests/support/ZelHeapCheck.h"

TEST(ZelDispatchTimer, CancelledFromItsOwnHandlerStopsAndRunsTheCancelHandlerOnce) {
  ZelDispatchQueue q = ZelDispatch_createSerialQueue("test.timer.self");
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto cancels = std::make_shared<std::atomic<int>>(0);
  auto waitedInHandler = std::make_shared<std::atomic<bool>>(false);
  // The handler holds its own timer: the cancel must let that cycle go.
  auto holder = std::make_shared<ZelDispatchTimer>();
  std::weak_ptr<ZelDispatchTimer> watch = holder;
  ZelDispatchTimer timer = ZelDispatchTimer_create(q, [holder, ticks, waitedInHandler] {
    if (++*ticks == 3) {
      ZelDispatchTimer_cancel(*holder);
      *waitedInHandler = ZelDispatchTimer_waitForCancel(*holder, ZEL_DISPATCH_FOREVER);  // returns at once
    }
  });
  *holder = timer;
  holder.reset();
  ZelDispatchTimer_setCancelHandler(timer, [cancels] { ++*cancels; });
  ZelDispatchTimer_start(timer, 0.01, 0.01);

  ASSERT_TRUE(ZelDispatchTimer_waitForCancel(timer, 30));
  EXPECT_TRUE(ZelDispatchTimer_isCancelled(timer));
  EXPECT_TRUE(*waitedInHandler);
  EXPECT_EQ(*ticks, 3);
  EXPECT_EQ(*cancels, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(*ticks, 3);
  EXPECT_EQ(*cancels, 1);
  EXPECT_TRUE(watch.expired());  // the handler and what it held are gone

  ZelDispatchTimer_cancel(timer);  // again: nothing more runs
  ZelDispatch_sync(q, [] {});
  EXPECT_EQ(*cancels, 1);
}

TEST(ZelDispatchTimer, NeverRunsTwiceAtOnceAndStopsWhenCancelledFromOutside) {
  // A slow handler on a concurrent queue with ticks far faster than it.
  std::atomic<int> inside{0}, runs{0};
  std::atomic<bool> overlapped{false}, ranAfterCancel{false}, cancelled{false};
  ZelDispatchTimer timer = ZelDispatchTimer_create(ZelDispatch_getGlobalQueue(), [&] {
    if (cancelled) ranAfterCancel = true;
    if (++inside > 1) overlapped = true;
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
  });
  std::atomic<int> cancelHandlerRuns{0};
  std::atomic<bool> cancelAfterLastRun{true};
  ZelDispatchTimer_setCancelHandler(timer, [&] {
    if (inside != 0) cancelAfterLastRun = false;
    ++cancelHandlerRuns;
  });
  ZelDispatchTimer_start(timer, 0, 0.0005);
  for (int i = 0; i < 30000 && runs < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(runs, 20);
  ZelDispatchTimer_cancel(timer);
  ASSERT_TRUE(ZelDispatchTimer_waitForCancel(timer, 30));
  cancelled = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(ranAfterCancel);
  EXPECT_TRUE(cancelAfterLastRun);
  EXPECT_EQ(cancelHandlerRuns, 1);
}

TEST(ZelDispatchTimer, OneShotAndUnstartedTimers) {
  std::atomic<int> runs{0};
  ZelDispatchTimer once = ZelDispatchTimer_create(ZelDispatch_getGlobalQueue(), [&] { ++runs; });
  ZelDispatchTimer_start(once, 0.01, 0);
  // Its one run may come late on a busy machine; none comes after it.
  for (int i = 0; i < 30000 && runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 1);
  ZelDispatchTimer_cancel(once);
  EXPECT_TRUE(ZelDispatchTimer_waitForCancel(once, 30));

  // Not cancelled: the wait times out. Never started: a cancel still finishes.
  std::atomic<int> idleCancels{0};
  ZelDispatchTimer idle = ZelDispatchTimer_create(ZelDispatch_getGlobalQueue(), [&] { ++runs; });
  ZelDispatchTimer_setCancelHandler(idle, [&] { ++idleCancels; });
  EXPECT_FALSE(ZelDispatchTimer_waitForCancel(idle, 0.05));
  ZelDispatchTimer_cancel(idle);
  EXPECT_TRUE(ZelDispatchTimer_waitForCancel(idle, 30));
  ZelDispatchTimer_start(idle, 0, 0.01);  // a cancelled timer stays stopped
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(idleCancels, 1);
}

TEST(ZelDispatchTimer, OnTheMainQueueWaitingFromTheMainThreadPumpsIt) {
  std::atomic<int> runs{0};
  bool onMain = true;
  ZelDispatchTimer timer = ZelDispatchTimer_create(ZelDispatch_getMainQueue(), [&] {
    onMain = onMain && ZelDispatch_isMainThread();
    ++runs;
  });
  ZelDispatchTimer_start(timer, 0, 0.01);
  for (int i = 0; i < 3000 && runs < 3; ++i) ZelDispatch_drainMainQueue(0.01);
  EXPECT_GE(runs, 3);
  ZelDispatchTimer_cancel(timer);
  EXPECT_TRUE(ZelDispatchTimer_waitForCancel(timer, 30));
  EXPECT_TRUE(onMain);
}
