#include <zmq.hpp>

#include <atomic>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelControlWire.h"
#include "platform/runtime/ZelEndpointAddress.h"
#include "platform/runtime/ZelRuntimeInternal.h"

using zel::runtime::ControlServer;
using zel::runtime::ControlWire;
using zel::runtime::controlRequestTooLarge;
using zel::runtime::endpointForZeroMq;
using zel::runtime::kControlMaxMessageBytes;
using zel::runtime::urlNeedsIpv6;

namespace {

// A raw (STREAM) socket connected to the runner, which ZeroMQ connects again whenever the connection
// drops; the request/reply protocol over it is ControlWire's, so that a request's size is counted frame
// by frame as it arrives.
struct Connection {
  zmq::socket_t socket;
};

// Throws zmq::error_t when the URL cannot be used.
Connection connectTo(zmq::context_t &context, const std::string &url) {
  Connection c;
  c.socket = zmq::socket_t(context, zmq::socket_type::stream);
  c.socket.set(zmq::sockopt::linger, 0);
  std::string address = endpointForZeroMq(url);
  if (urlNeedsIpv6(address)) c.socket.set(zmq::sockopt::ipv6, 1);
  c.socket.connect(address);
  return c;
}

}  // namespace

// The socket lives on this worker's thread; a request is answered before the next one is read.
struct ControlServer::Worker {
  Worker(zmq::context_t &c, std::string u, Connection first, std::function<std::string(const std::string &)> h)
      : context(c), url(std::move(u)), connection(std::move(first)), handler(std::move(h)) {}

  void run() {
    while (!closing.load(std::memory_order_acquire)) {
      zmq::pollitem_t items[] = {{connection.socket.handle(), 0, ZMQ_POLLIN, 0}};
      try {
        if (zmq::poll(items, 1, std::chrono::milliseconds(100)) <= 0) continue;
        receive();
      } catch (const zmq::error_t &e) {
        if (e.num() == ETERM) break;
        ZEL_LOG("Warning: the control endpoint failed: %s", e.what());
      }
    }
  }

  // One piece of the stream: a connection that came or went (no bytes), or bytes of the current one.
  void receive() {
    zmq::message_t id, data;
    if (!connection.socket.recv(id, zmq::recv_flags::dontwait)) return;
    if (!id.more() || !connection.socket.recv(data, zmq::recv_flags::none)) return;
    std::string from(static_cast<const char *>(id.data()), id.size());
    if (data.size() == 0) {
      if (from == peer) {
        peer.clear();  // gone; ZeroMQ connects again
        wire.reset();
      } else {
        peer = from;
        wire = std::make_unique<ControlWire>(kControlMaxMessageBytes);
        send(ControlWire::opening());
      }
      return;
    }
    if (from != peer || !wire) return;
    std::string out;
    bool sound = wire->take(std::string_view(static_cast<const char *>(data.data()), data.size()), out,
                            [this](const ControlWire::Request &r) { return answer(r); });
    if (!out.empty()) send(out);
    // A peer that breaks the protocol is dropped: a fresh socket, which connects (and keeps trying) as the
    // first one did. Quietly, as ZeroMQ's own sockets drop such a peer.
    if (!sound) reconnect();
  }

  std::string answer(const ControlWire::Request &request) {
    std::string reply = request.tooLarge ? controlRequestTooLarge(request.size) : handler(request.body);
    if (reply.size() > kControlMaxMessageBytes)
      reply = "{\"ok\":false,\"error\":\"The reply would be " + std::to_string(reply.size()) +
              " bytes, over the bound of " + std::to_string(kControlMaxMessageBytes) + " bytes for a control message.\"}";
    return reply;
  }

  // Never waits: a peer that does not read loses its reply, as with a REP socket at its limit.
  void send(const std::string &bytes) {
    if (peer.empty()) return;
    if (connection.socket.send(zmq::buffer(peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
      (void)connection.socket.send(zmq::buffer(bytes), zmq::send_flags::dontwait);
  }

  void reconnect() {
    Connection next = connectTo(context, url);
    connection.socket.close();
    connection = std::move(next);
    peer.clear();
    wire.reset();
  }

  zmq::context_t &context;
  std::string url;
  Connection connection;
  std::function<std::string(const std::string &)> handler;
  std::string peer;                   // the routing id of the connection in use
  std::unique_ptr<ControlWire> wire;  // its protocol state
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
  // The last reply (to a stop request, say) still gets out, while someone is there to take it.
  worker_->connection.socket.set(zmq::sockopt::linger, peerGone ? 0 : 500);
  worker_->connection.socket.close();
  worker_.reset();
}
