#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "node/zel.event/zel.event.fireOnDisplayRefresh.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelFakeDisplayProvider.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
std::atomic<int> frames{0};
void requestedFrame(ZelReal) { ++frames; }
class ZelDisplayRefreshNodeTest : public ZelHeapCheckedTest {};
}  // namespace

TEST_F(ZelDisplayRefreshNodeTest, FireOnDisplayRefreshFiresFromTriggerStartToTriggerStop) {
  ZelFakeDisplayProvider provider;
  ZelDisplayInfo display = ZelFakeDisplayProvider::makeDisplay(1, 0, 0, 640, 480, "Fake");
  display.refreshRate = 200;
  provider.displays = {display};
  ZelDisplayProvider *previous = ZelDisplayProvider_set(&provider);
  {
    ZelNodeInstance node(zel_event_fireOnDisplayRefresh__nodeInstanceInit());
    zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(node.slot(), requestedFrame);
    for (int i = 0; i < 1000 && frames < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    zel_event_fireOnDisplayRefresh__nodeInstanceEvent(node.slot());
    zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(node.slot());
    int seen = frames;
    EXPECT_GE(seen, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames, seen);
    zel_event_fireOnDisplayRefresh__nodeInstanceFini(node.slot());
  }
  ZelDisplayProvider_set(previous);
}
