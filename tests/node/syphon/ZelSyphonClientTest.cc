#include <gtest/gtest.h>

#include <map>

#include "node/zel.syphon/ZelSyphon.h"
#include "node/zel.syphon/ZelSyphonListener.h"
#include "node/zel.syphon/ZelSyphonServerNotifier.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/node/syphon/ZelVideoTesting.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {

class ZelSyphonFilter : public ZelHeapCheckedTest {};
class ZelSyphonClientGl : public ZelHeapCheckedTest {};
class ZelSyphonNotifier : public ZelHeapCheckedTest {};

ZelText t(const char *s) { return s ? ZelText_make(s) : nullptr; }

std::vector<std::string> namesOf(ZelList_ZelSyphonServerDescription list) {
  std::vector<std::string> names;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelSyphonServerDescription(list); ++i) {
    ZelText uuid = ZelListGetValue_ZelSyphonServerDescription(list, i).serverUUID;
    names.push_back(uuid ? uuid : "(null)");
  }
  return names;
}

// What the receiver's callback saw: frames counted by the colour of their top-right pixel.
struct Received {
  std::mutex mutex;
  std::map<uint32_t, int> byColour;
  int count(const uint8_t bgra[4]) {
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t key;
    memcpy(&key, bgra, 4);
    return byColour[key];
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    byColour.clear();
  }
} received;

void receivedFrame(ZelImage image) {
  ZelImage_retain(image);
  std::vector<uint8_t> px = bgraOf(image);
  if (px.size() == 64u * 32 * 4 && px[0] == 255) {
    uint32_t key;
    memcpy(&key, &px[px.size() - 4], 4);
    std::lock_guard<std::mutex> lock(received.mutex);
    ++received.byColour[key];
  }
  ZelImage_release(image);
}

struct HeldDescription {
  ZelSyphonServerDescription d;
  explicit HeldDescription(ZelSyphonServerDescription description) : d(description) {
    ZelSyphonServerDescription_retain(d);
  }
  ~HeldDescription() { ZelSyphonServerDescription_release(d); }
};

ZelVideoClientRef clientOf(ZelSyphonClient client) { return static_cast<ZelSyphonListener *>(client)->syphonClient(); }

const uint8_t kRed[4] = {0, 0, 250, 255}, kGreen[4] = {0, 250, 0, 255}, kBlue[4] = {250, 0, 0, 255};

}  // namespace

TEST_F(ZelSyphonFilter, SubstringAndWildcardPatterns) {
  ZelList_ZelSyphonServerDescription list = ZelListCreate_ZelSyphonServerDescription();
  ZelList_ZelSyphonServerDescription_retain(list);
  const char *servers[][3] = {{"u1", "Camera", "App"}, {"u2", "My Cam", "App"}, {"u3", "cam", "Other"},
                              {"u4", "", "App"},       {nullptr, nullptr, nullptr}};
  for (auto &s : servers)
    ZelListAppendValue_ZelSyphonServerDescription(list, ZelSyphonServerDescription_make(t(s[0]), t(s[1]), t(s[2]), true));
  struct Case {
    const char *uuid, *name, *app;
    bool wildcard;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, "Cam", nullptr, false, {"u1", "u2"}},
      {nullptr, nullptr, "Oth", false, {"u3"}},
      {nullptr, nullptr, nullptr, false, {"u1", "u2", "u3", "u4", "(null)"}},
      {"u", "", nullptr, false, {"u1", "u2", "u3", "u4"}},  // an empty text is in every text but NULL
      {"*", "Cam*", "*", true, {"u1"}},
      {"*", "*", "*", true, {"u1", "u2", "u3", "u4"}},  // NULL fields match no non-empty pattern
      {"*", "", "*", true, {"u4"}},                     // an empty pattern matches only empty fields
      {nullptr, nullptr, nullptr, true, {"(null)"}},
      {"u[23]", "*", "*", true, {"u2", "u3"}},
  };
  for (const Case &c : cases) {
    ZelSyphonServerDescription pattern = ZelSyphonServerDescription_make(t(c.uuid), t(c.name), t(c.app), c.wildcard);
    ZelSyphonServerDescription_retain(pattern);
    ZelList_ZelSyphonServerDescription matching = ZelSyphon_filterServerDescriptions(list, pattern);
    ZelList_ZelSyphonServerDescription_retain(matching);
    EXPECT_EQ(namesOf(matching), c.expected) << (c.name ? c.name : "NULL") << " wildcard " << c.wildcard;
    ZelList_ZelSyphonServerDescription_release(matching);
    ZelSyphonServerDescription_release(pattern);
  }
  ZelList_ZelSyphonServerDescription_release(list);
}

TEST_F(ZelSyphonNotifier, EveryChangeGivesOneCallWithTheCompleteList) {
  static std::mutex mutex;
  static std::vector<std::vector<std::string>> calls;
  calls.clear();
  ZelSyphonServerNotifier notifier = ZelSyphonServerNotifier_make();
  ZelRetain(notifier);
  // An object target is held until a function replaces it, which is then the only one called.
  void *object = malloc(1);
  ZelRegister(object, free);
  ZelRetain(object);
  ZelSyphonServerNotifier_setNotificationMethod(notifier, object, [](void *, ZelList_ZelSyphonServerDescription) {
    ADD_FAILURE() << "the replaced object target was called";
  });
  EXPECT_EQ(ZelHeap_getReferenceCount(object), 2);
  ZelSyphonServerNotifier_setNotificationFunction(notifier, [](ZelList_ZelSyphonServerDescription list) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    for (unsigned long i = 1; i <= ZelListGetCount_ZelSyphonServerDescription(list); ++i)
      names.push_back(ZelListGetValue_ZelSyphonServerDescription(list, i).serverName);
    calls.push_back(names);
  });
  EXPECT_EQ(ZelHeap_getReferenceCount(object), 1);
  ZelRelease(object);
  ZelSyphonServerNotifier_start(notifier);
  auto callCount = [] {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  };
  auto settle = [&](size_t n) { EXPECT_TRUE(waitUntil([&] { return callCount() >= n; })); };
  ZelVideoServerRef a = ZelVideoServer_create("A", "app");
  settle(1);
  ZelVideoServerRef b = ZelVideoServer_create("B", "app");
  settle(2);
  ZelVideoServer_setName(a, "A2");
  settle(3);
  ZelVideoServer_stop(b);
  settle(4);
  ZelSyphonServerNotifier_stop(notifier);
  ZelVideoServer_stop(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past a sweep: no late or extra calls
  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<std::vector<std::string>> expected = {{"A"}, {"A", "B"}, {"A2", "B"}, {"A2"}};
  EXPECT_EQ(calls, expected);
  ZelRelease(notifier);
}

TEST_F(ZelSyphonNotifier, WithoutATargetNothingIsCalled) {
  ZelSyphonServerNotifier notifier = ZelSyphonServerNotifier_make();
  ZelRetain(notifier);
  ZelSyphonServerNotifier_start(notifier);
  ZelVideoServerRef a = ZelVideoServer_create("Untold", "app");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ZelVideoServer_stop(a);
  ZelSyphonServerNotifier_stop(notifier);
  ZelRelease(notifier);
}

TEST_F(ZelSyphonClientGl, DefaultPatternFollowsTheFirstServerAsServersComeAndGo) {
  received.clear();
  ChildServer red("Red", kRed);
  ASSERT_TRUE(waitUntil([&] { return isListed(red.uuid()); }));
  auto green = std::make_unique<ChildServer>("Green", kGreen);
  ZelSyphonClient client = nullptr;
  offMain([&] {
    client = ZelSyphonClient_make();
    ZelRetain(client);
    HeldDescription everything(ZelSyphonServerDescription_make(t("*"), t("*"), t("*"), true));
    ZelSyphonClient_connectToServer(client, everything.d, receivedFrame);
  });
  ASSERT_TRUE(waitUntil([&] { return received.count(kRed) >= 2; }));
  EXPECT_EQ(received.count(kGreen), 0);

  red.command("stop");  // the connected server retires: the next one is connected
  ASSERT_TRUE(waitUntil([&] { return received.count(kGreen) >= 2; }));
  green.reset();  // killed: nothing matches, the client is cleared
  ASSERT_TRUE(waitUntil([&] { return clientOf(client) == nullptr; }));

  ChildServer blue("Blue", kBlue);  // announced later: connected
  ASSERT_TRUE(waitUntil([&] { return received.count(kBlue) >= 2; }));

  offMain([&] { ZelSyphonClient_disconnectFromServer(client); });
  EXPECT_EQ(clientOf(client), nullptr);
  // A refresh that arrives after the stop connects nothing.
  offMain([&] {
    ZelList_ZelSyphonServerDescription servers = ZelSyphon_getAvailableServerDescriptions();
    ZelList_ZelSyphonServerDescription_retain(servers);
    static_cast<ZelSyphonListener *>(client)->refreshSyphonClient(servers);
    ZelList_ZelSyphonServerDescription_release(servers);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_EQ(clientOf(client), nullptr);
  offMain([&] { ZelRelease(client); });
}

TEST_F(ZelSyphonClientGl, PatternKeepsItsClientOnUnrelatedChangesAndSwitchesWhenItStopsMatching) {
  received.clear();
  ChildServer red("Camera red", kRed);
  ASSERT_TRUE(waitUntil([&] { return isListed(red.uuid()); }));
  ChildServer green("Camera green", kGreen);
  ZelSyphonClient client = nullptr;
  offMain([&] {
    client = ZelSyphonClient_make();
    ZelRetain(client);
    // The identifier pattern names the connected server's own identifier: still the same client after
    // every unrelated change.
    HeldDescription cameras(ZelSyphonServerDescription_make(t("*-*"), t("Camera*"), t("*"), true));
    ZelSyphonClient_connectToServer(client, cameras.d, receivedFrame);
  });
  ASSERT_TRUE(waitUntil([&] { return received.count(kRed) >= 1; }));
  ZelVideoClientRef first = clientOf(client);
  ASSERT_NE(first, nullptr);
  {
    ChildServer other("Unrelated", kBlue);
    other.command("rename Still unrelated");
    green.command("rename Camera verde");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(clientOf(client), first);
  first = nullptr;

  red.command("rename Microphone");  // no longer matches: the next matching server is connected
  ASSERT_TRUE(waitUntil([&] { return received.count(kGreen) >= 2; }));
  offMain([&] {
    ZelSyphonClient_disconnectFromServer(client);
    ZelRelease(client);
  });
}
