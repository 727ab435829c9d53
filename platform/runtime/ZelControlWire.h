#pragma once
// The reply side of a ZeroMQ request/reply connection (ZMTP 3, NULL security, socket type REP), read from
// the connection's bytes as they arrive. A REP socket of libzmq hands over a request only once all of its
// frames are in, so a request of many frames, each within the socket's frame limit, was held whole before
// its size could be looked at. Here each frame's size is known from its header before its bytes come:
// the request that crosses the bound is refused at that frame, and the rest of it is read and dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::runtime {

class ControlWire {
 public:
  explicit ControlWire(size_t maxRequestBytes) : maxRequestBytes_(maxRequestBytes) {}

  // What a connection says first: the greeting and the READY command, to be sent before anything else.
  static std::string opening();

  struct Request {
    std::string body;     // the body frames joined; empty when it was over the bound
    size_t size = 0;      // bytes of the body frames up to the one that crossed the bound
    bool tooLarge = false;
    std::vector<std::string> envelope;  // the frames in front of it, which its reply goes back behind
  };

  // Takes bytes that came in, in any pieces. Each request that is complete, or that has just crossed the
  // bound, is handed to `answer`; a reply text it returns is framed into `out` at once, and without one
  // the caller frames the reply later (frameReply, with the request's envelope). The replies to the
  // peer's heartbeats go into `out` too. False once the peer broke the protocol: the connection is to be
  // dropped, and `problem` says how.
  template <class Answer>
  bool take(std::string_view bytes, std::string &out, Answer answer) {
    return take(bytes, out, answer, [] { return false; });
  }

  // The same, stopping early once `full` is true (checked before each piece of the protocol): what is
  // left of `bytes` is then still to be taken.
  template <class Answer, class Full>
  bool take(std::string_view &bytes, std::string &out, Answer answer, Full full) {
    while (!bytes.empty() && !full()) {
      Request *ready = nullptr;
      if (!step(bytes, out, ready)) return false;
      if (ready) {
        ready->envelope = envelope_;
        std::optional<std::string> text = answer(*ready);
        if (text) frameReply(ready->envelope, *text, out);
        *ready = Request{};
      }
    }
    return true;
  }

  // What the peer is, once it broke the protocol ("sent ... where a ZeroMQ peer greets").
  const std::string &problem() const { return problem_; }

  // A reply to the request that came behind `envelope`, framed onto `out`.
  static void frameReply(const std::vector<std::string> &envelope, const std::string &text, std::string &out);

 private:
  enum class State { greeting, frameFlags, frameSize, command, envelopeFrame, bodyFrame };

  // Consumes what it can of `bytes` for the current state; `ready` is set when a request is to be answered.
  bool step(std::string_view &bytes, std::string &out, Request *&ready);
  bool frameStarts(Request *&ready);
  bool frameEnds(Request *&ready);
  bool command(std::string &out);
  bool greeting(std::string_view &bytes);
  bool fail(std::string problem);

  const size_t maxRequestBytes_;
  State state_ = State::greeting;
  std::string held_;  // the greeting, a frame's header or a command, while it is incomplete
  bool ready_ = false;  // the peer's READY came
  uint8_t flags_ = 0;
  uint64_t left_ = 0;  // bytes of the current frame still to come
  std::vector<std::string> envelope_;  // the frames before the empty delimiter, sent back with the reply
  size_t envelopeBytes_ = 0;
  bool inEnvelope_ = true;
  bool answered_ = false;  // the request was answered (refused) already; the rest of it is dropped
  bool messageDone_ = false;  // its last frame came: the next frame begins another
  Request request_;
  std::string problem_;
};

}  // namespace zel::runtime
