#include "platform/x11/ZelX11Authorization.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Waits for `events` on `fd` until `deadline`.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, events, 0};
    int n = poll(&p, 1, int(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A non-blocking stream connected to `address` within the deadline, or -1.
int connectTo(const sockaddr *address, socklen_t size, Clock::time_point deadline) {
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, address, size) == 0) return fd;
  int failure = 0;
  socklen_t length = sizeof failure;
  if (errno == EINPROGRESS && ready(fd, POLLOUT, deadline) &&
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0)
    return fd;
  close(fd);
  return -1;
}

// The server's socket as Xlib reaches it: the local socket (abstract first, as on Linux) for no host or
// "unix", else TCP port 6000 + the display's number.
int connectToServer(const std::string &host, const std::string &protocol, int number, Clock::time_point deadline) {
  if (host.empty() || host == "unix" || protocol == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (bool abstract : {true, false}) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      size_t at = abstract ? 1 : 0;
      memcpy(address.sun_path + at, path.data(), path.size());
      socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
      int fd = connectTo(reinterpret_cast<sockaddr *>(&address), size, deadline);
      if (fd >= 0) return fd;
    }
    if (!host.empty() || protocol == "unix") return -1;
  }
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), std::to_string(6000 + number).c_str(), &hints,
                  &found) != 0)
    return -1;
  int fd = -1;
  for (addrinfo *a = found; a && fd < 0; a = a->ai_next) fd = connectTo(a->ai_addr, a->ai_addrlen, deadline);
  freeaddrinfo(found);
  return fd;
}

// The cookie Xlib sends on this socket: by the peer's address (the local host's name for a local socket
// or the loopback address) and the display's number.
Xauth *cookieFor(int fd, int number) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0) {
    size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0 || peer.ss_family != AF_UNIX)
      return nullptr;
  }
  unsigned short family = FamilyLocal;
  std::string address;
  if (peer.ss_family == AF_INET) {
    in_addr a = reinterpret_cast<sockaddr_in *>(&peer)->sin_addr;
    if (a.s_addr != htonl(INADDR_LOOPBACK)) {
      family = FamilyInternet;
      address.assign(reinterpret_cast<const char *>(&a), sizeof a);
    }
  } else if (peer.ss_family == AF_INET6) {
    in6_addr a = reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      in_addr v4;
      memcpy(&v4, a.s6_addr + 12, sizeof v4);
      if (v4.s_addr != htonl(INADDR_LOOPBACK)) family = FamilyInternet, address.assign(reinterpret_cast<char *>(&v4), 4);
    } else if (!IN6_IS_ADDR_LOOPBACK(&a)) {
      family = FamilyInternet6;
      address.assign(reinterpret_cast<const char *>(&a), sizeof a);
    }
  } else if (peer.ss_family != AF_UNIX) {
    return nullptr;
  }
  if (family == FamilyLocal) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return nullptr;
    address = name;
  }
  const std::string display = std::to_string(number);
  char magic[] = "MIT-MAGIC-COOKIE-1", xdm[] = "XDM-AUTHORIZATION-1";
  char *names[] = {xdm, magic};
  int lengths[] = {int(strlen(xdm)), int(strlen(magic))};
  return XauGetBestAuthByAddr(family, (unsigned short)address.size(), address.data(), (unsigned short)display.size(),
                              display.data(), 2, names, lengths);
}

void append16(std::string &out, size_t v) {
  out += char(v & 0xff);
  out += char((v >> 8) & 0xff);
}

void appendPadded(std::string &out, const char *data, size_t size) {
  out.append(data, size);
  out.append((4 - size % 4) % 4, '\0');
}

bool sendAll(int fd, const std::string &data, Clock::time_point deadline) {
  for (size_t at = 0; at < data.size();) {
    ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!ready(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads exactly `size` bytes, or fewer when the server hangs up; false for no answer in time.
bool receive(int fd, std::string &out, size_t size, Clock::time_point deadline) {
  while (out.size() < size) {
    char buffer[512];
    ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
    if (n > 0) {
      out.append(buffer, size_t(n));
    } else if (n == 0) {
      return true;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!ready(fd, POLLIN, deadline)) return false;
    } else {
      return true;
    }
  }
  return true;
}

// The reason as a short one-line text.
std::string plain(std::string reason) {
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '\0'))
    reason.pop_back();
  for (char &c : reason)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f) c = ' ';
  return reason;
}

}  // namespace

std::string ZelX11_refusalLine(const std::string &display, std::chrono::milliseconds bound, int *held) {
  if (held) *held = -1;
  const Clock::time_point deadline = Clock::now() + bound;
  char *host = nullptr;
  int number = 0, screen = 0;
  if (display.empty() || !xcb_parse_display(display.c_str(), &host, &number, &screen)) return {};
  std::string hostName = host ? host : "";
  free(host);
  // "protocol/host": only the local and TCP transports are asked.
  std::string protocol;
  if (size_t slash = hostName.find('/'); slash != std::string::npos) {
    protocol = hostName.substr(0, slash);
    hostName = hostName.substr(slash + 1);
    if (protocol != "unix" && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return {};
  }
  if (!hostName.empty() && hostName[0] == '/') return {};  // a socket's path: Xlib's own business
  Fd socket;
  socket.fd = connectToServer(hostName, protocol, number, deadline);
  if (socket.fd < 0) return {};
  std::unique_ptr<Xauth, void (*)(Xauth *)> cookie(cookieFor(socket.fd, number), XauDisposeAuth);
  std::string name, data;
  if (cookie) {
    name.assign(cookie->name, cookie->name_length);
    data.assign(cookie->data, cookie->data_length);
    if (name != "MIT-MAGIC-COOKIE-1") return {};  // a cookie that is more than sent as it is
  }
  std::string request = "l";
  request += '\0';
  append16(request, 11);
  append16(request, 0);
  append16(request, name.size());
  append16(request, data.size());
  request.append(2, '\0');
  appendPadded(request, name.data(), name.size());
  appendPadded(request, data.data(), data.size());
  std::string answer;
  if (!sendAll(socket.fd, request, deadline) || !receive(socket.fd, answer, 8, deadline) || answer.size() < 8)
    return {};
  const unsigned char status = static_cast<unsigned char>(answer[0]);
  if (status == 1) {
    if (held) std::swap(*held, socket.fd);
    return {};
  }
  // Refused (0, the reason's length in byte 1) or asked to authenticate further (2, the reason in the
  // additional data, in 4-byte units).
  size_t length = status == 0 ? static_cast<unsigned char>(answer[1])
                              : size_t(static_cast<unsigned char>(answer[6]) | static_cast<unsigned char>(answer[7]) << 8) * 4;
  std::string reason;
  receive(socket.fd, reason, std::min<size_t>(length, 1024), deadline);
  reason = plain(reason);
  const char *file = XauFileName();
  const bool given = getenv("XAUTHORITY") != nullptr;
  std::string where = file ? file : "";
  std::string named = where + (given ? " (XAUTHORITY)" : " (XAUTHORITY is not set)");
  std::string found;
  struct stat st;
  if (where.empty())
    found = given ? "XAUTHORITY is empty" : "there is no file to look for it in (neither XAUTHORITY nor HOME is set)";
  else if (stat(where.c_str(), &st) != 0)
    found = (given ? "XAUTHORITY names " + where : "XAUTHORITY is not set, and " + where) + ", which " +
            (errno == ENOENT ? std::string("does not exist") : std::string("cannot be read (") + strerror(errno) + ")");
  else if (!cookie)
    found = named + " holds no cookie for display " + std::to_string(number);
  else
    found = "the cookie for display " + std::to_string(number) + " in " + named + " is not its own";
  std::string lower = reason;
  for (char &c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  const bool cookieWanted = status == 2 || lower.find("authoriz") != std::string::npos ||
                            lower.find("protocol specified") != std::string::npos ||
                            lower.find("cookie") != std::string::npos;
  if (!cookieWanted)
    return "Error: The X server \"" + display + "\" refused the connection (" +
           (reason.empty() ? std::string("it gave no reason") : "\"" + reason + "\"") + ").";
  return "Error: The X server \"" + display + "\" refused the connection for want of its authorization cookie (" +
         (reason.empty() ? std::string("it gave no reason") : "\"" + reason + "\"") + "): " + found +
         ". Set XAUTHORITY to the file that holds the server's cookie (the desktop session's XAUTHORITY, or the "
         "file the server was started with by -auth).";
}
