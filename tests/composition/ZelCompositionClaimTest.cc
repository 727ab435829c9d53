#include <atomic>
#include <chrono>
#include <thread>

#include "tests/composition/ZelCompositionTesting.h"

using namespace std::chrono_literals;
using namespace zel::composition;

namespace {

class Claim : public ZelCompositionFixture {
 protected:
  bool claim(uint64_t eventId, bool block = true) {
    return ZelCompositionQorb57__compositionWaitForNode(state, kNode, eventId, block);
  }
  uint64_t holder() { return zelGetNodeContextClaimingEventId(zelGetNodeContext(state, kNode)); }
  // Whether the node's semaphore is free right now (given back at once when it is).
  bool semaphoreFree() {
    const ZelDispatchSemaphore &s = zelGetNodeContextSemaphore(zelGetNodeContext(state, kNode));
    if (!ZelDispatchSemaphore_wait(s, 0)) return false;
    ZelDispatchSemaphore_signal(s);
    return true;
  }
  static constexpr uint64_t kNode = 12;
};

}  // namespace

TEST_F(Claim, FreeNodeSameEventAndNonBlockingAttempt) {
  EXPECT_TRUE(claim(5));
  EXPECT_EQ(holder(), 5u);
  EXPECT_FALSE(semaphoreFree());
  // The holder passes at once without a second semaphore wait: one release frees the node.
  EXPECT_TRUE(claim(5));
  EXPECT_FALSE(claim(6, false));
  EXPECT_EQ(holder(), 5u);
  releaseNode(state, kNode);
  EXPECT_EQ(holder(), 0u);
  EXPECT_TRUE(semaphoreFree());
  EXPECT_TRUE(claim(6, false));
  releaseNode(state, kNode);
}

TEST_F(Claim, SecondEventWaitsForTheRelease) {
  ASSERT_TRUE(claim(1));
  std::atomic<bool> got{false};
  std::thread other([&] {
    claim(2);
    got = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got);
  releaseNode(state, kNode);
  other.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(holder(), 2u);
  releaseNode(state, kNode);
}

TEST_F(Claim, TwoThreadsOfOneEventTakeTheSemaphoreOnce) {
  ASSERT_TRUE(claim(9));  // a third event holds it while both threads of event 3 queue up
  std::atomic<int> done{0};
  std::thread a([&] { done += claim(3); });
  std::thread b([&] { done += claim(3); });
  std::this_thread::sleep_for(10ms);
  releaseNode(state, kNode);
  a.join();
  b.join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(holder(), 3u);
  releaseNode(state, kNode);
  EXPECT_TRUE(semaphoreFree());
}

TEST_F(Claim, ReleaseClearsTheHolderBeforeSignalling) {
  ASSERT_TRUE(claim(4));
  std::atomic<uint64_t> seen{99};
  std::thread waiter([&] {
    const ZelDispatchSemaphore &s = zelGetNodeContextSemaphore(zelGetNodeContext(state, kNode));
    ZelDispatchSemaphore_wait(s, ZEL_DISPATCH_FOREVER);
    seen = holder();
    ZelDispatchSemaphore_signal(s);
  });
  std::this_thread::sleep_for(10ms);
  releaseNode(state, kNode);
  waiter.join();
  EXPECT_EQ(seen, 0u);
}
