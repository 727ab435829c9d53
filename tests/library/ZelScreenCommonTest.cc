#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/ZelScreenCommon.h"
#include "library/ZelTriggerSet.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelX11Testing.h"
#include "tests/support/ZelFakeDisplayProvider.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

namespace {

struct Held {
  ZelScreen s;
  explicit Held(ZelScreen screen) : s(screen) { ZelScreen_retain(s); }
  ~Held() { ZelScreen_release(s); }
};

// EDID bytes 8-17 as the name uses them, in a blob of `size` bytes.
std::vector<uint8_t> edid(const char *maker, uint32_t serial, int week, int yearByte, size_t size = 128) {
  std::vector<uint8_t> e(size, 0);
  uint16_t id = static_cast<uint16_t>((maker[0] - '@') << 10 | (maker[1] - '@') << 5 | (maker[2] - '@'));
  if (size > 9) e[8] = id >> 8, e[9] = id & 0xFF;
  for (int i = 0; i < 4 && 12 + i < static_cast<int>(size); ++i) e[12 + i] = (serial >> (8 * i)) & 0xFF;
  if (size > 16) e[16] = static_cast<uint8_t>(week);
  if (size > 17) e[17] = static_cast<uint8_t>(yearByte);
  return e;
}

class ZelScreenCommonTest : public ZelHeapCheckedTest {
 protected:
  ZelScreenCommonTest() : scope_(fake_) {}
  ZelFakeDisplayProvider fake_;
  ZelFakeDisplayProviderScope scope_;
};

}  // namespace

TEST_F(ZelScreenCommonTest, NamesFromEdidAndDisplayInformation) {
  struct Case {
    std::vector<uint8_t> edid;
    std::string product, location, expected;
  } cases[] = {
      {edid("DEL", 0, 5, 28), "P", "DP-1", "Dell Inc.: P (2018-W05)"},
      {edid("DEL", 1234567, 5, 28), "P", "DP-1", "Dell Inc.: P (1234567, 2018-W05)"},
      {edid("DEL", 0x80000001u, 12, 30), "P", "DP-1", "Dell Inc.: P (-2147483647, 2020-W12)"},
      {edid("AAB", 0, 1, 0), "", "DP-1", "AAB (1990-W01)"},  // no product: the manufacturer alone
      {edid("DEL", 99, 5, 28, 18), "P", "DP-1", "Dell Inc.: P (99, 2018-W05)"},  // 18 bytes are enough
      {edid("DEL", 99, 5, 28, 17), "P", "DP-1", "P"},  // shorter: no EDID at all
      {{}, "", "SRXDisplayCard-2", "Splashtop XDisplay"},
      {{}, "Screen", std::string("x") + ZelScreenCommon_proxyFramebufferDriver, "GoodDual Display: Screen"},
      {edid("DEL", 7, 5, 28), "P", ZelScreenCommon_virtualDisplayDriver, "P (7, 2018-W05)"},
      {{}, "", "HDMI-1", ""},
  };
  uint32_t id = 1;
  for (auto &c : cases) {
    ZelDisplayInfo d = ZelFakeDisplayProvider::makeDisplay(id, 0, 0, 1920, 1080, c.product);
    d.edid = c.edid;
    d.location = c.location;
    fake_.displays = {d};
    Held s(ZelScreen_makeFromCGDirectDisplay(id));
    EXPECT_EQ(std::string(s.s.name), c.expected) << c.expected;
    ++id;
  }
}

TEST_F(ZelScreenCommonTest, GeometryAndDpi) {
  ZelDisplayInfo retina = ZelFakeDisplayProvider::makeDisplay(7, -1440, 100, 1440, 900, "Built-in");
  retina.pixelWidth = 2880;
  retina.openGlDisplayMask = 4;
  ZelDisplayInfo scaled = retina;
  scaled.id = 8;
  scaled.pixelWidth = 2560;  // ratio 1.78
  fake_.displays = {retina, scaled};

  Held a(ZelScreen_makeFromCGDirectDisplay(7));
  EXPECT_TRUE(a.s.isRealized);
  EXPECT_EQ(a.s.type, ZelScreenType_MatchId);
  EXPECT_EQ(a.s.id, 7);
  EXPECT_EQ(a.s.glDisplayMask, 4);
  EXPECT_EQ(a.s.topLeft.x, -1440);
  EXPECT_EQ(a.s.topLeft.y, 100);
  EXPECT_EQ(a.s.width, 1440);
  EXPECT_EQ(a.s.height, 900);
  EXPECT_EQ(a.s.dpiHorizontal, 144);
  EXPECT_EQ(a.s.dpiVertical, 144);
  Held b(ZelScreen_makeFromCGDirectDisplay(8));
  EXPECT_EQ(b.s.dpiHorizontal, 72);

  // A display that is gone: realized, with zeros and no name, not a division by zero.
  Held gone(ZelScreen_makeFromCGDirectDisplay(99));
  EXPECT_TRUE(gone.s.isRealized);
  EXPECT_EQ(gone.s.width, 0);
  EXPECT_EQ(gone.s.dpiHorizontal, 0);
  EXPECT_STREQ(gone.s.name, "");

  ZelDisplayInfo record;
  EXPECT_TRUE(ZelScreen_getNSScreen(ZelScreen_makeFromName(""), &record));
  EXPECT_EQ(record.id, 7u);
  Held viaRecord(ZelScreen_makeFromNSScreen(&record));
  EXPECT_TRUE(ZelScreen_areEqual(viaRecord.s, a.s));
  ZelScreen byId = ZelScreen_makeFromName(nullptr);
  byId.type = ZelScreenType_MatchId;
  byId.id = 3;
  EXPECT_FALSE(ZelScreen_getNSScreen(byId, &record));
}

TEST_F(ZelScreenCommonTest, ListPrimarySecondaryAndFailures) {
  fake_.displays = {ZelFakeDisplayProvider::makeDisplay(2, 1920, 0, 1280, 800, "Side"),
                    ZelFakeDisplayProvider::makeDisplay(1, 0, 0, 1920, 1080, "Main", true)};
  ZelList_ZelScreen list = ZelScreen_getList();
  ZelList_ZelScreen_retain(list);
  ASSERT_EQ(ZelListGetCount_ZelScreen(list), 2u);
  EXPECT_STREQ(ZelListGetValue_ZelScreen(list, 1).name, "Main");
  EXPECT_STREQ(ZelListGetValue_ZelScreen(list, 2).name, "Side");
  ZelList_ZelScreen_release(list);
  {
    Held p(ZelScreen_getPrimary()), s(ZelScreen_getSecondary()), a(ZelScreen_getActive());
    EXPECT_EQ(p.s.id, 1);
    EXPECT_EQ(s.s.id, 2);
    EXPECT_EQ(a.s.id, 1);
    fake_.activeDisplay = 2;
    Held a2(ZelScreen_getActive());
    EXPECT_EQ(a2.s.id, 2);
  }

  fake_.listStatus = ZelDisplayStatusFailure;
  ZelLogCapture log;
  list = ZelScreen_getList();
  ZelList_ZelScreen_retain(list);
  EXPECT_EQ(ZelListGetCount_ZelScreen(list), 0u);
  ZelList_ZelScreen_release(list);
  std::string lines = log.take();
  EXPECT_NE(lines.find("Error: Couldn't get display info: Failure."), std::string::npos) << lines;
  EXPECT_EQ(lines.find('\n'), std::string::npos) << "one line per call: " << lines;

  Held fallback(ZelScreen_getSecondary());  // logs and gives the primary
  EXPECT_EQ(fallback.s.id, 1);
  EXPECT_NE(log.take().find("Error: Couldn't get display info"), std::string::npos);
}

TEST(ZelScreenCommonWithoutX, EmptyListAndOneLogLine) {
  // The real provider, with no server to ask.
  std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  bool had = getenv("DISPLAY") != nullptr;
  unsetenv("DISPLAY");
  ZelX11_forgetSharedDisplay();
  {
    ZelLogCapture log;
    ZelList_ZelScreen list = ZelScreen_getList();
    ZelList_ZelScreen_retain(list);
    EXPECT_EQ(ZelListGetCount_ZelScreen(list), 0u);
    ZelList_ZelScreen_release(list);
    std::string lines = log.take();
    EXPECT_EQ(lines.rfind("ZelScreenCommon.cc:", 0), 0u) << lines;
    EXPECT_NE(lines.find("Error: Couldn't get display info: "), std::string::npos) << lines;
    EXPECT_EQ(lines.find('\n'), std::string::npos) << lines;

    ZelScreen out;
    ZelScreen byName = ZelScreen_makeFromName(nullptr);
    EXPECT_FALSE(ZelScreen_realize(byName, &out));
    Held primary(ZelScreen_getPrimary());
    EXPECT_TRUE(primary.s.isRealized);
    EXPECT_EQ(primary.s.width, 0);
    log.take();
  }
  if (had) setenv("DISPLAY", saved.c_str(), 1);
  ZelX11_forgetSharedDisplay();
}

// Trigger sets.

namespace {
std::mutex firedMutex;
std::vector<std::pair<int, int>> fired;  // (trigger, value)
void triggerA(int v) {
  std::lock_guard<std::mutex> lock(firedMutex);
  fired.push_back({1, v});
}
void triggerB(int v) {
  std::lock_guard<std::mutex> lock(firedMutex);
  fired.push_back({2, v});
}
}  // namespace

TEST(ZelTriggerSet, AddRemoveFire) {
  ZelTriggerSet<int, void *> set;
  fired.clear();
  set.addTrigger(triggerA);
  set.addTrigger(triggerA);
  set.addTrigger(triggerB);
  EXPECT_EQ(set.size(), 2u);
  set.fire(7);
  ASSERT_EQ(fired.size(), 2u);  // each once, in ascending address
  auto first = reinterpret_cast<uintptr_t>(triggerA) < reinterpret_cast<uintptr_t>(triggerB) ? 1 : 2;
  EXPECT_EQ(fired[0], std::make_pair(first, 7));
  EXPECT_EQ(fired[1].second, 7);

  set.removeTrigger(triggerA);  // added twice, removed once: gone
  fired.clear();
  set.fire(8);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], std::make_pair(2, 8));
  set.removeTrigger(triggerB);
  EXPECT_EQ(set.size(), 0u);

  // From many threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        set.addTrigger(triggerA);
        set.fire(i);
        set.removeTrigger(triggerA);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(set.size(), 0u);
}

// Screens-changed notification.

namespace {
struct Fires {
  std::mutex mutex;
  std::vector<std::pair<double, unsigned long>> seen;  // (time, count of the list)
  std::vector<ZelList_ZelScreen> kept;
};
Fires fires;

void recordFire(ZelList_ZelScreen list) {
  std::lock_guard<std::mutex> lock(fires.mutex);
  fires.seen.push_back({ZelLogGetTime(), ZelListGetCount_ZelScreen(list)});
}

void keepFire(ZelList_ZelScreen list) {
  std::lock_guard<std::mutex> lock(fires.mutex);
  ZelList_ZelScreen_retain(list);
  fires.kept.push_back(list);
}

size_t fireCount() {
  std::lock_guard<std::mutex> lock(fires.mutex);
  return fires.seen.size();
}

void waitQuiet(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

TEST_F(ZelScreenCommonTest, UseRegistersOnceAndDisuseBalances) {
  ZelLogCapture log;
  ZelScreen_disuse();
  EXPECT_NE(log.take().find("Error: Unbalanced ZelScreen_use() / _disuse() calls."), std::string::npos);
  ZelScreen_use();
  ZelScreen_use();
  ASSERT_EQ(fake_.callbacks.size(), 1u);
  EXPECT_EQ(fake_.callbacks[0].first, ZelScreen_reconfigurationCallback);
  ZelScreen_disuse();
  EXPECT_EQ(fake_.callbacks.size(), 1u);
  ZelScreen_disuse();
  EXPECT_TRUE(fake_.callbacks.empty());
  EXPECT_EQ(log.take(), "");
  ZelScreen_disuse();  // the count stays at zero
  EXPECT_NE(log.take().find("Unbalanced"), std::string::npos);
  ZelScreen_use();
  EXPECT_EQ(fake_.callbacks.size(), 1u);

  // Concurrent pairs end balanced and unregistered.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) ZelScreen_use(), ZelScreen_disuse();
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(fake_.callbacks.size(), 1u);
  ZelScreen_disuse();
  EXPECT_TRUE(fake_.callbacks.empty());
  EXPECT_EQ(log.take(), "");
}

TEST_F(ZelScreenCommonTest, ABurstOfNoticesFiresOnceAfterItSettles) {
  fake_.displays = {ZelFakeDisplayProvider::makeDisplay(1, 0, 0, 1920, 1080, "Main", true)};
  {
    std::lock_guard<std::mutex> lock(fires.mutex);
    fires.seen.clear();
  }
  ZelScreen_addDevicesChangedTriggers(recordFire);
  ASSERT_EQ(fireCount(), 1u);  // called at once with the current list
  EXPECT_EQ(fires.seen[0].second, 1u);

  ZelScreen_reconfigurationCallback(1, ZelDisplayBeginConfigurationFlag, nullptr);  // ignored
  waitQuiet(0.4);
  EXPECT_EQ(fireCount(), 1u);

  fake_.setDisplays({ZelFakeDisplayProvider::makeDisplay(1, 0, 0, 1920, 1080, "Main", true),
                     ZelFakeDisplayProvider::makeDisplay(2, 1920, 0, 1280, 800, "Side")});
  double last = 0;
  for (int i = 0; i < 3; ++i) {
    if (i) waitQuiet(0.1);
    last = ZelLogGetTime();
    ZelScreen_reconfigurationCallback(2, ZelDisplayAddFlag, nullptr);
  }
  waitQuiet(1.0);
  ZelScreen_removeDevicesChangedTriggers(recordFire);
  std::lock_guard<std::mutex> lock(fires.mutex);
  ASSERT_EQ(fires.seen.size(), 2u);
  EXPECT_GE(fires.seen[1].first - last, 0.25);
  EXPECT_LT(fires.seen[1].first - last, 0.9);  // generous: a loaded machine
  EXPECT_EQ(fires.seen[1].second, 2u);  // the fresh list
}

TEST_F(ZelScreenCommonTest, FiredListsAreFreedUnlessKept) {
  fake_.displays = {ZelFakeDisplayProvider::makeDisplay(1, 0, 0, 1920, 1080, "Main", true)};
  size_t listsBefore = ZelHeap_getLiveCount(nullptr);
  ZelScreen_addDevicesChangedTriggers(recordFire);  // keeps nothing
  ZelScreen_reconfigurationCallback(1, ZelDisplaySetModeFlag, nullptr);
  waitQuiet(0.6);
  ZelScreen_removeDevicesChangedTriggers(recordFire);
  EXPECT_EQ(ZelHeap_getLiveCount(nullptr), listsBefore);

  ZelScreen_addDevicesChangedTriggers(keepFire);
  ZelScreen_removeDevicesChangedTriggers(keepFire);
  std::lock_guard<std::mutex> lock(fires.mutex);
  ASSERT_EQ(fires.kept.size(), 1u);
  EXPECT_EQ(ZelListGetCount_ZelScreen(fires.kept[0]), 1u);  // still alive while kept
  ZelList_ZelScreen_release(fires.kept[0]);
  fires.kept.clear();
}

namespace {
std::atomic<bool> slowArmed{false}, inSlowFire{false};
void slowFire(ZelList_ZelScreen list) {
  recordFire(list);
  if (!slowArmed.exchange(false)) return;
  inSlowFire = true;
  waitQuiet(0.3);  // a notice arrives while this fire runs
}
}  // namespace

TEST_F(ZelScreenCommonTest, ANoticeDuringAFireStartsANewBurst) {
  fake_.displays = {ZelFakeDisplayProvider::makeDisplay(1, 0, 0, 1920, 1080, "Main", true)};
  {
    std::lock_guard<std::mutex> lock(fires.mutex);
    fires.seen.clear();
  }
  ZelScreen_addDevicesChangedTriggers(slowFire);
  slowArmed = true;
  inSlowFire = false;
  ZelScreen_reconfigurationCallback(1, ZelDisplayMovedFlag, nullptr);
  while (!inSlowFire) waitQuiet(0.005);
  double last = ZelLogGetTime();
  ZelScreen_reconfigurationCallback(1, ZelDisplaySetModeFlag, nullptr);
  waitQuiet(1.0);
  ZelScreen_removeDevicesChangedTriggers(slowFire);
  std::lock_guard<std::mutex> lock(fires.mutex);
  ASSERT_EQ(fires.seen.size(), 3u);  // at once, the first burst, the notice made during its fire
  EXPECT_GE(fires.seen[2].first - last, 0.25);
}
