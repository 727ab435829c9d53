#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/displaylink/ZelDisplayLink.h"
#include "tests/support/ZelFakeDisplayProvider.h"

namespace {

class ZelDisplayLinkTest : public testing::Test {
 protected:
  void SetUp() override { previous_ = ZelDisplayProvider_set(&provider_); }
  void TearDown() override { ZelDisplayProvider_set(previous_); }
  void addDisplay(uint32_t id, double refreshRate) {
    ZelDisplayInfo d = ZelFakeDisplayProvider::makeDisplay(id, 0, 0, 640, 480, "Fake");
    d.refreshRate = refreshRate;
    provider_.displays.push_back(d);
  }
  ZelFakeDisplayProvider provider_;
  ZelDisplayProvider *previous_ = nullptr;
};

struct Calls {
  std::atomic<int> count{0};
  std::atomic<bool> onLinkThread{true};
  int stopAt = 0;
};

int32_t count(ZelDisplayLinkRef link, const ZelDisplayLinkTimeStamp *, const ZelDisplayLinkTimeStamp *output, uint64_t,
              uint64_t *, void *context) {
  auto *calls = static_cast<Calls *>(context);
  if (!ZelDisplayLink_isOnLinkThread(link) || output->videoTimeScale != 1000000000) calls->onLinkThread = false;
  if (++calls->count == calls->stopAt) ZelDisplayLink_stop(link);
  return 0;
}

}  // namespace

TEST_F(ZelDisplayLinkTest, PeriodFromTheModeOrSixtyHertz) {
  addDisplay(1, 0);
  addDisplay(2, 120);
  struct Case {
    uint32_t id;
    int64_t period;
  } const cases[] = {{1, 16666667}, {2, 8333333}};
  for (const Case &c : cases) {
    ZelDisplayLinkRef link = nullptr;
    ASSERT_EQ(ZelDisplayLink_createWithDisplay(c.id, &link), ZelDisplayLinkSuccess);
    ZelDisplayLinkTime p = ZelDisplayLink_getNominalOutputVideoRefreshPeriod(link);
    EXPECT_EQ(p.timeValue, c.period);
    EXPECT_EQ(p.timeScale, 1000000000);
    EXPECT_EQ(ZelDisplayLink_getOutputVideoLatency(link).timeScale, 0);
    ZelDisplayLink_release(link);
  }
  ZelDisplayLinkRef link = reinterpret_cast<ZelDisplayLinkRef>(1);
  EXPECT_EQ(ZelDisplayLink_createWithDisplay(3, &link), ZelDisplayLinkInvalidDisplay);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(ZelDisplayLink_createWithDisplay(0, &link), ZelDisplayLinkInvalidDisplay);
}

TEST_F(ZelDisplayLinkTest, StopsFromItsOwnCallbackAndStartsAgain) {
  addDisplay(1, 200);
  ZelDisplayLinkRef link = nullptr;
  ASSERT_EQ(ZelDisplayLink_createWithDisplay(1, &link), ZelDisplayLinkSuccess);
  Calls calls;
  calls.stopAt = 3;
  ZelDisplayLink_setOutputCallback(link, count, &calls);
  ZelDisplayLink_start(link);
  EXPECT_FALSE(ZelDisplayLink_isOnLinkThread(link));
  for (int i = 0; i < 500 && ZelDisplayLink_isRunning(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ZelDisplayLink_isRunning(link));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.count.load(), 3);

  calls.stopAt = 5;
  ZelDisplayLink_start(link);
  for (int i = 0; i < 500 && calls.count < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ZelDisplayLink_release(link);  // joins
  EXPECT_EQ(calls.count.load(), 5);
  EXPECT_TRUE(calls.onLinkThread.load());
}
