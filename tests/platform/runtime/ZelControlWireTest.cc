// The control connection's protocol, fed by hand: requests in any pieces, the bound, and peers that
// break the protocol.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

#include "platform/runtime/ZelControlWire.h"

using zel::runtime::ControlWire;

namespace {

std::string frame(unsigned flags, const std::string &body) {
  std::string f(1, static_cast<char>(flags | (body.size() > 255 ? 2 : 0)));
  if (body.size() > 255)
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((uint64_t{body.size()} >> shift) & 0xff);
  else
    f += static_cast<char>(body.size());
  return f + body;
}

std::string greeting(const char *mechanism = "NULL", char major = 3) {
  std::string g(64, '\0');
  g[0] = '\xff', g[9] = 0x7f, g[10] = major;
  memcpy(&g[12], mechanism, strlen(mechanism));
  return g;
}

std::string ready(const std::string &type) {
  std::string body = std::string("\x05READY\x0bSocket-Type\0\0\0", 21) + static_cast<char>(type.size()) + type;
  return frame(4, body);
}

// A request as a REQ socket with correlation sends it: its id, the delimiter, the body.
std::string request(const std::string &body) { return frame(1, "id01") + frame(1, "") + frame(0, body); }

struct Fed {
  bool sound = true;
  std::vector<std::string> requests;  // bodies, or "(too large N)"
  std::string out;
};

Fed feed(const std::string &bytes, size_t piece, size_t bound = 64) {
  ControlWire wire(bound);
  Fed fed;
  for (size_t at = 0; at < bytes.size() && fed.sound; at += piece)
    fed.sound = wire.take(std::string_view(bytes).substr(at, piece), fed.out, [&](const ControlWire::Request &r) {
      fed.requests.push_back(r.tooLarge ? "(too large " + std::to_string(r.size) + ")" : r.body);
      return std::string("ok");
    });
  return fed;
}

}  // namespace

// Requests come in pieces of any size; each gets its reply behind the envelope it came with.
TEST(ZelControlWire, RequestsInAnyPiecesAreAnsweredWithTheirEnvelope) {
  const std::string bytes = greeting() + ready("REQ") + request("first") + frame(1, "") + frame(1, "sec") +
                            frame(0, "ond") + frame(4, std::string("\x04PING\0\0ctx", 10));
  for (size_t piece : {size_t{1}, size_t{7}, bytes.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Fed fed = feed(bytes, piece);
    EXPECT_TRUE(fed.sound);
    EXPECT_EQ(fed.requests, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(fed.out, frame(1, "id01") + frame(1, "") + frame(0, "ok") + frame(1, "") + frame(0, "ok") +
                           frame(4, "\x04PONGctx"));
  }
}

// The request is refused once a frame's header says it crosses the bound, before that frame's bytes; the
// rest is read without being kept, and the next request is answered.
TEST(ZelControlWire, ARequestIsRefusedAtTheFrameThatCrossesTheBound) {
  ControlWire wire(64);
  std::string out;
  std::vector<std::string> seen;
  auto answer = [&](const ControlWire::Request &r) {
    seen.push_back(r.tooLarge ? "(too large " + std::to_string(r.size) + ")" : r.body);
    return std::string("no");
  };
  ASSERT_TRUE(wire.take(greeting() + ready("DEALER") + frame(1, "") + frame(1, std::string(40, 'a')), out, answer));
  EXPECT_TRUE(seen.empty());
  const std::string crossing = frame(1, std::string(30, 'b'));
  ASSERT_TRUE(wire.take(crossing.substr(0, 2), out, answer));  // its header only
  EXPECT_EQ(seen, std::vector<std::string>{"(too large 70)"});
  std::string rest = crossing.substr(2);
  for (int i = 0; i < 1000; ++i) rest += frame(1, std::string(60, 'c'));
  ASSERT_TRUE(wire.take(rest + frame(0, "end") + frame(1, "") + frame(0, "next"), out, answer));
  EXPECT_EQ(seen, (std::vector<std::string>{"(too large 70)", "next"}));
  // A frame whose size alone is beyond any memory is refused by its header too.
  std::string huge(1, '\x03');
  huge += std::string(8, '\xff');
  ASSERT_TRUE(wire.take(frame(1, "") + huge, out, answer));
  EXPECT_EQ(seen.back(), "(too large " + std::to_string(SIZE_MAX) + ")");
}

// A peer that is no requester, or does not speak the protocol, is dropped, with what it is.
TEST(ZelControlWire, PeersThatBreakTheProtocolAreDropped) {
  const struct {
    const char *what;
    std::string bytes;
    const char *problem;
  } cases[] = {
      {"not a greeting", std::string(64, 'G'), "sent \"GGGG"},
      // Known at its first byte: a server that greets first and then waits is not waited for.
      {"a banner", "+OK ready\r\n", "sent \"+OK ready\\x0d\\x0a\", which is no ZeroMQ greeting"},
      {"ZMTP 2", greeting("NULL", 1), "speaks an older ZeroMQ protocol (ZMTP 2)"},
      {"another mechanism", greeting("PLAIN") + ready("REQ"), "asks for PLAIN security"},
      {"a publisher", greeting() + ready("PUB"), "is a ZeroMQ PUB socket"},
      {"a message before READY", greeting() + request("x"), "sent a message before its READY"},
      {"an unknown flag", greeting() + ready("REQ") + std::string("\x10\x00", 2), "broke ZeroMQ's framing"},
      {"an envelope beyond its bound", greeting() + ready("REQ") + frame(1, std::string(5000, 'e')),
       "sent an envelope over the bound"},
      {"an ERROR command", greeting() + ready("REQ") + frame(4, "\x05" "ERROR\x03" "bad"),
       "ended the connection: \"bad\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ControlWire wire(64);
    std::string out;
    std::vector<std::string> requests;
    EXPECT_FALSE(wire.take(c.bytes, out, [&](const ControlWire::Request &r) {
      requests.push_back(r.body);
      return std::string("ok");
    }));
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(wire.problem().find(c.problem), std::string::npos) << wire.problem();
  }
}

// Taking stops while the caller is full, before the next request, and goes on from there.
TEST(ZelControlWire, TakingStopsWhileFullAndGoesOnWhereItStopped) {
  ControlWire wire(64);
  std::string out;
  std::vector<std::string> seen;
  const std::string all = greeting() + ready("REQ") + request("one") + request("two") + request("three");
  std::string_view bytes(all);
  auto answer = [&](const ControlWire::Request &r) {
    seen.push_back(r.body);
    return std::string("ok");
  };
  ASSERT_TRUE(wire.take(bytes, out, answer, [&] { return seen.size() == 1; }));
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
  EXPECT_FALSE(bytes.empty());
  ASSERT_TRUE(wire.take(bytes, out, answer, [] { return false; }));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
}
