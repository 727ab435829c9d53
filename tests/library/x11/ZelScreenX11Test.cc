#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/ZelScreenCommon.h"
#include "node/zel.screen/zel.screen.get.h"
#include "node/zel.screen/zel.screen.make.name.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelX11Testing.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment(true));

namespace {

// The displays as screens, held for the scope.
struct Screens {
  ZelList_ZelScreen list = ZelScreen_getList();
  Screens() { ZelList_ZelScreen_retain(list); }
  ~Screens() { ZelList_ZelScreen_release(list); }
  unsigned long count() const { return ZelListGetCount_ZelScreen(list); }
  ZelScreen operator[](unsigned long i) const { return ZelListGetValue_ZelScreen(list, i + 1); }
};

class ZelScreenX11 : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    if (!ZelXvfbEnvironment::server()) GTEST_SKIP() << "Xvfb is not installed";
    x_ = ZelXvfbEnvironment::server();
  }
  ZelXvfb *x_ = nullptr;
};

}  // namespace

TEST_F(ZelScreenX11, ListsBothMonitorsPrimaryFirst) {
  Screens s;
  ASSERT_EQ(s.count(), 2u);
  EXPECT_STREQ(s[0].name, "LEFT");
  EXPECT_STREQ(s[1].name, "RIGHT");
  EXPECT_EQ(s[0].id, static_cast<ZelInteger>(x_->firstOutput()));
  struct Expect {
    float x;
    ZelInteger width, height;
  } expect[] = {{0, 1280, 800}, {1280, 1280, 800}};
  for (unsigned long i = 0; i < 2; ++i) {
    EXPECT_TRUE(s[i].isRealized);
    EXPECT_EQ(s[i].type, ZelScreenType_MatchId);
    EXPECT_EQ(s[i].topLeft.x, expect[i].x);
    EXPECT_EQ(s[i].topLeft.y, 0);
    EXPECT_EQ(s[i].width, expect[i].width);
    EXPECT_EQ(s[i].height, expect[i].height);
    EXPECT_EQ(s[i].dpiHorizontal, 72);
    EXPECT_EQ(s[i].dpiVertical, 72);
  }
  ZelScreen primary = ZelScreen_getPrimary(), secondary = ZelScreen_getSecondary(), active = ZelScreen_getActive();
  for (ZelScreen *p : {&primary, &secondary, &active}) ZelScreen_retain(*p);
  EXPECT_TRUE(ZelScreen_areEqual(primary, s[0]));
  EXPECT_TRUE(ZelScreen_areEqual(secondary, s[1]));
  EXPECT_TRUE(ZelScreen_areEqual(active, s[0]));
  for (ZelScreen *p : {&primary, &secondary, &active}) ZelScreen_release(*p);
}

TEST_F(ZelScreenX11, AnEdidNamesTheDisplay) {
  ASSERT_TRUE(x_->setEdid(x_->firstOutput(), ZelXvfb::makeEdid("DEL", 0xA0B1, 1234567, 5, 2018, "ZEL U2415")));
  {
    Screens s;
    ASSERT_EQ(s.count(), 2u);
    EXPECT_STREQ(s[0].name, "Dell Inc.: ZEL U2415 (1234567, 2018-W05)");
    EXPECT_STREQ(s[1].name, "RIGHT");
  }
  // Without a monitor-name descriptor the monitor's name stands in for the product.
  ASSERT_TRUE(x_->setEdid(x_->firstOutput(), ZelXvfb::makeEdid("ZZZ", 1, 0, 52, 2021, "")));
  {
    Screens s;
    EXPECT_STREQ(s[0].name, "Boca Research Inc: LEFT (2021-W52)");
  }
  ASSERT_TRUE(x_->setEdid(x_->firstOutput(), {}));
}

TEST_F(ZelScreenX11, RealizesByNameAndById) {
  Screens s;
  ASSERT_EQ(s.count(), 2u);
  ZelScreen byName = ZelScreen_makeFromName("RIGH");
  ZelScreen out;
  ASSERT_TRUE(ZelScreen_realize(byName, &out));
  ZelScreen_retain(out);
  EXPECT_EQ(out.id, s[1].id);
  EXPECT_STREQ(out.name, "RIGHT");
  ZelScreen_release(out);

  ZelScreen byId = ZelScreen_makeFromString(("{\"type\":\"match-id\",\"id\":" + std::to_string(s[0].id) + "}").c_str());
  ZelScreen_retain(byId);
  ASSERT_TRUE(ZelScreen_realize(byId, &out));
  ZelScreen_retain(out);
  EXPECT_STREQ(out.name, "LEFT");
  EXPECT_EQ(out.width, 1280);
  ZelScreen_release(out);
  ZelScreen_release(byId);

  ZelScreen nothing = ZelScreen_makeFromName("right");  // names match case-sensitively
  EXPECT_FALSE(ZelScreen_realize(nothing, &out));
}

TEST_F(ZelScreenX11, ScreenNodesGiveTheRealizedValues) {
  ZelText name = nullptr;
  ZelPoint2d topLeft;
  ZelInteger width, height, dpiH, dpiV;
  ZelScreen primary = ZelScreen_makeFromString("{\"type\":\"primary\"}");
  ZelScreen_retain(primary);
  zel_screen_get__nodeEvent(primary, &name, &topLeft, &width, &height, &dpiH, &dpiV);
  ZelScreen_release(primary);
  ZelText_retain(name);
  EXPECT_STREQ(name, "LEFT");
  EXPECT_EQ(topLeft.x, 0);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  EXPECT_EQ(dpiH, 72);
  ZelText_release(name);

  // The Shift+2 road: the secondary's name, turned back into a description, finds the same display.
  ZelScreen secondary = ZelScreen_makeFromString("{\"type\":\"secondary\"}");
  ZelScreen_retain(secondary);
  ZelText secondName = nullptr;
  zel_screen_get__nodeEvent(secondary, &secondName, &topLeft, &width, &height, &dpiH, &dpiV);
  ZelScreen_release(secondary);
  ZelText_retain(secondName);
  ZelScreen byName;
  zel_screen_make_name__nodeEvent(secondName, &byName);
  zel_screen_get__nodeEvent(byName, &name, &topLeft, &width, &height, &dpiH, &dpiV);
  ZelText_retain(name);
  EXPECT_STREQ(name, "RIGHT");
  EXPECT_EQ(topLeft.x, 1280);
  ZelText_release(name);
  ZelText_release(secondName);
}

namespace {
struct Record {
  std::mutex mutex;
  double lastNotice = 0;
  std::vector<std::pair<double, unsigned long>> fires;
  std::vector<std::string> firstNames;
};
Record record;

void onNotice(uint32_t, uint32_t, void *) {
  std::lock_guard<std::mutex> lock(record.mutex);
  record.lastNotice = ZelLogGetTime();
}
void onScreensChanged(ZelList_ZelScreen list) {
  std::lock_guard<std::mutex> lock(record.mutex);
  record.fires.push_back({ZelLogGetTime(), ZelListGetCount_ZelScreen(list)});
}
}  // namespace

TEST_F(ZelScreenX11, AddingAMonitorFiresOnceAfterItSettles) {
  ZelDisplayProvider *x11 = ZelDisplayProvider_getX11();
  // Added first, so it hears every notice just before the screen module does.
  ASSERT_EQ(x11->addReconfigurationCallback(onNotice, nullptr), 0);
  ZelScreen_use();
  ZelScreen_addDevicesChangedTriggers(onScreensChanged);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    ASSERT_EQ(record.fires.size(), 1u);  // at once, with the current list
    EXPECT_EQ(record.fires[0].second, 2u);
  }
  ASSERT_TRUE(x_->addMonitor("THIRD", 0, 0, 640, 480, false, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ZelScreen_removeDevicesChangedTriggers(onScreensChanged);
  ZelScreen_disuse();
  x11->removeReconfigurationCallback(onNotice, nullptr);
  EXPECT_TRUE(x_->deleteMonitor("THIRD"));

  std::lock_guard<std::mutex> lock(record.mutex);
  ASSERT_EQ(record.fires.size(), 2u);
  EXPECT_EQ(record.fires[1].second, 3u);
  ASSERT_GT(record.lastNotice, 0);
  EXPECT_GE(record.fires[1].first - record.lastNotice, 0.25);
}

TEST_F(ZelScreenX11, ALostServerGivesAnEmptyListAndRecovers) {
  ZelXvfb other(800, 600);
  ASSERT_TRUE(other.isRunning());
  other.exportDisplay();
  ZelX11_forgetSharedDisplay();
  {
    Screens s;
    ASSERT_EQ(s.count(), 1u);
    EXPECT_EQ(s[0].width, 800);
  }
  other.stop();
  {
    ZelLogCapture log;
    Screens s;
    EXPECT_EQ(s.count(), 0u);
    std::string lines = log.take();
    EXPECT_NE(lines.find("Error: Couldn't get display info: "), std::string::npos) << lines;
  }
  x_->exportDisplay();
  ZelX11_forgetSharedDisplay();
  Screens s;
  EXPECT_EQ(s.count(), 2u);
}
