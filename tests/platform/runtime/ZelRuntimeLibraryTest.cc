#include <dlfcn.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/heap/ZelProcess.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/runtime/ZelRuntime.h"
#include "platform/runtime/ZelRuntimeInternal.h"
#include "platform/runtime/ZelRuntimeState.h"
#include "platform/runtime/ZelRuntimeTesting.h"
#include "runtime/ZelRuntime.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelMainLoopTesting.h"
#include "type/ZelInteger.h"

namespace {

using namespace std::chrono_literals;

// Collects the telemetry notices of every runtime state while it lives.
class NoticeRecorder {
 public:
  NoticeRecorder() {
    ZelRuntime_setTelemetryObserver([this](const std::string &notice) {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back(notice);
    });
  }
  ~NoticeRecorder() { ZelRuntime_setTelemetryObserver(nullptr); }

  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  std::map<uint64_t, int> finishedCounts() {
    std::map<uint64_t, int> counts;
    for (const std::string &n : notices()) {
      json_object *o = json_tokener_parse(n.c_str());
      json_object *type = nullptr, *id = nullptr;
      if (json_object_object_get_ex(o, "type", &type) && !strcmp(json_object_get_string(type), "eventFinished") &&
          json_object_object_get_ex(o, "eventId", &id))
        ++counts[json_object_get_uint64(id)];
      json_object_put(o);
    }
    return counts;
  }
  size_t count(const std::string &part) {
    size_t n = 0;
    for (const std::string &notice : notices()) n += notice.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

void noWorker(void *) {}

}  // namespace

TEST(ZelCompositionState, OwnsItsIdentifierAndNestsPerThread) {
  char identifier[] = "Top";
  ZelCompositionState *a = zelCreateCompositionState(nullptr, identifier);
  identifier[0] = 'X';
  EXPECT_STREQ(a->compositionIdentifier, "Top");
  ZelCompositionState *b = zelCreateCompositionState(nullptr, "");

  EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr);
  zelAddCompositionStateToThreadLocalStorage(a);
  zelAddCompositionStateToThreadLocalStorage(b);
  ZelCompositionState *copy = zelCopyCompositionStateFromThreadLocalStorage();
  EXPECT_STREQ(copy->compositionIdentifier, "");
  free(copy);
  std::thread([] { EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr); }).join();
  zelRemoveCompositionStateFromThreadLocalStorage();
  copy = zelCopyCompositionStateFromThreadLocalStorage();
  EXPECT_STREQ(copy->compositionIdentifier, "Top");
  EXPECT_NE(copy, a);
  free(copy);
  zelRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(zelCopyCompositionStateFromThreadLocalStorage(), nullptr);
  zelFreeCompositionState(a);
  free(b);  // one block: plain free is enough
}

TEST(ZelEventIds, UniqueAcrossThreadsAndNeverZero) {
  ZelRuntimeState runtime;
  ZelCompositionState *state = zelCreateCompositionState(&runtime, "Top");
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(zelGetNextEventId(state));
    });
  for (auto &t : threads) t.join();
  std::set<uint64_t> all;
  for (auto &v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  zelFreeCompositionState(state);
}

// ---- Metadata and contexts ----

namespace {

struct SetCall {
  std::string port, value;
  int flags[5];
};
std::vector<SetCall> setCalls;
std::vector<std::pair<int64_t, uint64_t>> releaseCalls;

ZelNodeContext *makeContext(uint64_t index) {
  ZelNodeContext *node = zelCreateNodeContext(false, 0, 0);
  auto **ports = static_cast<ZelPortContext **>(malloc(sizeof(ZelPortContext *) * 3));
  ports[0] = zelCreatePortContext(nullptr, false, "");
  ports[1] = zelCreatePortContext(calloc(1, 8), false, "");
  ports[2] = zelCreatePortContext(calloc(1, 8), true, "zel.test.trigger");
  zelSetNodeContextPortContexts(node, ports, 3);
  return node;
}

void recordSet(ZelCompositionState *state, const char *port, const char *value, int a, int b, int c, int d, int e) {
  setCalls.push_back({port, value, {a, b, c, d, e}});
  *static_cast<int64_t *>(zelGetDataForPort(state, port)) = ZelInteger_makeFromString(value);
}

void recordRelease(void *data, uint64_t typeIndex) { releaseCalls.push_back({*static_cast<int64_t *>(data), typeIndex}); }

}  // namespace

TEST(ZelCompositionContexts, RegisteredGraphWithInitialValuesAndLookups) {
  setCalls.clear();
  releaseCalls.clear();
  ZelRuntimeState runtime;
  ZelCompositionState *state = zelCreateCompositionState(&runtime, "Top");
  for (const char *node : {"A", "B"}) {
    zelAddNodeMetadata(state, node, makeContext, recordSet, nullptr, nullptr, recordRelease);
    std::string n = node;
    zelAddPortMetadata(state, (n + ":refresh").c_str(), "refresh", 23, "");
    zelAddPortMetadata(state, (n + ":value").c_str(), "value", 8, n == "A" ? "7" : "");
    zelAddPortMetadata(state, (n + ":fired").c_str(), "fired", 2, "");
  }
  zelInitContextForTopLevelComposition(state, true, 0);

  // Every data port got its initial value through the set callback, with only the set flag.
  ASSERT_EQ(setCalls.size(), 4u);
  EXPECT_EQ(setCalls[0].port, "A:value");
  EXPECT_EQ(setCalls[0].value, "7");
  EXPECT_EQ(setCalls[2].port, "B:value");
  EXPECT_EQ(setCalls[2].value, "");
  for (const SetCall &c : setCalls) EXPECT_EQ(std::vector<int>(c.flags, c.flags + 5), (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(state, "A:value")), 7);

  EXPECT_EQ(zelGetNodeIndexForPort(state, "B:fired"), 1u);
  EXPECT_EQ(zelGetTypeIndexForPort(state, "B:fired"), 2u);
  EXPECT_EQ(zelGetDataForPort(state, "A:refresh"), nullptr);  // event only
  EXPECT_EQ(zelGetDataForPort(state, "nope:nope"), nullptr);
  EXPECT_EQ(zelGetNodeIndexForPort(state, "nope:nope"), ZEL_UNKNOWN_INDEX);
  EXPECT_EQ(zelGetTypeIndexForPort(state, nullptr), ZEL_UNKNOWN_INDEX);
  EXPECT_FALSE(zelGetNodeSemaphoreForPort(state, "nope:nope"));
  EXPECT_EQ(zelGetNodeContext(state, 2), nullptr);

  ZelNodeContext *b = zelGetNodeContext(state, 1);
  EXPECT_EQ(zelGetNodeSemaphoreForPort(state, "B:value"), zelGetNodeContextSemaphore(b));
  // Claiming fields: a semaphore of one and no holder.
  EXPECT_EQ(zelGetNodeContextClaimingEventId(b), 0u);
  ASSERT_TRUE(ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(b), 0));
  EXPECT_FALSE(ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(b), 0));
  ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(b));
  ZelPortContext *trigger = zelGetNodeContextPortContext(b, 2);
  ASSERT_TRUE(zelGetPortContextTriggerQueue(trigger));
  EXPECT_STREQ(ZelDispatch_getLabel(zelGetPortContextTriggerQueue(trigger)), "zel.test.trigger");
  ASSERT_TRUE(ZelDispatchSemaphore_wait(zelGetPortContextTriggerSemaphore(trigger), 0));
  ZelDispatchSemaphore_signal(zelGetPortContextTriggerSemaphore(trigger));
  EXPECT_FALSE(zelGetPortContextTriggerQueue(zelGetNodeContextPortContext(b, 1)));

  zelSetPortContextEvent(zelGetNodeContextPortContext(b, 0), true);
  zelSetPortContextEvent(trigger, true);
  zelResetNodeContextEvents(b);
  EXPECT_FALSE(zelGetPortContextEvent(zelGetNodeContextPortContext(b, 0)));
  EXPECT_FALSE(zelGetPortContextEvent(trigger));
  zelSetNodeContextInstanceData(b, malloc(8));  // the slot is freed with the contexts

  // Clean-up releases every data port's value with its type, then frees everything (ASan checks that).
  zelFiniContextForTopLevelComposition(state);
  EXPECT_EQ(releaseCalls, (std::vector<std::pair<int64_t, uint64_t>>{{7, 8}, {0, 2}, {0, 8}, {0, 2}}));
  EXPECT_EQ(zelGetNodeContext(state, 0), nullptr);
  EXPECT_EQ(zelGetDataForPort(state, "A:value"), nullptr);
  zelFreeCompositionState(state);
}

// ---- Scheduling ----

class ZelEventScheduling : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    state_ = zelCreateCompositionState(&runtime_, "Top");
  }
  void TearDown() override {
    zelFreeCompositionState(state_);
    ZelHeapCheckedTest::TearDown();
  }
  uint64_t open(uint64_t chains) {
    uint64_t id = zelGetNextEventId(state_);
    zelScheduleTriggerWorker(state_, ZelDispatch_getGlobalQueue(), nullptr, noWorker, 1, 1, id, chains);
    return id;
  }
  static uint64_t *upstream(std::vector<uint64_t> chains) {
    auto *array = static_cast<uint64_t *>(malloc(chains.size() * sizeof(uint64_t)));
    for (size_t i = 0; i < chains.size(); ++i) array[i] = chains[i];
    return array;  // the runtime frees it
  }

  NoticeRecorder notices_;
  ZelRuntimeState runtime_;
  ZelCompositionState *state_ = nullptr;
};

namespace {
std::atomic<int> chainRuns{0};
void countRun(void *) { ++chainRuns; }
}  // namespace

TEST_F(ZelEventScheduling, ChainWaitsForEveryUpstreamChain) {
  // Scheduled before its upstream chains finish: it waits until the last of them returns its threads.
  chainRuns = 0;
  uint64_t early = open(3);
  zelScheduleChainWorker(state_, ZelDispatch_getGlobalQueue(), nullptr, countRun, 1, 1, early, 2, upstream({0, 1}), 2);
  zelReturnThreadsForChainWorker(state_, early, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chainRuns.load(), 0);
  zelReturnThreadsForChainWorker(state_, early, 1);
  EXPECT_TRUE(eventually([] { return chainRuns == 1; }));
  EXPECT_EQ(notices_.finishedCounts().count(early), 0u);  // chain 2 has not finished
  zelReturnThreadsForChainWorker(state_, early, 2);

  // Scheduled after both ran: it runs at once. A root chain with an empty (NULL) list runs at once too.
  uint64_t late = open(4);
  zelScheduleChainWorker(state_, ZelDispatch_getGlobalQueue(), nullptr, countRun, 1, 1, late, 3, nullptr, 0);
  zelReturnThreadsForChainWorker(state_, late, 0);
  zelReturnThreadsForChainWorker(state_, late, 1);
  zelScheduleChainWorker(state_, ZelDispatch_getGlobalQueue(), nullptr, countRun, 1, 1, late, 2, upstream({0, 1}), 2);
  EXPECT_TRUE(eventually([] { return chainRuns == 3; }));
  zelReturnThreadsForChainWorker(state_, late, 2);
  zelReturnThreadsForChainWorker(state_, late, 3);

  std::map<uint64_t, int> finished = notices_.finishedCounts();
  EXPECT_EQ(finished[early], 1);
  EXPECT_EQ(finished[late], 1);
}

TEST_F(ZelEventScheduling, EveryEventIsReportedFinishedOnce) {
  // No chains: the trigger worker finishes the event.
  uint64_t chainless = open(0);
  zelReturnThreadsForTriggerWorker(state_, chainless);
  // Paused: the composition reports it finished itself, then returns the trigger worker's threads.
  uint64_t paused = open(5);
  zelSendEventFinished(state_, paused);
  zelReturnThreadsForTriggerWorker(state_, paused);
  // One inline chain.
  uint64_t inlined = open(1);
  zelGrantThreadsToChain(state_, 1, 1, inlined, 0);
  zelReturnThreadsForChainWorker(state_, inlined, 0);

  std::map<uint64_t, int> finished = notices_.finishedCounts();
  EXPECT_EQ(finished, (std::map<uint64_t, int>{{chainless, 1}, {paused, 1}, {inlined, 1}}));
}

namespace {

// An event of three chains: 0 and 1 are roots on the global queue; 2 follows both and is scheduled by 0
// (its lowest upstream chain) right after 0's nodes ran, while 1 may still be running.
struct JoinEvent {
  ZelCompositionState *state;
  uint64_t id;
  std::atomic<bool> finished0{false}, finished1{false};
  std::atomic<bool> joinRanEarly{false}, joinRan{false};
};

void chain2(void *p) {
  auto *e = static_cast<JoinEvent *>(p);
  if (!e->finished0 || !e->finished1) e->joinRanEarly = true;
  e->joinRan = true;
  zelReturnThreadsForChainWorker(e->state, e->id, 2);
}

void chain0(void *p) {
  auto *e = static_cast<JoinEvent *>(p);
  auto *up = static_cast<uint64_t *>(malloc(2 * sizeof(uint64_t)));
  up[0] = 0;
  up[1] = 1;
  zelScheduleChainWorker(e->state, ZelDispatch_getGlobalQueue(), e, chain2, 1, 1, e->id, 2, up, 2);
  e->finished0 = true;
  zelReturnThreadsForChainWorker(e->state, e->id, 0);
}

void chain1(void *p) {
  auto *e = static_cast<JoinEvent *>(p);
  std::this_thread::sleep_for(std::chrono::microseconds(e->id % 7 * 100));
  e->finished1 = true;
  zelReturnThreadsForChainWorker(e->state, e->id, 1);
}

}  // namespace

TEST_F(ZelEventScheduling, JoinRunsAfterBothUpstreamChainsUnderLoad) {
  std::vector<std::unique_ptr<JoinEvent>> events;
  for (int i = 0; i < 200; ++i) {
    auto e = std::make_unique<JoinEvent>();
    e->state = state_;
    e->id = open(3);
    zelScheduleChainWorker(state_, ZelDispatch_getGlobalQueue(), e.get(), chain0, 1, 1, e->id, 0, upstream({}), 0);
    zelScheduleChainWorker(state_, ZelDispatch_getGlobalQueue(), e.get(), chain1, 1, 1, e->id, 1, upstream({}), 0);
    events.push_back(std::move(e));
  }
  EXPECT_TRUE(eventually([&] { return notices_.finishedCounts().size() == events.size(); }));
  std::map<uint64_t, int> finished = notices_.finishedCounts();
  for (auto &e : events) {
    EXPECT_TRUE(e->joinRan) << e->id;
    EXPECT_FALSE(e->joinRanEarly) << e->id;
    EXPECT_EQ(finished[e->id], 1) << e->id;
  }
}

// A runtime that never started does not wait for its events when it stops: it must still not go away
// under a thread that is sending an event's finished notice.
TEST(ZelRuntimeTeardown, WaitsForAFinishedNoticeBeingSent) {
  std::atomic<bool> sending{false}, sent{false};
  ZelRuntime_setTelemetryObserver([&](const std::string &notice) {
    if (notice.find("\"eventFinished\"") == std::string::npos) return;
    sending = true;
    std::this_thread::sleep_for(200ms);
    sent = true;
  });
  auto *runtime = new ZelRuntimeState;
  ZelCompositionState *state = zelCreateCompositionState(runtime, "Top");
  uint64_t id = zelGetNextEventId(state);
  zelScheduleTriggerWorker(state, ZelDispatch_getGlobalQueue(), nullptr, noWorker, 1, 1, id, 1);
  std::thread reporter([&] { zelReturnThreadsForChainWorker(state, id, 0); });
  ASSERT_TRUE(eventually([&] { return sending.load(); }));
  delete runtime;
  EXPECT_TRUE(sent) << "the runtime went away while its finished notice was being sent";
  reporter.join();
  zelFreeCompositionState(state);
  ZelRuntime_setTelemetryObserver(nullptr);
}

TEST_F(ZelEventScheduling, TriggerWorkerContextFreesItsBoxes) {
  auto *value = static_cast<double *>(malloc(8));
  auto *id = static_cast<uint64_t *>(malloc(8));
  ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state_, value, id);
  EXPECT_EQ(context->compositionState, state_);
  EXPECT_EQ(context->dataCopy, value);
  EXPECT_EQ(context->eventIdCopy, id);
  zelFreeTriggerWorkerContext(context);  // ASan reports the boxes if they leak
  EXPECT_FALSE(zelIsPaused(state_));
  EXPECT_TRUE(zelGetTriggerWorkersScheduled(state_));
}

// ---- Lifecycle with the test composition exported by this program ----

class ZelRuntimeLifecycle : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    char name[] = "/tmp/zel-lifecycle-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    log_ = name;
    setenv("ZEL_TEST_COMPOSITION_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZEL_TEST_COMPOSITION_LOG");
    unlink(log_.c_str());
    ZelHeapCheckedTest::TearDown();
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int64_t value(const char *port) {
    ZelCompositionState *top = zelCreateCompositionState(zelRuntimeState, "Top");
    int64_t v = *static_cast<int64_t *>(zelGetDataForPort(top, port));
    zelFreeCompositionState(top);
    return v;
  }

  std::string log_;
  NoticeRecorder notices_;
};

namespace {
std::atomic<int> finiCallbackRuns{0};
void finiCallback() { ++finiCallbackRuns; }
}  // namespace

TEST_F(ZelRuntimeLifecycle, StartsAndStopsOnItsOwnThreadWhileMainPumps) {
  ASSERT_TRUE(ZelDispatch_isMainThread());
  auto *runtime = new ZelRuntimeState;
  zelRuntimeState = runtime;
  void *handle = dlopen(nullptr, RTLD_NOW);
  runtime->init(nullptr, nullptr, nullptr, false, 0, -1, false, "", handle);
  dlclose(handle);  // everything the runtime needs was resolved during init
  runtime->persistentState->addFiniCallback(finiCallback);
  finiCallbackRuns = 0;

  runtime->startComposition();
  EXPECT_EQ(calls(), (std::vector<std::string>{"zelSetup", "zelInstanceInit main=1", "zelInstanceTriggerStart"}));
  EXPECT_FALSE(runtime->isStopped());
  // The start event ran Value, which copied its initial value.
  ASSERT_TRUE(eventually([&] { return notices_.count("\"eventFinished\"") == 1; }));
  EXPECT_EQ(value("Value:sameValue"), 5);
  EXPECT_EQ(notices_.count("\"nodeExecutionFinished\",\"node\":\"Value\""), 1u);

  // A stop asked for while termination is disabled waits until it is enabled.
  runtime->disableTermination();
  runtime->stopCompositionAsOrderedByComposition();
  EXPECT_TRUE(runtime->persistentState->isStopRequested());
  EXPECT_FALSE(eventually([&] { return runtime->isStopped(); }, 200ms));
  runtime->enableTermination();
  EXPECT_TRUE(eventually([&] { return runtime->isStopped(); }));
  std::vector<std::string> all = calls();
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
            (std::vector<std::string>{"zelInstanceTriggerStop", "trigger stop main=1", "zelInstanceFini", "zelCleanup"}));
  EXPECT_EQ(finiCallbackRuns.load(), 1);
  std::vector<std::string> n = notices_.notices();
  EXPECT_EQ(notices_.count("{\"type\":\"started\"}"), 1u);
  EXPECT_EQ(n.back(), "{\"type\":\"stopped\"}");

  runtime->fini();
  zelRuntimeState = nullptr;
  delete runtime;
}

namespace {
std::atomic<int> appFiniRuns{0};
std::string appWorkingDirectory;
}  // namespace

TEST_F(ZelRuntimeLifecycle, CallsTheAppLayerThroughTheHooksItRegistered) {
  ZelRuntime_setAppHooks({[] { ++appFiniRuns; }, [](const char *path) { appWorkingDirectory = path; }});
  appFiniRuns = 0;
  auto *runtime = new ZelRuntimeState;
  zelRuntimeState = runtime;
  runtime->init(nullptr, nullptr, nullptr, false, 0, -1, false, "/hooked", dlopen(nullptr, RTLD_NOW));
  EXPECT_EQ(appWorkingDirectory, "/hooked");
  runtime->startComposition();
  EXPECT_EQ(appFiniRuns.load(), 0);
  runtime->fini();
  EXPECT_EQ(appFiniRuns.load(), 1);
  zelRuntimeState = nullptr;
  delete runtime;
  ZelRuntime_setAppHooks({ZelApp_runCompositionFiniCallbacks, ZelApp_setWorkingDirectory});
}

// A trigger whose node gives no way to fire it is refused by name, and nothing runs.
TEST_F(ZelRuntimeLifecycle, FiringATriggerItsNodeCannotFireIsRefused) {
  auto *runtime = new ZelRuntimeState;
  zelRuntimeState = runtime;
  runtime->init(nullptr, nullptr, nullptr, false, 0, -1, false, "/somewhere", dlopen(nullptr, RTLD_NOW));
  runtime->startComposition();
  auto request = [&](const char *text) { return runtime->impl->handleControlRequest(text); };
  zel::runtime::NodeMetadata *spin = nullptr;
  for (zel::runtime::NodeMetadata &node : runtime->impl->composition.nodes)
    if (node.identifier == "Spin") spin = &node;
  ASSERT_NE(spin, nullptr);
  const ZelFireTriggerPortEventFunction fire = spin->fireTriggerPortEvent;
  spin->fireTriggerPortEvent = nullptr;
  const size_t finished = notices_.finishedCounts().size();
  EXPECT_EQ(request(R"({"command":"firePortEvent","port":"Spin:spunOff"})"),
            R"({"ok":false,"error":"The port \"Spin:spunOff\" cannot be fired."})");
  spin->fireTriggerPortEvent = fire;
  EXPECT_EQ(request(R"({"command":"firePortEvent","port":"Spin:spunOff"})"), R"({"ok":true})");
  // The start's own event may still finish meanwhile: at least the fired one finishes.
  EXPECT_TRUE(eventually([&] { return notices_.finishedCounts().size() >= finished + 1; }));
  runtime->fini();
  zelRuntimeState = nullptr;
  delete runtime;
}

// Started paused, the composition is set up and its instances made, but its triggers start at the first
// unpause: no start event while paused and exactly one after it. An event fired while paused still
// finishes at once without running, and a later pause and unpause start nothing again.
TEST_F(ZelRuntimeLifecycle, AStartPausedStartsItsTriggersAtTheFirstUnpause) {
  auto *runtime = new ZelRuntimeState;
  zelRuntimeState = runtime;
  runtime->init(nullptr, nullptr, nullptr, true, 0, -1, false, "/somewhere", dlopen(nullptr, RTLD_NOW));
  EXPECT_STREQ(runtime->persistentState->getWorkingDirectory(), "/somewhere");
  auto request = [&](const char *text) { return runtime->impl->handleControlRequest(text); };
  runtime->startComposition();
  EXPECT_EQ(calls(), (std::vector<std::string>{"zelSetup", "zelInstanceInit main=1"}));
  EXPECT_EQ(notices_.count("{\"type\":\"started\"}"), 1u);
  EXPECT_EQ(request(R"({"command":"firePortEvent","port":"Spin:spunOff"})"), R"({"ok":true})");
  ASSERT_TRUE(eventually([&] { return notices_.count("\"eventFinished\"") >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notices_.finishedCounts().size(), 1u);
  EXPECT_EQ(notices_.count("nodeExecution"), 0u);
  EXPECT_EQ(notices_.count("outputPortsUpdated"), 0u);
  EXPECT_EQ(value("Value:sameValue"), 0);  // Value never ran

  EXPECT_EQ(request(R"({"command":"unpause"})"), R"({"ok":true})");
  EXPECT_EQ(calls().back(), "zelInstanceTriggerStart");
  ASSERT_TRUE(eventually([&] { return notices_.finishedCounts().size() == 2; }));
  EXPECT_EQ(value("Value:sameValue"), 5);
  EXPECT_EQ(notices_.count("\"nodeExecutionFinished\",\"node\":\"Value\""), 1u);
  EXPECT_EQ(request(R"({"command":"pause"})"), R"({"ok":true})");
  EXPECT_EQ(request(R"({"command":"unpause"})"), R"({"ok":true})");
  runtime->fini();  // stops first
  EXPECT_TRUE(runtime->isStopped());
  EXPECT_EQ(calls(), (std::vector<std::string>{"zelSetup", "zelInstanceInit main=1", "zelInstanceTriggerStart",
                                               "zelInstanceTriggerStop", "trigger stop main=1", "zelInstanceFini",
                                               "zelCleanup"}));
  for (const auto &[id, count] : notices_.finishedCounts()) EXPECT_EQ(count, 1) << id;
  zelRuntimeState = nullptr;
  delete runtime;
}

// Stopped before its first unpause, the composition stops no trigger, since none was started.
TEST_F(ZelRuntimeLifecycle, AStartPausedStopsWithoutItsTriggersEverStarting) {
  auto *runtime = new ZelRuntimeState;
  zelRuntimeState = runtime;
  runtime->init(nullptr, nullptr, nullptr, true, 0, -1, false, "", dlopen(nullptr, RTLD_NOW));
  runtime->startComposition();
  runtime->stopCompositionAsOrderedByComposition();
  EXPECT_TRUE(eventually([&] { return runtime->isStopped(); }));
  // An unpause that comes too late starts nothing.
  EXPECT_EQ(runtime->impl->handleControlRequest(R"({"command":"unpause"})"), R"({"ok":true})");
  runtime->fini();
  EXPECT_EQ(calls(), (std::vector<std::string>{"zelSetup", "zelInstanceInit main=1", "zelInstanceFini", "zelCleanup"}));
  EXPECT_EQ(notices_.count("nodeExecution"), 0u);
  EXPECT_EQ(notices_.notices().back(), "{\"type\":\"stopped\"}");
  zelRuntimeState = nullptr;
  delete runtime;
}

TEST(ZelRuntimeInit, UnusableEndpointsAndPipesThrow) {
  // A runner that has come and gone: its process id names nobody now.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string goneMessage = "Error: The runner process " + std::to_string(gone) + " is not running.";
  struct Case {
    const char *control, *telemetry;
    int pipe;
    pid_t pid;
    std::string message;
  };
  const Case cases[] = {
      {"bogus://nowhere", nullptr, -1, 0, "Error: The control URL 'bogus://nowhere' can't be used"},
      {nullptr, "tcp://", -1, 0, "Error: The telemetry URL 'tcp://' can't be used"},
      {nullptr, nullptr, 987, 0, "Error: The runner pipe 987 is not open."},
      {nullptr, nullptr, -1, gone, goneMessage},
      // Addresses no peer can ever be at: ZeroMQ would retry them for ever without a word.
      {"ipc:///nonexistent/dir/c.sock", nullptr, -1, 0,
       "Error: The control URL 'ipc:///nonexistent/dir/c.sock' can't be used: the folder /nonexistent/dir does not exist."},
      {"tcp://999.1.1.1:1", nullptr, -1, 0, "Error: The control URL 'tcp://999.1.1.1:1' can't be used: the host '999.1.1.1' is no address."},
      {nullptr, "tcp://[::zz]:5", -1, 0, "the host '[::zz]' is no IPv6 address."},
      {nullptr, "tcp://a..b:5", -1, 0, "the host 'a..b' is no address."},
      {nullptr, "tcp://127.0.0.1:0", -1, 0, "the port '0' is not 1 to 65535."},
      {nullptr, "tcp://127.0.0.1", -1, 0, "it has no port."},
      {nullptr, "ipc:///etc/passwd/c.sock", -1, 0, "/etc/passwd is not a folder."},
      // Inside this process only: no runner can ever be at the other end.
      {"inproc://x", nullptr, -1, 0,
       "Error: The control URL 'inproc://x' can't be used: an inproc:// endpoint is reachable from this process only."},
      {nullptr, "inproc://y", -1, 0,
       "Error: The telemetry URL 'inproc://y' can't be used: an inproc:// endpoint is reachable from this process only."},
  };
  for (const Case &c : cases) {
    ZelRuntimeState runtime;
    try {
      runtime.init(nullptr, c.control, c.telemetry, false, c.pid, c.pipe, false, "", dlopen(nullptr, RTLD_NOW));
      ADD_FAILURE() << c.message;
    } catch (const ZelException &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(runtime.isStopped());
  }
}

namespace {

// A private folder for a test's endpoints, removed however the test ends.
class EndpointFolder {
 public:
  explicit EndpointFolder(const char *prefix = "zel-control") : path_(std::string("/tmp/") + prefix + "-XXXXXX") {
    made_ = mkdtemp(path_.data()) != nullptr;
  }
  ~EndpointFolder() {
    if (made_) std::filesystem::remove_all(path_);
  }
  bool made() const { return made_; }
  std::string path(const char *name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace

// A well-formed address whose peer is not there yet is ZeroMQ's to reconnect to: the start goes on.
TEST(ZelRuntimeInit, EndpointsWithoutTheirPeerYetAreTaken) {
  EndpointFolder folder("zel-endpoint");
  ASSERT_TRUE(folder.made());
  const std::string inFolder = "ipc://" + folder.path("nobody.sock");
  for (const std::string &url : {inFolder, std::string("ipc://@zel-endpoint-test"), std::string("tcp://127.0.0.1:9"),
                                 std::string("tcp://127.1:9"), std::string("tcp://localhost:9")}) {
    SCOPED_TRACE(url);
    ZelRuntimeState runtime;
    try {
      runtime.init(nullptr, url.c_str(), url.rfind("ipc", 0) == 0 ? nullptr : url.c_str(), false, getpid(), -1, false,
                   "", dlopen(nullptr, RTLD_NOW));
    } catch (const ZelException &e) {
      ADD_FAILURE() << e.what();
    }
    runtime.fini();
  }
}

// Telemetry that nobody takes (no runner at the URL) is held only up to a bound, however long it goes on,
// and the notices beyond it are dropped with one warning.
TEST(ZelTelemetry, StaysBoundedWhenNobodyReads) {
  EndpointFolder folder("zel-telemetry");
  ASSERT_TRUE(folder.made());
  zmq::context_t context;
  ZelLog_setCapture(true);
  size_t most = 0;
  {
    zel::runtime::Telemetry telemetry;
    telemetry.open(context, "ipc://" + folder.path("nobody"));
    // Each burst outlasts the sender's wait for the socket, so that what it could not send goes back to
    // the queue between bursts.
    for (int burst = 0; burst < 5; ++burst) {
      for (int i = 0; i < 15000; ++i) telemetry.send(zel::runtime::noticeWithEvent("eventFinished", i));
      most = std::max(most, telemetry.queuedCount());
      std::this_thread::sleep_for(300ms);
    }
    most = std::max(most, telemetry.queuedCount());
    telemetry.close(true);
  }
  char *captured = ZelLog_takeCaptured();
  ZelLog_setCapture(false);
  std::string log = captured ? captured : "";
  free(captured);
  EXPECT_LE(most, 10000u);
  const std::string warning = "Warning: the runner does not take telemetry; notices are dropped";
  size_t first = log.find(warning);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
}

namespace {
int stopPipe = -1;
void tell(const char *what) { (void)!write(stopPipe, what, strlen(what)); }
void tellCleanedUp() { tell("cleaned up\n"); }
}  // namespace

// A stop that something holds for good (here nothing the signal asks for ever happens) still ends the
// application's bounded process: the slow-stop handlers run after a second, and at 15 s the process
// exits with status 1 and one line, after what is registered with at_quick_exit (the video servers'
// and surfaces' removal). SIGTERM alone never ended it.
TEST(ZelEventLoopStop, AHeldStopEndsABoundedProcessAtItsBound) {
  int lines[2], errors[2];
  ASSERT_EQ(pipe2(lines, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    stopPipe = lines[1];
    dup2(errors[1], 2);
    ZelEventLoop_boundStops();
    at_quick_exit(tellCleanedUp);
    ZelEventLoop_addSlowStopHandler([] { tell("slow stop\n"); });
    ZelEventLoop_installSignalHandlers();
    tell("ready\n");
    for (;;) pause();
  }
  close(lines[1]);
  close(errors[1]);
  auto readLine = [&](int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  EXPECT_EQ(readLine(lines[0]), "ready");
  kill(child, SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string told, logged;
  for (std::string line; !(line = readLine(lines[0])).empty();) told += line + "\n";
  for (std::string line; !(line = readLine(errors[0])).empty();) logged += line + "\n";
  close(lines[0]);
  close(errors[0]);
  ASSERT_TRUE(ended) << "the process still ran 60 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_GE(took, 14s);
  EXPECT_EQ(told, "slow stop\ncleaned up\n");
  EXPECT_NE(logged.find("Error: The composition did not stop within 15 s of being asked to; the process ends without "
                        "it.\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

namespace {
void tellSlowStop() { tell("slow stop\n"); }
// The forked child's exit would check what the parent's other tests hold, and write its report into the
// full pipe: no leak check there.
bool exitingChild = false;
}  // namespace

extern "C" int __lsan_is_turned_off() { return exitingChild; }

// Standard error a full pipe that nobody reads (a runner that does not read it; a terminal paused with
// Ctrl-S blocks the same way): a thread sits in its log line holding the log's lock and the stream's, a
// slow-stop handler logs as the X give-up does, and the main thread sits in exit(), whose flush of the
// streams waits behind that line (and has dropped the handlers of at_quick_exit). The bound still ends
// the process at 15 s, status 1, after the abrupt-end handlers. The watch thread ran the handler itself
// and blocked in its line.
TEST(ZelEventLoopStop, TheBoundHoldsWhileStandardErrorIsAFullPipe) {
  int lines[2], errors[2];
  ASSERT_EQ(pipe2(lines, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  {
    // Filled through a description of its own, so that the child's stays a blocking one.
    int filler = open(("/proc/self/fd/" + std::to_string(errors[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    close(filler);
  }
  pid_t child = fork();
  if (child == 0) {
    stopPipe = lines[1];
    dup2(errors[1], 2);
    ZelLog_setCapture(false);  // the lines go to the pipe
    exitingChild = true;
    ZelEventLoop_boundStops();
    ZelProcess_addAbruptEndHandler(tellCleanedUp);
    ZelEventLoop_addSlowStopHandler([] {
      ZEL_LOG("Error: A party does not answer.");
      tellSlowStop();
    });
    ZelEventLoop_installSignalHandlers();
    std::thread([] { ZEL_LOG("Warning: a line that waits for the pipe."); }).detach();
    tell("ready\n");
    std::this_thread::sleep_for(1s);  // the stop is asked for meanwhile
    exit(0);
  }
  close(lines[1]);
  close(errors[1]);
  auto readLine = [&](int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  EXPECT_EQ(readLine(lines[0]), "ready");
  kill(child, SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string told;
  for (std::string line; !(line = readLine(lines[0])).empty();) told += line + "\n";
  close(lines[0]);
  close(errors[0]);
  ASSERT_TRUE(ended) << "the process still ran 60 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(told, "slow stop\ncleaned up\n");
}

// A dealer socket in the runner's place, so that a second request can go out while the first waits.
class ControlPeer {
 public:
  // `received` bounds the replies its socket takes in ahead of the test's reads.
  explicit ControlPeer(const std::string &url, int received = 1000) : socket_(context_, zmq::socket_type::dealer) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::rcvhwm, received);
    socket_.bind(url);
  }
  // As a REQ socket sends it: the empty delimiter, then the request.
  void send(const std::string &request) {
    socket_.send(zmq::message_t(), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(request), zmq::send_flags::none);
  }
  // The next reply, or "" when none came within `limit`.
  std::string receive(std::chrono::milliseconds limit) {
    zmq::pollitem_t item{socket_.handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, limit) <= 0) return "";
    zmq::message_t delimiter, reply;
    if (!socket_.recv(delimiter) || !delimiter.more() || !socket_.recv(reply)) return "";
    return reply.to_string();
  }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
};

// A request that waits on the lifecycle (an unpause behind a start held by a hung X server) holds
// neither a stop nor a status: both are answered, and the stop asked for, while it waits; the requests
// that may wait are still carried out one at a time in their order. The endpoint read one request at a
// time, so both waited behind the unpause.
TEST(ZelControl, AStopAndAStatusAreAnsweredWhileAnotherRequestWaits) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  ControlPeer peer(url);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> carriedOut;
  zmq::context_t context;
  const std::string unpause = R"({"command":"unpause"})", get = R"({"command":"getPortValue","port":"A:b"})",
                    stop = R"({"command":"stop"})", status = R"({"command":"status"})";
  {
    zel::runtime::ControlServer server;
    server.open(
        context, url,
        [&](const std::string &request) {
          std::unique_lock<std::mutex> lock(mutex);
          carriedOut.push_back(request);
          if (request.find("unpause") != std::string::npos)
            changed.wait_for(lock, 30s, [&] { return released; });
          return R"({"ok":true,"to":)" + request + "}";
        },
        ZelRuntimeState::Impl::answersControlRequestAtOnce);
    for (const std::string &request : {unpause, get, stop, status}) peer.send(request);
    EXPECT_EQ(peer.receive(10s), R"({"ok":true,"to":)" + stop + "}");
    EXPECT_EQ(peer.receive(10s), R"({"ok":true,"to":)" + status + "}");
    EXPECT_EQ(peer.receive(300ms), "") << "an answer while the unpause still waits";
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
    EXPECT_EQ(peer.receive(10s), R"({"ok":true,"to":)" + unpause + "}");
    EXPECT_EQ(peer.receive(10s), R"({"ok":true,"to":)" + get + "}");
    server.close();
  }
  std::vector<std::string> inOrder;
  std::copy_if(carriedOut.begin(), carriedOut.end(), std::back_inserter(inOrder),
               [&](const std::string &r) { return r != stop && r != status; });
  EXPECT_EQ(inOrder, (std::vector<std::string>{unpause, get}));
  EXPECT_EQ(carriedOut.size(), 4u);
}

namespace {

// A dealer socket in the runner's place that sends many requests while it reads their replies, each
// request tagged with its number and each reply checked against it, in order.
struct PipelinedPeer {
  explicit PipelinedPeer(const std::string &url) : socket(context, zmq::socket_type::dealer) {
    socket.set(zmq::sockopt::linger, 0);
    socket.bind(url);
  }
  // Sends `count` requests made by `request(i)` and reads at most `readsPerMillisecond` replies each
  // millisecond; returns the replies' numbers in the order they came (fewer when `limit` passed first),
  // -1 for a reply without one, whose text goes to `unnumbered` when given.
  std::vector<int> run(int count, const std::function<std::string(int)> &request, int readsPerMillisecond,
                       std::chrono::seconds limit, std::vector<std::string> *unnumbered = nullptr) {
    std::vector<int> got;
    int sent = 0;
    std::string pending = sent < count ? request(sent) : "";
    const auto end = std::chrono::steady_clock::now() + limit;
    while (static_cast<int>(got.size()) < count && std::chrono::steady_clock::now() < end) {
      while (sent < count) {
        if (!socket.send(zmq::message_t(), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) break;
        socket.send(zmq::buffer(pending), zmq::send_flags::none);
        if (++sent < count) pending = request(sent);
      }
      zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
      if (zmq::poll(&item, 1, std::chrono::milliseconds(1)) <= 0) continue;
      for (int i = 0; i < readsPerMillisecond; ++i) {
        zmq::message_t delimiter, reply;
        if (!socket.recv(delimiter, zmq::recv_flags::dontwait)) break;
        if (!delimiter.more() || !socket.recv(reply)) break;
        std::string text = reply.to_string();
        size_t at = text.find("\"n\":");
        got.push_back(at == std::string::npos ? -1 : atoi(text.c_str() + at + 4));
        if (at == std::string::npos && unnumbered) unnumbered->push_back(text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }

  zmq::context_t context;
  zmq::socket_t socket;
};

// The number a request carries ("n"), echoed in its reply.
std::string numberOf(const std::string &request) {
  size_t at = request.find("\"n\":");
  return at == std::string::npos ? "-1" : std::to_string(atoi(request.c_str() + at + 4));
}

}  // namespace

// Requests that wait their turn are held only up to a bound, in count and in bytes: past it a request is
// refused at once, naming the bound, and the connection is still read. 1 MB requests pipelined from one
// dealer were all held at once (600 of them took the application from 184 to 741 MB). Every one is
// answered, those carried out in order.
TEST(ZelControl, PipelinedLargeRequestsAreHeldOnlyUpToTheQueueBound) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  std::mutex mutex;
  size_t mostRequests = 0, mostBytes = 0;
  ZelRuntime_setControlQueueObserver([&](size_t requests, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    mostRequests = std::max(mostRequests, requests);
    mostBytes = std::max(mostBytes, bytes);
  });
  PipelinedPeer peer(url);
  zmq::context_t context;
  const int count = 60;
  const std::string filler(zel::runtime::kControlMaxMessageBytes - 200, 'x');
  std::vector<int> got;
  {
    zel::runtime::ControlServer server;
    server.open(
        context, url,
        [&](const std::string &request) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return "{\"ok\":true,\"n\":" + numberOf(request) + "}";
        },
        ZelRuntimeState::Impl::answersControlRequestAtOnce);
    got = peer.run(
        count,
        [&](int i) {
          return R"({"command":"setPortValue","n":)" + std::to_string(i) + R"(,"port":"A:b","value":")" + filler + "\"}";
        },
        1000, std::chrono::seconds(60));
    server.close();
  }
  ZelRuntime_setControlQueueObserver(nullptr);
  ASSERT_EQ(got.size(), static_cast<size_t>(count));
  std::vector<int> carriedOut;
  std::copy_if(got.begin(), got.end(), std::back_inserter(carriedOut), [](int n) { return n >= 0; });
  EXPECT_TRUE(std::is_sorted(carriedOut.begin(), carriedOut.end()));
  EXPECT_GT(carriedOut.size(), 1u);
  EXPECT_LE(mostRequests, zel::runtime::kControlMaxQueuedRequests);
  EXPECT_LE(mostBytes, zel::runtime::kControlMaxQueuedBytes + zel::runtime::kControlMaxMessageBytes);
  EXPECT_GT(mostBytes, 0u);
}

// The replies count towards the bound: requests whose replies are large are carried out only while the
// replies waiting for the peer leave room, while a peer that does not read for a while gets every one in
// the end. 300 requests of a 1 MB reply each, 19 kB sent, grew the application by 270 MiB.
TEST(ZelControl, RepliesWaitingCountTowardsTheQueueBound) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  std::mutex mutex;
  size_t mostBytes = 0;
  ZelRuntime_setControlQueueObserver([&](size_t, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    mostBytes = std::max(mostBytes, bytes);
  });
  ControlPeer peer(url, 1);  // takes in next to nothing while it does not read
  zmq::context_t context;
  const int count = 40;
  const std::string text(zel::runtime::kControlMaxMessageBytes - 100, 'v');
  int ok = 0, refused = 0;
  {
    zel::runtime::ControlServer server;
    server.open(
        context, url, [&](const std::string &) { return "{\"ok\":true,\"value\":\"" + text + "\"}"; },
        ZelRuntimeState::Impl::answersControlRequestAtOnce);
    for (int i = 0; i < count; ++i) peer.send(R"({"command":"getPortValue","port":"A:b"})");
    std::this_thread::sleep_for(2s);  // not read meanwhile
    for (std::string reply; ok + refused < count && !(reply = peer.receive(10s)).empty();) {
      if (reply.rfind(R"({"ok":true,"value":")", 0) == 0)
        ++ok;
      else if (reply.find("the bound for a control connection") != std::string::npos)
        ++refused;
    }
    server.close();
  }
  ZelRuntime_setControlQueueObserver(nullptr);
  EXPECT_EQ(ok + refused, count);
  EXPECT_GT(ok, 0);
  // The replies within the bound, and the requests waiting (a few bytes each).
  EXPECT_LE(mostBytes, zel::runtime::kControlMaxQueuedBytes + (64 << 10));
}

// A stop and a status behind a full queue of slow requests are read and answered at once, whatever the
// peer queued before them; the requests beyond the bound are refused, naming it. The stop was read only
// once the queue had drained below its bound.
TEST(ZelControl, AStopBehindAFullQueueIsAnsweredAtOnce) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  ControlPeer peer(url);
  zmq::context_t context;
  const int count = 600;
  std::atomic<bool> stopped{false};
  std::chrono::steady_clock::time_point sent, stopAnswered, statusAnswered;
  int refused = 0;
  {
    zel::runtime::ControlServer server;
    server.open(
        context, url,
        [&](const std::string &request) {
          if (request.find("stop") != std::string::npos) {
            stopped = true;
            return std::string(R"({"ok":true,"stop":true})");
          }
          if (request.find("status") != std::string::npos) return std::string(R"({"ok":true,"status":true})");
          if (!stopped) std::this_thread::sleep_for(50ms);
          return std::string(R"({"ok":true})");
        },
        ZelRuntimeState::Impl::answersControlRequestAtOnce);
    for (int i = 0; i < count; ++i) peer.send(R"({"command":"getPortValue","port":"A:b"})");
    sent = std::chrono::steady_clock::now();
    peer.send(R"({"command":"stop"})");
    peer.send(R"({"command":"status"})");
    for (std::string reply; (stopAnswered == std::chrono::steady_clock::time_point{} ||
                             statusAnswered == std::chrono::steady_clock::time_point{}) &&
                            !(reply = peer.receive(20s)).empty();) {
      if (reply == R"({"ok":true,"stop":true})") stopAnswered = std::chrono::steady_clock::now();
      if (reply == R"({"ok":true,"status":true})") statusAnswered = std::chrono::steady_clock::now();
      refused += reply.find("the bound for a control connection") != std::string::npos;
    }
    server.close(true);
  }
  ASSERT_NE(stopAnswered, std::chrono::steady_clock::time_point{});
  ASSERT_NE(statusAnswered, std::chrono::steady_clock::time_point{});
  EXPECT_TRUE(stopped);
  EXPECT_LT(stopAnswered - sent, 3s);
  EXPECT_LT(statusAnswered - sent, 3s);
  EXPECT_GT(refused, count / 4);
}

// A controller that pipelined requests of large replies, stopped reading and died: its end is seen
// although its replies wait, they go with it, and the next controller on the endpoint starts clean, its
// own reply first. The next one got the dead one's replies ahead of the greeting, and mostly no reply.
TEST(ZelControl, TheNextControllerStartsClean) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  const std::string big(200000, 'b');
  std::mutex mutex;
  size_t bytes = 0;
  ZelRuntime_setControlQueueObserver([&](size_t, size_t b) {
    std::lock_guard<std::mutex> lock(mutex);
    bytes = b;
  });
  zmq::context_t context;
  zel::runtime::ControlServer server;
  server.open(
      context, url,
      [&](const std::string &request) {
        return request.find("mine") != std::string::npos ? std::string(R"({"ok":true,"mine":true})")
                                                          : "{\"ok\":true,\"value\":\"" + big + "\"}";
      },
      ZelRuntimeState::Impl::answersControlRequestAtOnce);
  {
    ControlPeer dead(url, 1);
    for (int i = 0; i < 60; ++i) dead.send(R"({"command":"getPortValue","port":"A:b"})");
    // Its replies wait for it, in the endpoint and in the sockets between.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return bytes > 4 * big.size();
    }));
  }
  ControlPeer next(url);
  next.send(R"({"command":"getPortValue","port":"mine"})");
  EXPECT_EQ(next.receive(10s), R"({"ok":true,"mine":true})");
  EXPECT_EQ(next.receive(500ms), "");
  server.close(true);
  ZelRuntime_setControlQueueObserver(nullptr);
}
// A dealer that reads its replies more slowly than they come gets every one, in order: a reply the
// socket cannot take yet waits. Past about 2000 in flight the replies were dropped.
TEST(ZelControl, ASlowReaderGetsEveryReply) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  PipelinedPeer peer(url);
  zmq::context_t context;
  const int count = 6000;
  const std::string padding(1000, 'p');
  std::vector<int> got;
  std::vector<std::string> unnumbered;
  {
    zel::runtime::ControlServer server;
    server.open(
        context, url,
        [&](const std::string &request) {
          return "{\"ok\":true,\"n\":" + numberOf(request) + ",\"value\":\"" + padding + "\"}";
        },
        ZelRuntimeState::Impl::answersControlRequestAtOnce);
    got = peer.run(
        count, [](int i) { return R"({"command":"getPortValue","port":"A:b","n":)" + std::to_string(i) + "}"; }, 4,
        std::chrono::seconds(60), &unnumbered);
    server.close();
  }
  // Each gets its reply: those carried out in order, and any beyond the queue's bound its refusal. How
  // many are refused depends on how far the reader falls behind, but a refusal comes only once the bound's
  // worth of replies wait, and those are carried out.
  ASSERT_EQ(got.size(), static_cast<size_t>(count));
  std::vector<int> carriedOut;
  std::copy_if(got.begin(), got.end(), std::back_inserter(carriedOut), [](int n) { return n >= 0; });
  EXPECT_TRUE(std::is_sorted(carriedOut.begin(), carriedOut.end()));
  EXPECT_EQ(std::adjacent_find(carriedOut.begin(), carriedOut.end()), carriedOut.end()) << "a reply came twice";
  EXPECT_GE(carriedOut.size(), std::min(static_cast<size_t>(count), zel::runtime::kControlMaxQueuedRequests));
  EXPECT_EQ(unnumbered, std::vector<std::string>(unnumbered.size(), zel::runtime::controlQueueFull()));
}

// A peer that is no ZeroMQ request socket is dropped, connected to again only after a wait that grows
// (as ZeroMQ waits between its own attempts), and named once in one line. It was connected to again at
// once, hundreds of times a second at up to a whole core, without a word.
TEST(ZelControl, APeerOfAnotherProtocolIsToldOnceAndTriedAgainAfterAWait) {
  auto zmtp = [](const char *mechanism) {
    std::string g(64, '\0');
    g[0] = '\xff', g[9] = 0x7f, g[10] = 3;
    memcpy(&g[12], mechanism, strlen(mechanism));
    return g;
  };
  std::string pub = zmtp("NULL");
  const std::string readyBody = std::string("\x05READY\x0bSocket-Type\0\0\0\x03PUB", 25);
  pub += '\x04';
  pub += static_cast<char>(readyBody.size());
  pub += readyBody;
  struct Case {
    const char *what;
    std::string bytes;
    const char *told;
  };
  const Case cases[] = {
      {"a database's banner", "-ERR unknown command 'HELLO'\r\n", "it sent \"-ERR unknown command 'HELLO'\\x0d\\x0a\""},
      {"PLAIN security", zmtp("PLAIN"), "it asks for PLAIN security"},
      {"CURVE security", zmtp("CURVE"), "it asks for CURVE security"},
      {"a publisher", pub, "it is a ZeroMQ PUB socket"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EndpointFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder.path("control");
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    ZelLog_setCapture(true);
    zmq::context_t context;
    int attempts = 0;
    std::vector<int> accepted;
    {
      zel::runtime::ControlServer server;
      server.open(
          context, "ipc://" + path, [](const std::string &) { return std::string("{\"ok\":true}"); },
          ZelRuntimeState::Impl::answersControlRequestAtOnce);
      const auto end = std::chrono::steady_clock::now() + 2500ms;
      while (std::chrono::steady_clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++attempts;
        (void)!write(fd, c.bytes.data(), c.bytes.size());
        accepted.push_back(fd);  // left open: the endpoint is the one to drop it
      }
      server.close(true);
    }
    for (int fd : accepted) close(fd);
    close(listener);
    char *captured = ZelLog_takeCaptured();
    ZelLog_setCapture(false);
    std::string log = captured ? captured : "";
    free(captured);
    // At 0, 0.1, 0.3, 0.7 and 1.5 s: five, give or take one at either end on a loaded machine.
    EXPECT_GE(attempts, 3);
    EXPECT_LE(attempts, 7) << log;
    const std::string line = "Warning: the control peer at ipc://" + path + " is not a ZeroMQ REQ or DEALER socket: ";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(c.told, first), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.substr(0, first).find("Warning"), std::string::npos) << log;
  }
}

namespace {

// The test composition run with a control endpoint at `url`, its Spin events taking `spinMs` each.
class ControlledRuntime {
 public:
  ControlledRuntime(const std::string &url, int spinMs) {
    setenv("ZEL_TEST_COMPOSITION_SPIN_MS", std::to_string(spinMs).c_str(), 1);
    runtime = new ZelRuntimeState;
    zelRuntimeState = runtime;
    void *handle = dlopen(nullptr, RTLD_NOW);
    runtime->init(nullptr, url.c_str(), nullptr, false, 0, -1, false, "", handle);
    dlclose(handle);
    runtime->startComposition();
  }
  ~ControlledRuntime() {
    runtime->fini();
    zelRuntimeState = nullptr;
    delete runtime;
    unsetenv("ZEL_TEST_COMPOSITION_SPIN_MS");
  }
  ZelRuntimeState *runtime;
};

const std::string kFireSpin = R"({"command":"firePortEvent","port":"Spin:spunOff"})";

// The next reply, the main thread pumping meanwhile (the composition's stop goes to the main queue).
std::string receivePumping(ControlPeer &peer, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    std::string reply = peer.receive(5ms);
    if (!reply.empty()) return reply;
    ZelEventLoop_processEvent(0);
  }
  return "";
}

}  // namespace

// A flood of fires, more than may wait: each answered ok is queued on its trigger and runs, none merged
// into another; the ones beyond the queue's bound are refused at once, naming it, and the few beyond
// the trigger's waiting ones wait for room with their replies. Then a stop ends it at once. Past four
// fires waiting, a fire was answered ok and never run.
TEST_F(ZelRuntimeLifecycle, EveryFireAnsweredOkRuns) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  ControlPeer peer(url);
  ControlledRuntime controlled(url, 5);
  const int floods = 2000;
  for (int i = 0; i < floods; ++i) peer.send(kFireSpin);
  int ok = 0, refused = 0;
  for (std::string reply; ok + refused < floods && !(reply = receivePumping(peer, 10s)).empty();) {
    if (reply == R"({"ok":true})")
      ++ok;
    else if (reply.find("the bound for a control connection") != std::string::npos)
      ++refused;
    else
      ADD_FAILURE() << reply;
  }
  EXPECT_EQ(ok + refused, floods);
  EXPECT_GE(ok, static_cast<int>(zel::runtime::kControlMaxQueuedRequests));
  EXPECT_TRUE(eventually([&] { return notices_.count("\"Spin:spunOff\"") >= static_cast<size_t>(ok); }, 30s));
  EXPECT_EQ(notices_.count("\"Spin:spunOff\""), static_cast<size_t>(ok));
  peer.send(R"({"command":"stop"})");
  EXPECT_EQ(receivePumping(peer, 10s), R"({"ok":true})");
  EXPECT_TRUE(eventually([&] { return controlled.runtime->isStopped(); }, 5s));
}

// A stop behind a flood of fires, each a slow event: the stop waits for what came before it only up to its
// bound; those it did not wait for are refused, not dropped, and every fire answered ok ran.
TEST_F(ZelRuntimeLifecycle, AStopBehindAFloodOfFiresIsHonouredWithinItsBound) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  ControlPeer peer(url);
  ControlledRuntime controlled(url, 100);
  const int floods = 600;
  for (int i = 0; i < floods; ++i) peer.send(kFireSpin);
  const auto stopSent = std::chrono::steady_clock::now();
  peer.send(R"({"command":"stop"})");
  int ok = 0, answered = 0;
  for (std::string reply; answered < floods + 1 && !(reply = receivePumping(peer, 10s)).empty(); ++answered)
    ok += reply == R"({"ok":true})";
  EXPECT_EQ(answered, floods + 1);
  EXPECT_TRUE(eventually([&] { return controlled.runtime->isStopped(); }, 10s));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopSent).count();
  // The stop's wait for what came before it, and the events it then waits for.
  EXPECT_LT(took, zel::runtime::kControlStopWaitSeconds + 6) << "s from the stop to stopped";
  // Every fire answered ok ran (the stop's own ok is one of the oks).
  EXPECT_EQ(notices_.count("\"Spin:spunOff\""), static_cast<size_t>(ok - 1));
}

// A pause answers once the events that were already past their pause test have finished, so that after
// it no node of this composition runs until the unpause. It answered at once, and such an event's nodes
// ran while paused.
TEST_F(ZelRuntimeLifecycle, APauseAnswersOnceTheEventsUnderWayHaveFinished) {
  EndpointFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string url = "ipc://" + folder.path("control");
  ControlPeer peer(url);
  ControlledRuntime controlled(url, 400);
  peer.send(kFireSpin);
  ASSERT_EQ(receivePumping(peer, 10s), R"({"ok":true})");
  ASSERT_TRUE(eventually([&] { return notices_.count("\"Spin:spunOff\"") == 1; }));  // running, not yet done
  const size_t finishedBefore = notices_.count("eventFinished");
  peer.send(R"({"command":"pause"})");
  ASSERT_EQ(receivePumping(peer, 10s), R"({"ok":true})");
  EXPECT_GT(notices_.count("eventFinished"), finishedBefore) << "the pause answered while an event still ran";
  // While paused, a fire is queued and finishes at once, running nothing.
  peer.send(kFireSpin);
  ASSERT_EQ(receivePumping(peer, 10s), R"({"ok":true})");
  EXPECT_TRUE(eventually([&] { return controlled.runtime->impl->events.openEventCount() == 0; }));
  EXPECT_EQ(notices_.count("\"Spin:spunOff\""), 1u);
  peer.send(R"({"command":"stop"})");
  EXPECT_EQ(receivePumping(peer, 10s), R"({"ok":true})");
  EXPECT_TRUE(eventually([&] { return controlled.runtime->isStopped(); }));
}
