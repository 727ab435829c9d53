#include <zmq.hpp>

#include <atomic>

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

// The REP socket connected to the runner, and the socket that hears when that connection drops.
struct Connection {
  zmq::socket_t socket;
  zmq::socket_t monitor;
};

// Throws zmq::error_t when the URL cannot be used.
Connection connectTo(zmq::context_t &context, const std::string &url) {
  static std::atomic<unsigned> serial{0};
  Connection c;
  c.socket = zmq::socket_t(context, zmq::socket_type::rep);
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

// The REP socket lives on this worker's thread; a request is answered before the next one is read.
struct ControlServer::Worker {
  Worker(zmq::context_t &c, std::string u, Connection first, std::function<std::string(const std::string &)> h)
      : context(c), url(std::move(u)), connection(std::move(first)), handler(std::move(h)) {}

  void run() {
    while (!closing.load(std::memory_order_acquire)) {
      zmq::pollitem_t items[] = {{connection.socket.handle(), 0, ZMQ_POLLIN, 0},
                                 {connection.monitor.handle(), 0, ZMQ_POLLIN, 0}};
      try {
        if (zmq::poll(items, 2, std::chrono::milliseconds(100)) <= 0) continue;
        if (items[1].revents & ZMQ_POLLIN) {
          if (dropped(connection.monitor)) reconnect();
          continue;
        }
        answer();
      } catch (const zmq::error_t &e) {
        if (e.num() == ETERM) break;
        ZEL_LOG("Warning: the control endpoint failed: %s", e.what());
      }
    }
  }

  void answer() {
    std::string request;
    zmq::message_t frame;
    size_t size = 0;
    // A request of several frames is read as their concatenation; beyond the bound the rest is only counted.
    do {
      if (!connection.socket.recv(frame, zmq::recv_flags::none)) break;
      size += frame.size();
      if (size <= kControlMaxMessageBytes) request.append(static_cast<const char *>(frame.data()), frame.size());
    } while (frame.more());
    std::string reply = size > kControlMaxMessageBytes ? controlRequestTooLarge(size) : handler(request);
    if (reply.size() > kControlMaxMessageBytes)
      reply = "{\"ok\":false,\"error\":\"The reply would be " + std::to_string(reply.size()) +
              " bytes, over the bound of " + std::to_string(kControlMaxMessageBytes) + " bytes for a control message.\"}";
    connection.socket.send(zmq::buffer(reply), zmq::send_flags::none);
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
  std::atomic<bool> closing{false};
  std::thread thread;
};

ControlServer::ControlServer() = default;

ControlServer::~ControlServer() { close(); }

void ControlServer::open(zmq::context_t &context, const std::string &url,
                         std::function<std::string(const std::string &)> handler) {
  try {
    worker_ = std::make_unique<Worker>(context, url, connectTo(context, url), std::move(handler));
  } catch (const zmq::error_t &e) {
    throw ZelException("Error: The control URL '" + url + "' can't be used: " + e.what());
  }
  worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

void ControlServer::close(bool peerGone) {
  if (!worker_) return;
  worker_->closing = true;
  worker_->thread.join();
  worker_->connection.monitor.close();
  // The last reply (to a stop request, say) still gets out, while someone is there to take it.
  worker_->connection.socket.set(zmq::sockopt::linger, peerGone ? 0 : 500);
  worker_->connection.socket.close();
  worker_.reset();
}
