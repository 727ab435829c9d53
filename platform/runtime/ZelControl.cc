#include <zmq.hpp>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntimeInternal.h"

using zel::runtime::ControlServer;

// The REP socket lives on this worker's thread; a request is answered before the next one is read.
struct ControlServer::Worker {
  Worker(zmq::socket_t s, std::function<std::string(const std::string &)> h)
      : socket(std::move(s)), handler(std::move(h)) {}

  void run() {
    while (!closing.load(std::memory_order_acquire)) {
      zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
      try {
        if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
        std::string request;
        zmq::message_t frame;
        // A request of several frames is read as their concatenation.
        do {
          if (!socket.recv(frame, zmq::recv_flags::none)) break;
          request.append(static_cast<const char *>(frame.data()), frame.size());
        } while (frame.more());
        std::string reply = handler(request);
        socket.send(zmq::buffer(reply), zmq::send_flags::none);
      } catch (const zmq::error_t &e) {
        if (e.num() == ETERM) break;
        ZEL_LOG("Warning: the control endpoint failed: %s", e.what());
      }
    }
  }

  zmq::socket_t socket;
  std::function<std::string(const std::string &)> handler;
  std::atomic<bool> closing{false};
  std::thread thread;
};

ControlServer::ControlServer() = default;

ControlServer::~ControlServer() { close(); }

void ControlServer::open(zmq::context_t &context, const std::string &url,
                         std::function<std::string(const std::string &)> handler) {
  try {
    zmq::socket_t socket(context, zmq::socket_type::rep);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(url);
    worker_ = std::make_unique<Worker>(std::move(socket), std::move(handler));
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
  worker_->socket.set(zmq::sockopt::linger, peerGone ? 0 : 500);
  worker_->socket.close();
  worker_.reset();
}
