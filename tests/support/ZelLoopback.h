#pragma once
// Whether this machine's IPv6 loopback is up (a test of [::1] skips without it).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::testing {

inline bool hasIpv6Loopback() {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool up = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return up;
}

}  // namespace zel::testing
