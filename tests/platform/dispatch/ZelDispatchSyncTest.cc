#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/ZelDispatch.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

TEST(ZelDispatchGroup, WaitTimesOutWhileEnteredAndReturnsOnceLeft) {
  ZelDispatchGroup group = ZelDispatchGroup_create();
  EXPECT_TRUE(ZelDispatchGroup_wait(group, 0));  // empty

  ZelDispatchGroup_enter(group);
  ZelDispatchGroup_enter(group);
  EXPECT_FALSE(ZelDispatchGroup_wait(group, 0));
  double start = now();
  EXPECT_FALSE(ZelDispatchGroup_wait(group, 0.2));
  double waited = now() - start;
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 10);

  ZelDispatchGroup_leave(group);
  EXPECT_FALSE(ZelDispatchGroup_wait(group, 0));
  std::thread leaver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZelDispatchGroup_leave(group);
  });
  EXPECT_TRUE(ZelDispatchGroup_wait(group, ZEL_DISPATCH_FOREVER));
  leaver.join();

  // One leave too many is logged and does not drive the count below zero.
  ZelLogCapture log;
  ZelDispatchGroup_leave(group);
  EXPECT_NE(log.take().find("left more often"), std::string::npos);
  ZelDispatchGroup_enter(group);
  EXPECT_FALSE(ZelDispatchGroup_wait(group, 0));
  ZelDispatchGroup_leave(group);
}

TEST(ZelDispatchGroup, NotifyRunsOnceAfterTheLastLeaveOrAtOnceWhenEmpty) {
  ZelDispatchGroup group = ZelDispatchGroup_create();
  ZelDispatchQueue q = ZelDispatch_createSerialQueue("test.notify");
  ZelDispatchSemaphore notified = ZelDispatchSemaphore_create(0);
  std::atomic<int> notifications{0}, work{0};
  std::atomic<bool> workDoneFirst{true};

  ZelDispatchSemaphore gate = ZelDispatchSemaphore_create(0);
  for (int i = 0; i < 10; ++i)
    ZelDispatchGroup_async(group, ZelDispatch_getGlobalQueue(), [&, gate] {
      ZelDispatchSemaphore_wait(gate, ZEL_DISPATCH_FOREVER);
      ++work;
    });
  ZelDispatchGroup_notify(group, q, [&] {
    if (work != 10) workDoneFirst = false;
    ++notifications;
    ZelDispatchSemaphore_signal(notified);
  });
  EXPECT_FALSE(ZelDispatchSemaphore_wait(notified, 0.05));
  for (int i = 0; i < 10; ++i) ZelDispatchSemaphore_signal(gate);
  ASSERT_TRUE(ZelDispatchSemaphore_wait(notified, 30));
  EXPECT_TRUE(workDoneFirst);

  ZelDispatchGroup_notify(group, q, [&] {
    ++notifications;
    ZelDispatchSemaphore_signal(notified);
  });
  ASSERT_TRUE(ZelDispatchSemaphore_wait(notified, 30));
  ZelDispatch_sync(q, [] {});
  EXPECT_EQ(notifications, 2);
}

TEST(ZelDispatchSemaphore, CountsAndTimesOut) {
  ZelDispatchSemaphore s = ZelDispatchSemaphore_create(2);
  EXPECT_TRUE(ZelDispatchSemaphore_wait(s, 0));
  EXPECT_TRUE(ZelDispatchSemaphore_wait(s, 0));
  double start = now();
  EXPECT_FALSE(ZelDispatchSemaphore_wait(s, 0));
  EXPECT_LT(now() - start, 1.0);  // a zero timeout does not wait

  start = now();
  EXPECT_FALSE(ZelDispatchSemaphore_wait(s, 0.2));
  double waited = now() - start;
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 10);

  ZelDispatchSemaphore_signal(s);
  EXPECT_TRUE(ZelDispatchSemaphore_wait(s, 0));

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZelDispatchSemaphore_signal(s);
  });
  EXPECT_TRUE(ZelDispatchSemaphore_wait(s, ZEL_DISPATCH_FOREVER));
  signaller.join();

  EXPECT_EQ(ZelDispatchSemaphore_create(-1), nullptr);
}

TEST(ZelDispatchSemaphore, BalancesUnderContention) {
  // A semaphore of 3 never lets a fourth block in.
  ZelDispatchSemaphore s = ZelDispatchSemaphore_create(3);
  ZelDispatchGroup group = ZelDispatchGroup_create();
  std::atomic<int> inside{0}, most{0};
  for (int i = 0; i < 400; ++i)
    ZelDispatchGroup_async(group, ZelDispatch_getGlobalQueue(), [&, s] {
      ZelDispatchSemaphore_wait(s, ZEL_DISPATCH_FOREVER);
      int n = ++inside;
      for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
      }
      std::this_thread::yield();
      --inside;
      ZelDispatchSemaphore_signal(s);
    });
  ASSERT_TRUE(ZelDispatchGroup_wait(group, 60));
  EXPECT_LE(most, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ZelDispatchSemaphore_wait(s, 0));
  EXPECT_FALSE(ZelDispatchSemaphore_wait(s, 0));
}
