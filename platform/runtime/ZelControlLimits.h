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

// What the application holds of requests waiting to be carried out, and of replies waiting for the peer
// to read them: past either bound it reads no more from the connection until they are done, and the
// peer's requests wait on its side, as with a ZeroMQ socket at its high-water mark.
constexpr size_t kControlMaxQueuedRequests = 256;
constexpr size_t kControlMaxQueuedBytes = 8 * kControlMaxMessageBytes;

// Fires of one trigger port over control that may wait for their event at once; a fire beyond them is
// merged into those waiting (the event they bring is the same).
constexpr int kControlMaxFiresWaiting = 4;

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
