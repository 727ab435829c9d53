#include "platform/runtime/ZelControlWire.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace zel::runtime {

namespace {

constexpr uint8_t kMore = 0x01, kLong = 0x02, kCommand = 0x04;
constexpr size_t kGreetingBytes = 64;
// A peer's commands (READY with its properties, heartbeats) are small; the envelope is a request id and
// the delimiter, or a few routing ids where a proxy stands between.
constexpr uint64_t kMaxCommandBytes = 64 << 10;
constexpr size_t kMaxEnvelopeBytes = 4096, kMaxEnvelopeFrames = 32;

void appendFrame(std::string &out, uint8_t flags, std::string_view body) {
  if (body.size() > 255) {
    out += static_cast<char>(flags | kLong);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((uint64_t{body.size()} >> shift) & 0xff);
  } else {
    out += static_cast<char>(flags);
    out += static_cast<char>(body.size());
  }
  out.append(body);
}

// Takes up to `want` bytes in all into `held` from the front of `bytes`; true once it holds them.
bool gather(std::string &held, size_t want, std::string_view &bytes) {
  size_t n = std::min(want - held.size(), bytes.size());
  held.append(bytes.data(), n);
  bytes.remove_prefix(n);
  return held.size() == want;
}

uint64_t bigEndian(const char *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// Whether the READY command's properties name a peer that a REP socket may talk to; `type` is the
// socket type they name.
bool peerIsRequester(std::string_view properties, std::string &type) {
  while (!properties.empty()) {
    size_t nameLength = static_cast<uint8_t>(properties[0]);
    if (properties.size() < 1 + nameLength + 4) return false;
    std::string_view name = properties.substr(1, nameLength);
    uint64_t valueLength = bigEndian(properties.data() + 1 + nameLength, 4);
    properties.remove_prefix(1 + nameLength + 4);
    if (valueLength > properties.size()) return false;
    std::string_view value = properties.substr(0, valueLength);
    properties.remove_prefix(valueLength);
    if (name.size() == 11 && strncasecmp(name.data(), "Socket-Type", 11) == 0) {
      type = value.substr(0, 32);
      return value == "REQ" || value == "DEALER";
    }
  }
  return false;
}

// Bytes from the peer as a line may show them: printable ASCII as it is, the rest as \xNN.
std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes.substr(0, 48)) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += c;
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<uint8_t>(c));
      out += hex;
    }
  }
  if (bytes.size() > 48) out += "...";
  return out;
}

}  // namespace

std::string ControlWire::opening() {
  std::string greeting(kGreetingBytes, '\0');
  greeting[0] = static_cast<char>(0xff);
  greeting[9] = 0x7f;
  greeting[10] = 3;  // ZMTP 3.0
  memcpy(&greeting[12], "NULL", 4);
  std::string ready = "\x05READY";
  ready += static_cast<char>(11);
  ready += "Socket-Type";
  ready += std::string("\0\0\0\x03", 4);
  ready += "REP";
  appendFrame(greeting, kCommand, ready);
  return greeting;
}

bool ControlWire::step(std::string_view &bytes, std::string &out, Request *&ready) {
  switch (state_) {
    case State::greeting:
      return greeting(bytes);
    case State::frameFlags:
      flags_ = static_cast<uint8_t>(bytes[0]);
      bytes.remove_prefix(1);
      if (flags_ & ~(kMore | kLong | kCommand)) return fail("broke ZeroMQ's framing");
      state_ = State::frameSize;
      return true;
    case State::frameSize: {
      const size_t sizeBytes = (flags_ & kLong) ? 8 : 1;
      if (!gather(held_, sizeBytes, bytes)) return true;
      left_ = bigEndian(held_.data(), sizeBytes);
      held_.clear();
      if (flags_ & kCommand) {
        if (left_ > kMaxCommandBytes) return fail("sent a command over the bound of " + std::to_string(kMaxCommandBytes) + " bytes");
        state_ = State::command;
        return left_ > 0 || command(out);
      }
      // No message before the peer said what it is.
      if (!ready_) return fail("sent a message before its READY");
      return frameStarts(ready);
    }
    case State::command:
      if (!gather(held_, left_, bytes)) return true;
      return command(out);
    case State::envelopeFrame: {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size()));
      envelope_.back().append(bytes.data(), n);
      bytes.remove_prefix(n);
      left_ -= n;
      return left_ > 0 || frameEnds(ready);
    }
    case State::bodyFrame: {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size()));
      // Past the bound nothing is kept: the bytes are only read, to find the next frame.
      if (!answered_) request_.body.append(bytes.data(), n);
      bytes.remove_prefix(n);
      left_ -= n;
      return left_ > 0 || frameEnds(ready);
    }
  }
  return false;
}

bool ControlWire::frameStarts(Request *&ready) {
  if (messageDone_) {
    envelope_.clear();
    envelopeBytes_ = 0;
    inEnvelope_ = true;
    answered_ = false;
    request_ = Request{};
    messageDone_ = false;
  }
  if (inEnvelope_) {
    if (left_ > kMaxEnvelopeBytes - envelopeBytes_ || envelope_.size() >= kMaxEnvelopeFrames)
      return fail("sent an envelope over the bound of " + std::to_string(kMaxEnvelopeFrames) + " frames or " +
                  std::to_string(kMaxEnvelopeBytes) + " bytes");
    envelopeBytes_ += left_;
    envelope_.emplace_back();
    if (left_ == 0) inEnvelope_ = false;  // the delimiter: the body follows
    state_ = State::envelopeFrame;
    return left_ > 0 || frameEnds(ready);
  }
  // The frame's size is known before its bytes: the one that crosses the bound is refused now.
  if (!answered_ && left_ > maxRequestBytes_ - request_.size) {
    request_.size += static_cast<size_t>(std::min<uint64_t>(left_, SIZE_MAX - request_.size));
    answered_ = true;
    request_.tooLarge = true;
    std::string().swap(request_.body);
    ready = &request_;
  } else if (!answered_) {
    request_.size += static_cast<size_t>(left_);
  }
  state_ = State::bodyFrame;
  return left_ > 0 || frameEnds(ready);
}

bool ControlWire::frameEnds(Request *&ready) {
  state_ = State::frameFlags;
  if (flags_ & kMore) return true;
  // The message is over: a request without a delimiter is no request (a REP socket drops it too).
  messageDone_ = true;
  if (!inEnvelope_ && !answered_) {
    answered_ = true;
    ready = &request_;
  }
  return true;
}

bool ControlWire::command(std::string &out) {
  state_ = State::frameFlags;
  std::string body;
  body.swap(held_);
  if (body.empty()) return fail("sent an empty command");
  size_t nameLength = static_cast<uint8_t>(body[0]);
  if (body.size() < 1 + nameLength) return fail("sent a command shorter than its name");
  std::string_view name(body.data() + 1, nameLength), rest(body.data() + 1 + nameLength, body.size() - 1 - nameLength);
  if (!ready_) {
    if (name == "ERROR") return fail("refused the connection: \"" + printable(rest.substr(rest.empty() ? 0 : 1)) + "\"");
    if (name != "READY") return fail("sent " + printable(name) + " where a ZeroMQ peer says READY");
    std::string type;
    ready_ = peerIsRequester(rest, type);
    if (!ready_) return fail(type.empty() ? "named no socket type" : "is a ZeroMQ " + printable(type) + " socket");
    return true;
  }
  if (name == "PING") {
    if (rest.size() < 2) return fail("sent a PING without its time to live");
    appendFrame(out, kCommand, "\x04PONG" + std::string(rest.substr(2)));
    return true;
  }
  if (name == "ERROR") return fail("ended the connection: \"" + printable(rest.substr(rest.empty() ? 0 : 1)) + "\"");
  if (name == "READY") return fail("said READY twice");
  return true;
}

bool ControlWire::greeting(std::string_view &bytes) {
  // Checked byte by byte, so that a peer of another protocol, which may wait for its own greeting, is
  // known as soon as its first bytes come.
  while (!bytes.empty() && held_.size() < kGreetingBytes) {
    const auto byte = static_cast<uint8_t>(bytes[0]);
    const size_t at = held_.size();
    if ((at == 0 && byte != 0xff) || (at == 9 && !(byte & 1)))
      return fail("sent \"" + printable(held_ + std::string(bytes.substr(0, 48))) + "\", which is no ZeroMQ greeting");
    if (at == 10 && byte < 3) return fail("speaks an older ZeroMQ protocol (ZMTP " + std::to_string(byte + 1) + ")");
    held_ += static_cast<char>(byte);
    bytes.remove_prefix(1);
  }
  if (held_.size() < kGreetingBytes) return true;
  std::string mechanism(held_.data() + 12, strnlen(held_.data() + 12, 20));
  held_.clear();
  if (mechanism != "NULL") return fail("asks for " + printable(mechanism) + " security, where this end has none");
  state_ = State::frameFlags;
  return true;
}

bool ControlWire::fail(std::string problem) {
  problem_ = std::move(problem);
  return false;
}

void ControlWire::frameReply(const std::vector<std::string> &envelope, const std::string &text, std::string &out) {
  for (const std::string &part : envelope) appendFrame(out, kMore, part);
  appendFrame(out, 0, text);
}

}  // namespace zel::runtime
