#pragma once
// A fixture that fails a test which leaves more heap blocks alive than it found.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/heap/ZelHeapTesting.h"

class ZelHeapCheckedTest : public testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = ZelHeap_getLiveCount(nullptr); }
  void TearDown() override {
    // A worker may release its last block just after it reported its event finished: wait a while for
    // the count to come down before calling what is left a leak.
    size_t live = ZelHeap_getLiveCount(nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (live > liveAtStart_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      live = ZelHeap_getLiveCount(nullptr);
    }
    if (live > liveAtStart_) ZelHeap_logLiveBlocks();
    EXPECT_LE(live, liveAtStart_) << "heap blocks leaked by this test";
  }

 private:
  size_t liveAtStart_ = 0;
};

// Captures log lines for the scope; `take()` returns what was logged so far.
class ZelLogCapture {
 public:
  ZelLogCapture() { ZelLog_setCapture(true); }
  ~ZelLogCapture() { ZelLog_setCapture(false); }
  std::string take() {
    char *s = ZelLog_takeCaptured();
    std::string r = s ? s : "";
    free(s);
    return r;
  }
};
