#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Drains the main queue on this (main) thread until `done` holds or 30 s pass.
template <class Predicate>
bool pumpMainUntil(Predicate done) {
  const double end = now() + 30;
  while (!done()) {
    if (now() > end) return false;
    ZelDispatch_drainMainQueue(0.01);
  }
  return true;
}

}  // namespace

TEST(ZelDispatchQueue, SerialQueuesKeepOrderAndRunOneBlockAtATimeUnderLoad) {
  constexpr int kQueues = 8, kProducers = 3, kBlocks = 1500;
  struct Lane {
    ZelDispatchQueue queue;
    std::vector<int> seen[kProducers];  // touched only from the queue's blocks
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> syncSawEarlierBlocks{true};
  };
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int i = 0; i < kQueues; ++i) {
    lanes.push_back(std::make_unique<Lane>());
    lanes.back()->queue = ZelDispatch_createSerialQueue(("test.serial." + std::to_string(i)).c_str());
  }
  // Keep the pool busy beside the serial queues.
  std::atomic<int> noise{0};
  for (int i = 0; i < 2000; ++i) ZelDispatch_async(ZelDispatch_getGlobalQueue(), [&noise] { ++noise; });

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 0; n < kBlocks; ++n) {
        for (auto &lane : lanes) {
          Lane *l = lane.get();
          auto block = [l, p, n] {
            if (l->inside.fetch_add(1) != 0) l->overlapped = true;
            l->seen[p].push_back(n);
            l->inside.fetch_sub(1);
          };
          if (n % 100 == 99) {
            // A sync takes its turn behind every block queued before it.
            ZelDispatch_sync(l->queue, [l, p, n, block] {
              if (static_cast<int>(l->seen[p].size()) != n) l->syncSawEarlierBlocks = false;
              block();
            });
          } else {
            ZelDispatch_async(l->queue, block);
          }
        }
      }
    });
  }
  for (auto &t : producers) t.join();
  for (auto &lane : lanes) ZelDispatch_sync(lane->queue, [] {});

  for (auto &lane : lanes) {
    EXPECT_FALSE(lane->overlapped) << ZelDispatch_getLabel(lane->queue);
    EXPECT_TRUE(lane->syncSawEarlierBlocks) << ZelDispatch_getLabel(lane->queue);
    for (int p = 0; p < kProducers; ++p) {
      ASSERT_EQ(lane->seen[p].size(), static_cast<size_t>(kBlocks));
      for (int n = 0; n < kBlocks; ++n) ASSERT_EQ(lane->seen[p][n], n) << ZelDispatch_getLabel(lane->queue);
    }
  }
}

TEST(ZelDispatchQueue, GlobalQueueGrowsSoBlockedBlocksDoNotStarveTheOneThatFreesThem) {
  constexpr int kBlocked = 64;
  ZelDispatchSemaphore release = ZelDispatchSemaphore_create(0);
  ZelDispatchGroup group = ZelDispatchGroup_create();
  std::atomic<int> started{0};
  for (int i = 0; i < kBlocked; ++i) {
    ZelDispatchGroup_async(group, ZelDispatch_getGlobalQueue(), [&started, release] {
      ++started;
      ZelDispatchSemaphore_wait(release, ZEL_DISPATCH_FOREVER);
    });
  }
  // Queued last, behind all the blocked ones; only it can free them.
  ZelDispatchGroup_async(group, ZelDispatch_getGlobalQueue(), [release] {
    for (int i = 0; i < kBlocked; ++i) ZelDispatchSemaphore_signal(release);
  });
  EXPECT_TRUE(ZelDispatchGroup_wait(group, 60));
  EXPECT_EQ(started, kBlocked);
}

TEST(ZelDispatchQueue, BlocksThatChainSyncsThroughSerialQueuesFinish) {
  // Each block on the pool syncs through two serial queues that are also fed asynchronously.
  ZelDispatchQueue a = ZelDispatch_createSerialQueue("test.chain.a");
  ZelDispatchQueue b = ZelDispatch_createSerialQueue("test.chain.b");
  ZelDispatchGroup group = ZelDispatchGroup_create();
  std::atomic<int> count{0};
  for (int i = 0; i < 200; ++i) {
    ZelDispatchGroup_async(group, ZelDispatch_getGlobalQueue(), [&] {
      ZelDispatch_sync(a, [&] { ZelDispatch_sync(b, [&] { ++count; }); });
    });
    ZelDispatchGroup_async(group, b, [&] { ++count; });
  }
  EXPECT_TRUE(ZelDispatchGroup_wait(group, 60));
  EXPECT_EQ(count, 400);
}

TEST(ZelDispatchQueue, SyncOntoTheSerialQueueBeingRunRunsInlineAndLogs) {
  ZelDispatchQueue a = ZelDispatch_createSerialQueue("test.reentrant.a");
  ZelDispatchQueue b = ZelDispatch_createSerialQueue("test.reentrant.b");
  ZelLogCapture log;
  std::vector<std::string> steps;
  bool onAInsideB = false, onBOutside = true;
  ZelDispatch_sync(a, [&] {
    steps.push_back("a");
    ZelDispatch_sync(a, [&] { steps.push_back("a again"); });
    ZelDispatch_sync(b, [&] {
      onAInsideB = ZelDispatch_isCurrentQueue(a) && ZelDispatch_isCurrentQueue(b);
      ZelDispatch_sync(a, [&] { steps.push_back("a from b"); });
    });
    steps.push_back("a end");
  });
  onBOutside = ZelDispatch_isCurrentQueue(b);
  EXPECT_EQ(steps, (std::vector<std::string>{"a", "a again", "a from b", "a end"}));
  EXPECT_TRUE(onAInsideB);
  EXPECT_FALSE(onBOutside);
  std::string lines = log.take();
  EXPECT_NE(lines.find("test.reentrant.a"), std::string::npos) << lines;
  EXPECT_NE(lines.find("inline"), std::string::npos) << lines;

  // The same from an async block running on the pool.
  ZelDispatchSemaphore done = ZelDispatchSemaphore_create(0);
  std::atomic<bool> ranInline{false};
  ZelDispatch_async(a, [&] {
    std::thread::id outer = std::this_thread::get_id();
    ZelDispatch_sync(a, [&] { ranInline = std::this_thread::get_id() == outer; });
    ZelDispatchSemaphore_signal(done);
  });
  ASSERT_TRUE(ZelDispatchSemaphore_wait(done, 30));
  EXPECT_TRUE(ranInline);
}

TEST(ZelDispatchQueue, MainQueueRunsOnTheMainThreadWhenDrained) {
  ASSERT_TRUE(ZelDispatch_isMainThread());
  ZelDispatchQueue main = ZelDispatch_getMainQueue();

  // From the main thread a sync runs inline.
  bool ran = false;
  ZelDispatch_sync(main, [&] { ran = true; });
  EXPECT_TRUE(ran);

  // From a worker a sync waits for the main thread's drain; asyncs run in order.
  const std::thread::id mainId = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> workerDone{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) ZelDispatch_async(main, [&order, i] { order.push_back(i); });
    ZelDispatch_sync(main, [&] {
      ranOn = std::this_thread::get_id();
      order.push_back(5);
    });
    workerDone = true;
  });
  EXPECT_TRUE(pumpMainUntil([&] { return workerDone.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // An empty drain waits about its timeout; off the main thread it refuses.
  double start = now();
  EXPECT_EQ(ZelDispatch_drainMainQueue(0.2), 0u);
  EXPECT_GE(now() - start, 0.15);
  size_t offMain = 1;
  std::thread([&] { offMain = ZelDispatch_drainMainQueue(0); }).join();
  EXPECT_EQ(offMain, 0u);
}

TEST(ZelDispatchQueue, SetMainThreadMovesTheMainThread) {
  bool otherIsMain = false;
  std::thread([&] {
    ZelDispatch_setMainThread();
    otherIsMain = ZelDispatch_isMainThread();
  }).join();
  EXPECT_TRUE(otherIsMain);
  EXPECT_FALSE(ZelDispatch_isMainThread());
  ZelDispatch_setMainThread();
  EXPECT_TRUE(ZelDispatch_isMainThread());
}

TEST(ZelDispatchQueue, AfterWaitsAtLeastItsDelay) {
  ZelDispatchSemaphore done = ZelDispatchSemaphore_create(0);
  double start = now(), ranAt = 0;
  bool onQueue = false;
  ZelDispatchQueue q = ZelDispatch_createSerialQueue("test.after");
  ZelDispatch_after(0.2, q, [&] {
    ranAt = now();
    onQueue = ZelDispatch_isCurrentQueue(q);
    ZelDispatchSemaphore_signal(done);
  });
  ASSERT_TRUE(ZelDispatchSemaphore_wait(done, 30));
  EXPECT_GE(ranAt - start, 0.19);
  EXPECT_TRUE(onQueue);
}

TEST(ZelDispatchQueue, WhatABlockCapturesIsReleasedOnceItRan) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  ZelDispatchGroup group = ZelDispatchGroup_create();
  ZelDispatchQueue serial = ZelDispatch_createSerialQueue("test.release");
  ZelDispatchGroup_async(group, serial, [token] {});
  ZelDispatchGroup_async(group, ZelDispatch_getGlobalQueue(), [token] {});
  token.reset();
  ASSERT_TRUE(ZelDispatchGroup_wait(group, 30));
  EXPECT_TRUE(watch.expired());
}
