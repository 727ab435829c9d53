#pragma once
// Endpoint URLs as both ends read them: the application connects to them, zel-runner binds them. One
// reading, so that a URL one end takes the other does not refuse or read otherwise. Header only: the
// runner links none of the runtime.

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cctype>
#include <string>

namespace zel::runtime {

enum class EndpointUse { connect, bind };

namespace endpoint_detail {

inline bool isHostName(const std::string &host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  bool allNumeric = true;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string::npos) end = host.size();
    std::string label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) allNumeric = false;
    }
    start = end + 1;
  }
  // Digits and dots only is meant as an IPv4 address, and that was not one.
  return !allNumeric;
}

// "localhost" in any letter case, also as the fully qualified "localhost.".
inline bool isLocalhost(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.size() != 9) return false;
  for (size_t i = 0; i < host.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(host[i])) != "localhost"[i]) return false;
  return true;
}

// The reason the tcp:// address after the scheme can never be reached, or "".
inline std::string tcpProblem(std::string address, EndpointUse use) {
  // An optional source address comes first ("source;host:port"); the peer is what must be valid.
  if (size_t semicolon = address.rfind(';'); semicolon != std::string::npos) address.erase(0, semicolon + 1);
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return "it has no port";
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  // A bind may leave the port to the system ("*"); the runner hands the application the one it got.
  if (!(use == EndpointUse::bind && port == "*")) {
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) return "the port '" + port + "' is not 1 to 65535";
  }
  unsigned char buffer[sizeof(in6_addr)];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    if (size_t zone = inner.find('%'); zone != std::string::npos) inner.resize(zone);
    if (inet_pton(AF_INET6, inner.c_str(), buffer) == 1) return "";
    return "the host '" + host + "' is no IPv6 address";
  }
  if (isLocalhost(host)) return "";
  if (use == EndpointUse::bind && (host == "*" || if_nametoindex(host.c_str()) != 0)) return "";
  in_addr ipv4;
  // The forms a resolver reads as IPv4 ("127.1" too), else a name it may find later.
  if (inet_aton(host.c_str(), &ipv4) == 1 || isHostName(host)) return "";
  return "the host '" + host + "' is no address";
}

// The reason the socket path after "ipc://" can never be reached, or "".
inline std::string ipcProblem(const std::string &path) {
  if (path.empty()) return "it names no socket";
  if (path.front() == '@') return "";  // the abstract namespace has no folder
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "the socket path is too long";
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return "the folder " + folder + " does not exist";
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  return "";
}

}  // namespace endpoint_detail

// Why `url` can never join the application and its runner, or "" when it may (a peer that is not there
// yet is ZeroMQ's to connect to later). An inproc:// endpoint reaches only sockets inside the process
// that made it, and the runner is another process; ZeroMQ would take it and wait for ever.
inline std::string endpointProblem(const std::string &url, EndpointUse use) {
  if (url.rfind("tcp://", 0) == 0) return endpoint_detail::tcpProblem(url.substr(6), use);
  if (url.rfind("ipc://", 0) == 0) return endpoint_detail::ipcProblem(url.substr(6));
  if (url.rfind("inproc://", 0) == 0) return "an inproc:// endpoint is reachable from this process only";
  return "";  // any other transport is ZeroMQ's to take or refuse
}

// Whether the host of a tcp:// address is "localhost".
inline bool tcpHostIsLocalhost(const std::string &url) {
  if (url.rfind("tcp://", 0) != 0) return false;
  std::string address = url.substr(6);
  if (size_t semicolon = address.rfind(';'); semicolon != std::string::npos) address.erase(0, semicolon + 1);
  size_t colon = address.rfind(':');
  return colon != std::string::npos && endpoint_detail::isLocalhost(address.substr(0, colon));
}

// The URL as ZeroMQ is given it. "localhost" names the loopback address by definition (RFC 6761), and
// a machine without a hosts file has no resolver answer for it, where ZeroMQ would retry the name for
// ever: it becomes 127.0.0.1 here, on both ends, without asking. Other names are left to the resolver.
inline std::string endpointForZeroMq(const std::string &url) {
  if (!tcpHostIsLocalhost(url)) return url;
  size_t colon = url.rfind(':'), semicolon = url.rfind(';');
  size_t hostStart = semicolon == std::string::npos ? 6 : semicolon + 1;
  return url.substr(0, hostStart) + "127.0.0.1" + url.substr(colon);
}

}  // namespace zel::runtime
