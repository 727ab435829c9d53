#include <json-c/json.h>

#include <deque>
#include <zmq.hpp>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelEndpointAddress.h"
#include "platform/runtime/ZelRuntimeInternal.h"
#include "platform/runtime/ZelRuntimeTesting.h"

using zel::runtime::kControlMaxMessageBytes;
using zel::runtime::Telemetry;
using zel::runtime::urlNeedsIpv6;

namespace {

// Notices that wait for the sender beyond this are dropped, so a runner that stops reading (or was never
// there) costs memory only up to here: this many in our queue, as many again inside the socket.
constexpr size_t kMaxQueuedNotices = 10000;

struct Observer {
  std::mutex mutex;
  std::function<void(const std::string &)> function;
  std::atomic<bool> set{false};
};

Observer &observer() {
  static auto *o = new Observer;
  return *o;
}

std::string take(json_object *object) {
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(object);
  return text;
}

json_object *notice(const char *type) {
  json_object *object = json_object_new_object();
  json_object_object_add(object, "type", json_object_new_string(type));
  return object;
}

ZelRuntimeState::Impl *runtimeOf(ZelCompositionState *state) {
  return state && state->runtimeState ? state->runtimeState->impl : nullptr;
}

// Formatting costs more than the event itself, so nothing is formatted unless someone listens.
ZelRuntimeState::Impl *listeningRuntime(ZelCompositionState *state) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  return runtime && runtime->telemetry.isEnabled() ? runtime : nullptr;
}

}  // namespace

void ZelRuntime_setTelemetryObserver(std::function<void(const std::string &)> function) {
  Observer &o = observer();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.set = static_cast<bool>(function);
  o.function = std::move(function);
}

namespace zel::runtime {

bool hasObserver() { return observer().set.load(std::memory_order_acquire); }

void observeNotice(const std::string &text) {
  Observer &o = observer();
  if (!o.set.load(std::memory_order_acquire)) return;
  std::function<void(const std::string &)> function;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    function = o.function;
  }
  if (function) function(text);
}

std::string noticeWithPort(const char *type, const char *portIdentifier, bool event, bool data, const char *summary) {
  json_object *object = notice(type);
  json_object_object_add(object, "port", json_object_new_string(portIdentifier ? portIdentifier : ""));
  json_object_object_add(object, "event", json_object_new_boolean(event));
  json_object_object_add(object, "data", json_object_new_boolean(data));
  json_object_object_add(object, "summary", summary ? json_object_new_string(summary) : nullptr);
  return take(object);
}

std::string noticeWithNode(const char *type, const char *nodeIdentifier) {
  json_object *object = notice(type);
  json_object_object_add(object, "node", json_object_new_string(nodeIdentifier ? nodeIdentifier : ""));
  return take(object);
}

std::string noticeWithEvent(const char *type, uint64_t eventId) {
  json_object *object = notice(type);
  json_object_object_add(object, "eventId", json_object_new_uint64(eventId));
  return take(object);
}

std::string noticeWithPortOnly(const char *type, const char *portIdentifier) {
  json_object *object = notice(type);
  json_object_object_add(object, "port", json_object_new_string(portIdentifier ? portIdentifier : ""));
  return take(object);
}

std::string noticeOfType(const char *type) { return take(notice(type)); }

// One thread owns the PUSH socket (sockets are not thread-safe); producers only queue.
struct Telemetry::Sender {
  explicit Sender(zmq::socket_t s) : socket(std::move(s)) {}

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return closing || !queue.empty(); });
      if (queue.empty() && closing) break;
      std::deque<std::string> batch;
      batch.swap(queue);
      // Still held while it is being sent: it counts against the bound until it is gone.
      sending = batch.size();
      lock.unlock();
      while (!batch.empty()) {
        if (!sendOne(batch.front())) break;
        batch.pop_front();
      }
      lock.lock();
      sending = 0;
      if (!batch.empty()) {
        if (closing) break;  // the runner stopped reading: what is left is dropped
        // What was not taken goes back ahead of what came meanwhile; the two together stay within the
        // bound, since send() counted the batch.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue.push_front(std::move(*it));
      }
    }
  }

  // False when the peer does not take the notice within the send timeout.
  bool sendOne(const std::string &text) {
    try {
      return socket.send(zmq::buffer(text), zmq::send_flags::none).has_value();
    } catch (const zmq::error_t &e) {
      ZEL_LOG("Warning: a telemetry notice could not be sent: %s", e.what());
      return true;
    }
  }

  zmq::socket_t socket;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  size_t sending = 0;  // notices taken off the queue that the socket has not taken yet
  bool closing = false;
  bool warnedFull = false;
  std::thread thread;
};

Telemetry::Telemetry() = default;

Telemetry::~Telemetry() { close(); }

void Telemetry::open(zmq::context_t &context, const std::string &url) {
  try {
    zmq::socket_t socket(context, zmq::socket_type::push);
    socket.set(zmq::sockopt::sndhwm, static_cast<int>(kMaxQueuedNotices));
    // Nothing is read from the runner here, yet a peer can send: what it sends is held by the socket
    // unread, so it may hold little (a frame of at most 64 kB, a message at a time).
    socket.set(zmq::sockopt::rcvhwm, 1);
    socket.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(64 << 10));
    std::string address = zel::runtime::endpointForZeroMq(url);
    if (urlNeedsIpv6(address)) socket.set(zmq::sockopt::ipv6, 1);
    socket.set(zmq::sockopt::sndtimeo, 200);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(address);
    sender_ = std::make_unique<Sender>(std::move(socket));
  } catch (const zmq::error_t &e) {
    throw ZelException("Error: The telemetry URL '" + url + "' can't be used: " + e.what());
  }
  sender_->thread = std::thread([s = sender_.get()] { s->run(); });
  open_ = true;
}

void Telemetry::close(bool peerGone) {
  if (!sender_) return;
  {
    std::lock_guard<std::mutex> lock(sender_->mutex);
    sender_->closing = true;
  }
  sender_->cv.notify_all();
  sender_->thread.join();
  open_ = false;
  // What is still queued inside the socket gets a moment to reach the runner, if there is one.
  sender_->socket.set(zmq::sockopt::linger, peerGone ? 0 : 1000);
  sender_->socket.close();
  sender_.reset();
}

size_t Telemetry::queuedCount() {
  if (!sender_) return 0;
  std::lock_guard<std::mutex> lock(sender_->mutex);
  return sender_->queue.size() + sender_->sending;
}

bool Telemetry::isEnabled() const { return open_.load(std::memory_order_acquire) || hasObserver(); }

void Telemetry::send(std::string text) {
  observeNotice(text);
  if (!open_.load(std::memory_order_acquire)) return;
  Sender *sender = sender_.get();
  {
    std::lock_guard<std::mutex> lock(sender->mutex);
    if (sender->closing) return;
    // A notice larger than the runner takes would cost it the connection.
    if (sender->queue.size() + sender->sending >= kMaxQueuedNotices || text.size() > kControlMaxMessageBytes) {
      if (!sender->warnedFull) ZEL_LOG("Warning: the runner does not take telemetry; notices are dropped (logged once).");
      sender->warnedFull = true;
      return;
    }
    sender->queue.push_back(std::move(text));
  }
  sender->cv.notify_one();
}

bool Telemetry::shouldSendPortData(const char *portIdentifier) {
  if (!subscribedToAny_.load(std::memory_order_acquire)) return false;
  if (subscribedToAll_.load(std::memory_order_acquire)) return true;
  if (!portIdentifier) return false;
  std::lock_guard<std::mutex> lock(subscriptionMutex_);
  return subscribedPorts_.find(std::string_view(portIdentifier)) != subscribedPorts_.end();
}

void Telemetry::subscribeAll() {
  subscribedToAll_ = true;
  subscribedToAny_ = true;
}

void Telemetry::subscribe(const std::vector<std::string> &portIdentifiers) {
  std::lock_guard<std::mutex> lock(subscriptionMutex_);
  subscribedPorts_.insert(portIdentifiers.begin(), portIdentifiers.end());
  if (!subscribedPorts_.empty()) subscribedToAny_ = true;
}

}  // namespace zel::runtime

// ---- Module functions ----------------------------------------------------------------------------------

using namespace zel::runtime;

extern "C" void zelSendNodeExecutionStarted(ZelCompositionState *state, const char *nodeIdentifier) {
  if (ZelRuntimeState::Impl *runtime = listeningRuntime(state))
    runtime->sendNotice(noticeWithNode("nodeExecutionStarted", nodeIdentifier));
}

extern "C" void zelSendNodeExecutionFinished(ZelCompositionState *state, const char *nodeIdentifier) {
  if (ZelRuntimeState::Impl *runtime = listeningRuntime(state))
    runtime->sendNotice(noticeWithNode("nodeExecutionFinished", nodeIdentifier));
}

extern "C" void zelSendInputPortsUpdated(ZelCompositionState *state, const char *portIdentifier, bool receivedEvent,
                                         bool receivedData, const char *dataSummary) {
  if (ZelRuntimeState::Impl *runtime = listeningRuntime(state))
    runtime->sendNotice(noticeWithPort("inputPortsUpdated", portIdentifier, receivedEvent, receivedData, dataSummary));
}

extern "C" void zelSendOutputPortsUpdated(ZelCompositionState *state, const char *portIdentifier, bool sentEvent,
                                          bool sentData, const char *dataSummary) {
  if (ZelRuntimeState::Impl *runtime = listeningRuntime(state))
    runtime->sendNotice(noticeWithPort("outputPortsUpdated", portIdentifier, sentEvent, sentData, dataSummary));
}

extern "C" void zelSendEventFinished(ZelCompositionState *state, uint64_t eventId) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  if (!runtime) return;
  // Marked even when nobody listens, so the event's end does not report it a second time.
  if (runtime->events.markFinishedSent(eventId)) runtime->sendNotice(noticeWithEvent("eventFinished", eventId));
}

extern "C" void zelSendEventDropped(ZelCompositionState *state, const char *portIdentifier) {
  if (ZelRuntimeState::Impl *runtime = listeningRuntime(state))
    runtime->sendNotice(noticeWithPortOnly("eventDropped", portIdentifier));
}

extern "C" bool zelShouldSendPortDataTelemetry(ZelCompositionState *state, const char *portIdentifier) {
  ZelRuntimeState::Impl *runtime = runtimeOf(state);
  return runtime && runtime->telemetry.shouldSendPortData(portIdentifier);
}
