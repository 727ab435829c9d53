// A trigger set fired from the main thread while its trigger waits for the main thread (drag triggers
// fire from the main thread's drag handling, and a trigger may ask the main thread for window state).

#include <gtest/gtest.h>

#include <atomic>

#include "library/ZelTriggerSet.h"
#include "platform/dispatch/ZelDispatch.h"
#include "tests/support/ZelMainLoopTesting.h"

namespace {

std::atomic<int> servedValue{0};

void asksTheMainThread(int value) {
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [value] { servedValue = value; });
}

}  // namespace

TEST(ZelTriggerSet, FiredOnTheMainThreadItServesATriggerThatWaitsForTheMainThread) {
  ASSERT_TRUE(ZelDispatch_isMainThread());
  ZelTriggerSet<int, void *> set;
  set.addTrigger(asksTheMainThread);
  {
    ZelDeadlockWatchdog watchdog("firing a trigger set on the main thread", 60);
    set.fire(7);
  }
  EXPECT_EQ(servedValue, 7);
  EXPECT_EQ(set.size(), 1u);
  set.removeTrigger(asksTheMainThread);
  EXPECT_EQ(set.size(), 0u);
}
