#pragma once
// The runtime's own structures, shared by its source files.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/runtime/ZelRuntime.h"
#include "platform/runtime/ZelRuntimeState.h"

namespace zmq {
class context_t;
}

struct ZelPortContext {
  void *data = nullptr;
  bool event = false;
  bool isTrigger = false;
  const void *triggerFunction = nullptr;
  ZelDispatchQueue triggerQueue;
  ZelDispatchSemaphore triggerSemaphore;
};

struct ZelNodeContext {
  ZelPortContext **portContexts = nullptr;
  uint64_t portContextCount = 0;
  bool hasInstanceData = false;
  void *instanceData = nullptr;
  ZelDispatchSemaphore semaphore;
  // Written by the event that holds the node, read by any thread that tries to claim it.
  std::atomic<uint64_t> claimingEventId{0};
};

namespace zel::runtime {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

struct PortMetadata {
  std::string identifier;
  std::string name;
  uint64_t typeIndex = ZEL_EVENT_ONLY_TYPE_INDEX;
  std::string initialValue;
};

struct NodeMetadata {
  std::string identifier;
  ZelCreateContextForNodeFunction createContext = nullptr;
  ZelSetPortValueFunction setPortValue = nullptr;
  ZelGetPortValueFunction getPortValue = nullptr;
  ZelFireTriggerPortEventFunction fireTriggerPortEvent = nullptr;
  ZelReleasePortDataFunction releasePortData = nullptr;
  std::vector<PortMetadata> ports;
};

struct PortLocation {
  uint64_t nodeIndex;
  uint64_t portIndex;
  uint64_t typeIndex;
};

// The top-level composition: its metadata and, once initialised, its contexts. Written on the lifecycle
// thread during set-up and clean-up, when no event runs; read from any thread in between.
struct CompositionContext {
  std::vector<NodeMetadata> nodes;
  StringMap<PortLocation> ports;
  std::vector<ZelNodeContext *> nodeContexts;

  const PortLocation *findPort(const char *portIdentifier) const;
  ZelPortContext *portContext(const PortLocation &location) const;
  void freeContexts(ZelCompositionState *state);
};

// Per event: which chains have finished and which wait for upstream chains.
class EventTable {
 public:
  explicit EventTable(std::function<void(uint64_t eventId)> sendEventFinished)
      : sendEventFinished_(std::move(sendEventFinished)) {}

  void open(uint64_t eventId, uint64_t chainCount);
  void scheduleChain(uint64_t eventId, uint64_t chainIndex, std::vector<uint64_t> upstream,
                     std::function<void()> run);
  void grantThreads(uint64_t eventId, uint64_t chainIndex);
  void chainFinished(uint64_t eventId, uint64_t chainIndex);
  void triggerWorkerFinished(uint64_t eventId);
  // True when this call is the event's first finished notice (the caller then sends it).
  bool markFinishedSent(uint64_t eventId);
  // Waits until no event is open; false on timeout.
  bool waitUntilIdle(double timeoutSeconds);
  // Waits until every event closed so far has had its finished notice sent, so that the table and the
  // telemetry behind it may go away.
  void waitUntilReported();
  size_t openEventCount();
  // The events open now.
  std::vector<uint64_t> openEvents();
  // Whether any of `eventIds` is open.
  bool anyOpen(const std::vector<uint64_t> &eventIds);

 private:
  struct PendingChain {
    uint64_t chainIndex;
    std::vector<uint64_t> upstream;
    std::function<void()> run;
  };
  struct Record {
    uint64_t chainCount = 0;
    std::vector<bool> finished;
    uint64_t finishedCount = 0;
    std::vector<PendingChain> pending;
    bool finishedSent = false;
  };
  static bool upstreamFinished(const Record &record, const std::vector<uint64_t> &upstream);
  void closeLocked(std::unordered_map<uint64_t, Record>::iterator it, bool &send);
  void closed();

  std::function<void(uint64_t)> sendEventFinished_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_map<uint64_t, Record> records_;
  size_t closing_ = 0;  // closed records whose finished notice is still being sent
};

// The telemetry sink: formats nothing unless someone listens, and never blocks the sender.
class Telemetry {
 public:
  Telemetry();
  ~Telemetry();
  // Throws ZelException when the endpoint cannot be used.
  void open(zmq::context_t &context, const std::string &url);
  // With `peerGone`, what is still queued is dropped at once instead of waiting for a reader.
  void close(bool peerGone = false);
  bool isEnabled() const;
  void send(std::string notice);
  // Notices waiting for the socket (at most a bound; beyond it they are dropped).
  size_t queuedCount();
  bool shouldSendPortData(const char *portIdentifier);
  void subscribeAll();
  void subscribe(const std::vector<std::string> &portIdentifiers);

  struct Sender;

 private:
  std::unique_ptr<Sender> sender_;
  std::atomic<bool> open_{false};
  std::atomic<bool> subscribedToAny_{false};
  std::atomic<bool> subscribedToAll_{false};
  std::mutex subscriptionMutex_;
  std::unordered_set<std::string, StringHash, std::equal_to<>> subscribedPorts_;
};

// Answers requests on the control endpoint on a thread of its own. Those `answersAtOnce` picks are
// carried out there as they come; the others one at a time in their order on a thread of their own, so
// that the first kind is answered while one of the others waits.
class ControlServer {
 public:
  ControlServer();
  ~ControlServer();
  // Throws ZelException when the endpoint cannot be used.
  void open(zmq::context_t &context, const std::string &url, std::function<std::string(const std::string &)> handler,
            std::function<bool(const std::string &)> answersAtOnce);
  // With `peerGone`, the last reply is not waited for.
  void close(bool peerGone = false);
  // Runs `run` once, behind the requests queued so far or `seconds` from now, whichever comes first;
  // never once closed. False, running nothing, when the server is not open.
  bool afterQueued(std::function<void()> run, double seconds);

  struct Worker;

 private:
  std::unique_ptr<Worker> worker_;
};

// Watches the runner's pipe (hung up when the runner goes) and process; calls `died` once.
class RunnerWatch {
 public:
  ~RunnerWatch();
  void start(int pipeFd, pid_t pid, std::function<void()> died);
  void stop();

 private:
  void run();
  int pipeFd_ = -1;
  pid_t pid_ = 0;
  int pidFd_ = -1;
  int wakeFd_ = -1;
  std::function<void()> died_;
  std::thread thread_;
};

// While one lives on a thread, the trigger workers scheduled on that thread are recorded in its record:
// how a fire over control learns whether its event was queued or dropped.
struct FireRecord {
  bool scheduled = false;
};
class RecordingFires {
 public:
  explicit RecordingFires(FireRecord &record);
  ~RecordingFires();
  RecordingFires(const RecordingFires &) = delete;
  RecordingFires &operator=(const RecordingFires &) = delete;

 private:
  FireRecord *previous_;
};

// The fires over control of one trigger port whose trigger worker has not run yet.
struct FiresWaiting {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

// Formats telemetry notices as one JSON object each.
std::string noticeWithPort(const char *type, const char *portIdentifier, bool event, bool data, const char *summary);
std::string noticeWithNode(const char *type, const char *nodeIdentifier);
std::string noticeWithEvent(const char *type, uint64_t eventId);
std::string noticeWithPortOnly(const char *type, const char *portIdentifier);
std::string noticeOfType(const char *type);

// Hands `notice` to the test observer, if one is set.
void observeNotice(const std::string &notice);
bool hasObserver();

// Asks the runtime state that the signal handlers act on to stop.
void requestStopOfSignalTarget();

// A stop was asked for: the slow-stop handlers run if the process is still there a second later (and a
// bounded process ends if it is still there at the bound).
void watchStop();

// Throws ZelException ("The <what> URL '...' can't be used: ...") for an endpoint that can never be
// reached (ZelEndpointAddress.h): an ipc:// socket in a folder that does not exist, a tcp:// host that is
// no address or a port outside 1 to 65535, an inproc:// endpoint.
void checkEndpoint(const char *what, const std::string &url);

}  // namespace zel::runtime

struct ZelRuntimeState::Impl {
  struct Exports {
    void (*setup)(void) = nullptr;
    void (*cleanup)(void) = nullptr;
    void (*instanceInit)(void) = nullptr;
    void (*instanceFini)(void) = nullptr;
    void (*instanceTriggerStart)(void) = nullptr;
    void (*instanceTriggerStop)(void) = nullptr;
    void (*setInputPortValue)(const char *portIdentifier, const char *valueAsString) = nullptr;
    // Optional: why a value cannot be the port's (malloc'd), or NULL when it can.
    char *(*getInputPortValueProblem)(const char *portIdentifier, const char *valueAsString) = nullptr;
    char *(*takeInputPortValue)(const char *portIdentifier, const char *valueAsString) = nullptr;
  };

  explicit Impl(ZelRuntimeState *owner);
  ~Impl();

  void sendNotice(std::string notice);
  std::string handleControlRequest(const std::string &request);
  // True for a request that never waits on the lifecycle thread (a stop, a status): answered and carried
  // out while another request waits there.
  static bool answersControlRequestAtOnce(const std::string &request);
  // Ends the pause; a composition started paused starts its triggers now. Returns once they have started.
  void unpause();
  void startDeferredTriggers();
  void runStop();
  // A stop asked for over control: said at once (status, the stop's watch), carried out behind the
  // requests read before it, or at the bound of its wait for them.
  void stopBehindControlRequests();
  // Pauses, then waits for the events that had passed their pause test to finish.
  void pauseAndWaitForRunningEvents();
  // A stop is on its way or done: a fire waiting for room gives up.
  bool stopping();
  void waitFor(const std::function<bool()> &done);

  ZelRuntimeState *owner;
  zel::runtime::CompositionContext composition;
  zel::runtime::EventTable events;
  zel::runtime::Telemetry telemetry;
  zel::runtime::ControlServer control;
  zel::runtime::RunnerWatch runnerWatch;
  std::unique_ptr<zmq::context_t> zmqContext;

  // Per trigger port, the fires asked for over control whose trigger worker has not run yet. A peer can
  // ask at any rate and each event is a run of the graph, so only a few wait; the next waits for room.
  std::mutex firesMutex;
  zel::runtime::StringMap<std::shared_ptr<zel::runtime::FiresWaiting>> firesWaiting;
  std::atomic<uint64_t> nextEventId{1};
  std::atomic<bool> paused{false};
  ZelDispatchGroup triggerWorkersScheduled;
  ZelDispatchQueue lifecycleQueue;
  uint64_t uniqueIdentifier = 0;
  Exports exports;

  void *context = nullptr;
  pid_t runnerPid = 0;
  int runnerPipe = -1;
  bool continueIfRunnerDies = false;
  // Set when the runner's pipe or process has gone: nobody reads the endpoints any more.
  std::atomic<bool> runnerGone{false};

  std::mutex mutex;
  std::condition_variable changed;
  bool initialized = false;
  bool startQueued = false;
  bool started = false;
  bool stopQueued = false;
  bool stopDeferred = false;
  // Lifecycle thread only. Started paused, the triggers wait for the first unpause: the start event fires
  // once per instance, so fired while paused it would be dropped for good.
  bool triggersDeferred = false;
  bool triggersStarted = false;
  std::atomic<bool> stopped{false};
  bool finished = false;
  int terminationDisabledCount = 0;
};
