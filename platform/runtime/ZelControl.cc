#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelControlWire.h"
#include "platform/runtime/ZelEndpointAddress.h"
#include "platform/runtime/ZelRuntimeInternal.h"
#include "platform/runtime/ZelRuntimeTesting.h"

using zel::runtime::ControlServer;
using zel::runtime::ControlWire;
using zel::runtime::controlQueueFull;
using zel::runtime::controlRequestTooLarge;
using zel::runtime::endpointForZeroMq;
using zel::runtime::kControlMaxMessageBytes;
using zel::runtime::urlNeedsIpv6;

namespace {

// A raw (STREAM) socket connected to the runner, which ZeroMQ connects again whenever the connection
// drops; the request/reply protocol over it is ControlWire's, so that a request's size is counted frame
// by frame as it arrives, and requests are read while one waits: a stop must not queue behind a hung
// unpause.
struct Connection {
  zmq::socket_t socket;
  zmq::socket_t monitor;  // the socket's connection ends, seen whatever is read of the socket
};

// Throws zmq::error_t when the URL cannot be used.
Connection connectTo(zmq::context_t &context, const std::string &url) {
  static std::atomic<uint64_t> monitors{0};
  Connection c;
  c.socket = zmq::socket_t(context, zmq::socket_type::stream);
  c.socket.set(zmq::sockopt::linger, 0);
  // Few pieces held inside ZeroMQ either way: what waits is counted here, in bytes.
  c.socket.set(zmq::sockopt::sndhwm, 16);
  c.socket.set(zmq::sockopt::rcvhwm, 16);
  // A connection that ends takes its pipe with it: without this ZeroMQ keeps the pipe, and the bytes
  // still queued in it for a controller that died, for whoever the endpoint reconnects to before the
  // end is read here.
  c.socket.set(zmq::sockopt::immediate, 1);
  const std::string monitorUrl = "inproc://zel-control-monitor-" + std::to_string(monitors++);
  if (zmq_socket_monitor(c.socket.handle(), monitorUrl.c_str(), ZMQ_EVENT_DISCONNECTED) != 0) throw zmq::error_t();
  c.monitor = zmq::socket_t(context, zmq::socket_type::pair);
  c.monitor.set(zmq::sockopt::linger, 0);
  c.monitor.connect(monitorUrl);
  std::string address = endpointForZeroMq(url);
  if (urlNeedsIpv6(address)) c.socket.set(zmq::sockopt::ipv6, 1);
  c.socket.connect(address);
  return c;
}

std::string boundedReply(std::string reply) {
  if (reply.size() > kControlMaxMessageBytes)
    reply = "{\"ok\":false,\"error\":\"The reply would be " + std::to_string(reply.size()) +
            " bytes, over the bound of " + std::to_string(kControlMaxMessageBytes) + " bytes for a control message.\"}";
  return reply;
}

struct QueueObserver {
  std::mutex mutex;
  std::function<void(size_t, size_t)> function;
  std::atomic<bool> set{false};
};

QueueObserver &queueObserver() {
  static auto *o = new QueueObserver;
  return *o;
}

bool controlQueueObserved() { return queueObserver().set.load(std::memory_order_acquire); }

void observeControlQueue(size_t requests, size_t bytes) {
  QueueObserver &o = queueObserver();
  std::lock_guard<std::mutex> lock(o.mutex);
  if (o.function) o.function(requests, bytes);
}

}  // namespace

void ZelRuntime_setControlQueueObserver(std::function<void(size_t requests, size_t bytes)> observer) {
  QueueObserver &o = queueObserver();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.set = static_cast<bool>(observer);
  o.function = std::move(observer);
}

// The socket lives on this worker's thread. A request that answersAtOnce picks is carried out here; the
// others, in the order they came, on the request queue, whose replies this thread sends. The connection
// is always read while its peer takes its replies, so that a stop or a status behind any number of
// requests is seen: a request beyond the bound of what may wait is refused at once, naming the bound. A
// request is carried out only while the replies waiting for the peer leave room for its reply, and once
// the peer stops taking them (the replies waiting fill the bound) nothing more is read until it does. A
// reply is never dropped while its peer is connected; the end of the connection is seen whatever waits,
// and what waits for it goes with it.
struct ControlServer::Worker {
  struct Outgoing {
    uint64_t connection;  // the connection the request came on; a reply for an earlier one is dropped
    std::vector<std::string> envelope;
    std::string reply;
  };

  Worker(zmq::context_t &c, std::string u, Connection first, std::function<std::string(const std::string &)> h,
         std::function<bool(const std::string &)> atOnce)
      : context(c),
        url(std::move(u)),
        connection(std::move(first)),
        handler(std::move(h)),
        answersAtOnce(std::move(atOnce)),
        requests(ZelDispatch_createSerialQueue("zel.runtime.control")),
        wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd < 0) throw zmq::error_t();
  }
  ~Worker() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  bool connected() { return connection.socket.handle() != nullptr; }

  void run() {
    while (!closing.load(std::memory_order_acquire)) {
      try {
        const bool reading = connected() && unread.empty() && mayRead();
        zmq::pollitem_t items[] = {{nullptr, wakeFd, ZMQ_POLLIN, 0},
                                   {connected() ? connection.monitor.handle() : nullptr, -1, ZMQ_POLLIN, 0},
                                   {connected() ? connection.socket.handle() : nullptr, -1,
                                    static_cast<short>(reading ? ZMQ_POLLIN : 0), 0}};
        // Replies the socket could not take are tried again soon; the socket does not say when it can
        // take them (a raw socket counts as always writable).
        auto wait = std::chrono::milliseconds(unsent.empty() ? 100 : 5);
        if (!connected())
          wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    reconnectAt - std::chrono::steady_clock::now()) +
                                    std::chrono::milliseconds(1));
        if (wait < std::chrono::milliseconds(0)) wait = std::chrono::milliseconds(0);
        zmq::poll(items, connected() ? 3 : 1, wait);
        if (items[0].revents & ZMQ_POLLIN) {
          uint64_t count;
          (void)!read(wakeFd, &count, sizeof count);
          sendOutgoing();
        }
        if (!connected()) {
          if (std::chrono::steady_clock::now() >= reconnectAt) {
            reconnectAt = std::chrono::steady_clock::now() + reconnectDelay;  // should this attempt throw
            connection = connectTo(context, url);
          }
          continue;
        }
        if ((items[1].revents & ZMQ_POLLIN) && connectionEnded()) continue;
        flush();
        if (!unread.empty() && mayRead()) takeUnread();
        if (reading && unread.empty() && (items[2].revents & ZMQ_POLLIN)) receive();
      } catch (const zmq::error_t &e) {
        if (e.num() == ETERM) break;
        if (e.num() == EINTR) continue;  // a signal this thread took: nothing failed
        ZEL_LOG("Warning: the control endpoint failed: %s", e.what());
      }
    }
  }

  // Whether the connection may be read: the peer takes its replies (those waiting for the socket are
  // within the bound).
  bool mayRead() { return unsentBytes.load(std::memory_order_relaxed) < zel::runtime::kControlMaxQueuedBytes; }

  // The monitor's news; true when the connection in use ended. ZeroMQ would keep what was queued for it
  // (and its routing id) for the next connection, so the socket is made anew: the next peer starts clean.
  bool connectionEnded() {
    bool ended = false;
    for (;;) {
      zmq::message_t event, address;
      if (!connection.monitor.recv(event, zmq::recv_flags::dontwait)) break;
      if (event.more()) (void)connection.monitor.recv(address, zmq::recv_flags::dontwait);
      uint16_t type = 0;
      if (event.size() >= sizeof type) memcpy(&type, event.data(), sizeof type);
      ended = ended || type == ZMQ_EVENT_DISCONNECTED;
    }
    if (ended) startAfresh();
    return ended;
  }

  void startAfresh() {
    forgetPeer();
    connection = Connection{};
    reconnectAt = std::chrono::steady_clock::now();
  }

  // One piece of the stream: a connection that came or went (no bytes), or bytes of the current one.
  void receive() {
    zmq::message_t id, data;
    if (!connection.socket.recv(id, zmq::recv_flags::dontwait)) return;
    if (!id.more() || !connection.socket.recv(data, zmq::recv_flags::none)) return;
    std::string from(static_cast<const char *>(id.data()), id.size());
    if (data.size() == 0) {
      if (from == peer) {
        startAfresh();  // gone
      } else {
        forgetPeer();
        peer = from;
        wire = std::make_unique<ControlWire>(kControlMaxMessageBytes);
        send(ControlWire::opening());
      }
      return;
    }
    if (from != peer || !wire) return;
    std::string_view bytes(static_cast<const char *>(data.data()), data.size());
    take(bytes);
    if (!bytes.empty() && wire) unread.assign(bytes);
  }

  void takeUnread() {
    std::string_view bytes(unread);
    take(bytes);
    if (wire) unread.erase(0, unread.size() - bytes.size());
  }

  // Takes what it may of `bytes`, leaving the rest once the peer's replies fill the bound.
  void take(std::string_view &bytes) {
    std::string out;
    bool sound = wire->take(
        bytes, out, [this](const ControlWire::Request &r) { return answer(r); },
        [this, &out] { return unsentBytes.load(std::memory_order_relaxed) + out.size() >= zel::runtime::kControlMaxQueuedBytes; });
    if (!out.empty()) send(std::move(out));
    if (!sound) protocolBroken(wire->problem());
  }

  // The reply now, or none when the request went to the queue (its reply is sent when it is carried out).
  std::optional<std::string> answer(const ControlWire::Request &request) {
    // A peer that got as far as a request speaks the protocol: a later break is told again, and waited
    // for from the shortest wait.
    reconnectDelay = std::chrono::milliseconds(0);
    toldBreak = false;
    if (request.tooLarge) return controlRequestTooLarge(request.size);
    if (answersAtOnce(request.body)) return boundedReply(handler(request.body));
    const size_t size = request.body.size();
    {
      std::lock_guard<std::mutex> lock(outgoingMutex);
      if (queuedRequests >= zel::runtime::kControlMaxQueuedRequests) return zel::runtime::controlQueueFull();
      if (requestBytes + replyBytes + unsentBytes.load(std::memory_order_relaxed) + size > zel::runtime::kControlMaxQueuedBytes)
        return zel::runtime::controlQueueFull();
      ++queuedRequests;
      requestBytes += size;
    }
    observe();
    ZelDispatch_async(requests, [this, serial = peerSerial.load(), envelope = request.envelope, body = request.body,
                                 size]() mutable {
      const bool wanted = roomForAReply(serial);
      std::string reply = wanted ? boundedReply(handler(body)) : std::string();
      std::string().swap(body);
      {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        requestBytes -= size;
        if (wanted) {
          replyBytes += reply.size();
          outgoing.push_back({serial, std::move(envelope), std::move(reply)});
        } else {
          --queuedRequests;
        }
      }
      observe();
      uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof one);
    });
    return std::nullopt;
  }

  // Waits until the replies waiting for the peer leave room for one more of the largest; false when the
  // connection the request came on has ended meanwhile (the request is then not carried out).
  bool roomForAReply(uint64_t serial) {
    std::unique_lock<std::mutex> lock(outgoingMutex);
    while (!ending.load() && peerSerial.load() == serial &&
           replyBytes + unsentBytes.load(std::memory_order_relaxed) + kControlMaxMessageBytes >
               zel::runtime::kControlMaxQueuedBytes)
      room.wait_for(lock, std::chrono::milliseconds(20));
    return peerSerial.load() == serial;
  }

  // The test hook's; nothing to count without one.
  void observe() {
    if (!controlQueueObserved()) return;
    size_t count, bytes;
    {
      std::lock_guard<std::mutex> lock(outgoingMutex);
      count = queuedRequests;
      bytes = requestBytes + replyBytes + unsentBytes.load(std::memory_order_relaxed);
    }
    observeControlQueue(count, bytes);
  }

  // Bytes for the peer, after those still waiting for the socket.
  void send(std::string bytes) {
    if (peer.empty() || bytes.empty()) return;
    unsentBytes += bytes.size();
    unsent.push_back(std::move(bytes));
    flush();
  }

  // Hands the socket what it takes now, small replies joined into one message; the rest waits.
  void flush() {
    constexpr size_t kJoinBytes = 64 << 10;
    bool sent = false;
    while (!unsent.empty() && !peer.empty()) {
      if (unsent.size() > 1 && unsent[0].size() + unsent[1].size() <= kJoinBytes) {
        std::string joined = std::move(unsent.front());
        unsent.pop_front();
        while (!unsent.empty() && joined.size() + unsent.front().size() <= kJoinBytes) {
          joined += unsent.front();
          unsent.pop_front();
        }
        unsent.push_front(std::move(joined));
      }
      // In slices, so that what the socket holds beyond this count stays small (its few pieces).
      std::string &front = unsent.front();
      const size_t slice = std::min(front.size(), kJoinBytes);
      try {
        if (!connection.socket.send(zmq::buffer(peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
          break;  // the peer's pipe is full: it is not reading yet
        if (!connection.socket.send(zmq::buffer(front.data(), slice), zmq::send_flags::dontwait))
          ZEL_LOG("Warning: the control endpoint could not send a reply its socket had room for.");
      } catch (const zmq::error_t &e) {
        if (e.num() != EHOSTUNREACH) throw;
        // The connection has gone; its end is read next, and what was for it is dropped.
        dropUnsent();
        break;
      }
      unsentBytes -= slice;
      if (slice == front.size())
        unsent.pop_front();
      else
        front.erase(0, slice);
      sent = true;
    }
    if (sent) room.notify_all();
  }

  void dropUnsent() {
    unsent.clear();
    unsentBytes = 0;
    room.notify_all();
  }

  // The replies made, to the socket; each counts as waiting until it is with the bytes for the peer.
  void sendOutgoing() {
    std::deque<Outgoing> due;
    {
      std::lock_guard<std::mutex> lock(outgoingMutex);
      due.swap(outgoing);
    }
    for (Outgoing &o : due) {
      const size_t size = o.reply.size();
      std::string out;
      if (o.connection == peerSerial.load() && wire && !peer.empty()) {
        ControlWire::frameReply(o.envelope, o.reply, out);
        std::string().swap(o.reply);
      }
      {
        // From the replies to the bytes for the peer in one step: counted once at every moment.
        std::lock_guard<std::mutex> lock(outgoingMutex);
        --queuedRequests;
        replyBytes -= size;
        unsentBytes += out.size();
      }
      if (!out.empty()) unsent.push_back(std::move(out));
    }
    flush();
  }

  void forgetPeer() {
    peer.clear();
    wire.reset();
    unread.clear();
    {
      std::lock_guard<std::mutex> lock(outgoingMutex);
      ++peerSerial;
    }
    dropUnsent();
  }

  // A peer that breaks the protocol is dropped, and a fresh socket connects after a while, as ZeroMQ
  // waits between its own attempts, longer each time up to a bound; what the peer is, is said once.
  void protocolBroken(const std::string &problem) {
    if (!toldBreak)
      ZEL_LOG("Warning: the control peer at %s is not a ZeroMQ REQ or DEALER socket: it %s. Connecting again "
              "after a wait that grows to %lld s.",
              url.c_str(), problem.c_str(), static_cast<long long>(kMaxReconnectDelay.count() / 1000));
    toldBreak = true;
    reconnectDelay = reconnectDelay.count() == 0 ? kFirstReconnectDelay : std::min(reconnectDelay * 2, kMaxReconnectDelay);
    reconnectAt = std::chrono::steady_clock::now() + reconnectDelay;
    forgetPeer();
    connection = Connection{};
  }

  static constexpr std::chrono::milliseconds kFirstReconnectDelay{100}, kMaxReconnectDelay{5000};

  zmq::context_t &context;
  std::string url;
  Connection connection;
  std::function<std::string(const std::string &)> handler;
  std::function<bool(const std::string &)> answersAtOnce;
  ZelDispatchQueue requests;
  int wakeFd = -1;
  std::mutex outgoingMutex;
  std::condition_variable room;  // the replies waiting for the peer went down, or its connection ended
  std::deque<Outgoing> outgoing;
  size_t queuedRequests = 0;  // carried out or waiting to be, whose replies are not with the socket yet
  size_t requestBytes = 0;    // the bodies of those still to be carried out
  size_t replyBytes = 0;      // the replies made, not with the socket yet
  // This thread only, but for the count that the request queue and the test hook read.
  std::deque<std::string> unsent;  // for the peer, waiting for room in the socket
  std::atomic<size_t> unsentBytes{0};
  std::string unread;  // the rest of a piece of the stream, read while the peer took no replies
  std::string peer;                     // the routing id of the connection in use
  std::atomic<uint64_t> peerSerial{0};  // counts the connections (and their ends)
  std::unique_ptr<ControlWire> wire;    // its protocol state
  std::chrono::milliseconds reconnectDelay{0};
  std::chrono::steady_clock::time_point reconnectAt;
  bool toldBreak = false;
  std::atomic<bool> ending{false};  // the server is closing: a request no longer waits for room
  std::atomic<bool> closing{false};
  std::thread thread;

  // What runs behind the requests queued so far (a stop), or at its deadline if they take longer.
  struct Behind {
    std::mutex mutex;
    bool done = false;
  };
  std::mutex behindMutex;
  std::vector<std::shared_ptr<Behind>> behind;
};

ControlServer::ControlServer() = default;

ControlServer::~ControlServer() { close(); }

void ControlServer::open(zmq::context_t &context, const std::string &url,
                         std::function<std::string(const std::string &)> handler,
                         std::function<bool(const std::string &)> answersAtOnce) {
  try {
    worker_ = std::make_unique<Worker>(context, url, connectTo(context, url), std::move(handler), std::move(answersAtOnce));
  } catch (const zmq::error_t &e) {
    throw ZelException("Error: The control URL '" + url + "' can't be used: " + e.what());
  }
  worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

bool ControlServer::afterQueued(std::function<void()> run, double seconds) {
  if (!worker_) return false;
  auto behind = std::make_shared<Worker::Behind>();
  auto once = [behind, run = std::move(run)] {
    std::lock_guard<std::mutex> lock(behind->mutex);
    if (behind->done) return;
    behind->done = true;
    run();
  };
  {
    std::lock_guard<std::mutex> lock(worker_->behindMutex);
    worker_->behind.push_back(behind);
  }
  ZelDispatch_async(worker_->requests, once);
  ZelDispatch_after(seconds, ZelDispatch_getGlobalQueue(), once);
  return true;
}

void ControlServer::close(bool peerGone) {
  if (!worker_) return;
  // What waits behind the queue and has not run yet does not run now: its owner is going.
  {
    std::lock_guard<std::mutex> lock(worker_->behindMutex);
    for (const std::shared_ptr<Worker::Behind> &behind : worker_->behind) {
      std::lock_guard<std::mutex> done(behind->mutex);
      behind->done = true;
    }
  }
  // The requests queued so far are carried out and their replies sent, none waiting for a peer that does
  // not read; then the worker goes, and the replies to what came meanwhile are sent from here.
  worker_->ending = true;
  worker_->room.notify_all();
  ZelDispatch_sync(worker_->requests, [] {});
  worker_->closing = true;
  worker_->thread.join();
  ZelDispatch_sync(worker_->requests, [] {});
  worker_->sendOutgoing();
  // The last reply (to a stop request, say) still gets out, while someone is there to take it.
  if (worker_->connected()) {
    if (!peerGone) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      try {
        worker_->flush();
        while (!worker_->unsent.empty() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          worker_->flush();
        }
      } catch (const zmq::error_t &) {
      }
    }
    worker_->connection.socket.set(zmq::sockopt::linger, peerGone ? 0 : 500);
    worker_->connection.socket.close();
    worker_->connection.monitor.close();
  }
  worker_.reset();
}
