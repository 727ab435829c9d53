#pragma once
// What both ends of the control endpoint agree on: the application's control socket and zel-runner.

#include <cstddef>
#include <string>

namespace zel::runtime {

// The largest control request or reply, in bytes. A request is a few small JSON members (a caption text is
// the longest value a port takes), so a larger one is refused rather than parsed: a 300 MB request once
// cost the application 2 GB and stalled its frames. The application refuses it at the frame that
// crosses the bound and keeps none of the rest; the runner refuses to send one and says so.
constexpr size_t kControlMaxMessageBytes = 1 << 20;

// What the application holds of requests waiting to be carried out and of their replies: past either
// bound a request is refused at once with controlQueueFull (the connection is still read, so that a stop
// or a status behind any number of requests is seen). A request is carried out only while the replies
// waiting leave room for one of the largest, and once the peer leaves its replies waiting up to the
// byte bound, its connection is not read until it takes them.
constexpr size_t kControlMaxQueuedRequests = 256;
constexpr size_t kControlMaxQueuedBytes = 8 * kControlMaxMessageBytes;

// Fires of one trigger port over control that may wait for their event at once; a fire beyond them
// waits (and its reply with it) until one of them has run.
constexpr int kControlMaxFiresWaiting = 8;

// A stop over control waits this long at most for the requests read before it to be carried out.
constexpr double kControlStopWaitSeconds = 2;

inline std::string controlQueueFull() {
  return "{\"ok\":false,\"error\":\"The request was not carried out: " + std::to_string(kControlMaxQueuedRequests) +
         " requests or " + std::to_string(kControlMaxQueuedBytes) +
         " bytes of requests and replies wait already, the bound for a control connection.\"}";
}

// The refusal of a request of `size` bytes, as a reply (the same text on either end).
inline std::string controlRequestTooLarge(size_t size) {
  return "{\"ok\":false,\"error\":\"The request is " + std::to_string(size) + " bytes, over the bound of " +
         std::to_string(kControlMaxMessageBytes) + " bytes for a control request.\"}";
}

// Whether a tcp:// URL names its host as a bracketed IPv6 address (tcp://[::1]:5555), which ZeroMQ takes
// only on a socket with ZMQ_IPV6 set. Host names stay IPv4, and "localhost" is 127.0.0.1 on both ends
// (ZelEndpointAddress.h).
inline bool urlNeedsIpv6(const std::string &url) { return url.rfind("tcp://[", 0) == 0; }

}  // namespace zel::runtime
