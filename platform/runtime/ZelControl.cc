#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelEndpointAddress.h"
#include "platform/runtime/ZelRuntimeInternal.h"

using zel::runtime::ControlServer;
using zel::runtime::controlRequestTooLarge;
using zel::runtime::endpointForZeroMq;
using zel::runtime::kControlMaxMessageBytes;
using zel::runtime::urlNeedsIpv6;

namespace {

// The socket connected to the runner, and the socket that hears when that connection drops. A router
// socket (a REQ peer takes no other kind but a reply socket) that answers as a reply socket would, each
// reply behind its request's envelope, so that requests are read while one waits: a stop must not queue
// behind a hung unpause.
struct Connection {
  zmq::socket_t socket;
  zmq::socket_t monitor;
};

// Throws zmq::error_t when the URL cannot be used.
Connection connectTo(zmq::context_t &context, const std::string &url) {
  static std::atomic<unsigned> serial{0};
  Connection c;
  c.socket = zmq::socket_t(context, zmq::socket_type::router);
  c.socket.set(zmq::sockopt::linger, 0);
  // A larger frame never arrives: the socket drops the connection that brought it.
  c.socket.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(kControlMaxMessageBytes));
  std::string address = endpointForZeroMq(url);
  if (urlNeedsIpv6(address)) c.socket.set(zmq::sockopt::ipv6, 1);
  c.socket.connect(address);
  // A dropped connection is not connected again by ZeroMQ when the drop was the peer's fault (a frame
  // over the bound): without this the endpoint would go deaf for the rest of the run.
  std::string monitor = "inproc://zel-control-monitor-" + std::to_string(++serial);
  if (zmq_socket_monitor(c.socket.handle(), monitor.c_str(), ZMQ_EVENT_DISCONNECTED) != 0) throw zmq::error_t();
  c.monitor = zmq::socket_t(context, zmq::socket_type::pair);
  c.monitor.set(zmq::sockopt::linger, 0);
  c.monitor.connect(monitor);
  return c;
}

// True when the monitor told of a dropped connection (each event is two frames).
bool dropped(zmq::socket_t &monitor) {
  zmq::message_t event, endpoint;
  if (!monitor.recv(event, zmq::recv_flags::dontwait)) return false;
  if (event.more()) (void)monitor.recv(endpoint, zmq::recv_flags::none);
  uint16_t id = 0;
  if (event.size() >= sizeof id) memcpy(&id, event.data(), sizeof id);
  return id == ZMQ_EVENT_DISCONNECTED;
}

}  // namespace

// The socket lives on this worker's thread. A request that answersAtOnce picks is carried out here; the
// others, in the order they came, on the request queue, whose replies this thread sends.
struct ControlServer::Worker {
  // The frames in front of a request (the peer's routing id, what else routed it, and the REQ peer's
  // empty delimiter), sent back with its reply.
  using Envelope = std::vector<zmq::message_t>;
  struct Outgoing {
    std::shared_ptr<Envelope> envelope;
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

  void run() {
    while (!closing.load(std::memory_order_acquire)) {
      zmq::pollitem_t items[] = {{connection.socket.handle(), 0, ZMQ_POLLIN, 0},
                                 {connection.monitor.handle(), 0, ZMQ_POLLIN, 0},
                                 {nullptr, wakeFd, ZMQ_POLLIN, 0}};
      try {
        if (zmq::poll(items, 3, std::chrono::milliseconds(100)) <= 0) continue;
        if (items[2].revents & ZMQ_POLLIN) {
          uint64_t count;
          (void)!read(wakeFd, &count, sizeof count);
          sendOutgoing();
        }
        if (items[1].revents & ZMQ_POLLIN) {
          if (dropped(connection.monitor)) reconnect();
          continue;
        }
        if (items[0].revents & ZMQ_POLLIN) answer();
      } catch (const zmq::error_t &e) {
        if (e.num() == ETERM) break;
        ZEL_LOG("Warning: the control endpoint failed: %s", e.what());
      }
    }
  }

  // Reads the frames up to the empty delimiter; false (the message dropped) for one without it, which no
  // REQ peer sends.
  bool readEnvelope(Envelope &envelope) {
    constexpr size_t kMostFrames = 16, kMostFrameBytes = 255;  // routing ids are at most 255 bytes
    zmq::message_t frame;
    for (;;) {
      if (!connection.socket.recv(frame, zmq::recv_flags::none)) return false;
      const bool more = frame.more(), delimiter = frame.size() == 0;
      if (!delimiter && (!more || envelope.size() >= kMostFrames || frame.size() > kMostFrameBytes)) {
        while (frame.more() && connection.socket.recv(frame, zmq::recv_flags::none)) {
        }
        return false;
      }
      envelope.push_back(std::move(frame));
      if (delimiter) return more;
    }
  }

  void answer() {
    auto envelope = std::make_shared<Envelope>();
    if (!readEnvelope(*envelope)) return;
    std::string request;
    zmq::message_t frame;
    size_t size = 0;
    // A request of several frames is read as their concatenation; beyond the bound the rest is only counted.
    do {
      if (!connection.socket.recv(frame, zmq::recv_flags::none)) break;
      size += frame.size();
      if (size <= kControlMaxMessageBytes) request.append(static_cast<const char *>(frame.data()), frame.size());
    } while (frame.more());
    if (size > kControlMaxMessageBytes) return send(*envelope, controlRequestTooLarge(size));
    if (answersAtOnce(request)) return send(*envelope, handler(request));
    ZelDispatch_async(requests, [this, envelope, request = std::move(request)] {
      std::string reply = handler(request);
      {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        outgoing.push_back({envelope, std::move(reply)});
      }
      uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof one);
    });
  }

  void send(Envelope &envelope, std::string reply) {
    if (reply.size() > kControlMaxMessageBytes)
      reply = "{\"ok\":false,\"error\":\"The reply would be " + std::to_string(reply.size()) +
              " bytes, over the bound of " + std::to_string(kControlMaxMessageBytes) + " bytes for a control message.\"}";
    // Never blocks: a peer that takes no replies loses them instead of holding the endpoint.
    for (zmq::message_t &frame : envelope)
      if (!connection.socket.send(frame, zmq::send_flags::sndmore | zmq::send_flags::dontwait)) return;
    (void)connection.socket.send(zmq::buffer(reply), zmq::send_flags::dontwait);
  }

  void sendOutgoing() {
    std::deque<Outgoing> due;
    {
      std::lock_guard<std::mutex> lock(outgoingMutex);
      due.swap(outgoing);
    }
    for (Outgoing &o : due) send(*o.envelope, std::move(o.reply));
  }

  // A fresh socket, which connects (and keeps trying) as the first one did. Quietly: a drop is also what
  // a runner that ended looks like, and the sender of an oversized frame hears of it on its own side.
  void reconnect() {
    Connection next = connectTo(context, url);
    connection.monitor.close();
    connection.socket.close();
    connection = std::move(next);
  }

  zmq::context_t &context;
  std::string url;
  Connection connection;
  std::function<std::string(const std::string &)> handler;
  std::function<bool(const std::string &)> answersAtOnce;
  ZelDispatchQueue requests;
  int wakeFd = -1;
  std::mutex outgoingMutex;
  std::deque<Outgoing> outgoing;
  std::atomic<bool> closing{false};
  std::thread thread;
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

void ControlServer::close(bool peerGone) {
  if (!worker_) return;
  // The requests queued so far are carried out and their replies sent; then the worker goes, and the
  // replies to what came meanwhile are sent from here.
  ZelDispatch_sync(worker_->requests, [] {});
  worker_->closing = true;
  worker_->thread.join();
  ZelDispatch_sync(worker_->requests, [] {});
  worker_->sendOutgoing();
  worker_->connection.monitor.close();
  // The last reply (to a stop request, say) still gets out, while someone is there to take it.
  worker_->connection.socket.set(zmq::sockopt::linger, peerGone ? 0 : 500);
  worker_->connection.socket.close();
  worker_.reset();
}
