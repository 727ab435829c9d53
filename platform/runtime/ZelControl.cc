#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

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
// by frame as it arrives, and requests are read while one waits: a stop must not queue behind a hung
// unpause.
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

std::string boundedReply(std::string reply) {
  if (reply.size() > kControlMaxMessageBytes)
    reply = "{\"ok\":false,\"error\":\"The reply would be " + std::to_string(reply.size()) +
            " bytes, over the bound of " + std::to_string(kControlMaxMessageBytes) + " bytes for a control message.\"}";
  return reply;
}

}  // namespace

// The socket lives on this worker's thread. A request that answersAtOnce picks is carried out here; the
// others, in the order they came, on the request queue, whose replies this thread sends.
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

  void run() {
    while (!closing.load(std::memory_order_acquire)) {
      zmq::pollitem_t items[] = {{connection.socket.handle(), 0, ZMQ_POLLIN, 0}, {nullptr, wakeFd, ZMQ_POLLIN, 0}};
      try {
        if (zmq::poll(items, 2, std::chrono::milliseconds(100)) <= 0) continue;
        if (items[1].revents & ZMQ_POLLIN) {
          uint64_t count;
          (void)!read(wakeFd, &count, sizeof count);
          sendOutgoing();
        }
        if (items[0].revents & ZMQ_POLLIN) receive();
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
        forgetPeer();  // gone; ZeroMQ connects again
      } else {
        peer = from;
        ++peerSerial;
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

  // The reply now, or none when the request went to the queue (its reply is sent when it is carried out).
  std::optional<std::string> answer(const ControlWire::Request &request) {
    if (request.tooLarge) return controlRequestTooLarge(request.size);
    if (answersAtOnce(request.body)) return boundedReply(handler(request.body));
    ZelDispatch_async(requests, [this, serial = peerSerial, envelope = request.envelope, body = request.body] {
      std::string reply = boundedReply(handler(body));
      {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        outgoing.push_back({serial, envelope, std::move(reply)});
      }
      uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof one);
    });
    return std::nullopt;
  }

  // Never waits: a peer that does not read loses its reply, as with a REP socket at its limit.
  void send(const std::string &bytes) {
    if (peer.empty()) return;
    if (connection.socket.send(zmq::buffer(peer), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
      (void)connection.socket.send(zmq::buffer(bytes), zmq::send_flags::dontwait);
  }

  void sendOutgoing() {
    std::deque<Outgoing> due;
    {
      std::lock_guard<std::mutex> lock(outgoingMutex);
      due.swap(outgoing);
    }
    for (Outgoing &o : due) {
      if (o.connection != peerSerial || !wire) continue;
      std::string out;
      ControlWire::frameReply(o.envelope, o.reply, out);
      send(out);
    }
  }

  void forgetPeer() {
    peer.clear();
    wire.reset();
    ++peerSerial;
  }

  void reconnect() {
    Connection next = connectTo(context, url);
    connection.socket.close();
    connection = std::move(next);
    forgetPeer();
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
  std::string peer;                   // the routing id of the connection in use
  uint64_t peerSerial = 0;            // counts the connections (and their ends)
  std::unique_ptr<ControlWire> wire;  // its protocol state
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
  // The last reply (to a stop request, say) still gets out, while someone is there to take it.
  worker_->connection.socket.set(zmq::sockopt::linger, peerGone ? 0 : 500);
  worker_->connection.socket.close();
  worker_.reset();
}
