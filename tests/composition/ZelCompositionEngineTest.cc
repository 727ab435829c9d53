// The composition driven through the runtime in this process, as the application runs it, with the fake
// node classes: the test thread is the main thread and pumps while it waits.

#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "tests/support/ZelLoopback.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/runtime/ZelEventLoop.h"
#include "tests/composition/ZelCompositionTesting.h"
#include "tests/support/ZelMainLoopTesting.h"
#include "type/ZelImageInterprocess.h"
#include "type/ZelLayer.h"
#include "type/ZelSceneObject.h"

using namespace std::chrono_literals;
using namespace zel::composition;

namespace {

using Strings = std::vector<std::string>;

struct Schedule {
  uint64_t eventId, chain;
  std::vector<uint64_t> upstream;
};

class Engine : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    liveAtStart = ZelHeap_getLiveCount(nullptr);
    fakes = new ZelFakeNodeClasses;
    log = new ZelNoticeLog;
    ZelRuntime_setChainScheduleObserver([this](uint64_t id, uint64_t chain, const std::vector<uint64_t> &up) {
      std::lock_guard<std::mutex> lock(scheduleMutex);
      schedules.push_back({id, chain, up});
    });
  }
  void TearDown() override {
    if (runtime) stop();
    // The last chain of an event lets go of its context just after the event is reported finished.
    eventually([&] { return ZelHeap_getLiveCount(nullptr) <= liveAtStart; }, 2s);
    ZelRuntime_setChainScheduleObserver(nullptr);
    delete log;
    delete fakes;
    ZelHeapCheckedTest::TearDown();
  }

  void start(const char *controlUrl = nullptr, bool paused = false) {
    runtime = new ZelRuntimeState;
    zelRuntimeState = runtime;
    void *self = dlopen(nullptr, RTLD_NOW);
    runtime->init(nullptr, controlUrl, nullptr, paused, 0, -1, false, nullptr, self);
    dlclose(self);
    runtime->startComposition();
    state = makeTopState();
    ASSERT_TRUE(idle());
  }
  void stop() {
    runtime->stopCompositionAsOrderedByComposition();
    EXPECT_TRUE(eventually([&] { return runtime->isStopped(); }));
    runtime->fini();
    free(state);
    state = nullptr;
    delete runtime;
    runtime = nullptr;
    zelRuntimeState = nullptr;
  }
  bool idle() {
    return eventually([&] { return runtime->impl->events.openEventCount() == 0; });
  }
  void fire(const char *identifier) {
    uint64_t n = 0, p = 0;
    ASSERT_TRUE(findPort(identifier, n, p));
    auto trigger = reinterpret_cast<void (*)(void)>(zelGetPortContextTriggerFunction(portContext(state, n, p)));
    ASSERT_NE(trigger, nullptr);
    trigger();
  }
  template <class T>
  T &value(const char *port) {
    return *static_cast<T *>(zelGetDataForPort(state, port));
  }
  // The nodes that ran since the log was last cleared, in order of their start.
  Strings ran() { return log->of("nodeExecutionStarted"); }
  std::vector<Schedule> takeSchedules() {
    std::lock_guard<std::mutex> lock(scheduleMutex);
    std::vector<Schedule> r;
    r.swap(schedules);
    return r;
  }
  // The chains scheduled and their upstream lists, against the route's table.
  void expectScheduledAsTheRoute(int trigger) {
    std::map<uint64_t, std::vector<uint64_t>> got;
    for (const Schedule &s : takeSchedules()) EXPECT_TRUE(got.emplace(s.chain, s.upstream).second) << s.chain;
    std::map<uint64_t, std::vector<uint64_t>> expected;
    const TriggerInfo &t = triggers()[trigger];
    for (uint64_t c = 0; c < t.chains.size(); ++c)
      if (static_cast<int>(c) != t.inlineChain) expected[c] = t.chains[c].upstream;
    EXPECT_EQ(got, expected);
  }
  static size_t position(const Strings &sequence, const std::string &item) {
    return std::find(sequence.begin(), sequence.end(), item) - sequence.begin();
  }
  uint64_t holdNode(uint64_t node) {
    uint64_t id = zelGetNextEventId(state);
    ZelCompositionQorb57__compositionWaitForNode(state, node, id, true);
    return id;
  }

  ZelFakeNodeClasses *fakes = nullptr;
  ZelNoticeLog *log = nullptr;
  ZelRuntimeState *runtime = nullptr;
  ZelCompositionState *state = nullptr;
  std::mutex scheduleMutex;
  std::vector<Schedule> schedules;
  size_t liveAtStart = 0;
};

const Strings startRouteNodes = {
    "AppendTexts",       "AppendTexts2",  "BlendImages",     "CaptureImageOfScreen", "CycleThroughList",
    "CycleThroughList2", "CycleThroughList3", "GetScreenValues2", "MakeList3",        "MakeList4",
    "MakeList6",         "MakeTextLayer", "RenderLayersToImage", "ResizeImage",     "SelectLatest4",
    "SelectLatest5",     "SelectLatest6", "SendSyphonVideo", "ShareValue",           "SmoothWithDuration",
    "SpecifyScreenByName2", "SummarizeValue5", "SummarizeValue6"};

Strings sorted(Strings s) {
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

TEST_F(Engine, StartRunsTheStartEventAfterTriggerStartAndEveryNodeOfItsRoute) {
  std::atomic<int> ranDuringStart{-1};
  fakes->onCall("zel_keyboard_button2__nodeInstanceTriggerStart", [&] {
    // Trigger start holds every node: the start event (fired just before) cannot have reached any.
    std::this_thread::sleep_for(30ms);
    ranDuringStart = static_cast<int>(log->of("nodeExecutionStarted").size());
  });
  start();
  EXPECT_EQ(ranDuringStart, 0);
  Strings sequence = log->sequence();
  Strings nodes = ran();
  EXPECT_EQ(sorted(nodes), startRouteNodes);
  EXPECT_EQ(nodes.size(), 23u);
  EXPECT_EQ(log->of("outputPortsUpdated").front(), "FireOnStart:started|true|false|null");
  EXPECT_LT(position(sequence, "nodeExecutionFinished:RenderLayersToImage"),
            position(sequence, "nodeExecutionStarted:BlendImages"));
  EXPECT_LT(position(sequence, "nodeExecutionFinished:ResizeImage"), position(sequence, "nodeExecutionStarted:BlendImages"));
  for (const char *before : {"SelectLatest4", "SpecifyScreenByName2", "SelectLatest5", "SelectLatest6"})
    EXPECT_LT(position(sequence, std::string("nodeExecutionFinished:") + before),
              position(sequence, "nodeExecutionStarted:CaptureImageOfScreen"));
  EXPECT_EQ(log->of("eventFinished").size(), 1u);
  EXPECT_LT(position(sequence, "started"), sequence.size());
  expectScheduledAsTheRoute(Started);

  EXPECT_EQ(fakes->captionTexts().back(), "Full HD  1920x1080");
  ZelFakeNodeClasses::Capture capture = fakes->lastCapture();
  EXPECT_EQ(capture.screenName, "Primary");
  EXPECT_EQ(capture.width, 1920);
  EXPECT_EQ(capture.height, 1080);
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceTriggerStart"), 1u);
  EXPECT_EQ(fakes->keys().size(), 3u);
  EXPECT_EQ(fakes->count("zel_syphon_send__nodeInstanceEvent"), 1u);
}

TEST_F(Engine, KeyRoutesStepThePresetsAndSwitchTheScreen) {
  start();
  log->clear();
  takeSchedules();
  fire("ReceiveKeyboardButtons4:pressed");
  ASSERT_TRUE(idle());
  EXPECT_EQ(ran().size(), 17u);
  expectScheduledAsTheRoute(ShiftSpacePressed);
  EXPECT_EQ(fakes->captionTexts().back(), "UHD  3840x2160");
  EXPECT_EQ(value<ZelInteger>("ResizeImage:width"), 3840);
  for (const char *caption : {"4K  4096x2160", "Standard HD  1280x720", "Full HD  1920x1080"}) {
    fire("ReceiveKeyboardButtons4:pressed");
    ASSERT_TRUE(idle());
    EXPECT_EQ(fakes->captionTexts().back(), caption);
  }

  log->clear();
  takeSchedules();
  fire("ReceiveKeyboardButtons2:pressed");
  ASSERT_TRUE(idle());
  EXPECT_EQ(sorted(ran()), sorted({"GetScreenValues3", "SelectLatest4", "SpecifyScreenByName2", "SelectLatest5",
                                   "SelectLatest6", "CaptureImageOfScreen"}));
  expectScheduledAsTheRoute(Shift2Pressed);
  EXPECT_EQ(fakes->lastCapture().screenName, "Secondary");
  EXPECT_EQ(fakes->lastCapture().width, 1280);

  takeSchedules();
  fire("ReceiveKeyboardButtons:pressed");
  ASSERT_TRUE(idle());
  expectScheduledAsTheRoute(Shift1Pressed);
  EXPECT_EQ(fakes->lastCapture().screenName, "Primary");
  EXPECT_EQ(fakes->lastCapture().height, 1080);

  // A release claims only its own node, reports its port and ends.
  log->clear();
  fire("ReceiveKeyboardButtons4:released");
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->sequence(), (Strings{"outputPortsUpdated:ReceiveKeyboardButtons4:released", "eventFinished"}));
  EXPECT_TRUE(takeSchedules().empty());
}

TEST_F(Engine, AMultiUpstreamChainWaitsForAllOfItsUpstreamChains) {
  start();
  // Slow down ResizeImage (chain 8): BlendImages (chain 9, after chains 7 and 8) must still wait for it.
  fakes->onCall("zel_image_resize__nodeInstanceEvent", [] { std::this_thread::sleep_for(60ms); });
  log->clear();
  fire("ReceiveKeyboardButtons4:pressed");
  ASSERT_TRUE(idle());
  Strings sequence = log->sequence();
  EXPECT_LT(position(sequence, "nodeExecutionFinished:ResizeImage"), position(sequence, "nodeExecutionStarted:BlendImages"));
  EXPECT_LT(position(sequence, "nodeExecutionFinished:RenderLayersToImage"),
            position(sequence, "nodeExecutionStarted:BlendImages"));
}

TEST_F(Engine, DropModeTriggersDropWhileTheirLastEventIsOnItsWay) {
  start();
  size_t liveImages = ZelHeap_getLiveCount("FakeImage");
  // Holding ResizeImage keeps the first frame's worker at its claims, so its trigger semaphore stays held.
  uint64_t holder = holdNode(29);
  log->clear();
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(1920, 1080));
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(1920, 1080));
  EXPECT_EQ(log->of("eventDropped"), Strings{"CaptureImageOfScreen:capturedImage"});
  EXPECT_EQ(ZelHeap_getLiveCount("FakeImage"), liveImages + 1) << "the dropped frame is freed at once";
  releaseNode(state, 29);
  (void)holder;
  ASSERT_TRUE(idle());
  EXPECT_EQ(ran(), (Strings{"ResizeImage", "BlendImages", "SendSyphonVideo"}));
  ASSERT_FALSE(fakes->sentImages().empty());
  EXPECT_EQ(fakes->sentImages().back().width, 1920);

  // The trigger semaphore is given back before ResizeImage runs: a frame that comes while the last one is
  // being resized is taken, and its worker waits for ResizeImage until the last one has passed it on.
  std::atomic<bool> inResize{false};
  fakes->onCall("zel_image_resize__nodeInstanceEvent", [&] {
    inResize = true;
    std::this_thread::sleep_for(50ms);
  });
  log->clear();
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(1920, 1080));
  ASSERT_TRUE(eventually([&] { return inResize.load(); }));
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(1920, 1080));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(log->of("eventDropped").empty());
  Strings sequence = log->sequence();
  auto second = std::find(sequence.begin() + position(sequence, "nodeExecutionStarted:ResizeImage") + 1,
                          sequence.end(), "nodeExecutionStarted:ResizeImage");
  ASSERT_NE(second, sequence.end());
  EXPECT_LT(position(sequence, "outputPortsUpdated:ResizeImage:resizedImage"),
            static_cast<size_t>(second - sequence.begin()));

  // The display refresh likewise, held at BlendImages.
  log->clear();
  holdNode(30);
  fakes->requestedFrame(1.0);
  fakes->requestedFrame(1.1);
  EXPECT_EQ(log->of("eventDropped"), Strings{"FireOnDisplayRefresh:requestedFrame"});
  releaseNode(state, 30);
  ASSERT_TRUE(idle());
  EXPECT_EQ(value<ZelReal>("SmoothWithDuration:time"), 1.0);
  EXPECT_EQ(log->of("eventFinished").size(), 1u);
}

// Keys pressed faster than the graph takes them: at most eight wait behind the one on its way, the rest
// are dropped and said to be; once the graph is free the waiting ones run, and the key's trigger takes
// events again.
TEST_F(Engine, KeyEventsPastEightWaitingAreDropped) {
  start();
  uint64_t node = 0, port = 0;
  ASSERT_TRUE(findPort("ReceiveKeyboardButtons4:pressed", node, port));
  holdNode(node);
  log->clear();
  for (int i = 0; i < 30; ++i) fire("ReceiveKeyboardButtons4:pressed");
  // The first worker may not have left the queue yet when the ninth press comes.
  size_t dropped = log->of("eventDropped").size();
  EXPECT_TRUE(dropped == 21 || dropped == 22) << dropped;
  EXPECT_EQ(log->of("eventDropped"), Strings(dropped, "ReceiveKeyboardButtons4:pressed"));
  releaseNode(state, node);
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->of("eventFinished").size(), 30 - dropped);

  log->clear();
  for (int i = 0; i < 3; ++i) {
    fire("ReceiveKeyboardButtons4:pressed");
    ASSERT_TRUE(idle());
  }
  EXPECT_TRUE(log->of("eventDropped").empty());
  EXPECT_EQ(log->of("eventFinished").size(), 3u);
}

// Fires over control wait apart from the keys' bound (the runtime bounds them itself): with a dozen of
// them waiting, the user's own Shift+Space is taken, not dropped. It was dropped once eight waited.
TEST_F(Engine, ControlFiresWaitingLeaveTheUsersKeysTheirRoom) {
  start();
  uint64_t node = 0, port = 0;
  ASSERT_TRUE(findPort("ReceiveKeyboardButtons4:pressed", node, port));
  holdNode(node);
  log->clear();
  for (int i = 0; i < 12; ++i) ZelCompositionQorb57__compositionFireTriggerPortEvent(state, "ReceiveKeyboardButtons4:pressed");
  for (int i = 0; i < 8; ++i) fire("ReceiveKeyboardButtons4:pressed");
  EXPECT_TRUE(log->of("eventDropped").empty());
  // Past its own eight, the user's key is dropped as before.
  fire("ReceiveKeyboardButtons4:pressed");
  EXPECT_EQ(log->of("eventDropped"), Strings{"ReceiveKeyboardButtons4:pressed"});
  releaseNode(state, node);
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->of("eventFinished").size(), 20u);
}

TEST_F(Engine, PausedEventsFinishAtOnceAndGiveTheirFrameBack) {
  start();
  runtime->impl->paused = true;
  size_t liveImages = ZelHeap_getLiveCount("FakeImage");
  log->clear();
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(640, 480));
  fire("ReceiveKeyboardButtons4:pressed");
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->sequence(), (Strings{"eventFinished", "eventFinished"})) << "exactly once each, nothing else";
  EXPECT_EQ(ZelHeap_getLiveCount("FakeImage"), liveImages);
  EXPECT_EQ(fakes->captionTexts().back(), "Full HD  1920x1080");

  // The trigger semaphore was given back: the next frame is taken, not dropped.
  runtime->impl->paused = false;
  log->clear();
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(640, 480));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(log->of("eventDropped").empty());
  EXPECT_EQ(ran().front(), "ResizeImage");
}

// Started paused, the composition is set up and its instances made, but its triggers wait for the first
// unpause: while paused nothing runs and no capture starts; the unpause runs the start event once, with a
// value set meanwhile in place; a later pause drops events as ever and a later unpause starts nothing again.
TEST_F(Engine, AStartPausedRunsItsStartEventOnceAtTheFirstUnpause) {
  start(nullptr, true);
  auto request = [&](const char *text) { return runtime->impl->handleControlRequest(text); };
  EXPECT_TRUE(ran().empty());
  EXPECT_TRUE(log->of("eventFinished").empty()) << "the start event came and was dropped";
  EXPECT_EQ(fakes->count("zel_event_fireOnStart__nodeInstanceTriggerStart"), 0u);
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceTriggerStart"), 0u);
  EXPECT_EQ(fakes->count("zel_syphon_send__nodeInstanceInit"), 1u);
  EXPECT_EQ(request(R"({"command":"status"})"),
            R"({"ok":true,"started":true,"paused":true,"stopRequested":false,"stopped":false})");
  EXPECT_EQ(request(R"({"command":"setPortValue","port":"MakeList5:1","value":"Quarter HD"})"), R"({"ok":true})");
  // A subscription made while paused sees the start event's values.
  EXPECT_EQ(request(R"({"command":"subscribe","ports":["AppendTexts2:compositeText"]})"), R"({"ok":true})");
  // A key press while paused finishes at once and runs nothing.
  fire("ReceiveKeyboardButtons4:pressed");
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->of("eventFinished").size(), 1u);
  EXPECT_TRUE(ran().empty());

  log->clear();
  takeSchedules();
  EXPECT_EQ(request(R"({"command":"unpause"})"), R"({"ok":true})");
  ASSERT_TRUE(idle());
  EXPECT_EQ(sorted(ran()), startRouteNodes);
  Strings sent = log->of("outputPortsUpdated");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "FireOnStart:started|true|false|null"), 1);
  EXPECT_EQ(log->of("eventFinished").size(), 1u);
  expectScheduledAsTheRoute(Started);
  auto caption = std::find_if(sent.begin(), sent.end(),
                              [](const std::string &n) { return n.rfind("AppendTexts2:compositeText|", 0) == 0; });
  ASSERT_NE(caption, sent.end());
  EXPECT_NE(caption->find("Quarter HD  1920x1080"), std::string::npos) << *caption;
  ASSERT_FALSE(fakes->captionTexts().empty());
  EXPECT_EQ(fakes->captionTexts().back(), "Quarter HD  1920x1080");
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceTriggerStart"), 1u);
  EXPECT_EQ(fakes->lastCapture().screenName, "Primary");
  EXPECT_EQ(fakes->lastCapture().width, 1920);
  EXPECT_EQ(fakes->keys().size(), 3u);
  EXPECT_EQ(fakes->count("zel_syphon_send__nodeInstanceEvent"), 1u);

  ASSERT_NE(fakes->capturedImage, nullptr);
  EXPECT_EQ(request(R"({"command":"pause"})"), R"({"ok":true})");
  log->clear();
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(1920, 1080));
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->sequence(), Strings{"eventFinished"});
  EXPECT_EQ(request(R"({"command":"unpause"})"), R"({"ok":true})");
  ASSERT_TRUE(idle());
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(fakes->count("zel_event_fireOnStart__nodeInstanceTriggerStart"), 1u);
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceTriggerStart"), 1u);
  fakes->capturedImage(ZelFakeNodeClasses::makeImage(1920, 1080));
  ASSERT_TRUE(idle());
  EXPECT_EQ(ran(), (Strings{"ResizeImage", "BlendImages", "SendSyphonVideo"}));
}

// Stopped while still paused, the composition stops no trigger it never started and finishes its instances.
TEST_F(Engine, AStartPausedStopsCleanlyBeforeItsFirstUnpause) {
  start(nullptr, true);
  fire("ReceiveKeyboardButtons2:pressed");
  ASSERT_TRUE(idle());
  stop();
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(log->sequence(), (Strings{"started", "eventFinished", "stopped"}));
  for (const char *entry :
       {"zel_event_fireOnStart__nodeInstanceTriggerStart", "zel_screen_capture__nodeInstanceTriggerStart",
        "zel_screen_capture__nodeInstanceTriggerStop", "zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop",
        "zel_keyboard_button2__nodeInstanceTriggerStop"})
    EXPECT_EQ(fakes->count(entry), 0u) << entry;
  EXPECT_EQ(fakes->count("zel_keyboard_button2__nodeInstanceFini"), 3u);
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceFini"), 1u);
}

TEST_F(Engine, StopWaitsForTheEventInFlight) {
  start();
  std::atomic<bool> inResize{false};
  fakes->onCall("zel_image_resize__nodeInstanceEvent", [&] {
    inResize = true;
    std::this_thread::sleep_for(150ms);
  });
  log->clear();
  fire("ReceiveKeyboardButtons4:pressed");
  ASSERT_TRUE(eventually([&] { return inResize.load(); }));
  stop();
  Strings sequence = log->sequence();
  EXPECT_LT(position(sequence, "nodeExecutionFinished:SendSyphonVideo"), position(sequence, "stopped"));
  EXPECT_LT(position(sequence, "stopped"), sequence.size());
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceTriggerStop"), 1u);
  EXPECT_EQ(fakes->count("zel_keyboard_button2__nodeInstanceFini"), 3u);
}

// ---- Port value access ---------------------------------------------------------------------------------

namespace {

char *get(ZelCompositionState *state, const char *port, int kind, int threadSafe = 1) {
  return ZelCompositionQorb57__compositionGetPortValue(state, port, kind, threadSafe);
}

std::string take(char *text) {
  std::string r = text ? text : "(null)";
  free(text);
  return r;
}

}  // namespace

TEST_F(Engine, GetByKind) {
  start();
  EXPECT_EQ(take(get(state, "AppendTexts2:compositeText", 1)), "\"Full HD  1920x1080\"");
  EXPECT_EQ(take(get(state, "SmoothWithDuration:duration", 2)), "2.0");
  EXPECT_EQ(take(get(state, "ResizeImage:width", 0)), "1920");
  EXPECT_EQ(take(get(state, "CycleThroughList3:item", 0)), "<code>Full HD</code>");
  // An image without a value, in both text forms.
  EXPECT_EQ(take(get(state, "ResizeImage:image", 1)), take(ZelImage_getString(nullptr)));
  EXPECT_EQ(take(get(state, "ResizeImage:image", 2)), take(ZelImage_getInterprocessString(nullptr)));
  // Event-only and unknown ports answer NULL without waiting for the node.
  holdNode(0);
  EXPECT_EQ(get(state, "FireOnStart:started", 1), nullptr);
  EXPECT_EQ(get(state, "FireOnStart:nope", 1), nullptr);
  releaseNode(state, 0);
}

TEST_F(Engine, SetByFlags) {
  start();
  ZelCompositionQorb57__compositionSetPortValue(state, "ShareValue:value", "5", 1, 1, 1, 1, 1);
  // Set and telemetry only: stored and reported, nothing claimed (the node is held meanwhile).
  holdNode(32);
  log->clear();
  ZelCompositionQorb57__compositionSetPortValue(state, "SmoothWithDuration:duration", "3", 0, 0, 1, 1, 1);
  EXPECT_EQ(value<ZelReal>("SmoothWithDuration:duration"), 3);
  EXPECT_EQ(log->of("inputPortsUpdated"), Strings{"SmoothWithDuration:duration|false|true|3"});
  // Nothing set: data still reported as received, without a summary.
  log->clear();
  ZelCompositionQorb57__compositionSetPortValue(state, "SmoothWithDuration:duration", "4", 0, 0, 1, 0, 0);
  EXPECT_EQ(value<ZelReal>("SmoothWithDuration:duration"), 3);
  EXPECT_EQ(log->of("inputPortsUpdated"), Strings{"SmoothWithDuration:duration|false|true|null"});
  releaseNode(state, 32);

  // Update on a list maker: the list is made again and pushed into the one port it feeds, without events.
  log->clear();
  ZelList_ZelText before = value<ZelList_ZelText>("CycleThroughList3:list");
  ZelCompositionQorb57__compositionSetPortValue(state, "MakeList5:1", "\"Quarter HD\"", 1, 1, 1, 1, 1);
  ZelList_ZelText after = value<ZelList_ZelText>("CycleThroughList3:list");
  EXPECT_NE(after, before);
  ASSERT_EQ(ZelListGetCount_ZelText(after), 4u);
  EXPECT_STREQ(ZelListGetValue_ZelText(after, 1), "Quarter HD");
  EXPECT_EQ(after, value<ZelList_ZelText>("MakeList5:list"));
  EXPECT_EQ(ZelHeap_getReferenceCount(after), 2);
  EXPECT_EQ(log->of("outputPortsUpdated"), Strings{"MakeList5:list|false|false|null"});
  EXPECT_EQ(log->of("inputPortsUpdated"),
            (Strings{"CycleThroughList3:list|false|false|null", "MakeList5:1|false|true|<code>Quarter HD</code>"}));
  for (uint64_t p = 0; p < 6; ++p) EXPECT_FALSE(zelGetPortContextEvent(portContext(state, 21, p)));
  EXPECT_FALSE(zelGetPortContextEvent(portContext(state, 15, 4)));

  // Update on the keyboard and capture nodes: their trigger update with the current inputs.
  ZelCompositionQorb57__compositionSetPortValue(state, "ReceiveKeyboardButtons4:repeatWhenHeld", "true", 1, 1, 0, 1, 1);
  EXPECT_EQ(fakes->count("zel_keyboard_button2__nodeInstanceTriggerUpdate"), 1u);
  ZelCompositionQorb57__compositionSetPortValue(state, "CaptureImageOfScreen:width", "800", 1, 1, 0, 1, 1);
  EXPECT_EQ(fakes->count("zel_screen_capture__nodeInstanceTriggerUpdate"), 1u);
  EXPECT_EQ(fakes->lastCapture().width, 800);
  // Any other node: only the port.
  log->clear();
  ZelCompositionQorb57__compositionSetPortValue(state, "AppendTexts:separator", "\"-\"", 1, 1, 0, 1, 1);
  EXPECT_TRUE(log->all().empty());
  EXPECT_STREQ(value<ZelText>("AppendTexts:separator"), "-");
  EXPECT_EQ(fakes->count("zel_keyboard_button2__nodeInstanceTriggerUpdate"), 1u);

  // The exported setter: every flag.
  log->clear();
  zelSetInputPortValue("MakeList:1", "1000");
  EXPECT_EQ(ZelListGetValue_ZelInteger(value<ZelList_ZelInteger>("CycleThroughList:list"), 1), 1000);
  EXPECT_EQ(log->of("inputPortsUpdated").back(), "MakeList:1|false|true|1000");
}

TEST_F(Engine, FireAPendingDropModeTriggerDropsIt) {
  start();
  // A block ahead on the trigger's queue keeps the first refresh's worker (and the trigger semaphore)
  // waiting, while its node stays free for the next fire.
  ZelDispatchSemaphore gate = ZelDispatchSemaphore_create(0);
  ZelDispatch_async(zelGetPortContextTriggerQueue(portContext(state, 4, 1)),
                    [gate] { ZelDispatchSemaphore_wait(gate, ZEL_DISPATCH_FOREVER); });
  log->clear();
  value<ZelReal>("FireOnDisplayRefresh:requestedFrame") = 2.5;
  ZelCompositionQorb57__compositionFireTriggerPortEvent(state, "FireOnDisplayRefresh:requestedFrame");
  ZelCompositionQorb57__compositionFireTriggerPortEvent(state, "FireOnDisplayRefresh:requestedFrame");
  EXPECT_EQ(log->of("eventDropped"), Strings{"FireOnDisplayRefresh:requestedFrame"});
  // Over control the drop is the reply: not ok, saying why.
  log->clear();
  EXPECT_EQ(runtime->impl->handleControlRequest(R"({"command":"firePortEvent","port":"FireOnDisplayRefresh:requestedFrame"})"),
            R"({"ok":false,"error":"The event of \"FireOnDisplayRefresh:requestedFrame\" was dropped: the trigger's )"
            R"(previous event is still on its way, and this trigger drops what comes meanwhile."})");
  EXPECT_EQ(log->of("eventDropped"), Strings{"FireOnDisplayRefresh:requestedFrame"});
  ZelDispatchSemaphore_signal(gate);
  ASSERT_TRUE(idle());
  EXPECT_EQ(value<ZelReal>("SmoothWithDuration:time"), 2.5);

  log->clear();
  ZelCompositionQorb57__compositionFireTriggerPortEvent(state, "ManuallyFirableTrigger:spunOff");
  ZelCompositionQorb57__compositionFireTriggerPortEvent(state, "ManuallyFirableTrigger:nothing");
  ZelCompositionQorb57__compositionFireTriggerPortEvent(state, "ShareValue:value");
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->sequence(), (Strings{"outputPortsUpdated:ManuallyFirableTrigger:spunOff", "eventFinished"}));
}

TEST(ZelCompositionPorts, ReleaseActsOnlyOnHeldTypes) {
  for (uint64_t type : {0, 1, 3, 6, 13, 14, 15}) {
    SCOPED_TRACE(type);
    void *block = calloc(1, 8);
    ZelRegisterF(block, free, __FILE__, __LINE__, __func__, "ReleaseProbe");
    ZelRetain(block);
    ZelRetain(block);
    ZelCompositionQorb57__compositionReleasePortData(&block, type);
    EXPECT_EQ(ZelHeap_getReferenceCount(block), 1);
    ZelRelease(block);
  }
  ZelScreen screen = ZelScreen_makeFromName(ZelText_make("Screen"));
  ZelFont font = ZelFont_makeFromString("{\"fontName\":\"Mono\"}");
  ZelText_retain(screen.name);
  ZelText_retain(screen.name);
  ZelFont_retain(font);
  ZelFont_retain(font);
  ZelCompositionQorb57__compositionReleasePortData(&screen, 9);
  ZelCompositionQorb57__compositionReleasePortData(&font, 11);
  EXPECT_EQ(ZelHeap_getReferenceCount(screen.name), 1);
  EXPECT_EQ(ZelHeap_getReferenceCount(font.fontName), 1);
  ZelText_release(screen.name);
  ZelFont_release(font);
  int64_t plain = 42;
  for (uint64_t type : {2, 4, 5, 7, 8, 10, 12, 16, 17, 18, 19, 20, 21, 22, 23}) {
    ZelCompositionQorb57__compositionReleasePortData(&plain, type);
    EXPECT_EQ(plain, 42);
  }
}

// A thread-safe set that recomputes a list holds the list maker and the node it feeds, while trigger
// start and stop claim every node ascending: neither may wait for the other.
TEST_F(Engine, ListSetsAndClaimsOfAllNodesNeverDeadlock) {
  start();
  std::atomic<bool> finished{false}, setterDone{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !setterDone; ++i) std::this_thread::sleep_for(10ms);
    if (!setterDone) {
      fprintf(stderr, "the list set and the claims of all nodes wait for each other\n");
      std::abort();
    }
  });
  std::thread claimer([&] {
    for (int i = 0; i < 200 && !finished; ++i) {
      uint64_t id = zelGetNextEventId(state);
      for (uint64_t n = 0; n < kNodeCount; ++n) ZelCompositionQorb57__compositionWaitForNode(state, n, id, true);
      for (uint64_t n = 0; n < kNodeCount; ++n) releaseNode(state, n);
    }
  });
  std::thread setter([&] {
    for (int i = 0; i < 200; ++i)
      ZelCompositionQorb57__compositionSetPortValue(state, "MakeList5:1", i % 2 ? "\"a\"" : "\"b\"", 1, 1, 0, 1, 1);
  });
  setter.join();
  finished = true;
  claimer.join();
  setterDone = true;
  watchdog.join();
  EXPECT_STREQ(ZelListGetValue_ZelText(value<ZelList_ZelText>("CycleThroughList3:list"), 1), "a");
}

// The runner's control requests reach the real composition.
TEST_F(Engine, ControlEndpointDrivesTheComposition) {
  char folder[] = "/tmp/zel-composition-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string url = std::string("ipc://") + folder + "/control";
  zmq::context_t context;
  zmq::socket_t control(context, zmq::socket_type::req);
  control.set(zmq::sockopt::linger, 0);
  control.set(zmq::sockopt::rcvtimeo, 10000);
  control.set(zmq::sockopt::sndtimeo, 10000);
  control.bind(url);
  start(url.c_str());
  auto request = [&](const std::string &text) {
    if (!control.send(zmq::buffer(text), zmq::send_flags::none))
      return "(not sent within 10 s: the application has not connected to " + url + ")";
    zmq::message_t answer;
    if (!control.recv(answer)) return "(no answer within 10 s to " + text + ")";
    return answer.to_string();
  };
  EXPECT_EQ(request(R"({"command":"getPortValue","port":"AppendTexts2:compositeText","kind":1})"),
            R"({"ok":true,"value":"\"Full HD  1920x1080\""})");
  EXPECT_EQ(request(R"({"command":"setPortValue","port":"MakeList5:1","value":"Quarter HD"})"), R"({"ok":true})");
  EXPECT_EQ(request(R"({"command":"firePortEvent","port":"ReceiveKeyboardButtons4:pressed"})"), R"({"ok":true})");
  ASSERT_TRUE(idle());
  EXPECT_EQ(fakes->captionTexts().back(), "UHD  3840x2160");
  EXPECT_EQ(request(R"({"command":"pause"})"), R"({"ok":true})");
  log->clear();
  EXPECT_EQ(request(R"({"command":"firePortEvent","port":"ReceiveKeyboardButtons4:pressed"})"), R"({"ok":true})");
  ASSERT_TRUE(idle());
  EXPECT_EQ(log->sequence(), Strings{"eventFinished"});
  EXPECT_EQ(request(R"({"command":"unpause"})"), R"({"ok":true})");
  EXPECT_EQ(request(R"({"command":"firePortEvent","port":"ReceiveKeyboardButtons4:pressed"})"), R"({"ok":true})");
  ASSERT_TRUE(idle());
  EXPECT_EQ(fakes->captionTexts().back(), "4K  4096x2160");
  EXPECT_EQ(request(R"({"command":"stop"})"), R"({"ok":true})");
  EXPECT_TRUE(eventually([&] { return runtime->isStopped(); }));
  stop();
  control.close();
  std::string socket = std::string(folder) + "/control";
  unlink(socket.c_str());
  rmdir(folder);
}

// Thirteen Shift+Space fires at once from a peer that does not wait for their replies, then a stop: every
// fire is answered ok, and all thirteen routes run, in order, before the composition stops, past the
// eight key events that may wait (the rest wait for room, their replies with them). Past four waiting, a
// fire was answered ok and merged into those waiting: 21 or 23 of 26 routes ran, and the preset landed on
// the wrong step.
TEST_F(Engine, ThirteenFiresThenAStopAllRunBeforeTheStop) {
  char folder[] = "/tmp/zel-composition-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string url = std::string("ipc://") + folder + "/control";
  zmq::context_t context;
  zmq::socket_t control(context, zmq::socket_type::dealer);
  control.set(zmq::sockopt::linger, 0);
  control.bind(url);
  fakes->onCall("zel_image_resize__nodeInstanceEvent", [] { std::this_thread::sleep_for(20ms); });
  start(url.c_str());
  log->clear();
  auto send = [&](const std::string &text) {
    control.send(zmq::message_t(), zmq::send_flags::sndmore);
    control.send(zmq::buffer(text), zmq::send_flags::none);
  };
  const int fires = 13;
  for (int i = 0; i < fires; ++i) {
    send(R"({"command":"firePortEvent","port":"ReceiveKeyboardButtons4:pressed"})");
    send(R"({"command":"firePortEvent","port":"ReceiveKeyboardButtons4:released"})");
  }
  send(R"({"command":"stop"})");
  Strings replies;
  ASSERT_TRUE(eventually(
      [&] {
        zmq::message_t delimiter, reply;
        if (control.recv(delimiter, zmq::recv_flags::dontwait) && delimiter.more() && control.recv(reply))
          replies.push_back(reply.to_string());
        return replies.size() == 2 * fires + 1;
      },
      30s));
  EXPECT_EQ(replies, Strings(2 * fires + 1, R"({"ok":true})"));
  ASSERT_TRUE(eventually([&] { return runtime->isStopped(); }, 30s));
  Strings sequence = log->sequence();
  Strings pressed;
  for (const std::string &notice : log->of("outputPortsUpdated"))
    if (notice.rfind("ReceiveKeyboardButtons4:", 0) == 0) pressed.push_back(notice);
  EXPECT_EQ(std::count(pressed.begin(), pressed.end(), "ReceiveKeyboardButtons4:pressed|true|false|null"), fires);
  EXPECT_EQ(std::count(pressed.begin(), pressed.end(), "ReceiveKeyboardButtons4:released|true|false|null"), fires);
  EXPECT_EQ(sequence.back(), "stopped");
  // Thirteen steps from Full HD.
  EXPECT_EQ(fakes->captionTexts().back(), "UHD  3840x2160");
  stop();
  control.close();
  unlink((std::string(folder) + "/control").c_str());
  rmdir(folder);
}

namespace {

// A texture the test owns: the image hands it back instead of filing it in the GL pool.
void keepTexture(ZelImage) {}

std::string errorOf(const std::string &reply) {
  json_object *o = json_tokener_parse(reply.c_str());
  json_object *ok = nullptr, *error = nullptr;
  std::string why = o && json_object_object_get_ex(o, "ok", &ok) && !json_object_get_boolean(ok) &&
                            json_object_object_get_ex(o, "error", &error)
                        ? json_object_get_string(error)
                        : "";
  json_object_put(o);
  return why;
}

}  // namespace

// A value of the right JSON kind that the port's type cannot read is refused with the reason, and the port
// keeps what it had; one row per port type of the composition.
TEST_F(Engine, SetPortValueRefusesWhatThePortsTypeCannotRead) {
  start();
  ZelImage image = ZelImage_makeClientOwned(4242, 0x8058 /* GL_RGBA8 */, 64, 64, keepTexture, nullptr);
  ZelRetain(image);
  std::string live = "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(image)) + "}";
  struct Row {
    const char *type, *port;
    std::string good, bad, why;
  } rows[] = {
      {"ZelList_ZelText", "CycleThroughList3:list", R"(["a","b"])", "[\"a\",1]", "item 2: a text is a string, not int"},
      {"ZelText", "MakeList5:1", R"("Quarter HD")", "5", "takes a text"},
      {"ZelReal", "BlendImages:foregroundOpacity", "0.25", R"("half")", "a number"},
      {"ZelImage", "ResizeImage:image", live, R"({"pointer":1234})", "no image at 0x4d2"},
      {"ZelImage", "BlendImages:foreground", "null", R"({"pixelsWide":0,"pixelsHigh":8,"color":[1,0,0]})",
       "positive \"pixelsWide\""},
      {"ZelBlendMode", "BlendImages:blendMode", R"("multiply")", R"("louder")", "\"louder\" is not one of its"},
      {"ZelBoolean", "BlendImages:replaceOpacity", "false", "{}", "takes a boolean"},
      {"ZelList_ZelInteger", "CycleThroughList:list", "[1,2,3]", R"([1,"two"])", "item 2: \"two\" is not a number"},
      {"ZelWrapMode", "CycleThroughList:wrapMode", R"("saturate")", R"("bounce")", "not one of wrap, saturate"},
      // A number's text is the integer type's own reading (the C library's, hexadecimal included), whole;
      // a number it has no integer for is not.
      {"ZelInteger", "ResizeImage:width", R"("800")", R"("wide")", "\"wide\" is not a number"},
      {"ZelInteger", "ResizeImage:width", R"("0x10")", R"(" 800 ")", "\" 800 \" is not a number"},
      {"ZelInteger", "ResizeImage:width", R"(" 800")", R"("nan")", "\"nan\" is not a number"},
      {"ZelInteger", "ResizeImage:width", "800", R"("inf")", "\"inf\" is outside the integers' range"},
      {"ZelInteger", "ResizeImage:width", "800", R"("1e400")", "\"1e400\" is outside the integers' range"},
      {"ZelInteger", "ResizeImage:width", "800", "1e400", "1e400 is outside the integers' range"},
      {"ZelInteger", "ResizeImage:height", R"("1e3")", "1e300", "outside the integers' range"},
      {"ZelReal", "SmoothWithDuration:time", R"("inf")", R"("2 ")", "\"2 \" is not a number"},
      {"ZelInteger", "ResizeImage:width", "640", "99999999999999999999999", "outside the integers' range"},
      {"ZelInteger", "ResizeImage:height", "480", "-99999999999999999999999", "outside the integers' range"},
      {"ZelList_ZelInteger", "CycleThroughList:list", "[1]", "[1,18446744073709551615]", "item 2: 18446744073709551615.0"},
      // Members a screen leaves out read as the empty name (the first display) and the id -1.
      {"ZelScreen", "CaptureImageOfScreen:screen", R"({"type":"match-name"})", R"({"type":"match-id","id":"x"})",
       "\"id\": \"x\" is not a number"},
      {"ZelScreen", "GetScreenValues2:screen", R"({"type":"match-id"})", R"({"type":"match-name","name":5})",
       "\"name\": a text is a string, not int"},
      {"ZelScreen", "GetScreenValues3:screen", R"({"type":"primary"})", R"({"type":"tertiary"})",
       "\"type\": \"tertiary\" is not one of"},
      {"ZelPoint2d", "CaptureImageOfScreen:topLeft", R"({"x":10.0,"y":20.0})", R"({"x":"left","y":0})",
       "\"x\": \"left\" is not a number"},
      {"ZelFont", "MakeTextLayer:font", R"({"fontName":"Sans","pointSize":12})", R"({"pointSize":"big"})",
       "\"pointSize\": \"big\" is not a number"},
      {"ZelAnchor", "MakeTextLayer:anchor", R"("left-top")", R"("middle")", "\"middle\" is not \"horizontal-vertical\""},
      {"ZelLayer", "MakeList4:1", "null", R"({"type":"hologram"})", "names no kind of scene object"},
      {"ZelLayer", "MakeList4:2", R"({"type":"text","text":"Hi"})", R"({"type":"text","text":12,"transform":"x","children":5})",
       "\"text\": a text is a string, not int"},
      {"ZelLayer", "MakeList4:2", R"({"type":"group","childObjects":[{"type":"text"}]})",
       R"({"type":"group","childObjects":[{"type":"text","transform":"x"}]})",
       "\"childObjects\" item 1: \"transform\": \"x\" is not \"identity\""},
      {"ZelList_ZelLayer", "RenderLayersToImage:layers", R"([{"type":"empty"}])", R"([{"type":"hologram"}])",
       "item 1: \"type\": \"hologram\""},
      {"ZelRenderedLayers", "ReceiveKeyboardButtons:window", "null", R"({"window":{"pointer":1234}})",
       "\"window\": no window at 0x4d2"},
      {"ZelKey", "ReceiveKeyboardButtons:key", R"("A")", R"("Hyper")", "\"Hyper\" is not one of its"},
      {"ZelModifierKey", "ReceiveKeyboardButtons:modifierKey", R"("control")", R"("meta")", "not one of any, command"},
      {"ZelCurve", "SmoothWithDuration:curve", R"("quadratic")", R"("wiggly")", "not one of linear"},
      {"ZelCurveEasing", "SmoothWithDuration:easing", R"("out")", R"("sideways")", "not one of in, out"},
      {"ZelSizingMode", "ResizeImage:sizingMode", R"("fill")", R"("nonsense")", "not one of stretch, fit, fill"},
      {"ZelImageColorDepth", "RenderLayersToImage:colorDepth", R"("16bpc")", R"("deep")", "not one of 8bpc"},
      {"ZelMultisample", "RenderLayersToImage:multisampling", R"("8")", R"("3")", "not one of off, 2, 4, 8"},
  };
  auto request = [&](const std::string &text) { return runtime->impl->handleControlRequest(text); };
  std::set<std::string> covered;
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.port) + " " + row.bad);
    covered.insert(row.type);
    EXPECT_EQ(typeOps(zelGetTypeIndexForPort(state, row.port))->name, std::string(row.type));
    std::string set = std::string(R"({"command":"setPortValue","port":")") + row.port + R"(","value":)";
    std::string get = std::string(R"({"command":"getPortValue","port":")") + row.port + R"("})";
    ASSERT_EQ(request(set + row.good + "}"), R"({"ok":true})");
    std::string before = request(get);
    std::string why = errorOf(request(set + row.bad + "}"));
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    EXPECT_EQ(request(get), before);
  }
  for (uint64_t t = 0; typeOps(t); ++t) EXPECT_EQ(covered.count(typeOps(t)->name), 1u) << typeOps(t)->name;
  EXPECT_EQ(value<ZelImage>("ResizeImage:image"), image);
  // A real beyond the integers reads as its text does, not as json-c's clamped integer.
  std::string set = R"({"command":"setPortValue","port":"SmoothWithDuration:duration","value":)";
  std::string get = R"({"command":"getPortValue","port":"SmoothWithDuration:duration"})";
  ASSERT_EQ(request(set + "99999999999999999999999}"), R"({"ok":true})");
  std::string asNumber = request(get);
  ASSERT_EQ(request(set + R"("99999999999999999999999"})"), R"({"ok":true})");
  EXPECT_EQ(asNumber, request(get));
  // The fake classes take no real images: none is left in a port.
  request(R"({"command":"setPortValue","port":"ResizeImage:image","value":null})");
  request(R"({"command":"setPortValue","port":"MakeList4:2","value":null})");
  ZelRelease(image);
}

// A JSON string carries its length: a NUL inside a command, a port's name or a value that no text can hold
// is refused with the reason, and nothing changes; a C string would have been cut at the NUL.
TEST_F(Engine, TextsWithANulAreRefusedNotCut) {
  start();
  auto request = [&](const std::string &text) { return runtime->impl->handleControlRequest(text); };
  const std::string get = R"({"command":"getPortValue","port":")";
  // The fake text layer's output is no scene object to write: the port starts from none.
  ASSERT_EQ(request(R"({"command":"setPortValue","port":"MakeList4:1","value":null})"), R"({"ok":true})");
  struct Row {
    std::string request, why, port;  // the port whose value must stay as it was
  } rows[] = {
      {R"({"command":"status\u0000junk"})", "The command \"status\\u0000junk\" holds a NUL", ""},
      {R"({"command\u0000junk":"stop"})", "A member name of the request holds a NUL", ""},
      {get + R"(ResizeImage:width\u0000junk"})", "The port \"ResizeImage:width\\u0000junk\" holds a NUL", ""},
      {R"({"command":"subscribe","ports":["ResizeImage:width\u0000junk"]})", "holds a NUL", ""},
      {R"({"command":"subscribe","ports":"all\u0000junk"})", "\"ports\": \"all\" or a list", ""},
      {R"({"command":"setPortValue","port":"ResizeImage:width","value":"800\u0000junk"})",
       "\"800\\u0000junk\" is not a number", "ResizeImage:width"},
      {R"({"command":"setPortValue","port":"MakeTextLayer:text","value":"abc\u0000def"})",
       "\"abc\\u0000def\" holds a NUL, which no text can", "MakeTextLayer:text"},
      {R"({"command":"setPortValue","port":"ResizeImage:sizingMode","value":"fill\u0000junk"})",
       "is not one of stretch", "ResizeImage:sizingMode"},
      {R"({"command":"setPortValue","port":"MakeList3:1","value":"a\u0000"})", "holds a NUL", "MakeList3:1"},
      {R"({"command":"setPortValue","port":"CycleThroughList3:list","value":["a","b\u0000c"]})",
       "item 2: \"b\\u0000c\" holds a NUL", "CycleThroughList3:list"},
      {R"({"command":"setPortValue","port":"MakeList4:1","value":{"type":"text","text":"x\u0000y"}})",
       "\"text\": \"x\\u0000y\" holds a NUL", "MakeList4:1"},
      {R"({"command":"setPortValue","port":"MakeList4:1","value":{"type\u0000junk":"text"}})",
       "A member name of the request holds a NUL", "MakeList4:1"},
      {R"({"command":"setPortValue","port":"CaptureImageOfScreen:screen","value":{"type":"primary\u0000"}})",
       "\"type\": \"primary\\u0000\" is not one of", "CaptureImageOfScreen:screen"},
      {R"({"command":"setPortValue","port":"MakeTextLayer:font","value":{"fontName":"Sans\u0000Bold"}})",
       "\"fontName\": \"Sans\\u0000Bold\" holds a NUL", "MakeTextLayer:font"},
      {R"({"command":"setPortValue","port":"MakeTextLayer:anchor","value":"left\u0000-top"})", "holds a NUL",
       "MakeTextLayer:anchor"},
      {R"({"command":"setPortValue","port":"MakeTextLayer:center","value":"1, 2\u0000"})", "holds a NUL",
       "MakeTextLayer:center"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.request);
    std::string before = row.port.empty() ? "" : request(get + row.port + "\"}");
    std::string why = errorOf(request(row.request));
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    if (!row.port.empty()) {
      EXPECT_EQ(request(get + row.port + "\"}"), before);
    }
  }
  EXPECT_FALSE(runtime->impl->owner->persistentState->isStopRequested());
}

// What getPortValue writes for an object of type 0, {"type":"empty"}, sets the layer back, as does an
// object without a "type": both read as no object.
TEST_F(Engine, ALayerThatReadsAsNoObjectCanBeSetBack) {
  start();
  auto request = [&](const std::string &text) { return runtime->impl->handleControlRequest(text); };
  const std::string set = R"({"command":"setPortValue","port":"MakeList4:1","value":)";
  ZelSceneObject empty = ZelSceneObject_makeEmpty();
  ZelRetain(empty);
  char *written = ZelLayer_getString(empty);
  ZelRelease(empty);
  ASSERT_NE(std::string(written).find("\"type\":\"empty\""), std::string::npos) << written;
  for (std::string json : {std::string(written), std::string(R"({"type":"empty"})"), std::string("{}"),
                           std::string(R"({"id":3,"name":"n"})")}) {
    SCOPED_TRACE(json);
    ASSERT_EQ(request(set + R"({"type":"text","text":"Hi"}})"), R"({"ok":true})");
    ASSERT_NE(value<ZelLayer>("MakeList4:1"), nullptr);
    EXPECT_EQ(request(set + json + "}"), R"({"ok":true})");
    EXPECT_EQ(value<ZelLayer>("MakeList4:1"), nullptr);
  }
  free(written);
  // Other members still have to be of their kinds.
  EXPECT_NE(errorOf(request(set + R"({"type":"empty","name":5}})")).find("\"name\": a text is a string"),
            std::string::npos);
  EXPECT_NE(errorOf(request(set + R"({"type":null}})")).find("names no kind"), std::string::npos);
}

// Every request answers alike in each state of the composition: port requests and both forms of subscribe
// are refused before the start and after the stop; status, pause and unpause answer in every state.
TEST_F(Engine, EveryRequestAnswersTheSameWayInTheSameState) {
  const std::string notRunning = R"({"ok":false,"error":"The composition is not running."})";
  struct Row {
    const char *request;
    bool needsRunning;
  } rows[] = {
      {R"({"command":"subscribe","ports":"all"})", true},
      {R"({"command":"subscribe","ports":["ShareValue:value"]})", true},
      {R"({"command":"getPortValue","port":"ShareValue:value"})", true},
      {R"({"command":"setPortValue","port":"ShareValue:value","value":3})", true},
      {R"({"command":"firePortEvent","port":"ManuallyFirableTrigger:spunOff"})", true},
      {R"({"command":"pause"})", false},
      {R"({"command":"unpause"})", false},
      {R"({"command":"status"})", false},
  };
  runtime = new ZelRuntimeState;
  zelRuntimeState = runtime;
  void *self = dlopen(nullptr, RTLD_NOW);
  runtime->init(nullptr, nullptr, nullptr, false, 0, -1, false, nullptr, self);
  dlclose(self);
  auto sweep = [&](const char *when, bool running) {
    for (const Row &row : rows) {
      std::string reply = runtime->impl->handleControlRequest(row.request);
      if (row.needsRunning && !running)
        EXPECT_EQ(reply, notRunning) << when << " " << row.request;
      else
        EXPECT_EQ(reply.rfind(R"({"ok":true)", 0), 0u) << when << " " << row.request << " " << reply;
    }
  };
  sweep("before the start", false);
  runtime->startComposition();
  state = makeTopState();
  ASSERT_TRUE(idle());
  sweep("while running", true);
  runtime->stopCompositionAsOrderedByComposition();
  ASSERT_TRUE(eventually([&] { return runtime->isStopped(); }));
  sweep("after the stop", false);
}

using zel::testing::hasIpv6Loopback;

// The application reaches a runner at each loopback form of a TCP URL: a name, an IPv4 and an IPv6 address.
TEST_F(Engine, ControlConnectsAtEveryLoopbackForm) {
  struct Form {
    const char *given, *bound;
  };
  bool ipv6 = hasIpv6Loopback();
  for (const Form &form : {Form{"localhost", "127.0.0.1"}, Form{"127.0.0.1", "127.0.0.1"}, Form{"[::1]", "[::1]"}}) {
    SCOPED_TRACE(form.given);
    if (std::string(form.given) == "[::1]" && !ipv6) continue;
    zmq::context_t context;
    zmq::socket_t control(context, zmq::socket_type::req);
    control.set(zmq::sockopt::linger, 0);
    control.set(zmq::sockopt::rcvtimeo, 10000);
    control.set(zmq::sockopt::sndtimeo, 10000);
    control.set(zmq::sockopt::ipv6, 1);
    control.bind(std::string("tcp://") + form.bound + ":*");
    std::string bound = control.get(zmq::sockopt::last_endpoint);
    std::string url = std::string("tcp://") + form.given + bound.substr(bound.rfind(':'));
    ASSERT_NO_FATAL_FAILURE(start(url.c_str()));
    // A request socket sends only once a peer has connected.
    bool sent = control.send(zmq::buffer(std::string(R"({"command":"status"})")), zmq::send_flags::none).has_value();
    EXPECT_TRUE(sent) << "the application did not connect to " << url << " within 10 s";
    zmq::message_t answer;
    if (sent) {
      EXPECT_TRUE(control.recv(answer)) << "no reply to status within 10 s at " << url;
    }
    EXPECT_EQ(answer.to_string().rfind(R"({"ok":true,"started":true)", 0), 0u) << answer.to_string();
    stop();
  }
  if (!ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback; [::1] was not tried";
}

namespace {

// The runner's side of the control connection spoken by hand over its Unix socket (ZMTP 3, REQ), so that
// a request can stop halfway, and frames are written without being held.
class HandRequester {
 public:
  explicit HandRequester(const std::string &path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
      close(listener_);
      listener_ = -1;
    }
  }
  ~HandRequester() {
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
  }
  // Takes the application's connection and exchanges greetings and READY commands.
  bool connect() {
    if (listener_ < 0 || !eventually([&] { return (peer_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0 ||
                                                 errno != EAGAIN; }))
      return false;
    std::string hello(64, '\0');
    hello[0] = '\xff', hello[9] = 0x7f, hello[10] = 3;
    memcpy(&hello[12], "NULL", 4);
    const std::string ready = std::string("\x05READY\x0bSocket-Type\0\0\0\x03REQ", 25);
    hello += std::string("\x04") + static_cast<char>(ready.size()) + ready;
    if (!write(hello)) return false;
    std::string greeting;
    return read(greeting, 64) && greeting[0] == '\xff' && readFrame().flags == 0x04;
  }
  bool frame(bool more, const std::string &body) {
    std::string header(1, static_cast<char>((more ? 1 : 0) | (body.size() > 255 ? 2 : 0)));
    if (body.size() > 255)
      for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((uint64_t{body.size()} >> shift) & 0xff);
    else
      header += static_cast<char>(body.size());
    return write(header) && write(body);
  }
  // A reply's body (after its delimiter), or "(none)" when none came in 10 s.
  std::string reply() {
    for (;;) {
      Frame f = readFrame();
      if (f.flags < 0) return "(none)";
      if (!(f.flags & 1)) return f.body;
    }
  }

 private:
  struct Frame {
    int flags = -1;
    std::string body;
  };
  // Writing needs no pumping (the application reads on threads of its own), so it waits on the socket.
  bool write(const std::string &bytes) {
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (done < bytes.size() && std::chrono::steady_clock::now() < end) {
      ssize_t n = send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd writable{peer_, POLLOUT, 0};
        poll(&writable, 1, 100);
      } else {
        return false;
      }
    }
    return done == bytes.size();
  }
  bool read(std::string &into, size_t n) {
    into.clear();
    char buffer[65536];
    return eventually([&] {
      ssize_t got = recv(peer_, buffer, std::min(sizeof buffer, n - into.size()), 0);
      if (got > 0) into.append(buffer, static_cast<size_t>(got));
      return into.size() == n || got == 0 || (got < 0 && errno != EAGAIN);
    }) && into.size() == n;
  }
  Frame readFrame() {
    std::string header, size, body;
    if (!read(header, 1) || !read(size, (header[0] & 2) ? 8 : 1)) return {};
    uint64_t n = 0;
    for (char c : size) n = (n << 8) | static_cast<uint8_t>(c);
    if (n > (4u << 20) || !read(body, static_cast<size_t>(n))) return {};
    return {static_cast<uint8_t>(header[0]), body};
  }
  int listener_ = -1, peer_ = -1;
};

}  // namespace

// A request of many frames, each within the bound, is refused at the frame that crosses it, before the
// rest has come: a REP socket hands a request over only once all of it is in, so 300 frames of 1 MiB
// were held whole first. The rest is read and dropped, and the next request is answered.
TEST_F(Engine, ARequestOfManyFramesIsRefusedAtTheFrameThatCrossesTheBound) {
  char folder[] = "/tmp/zel-composition-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/control";
  HandRequester runner(path);
  start(("ipc://" + path).c_str());
  ASSERT_TRUE(runner.connect());
  const std::string mebibyte(1 << 20, 'x');
  ASSERT_TRUE(runner.frame(true, ""));
  ASSERT_TRUE(runner.frame(true, R"({"command":"setPortValue","port":"MakeList5:1","value":")"));
  ASSERT_TRUE(runner.frame(true, mebibyte));
  const std::string refusal = runner.reply();
  EXPECT_EQ(refusal.rfind(R"({"ok":false,"error":"The request is 10486)", 0), 0u) << refusal.substr(0, 200);
  EXPECT_NE(refusal.find("over the bound of 1048576 bytes"), std::string::npos) << refusal.substr(0, 200);
  for (int i = 0; i < 299; ++i) ASSERT_TRUE(runner.frame(true, mebibyte)) << "frame " << i;
  ASSERT_TRUE(runner.frame(false, "\"}"));
  ASSERT_TRUE(runner.frame(true, ""));
  ASSERT_TRUE(runner.frame(false, R"({"command":"getPortValue","port":"MakeList5:1"})"));
  EXPECT_EQ(runner.reply(), R"({"ok":true,"value":"\"Full HD\""})");
  stop();
  unlink(path.c_str());
  rmdir(folder);
}

// A request beyond the bound costs the application neither memory nor its endpoint: one frame over it,
// and several that add up to more, get a refusal naming it, and the next request is answered.
TEST_F(Engine, ARequestBeyondTheBoundIsRefusedAndTheEndpointAnswersOn) {
  char folder[] = "/tmp/zel-composition-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string url = std::string("ipc://") + folder + "/control";
  zmq::context_t context;
  zmq::socket_t control(context, zmq::socket_type::req);
  control.set(zmq::sockopt::linger, 0);
  control.set(zmq::sockopt::rcvtimeo, 10000);
  control.set(zmq::sockopt::sndtimeo, 10000);
  // Sends again without the reply that an over-long frame never gets; replies match their requests.
  control.set(zmq::sockopt::req_relaxed, 1);
  control.set(zmq::sockopt::req_correlate, 1);
  control.bind(url);
  start(url.c_str());
  auto reply = [&] {
    zmq::message_t answer;
    return control.recv(answer) ? answer.to_string() : std::string("(no answer)");
  };
  const std::string request = R"({"command":"setPortValue","port":"MakeList5:1","value":")";
  std::string huge = request + std::string(2 << 20, 'x') + "\"}";
  ASSERT_TRUE(control.send(zmq::buffer(huge), zmq::send_flags::none));
  const std::string tooLong = reply();
  EXPECT_NE(tooLong.find(R"({"ok":false,"error":"The request is 2097)"), std::string::npos) << tooLong.substr(0, 200);
  control.send(zmq::buffer(std::string(R"({"command":"status"})")), zmq::send_flags::none);
  EXPECT_EQ(reply().rfind(R"({"ok":true,"started":true)", 0), 0u);
  std::string half(700 << 10, 'x');
  ASSERT_TRUE(control.send(zmq::buffer(request + half), zmq::send_flags::sndmore));
  ASSERT_TRUE(control.send(zmq::buffer(half + "\"}"), zmq::send_flags::none));
  std::string refusal = reply();
  EXPECT_NE(refusal.find(R"({"ok":false,"error":"The request is )"), std::string::npos) << refusal.substr(0, 200);
  EXPECT_NE(refusal.find("over the bound of 1048576 bytes"), std::string::npos) << refusal.substr(0, 200);
  control.send(zmq::buffer(std::string(R"({"command":"getPortValue","port":"MakeList5:1"})")), zmq::send_flags::none);
  EXPECT_EQ(reply(), R"({"ok":true,"value":"\"Full HD\""})");
  stop();
  control.close();
  unlink((std::string(folder) + "/control").c_str());
  rmdir(folder);
}
