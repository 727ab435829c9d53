#include <gtest/gtest.h>

#include "node/zel.event/zel.event.fireOnStart.h"
#include "node/zel.event/zel.event.spinOffEvent2.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
int fired = 0;
void countFiring() { ++fired; }

class ZelEventNodeTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    fired = 0;
  }
};

TEST_F(ZelEventNodeTest, FireOnStartFiresOncePerInstance) {
  ZelNodeInstance first(zel_event_fireOnStart__nodeInstanceInit());
  zel_event_fireOnStart__nodeInstanceEvent(first.slot());
  EXPECT_EQ(fired, 0) << "an event at refresh fires nothing";
  zel_event_fireOnStart__nodeInstanceTriggerStart(first.slot(), countFiring);
  zel_event_fireOnStart__nodeInstanceTriggerStart(first.slot(), countFiring);
  EXPECT_EQ(fired, 1);
  zel_event_fireOnStart__nodeInstanceFini(first.slot());

  ZelNodeInstance second(zel_event_fireOnStart__nodeInstanceInit());
  zel_event_fireOnStart__nodeInstanceTriggerStart(second.slot(), countFiring);
  EXPECT_EQ(fired, 2) << "a new instance starts again";
}

TEST_F(ZelEventNodeTest, SpinOffFiresEveryTimeWithOrWithoutItsFireEvent) {
  zel_event_spinOffEvent2__nodeEvent(true, countFiring);
  zel_event_spinOffEvent2__nodeEvent(false, countFiring);
  EXPECT_EQ(fired, 2);
}
}  // namespace
