// Endpoint addresses that can never be reached. ZeroMQ connects in the background and retries for ever,
// so a folder that does not exist or a host that is no address would otherwise give a run that listens to
// nobody; a peer that is merely not there yet is ZeroMQ's normal reconnecting and passes.

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cctype>
#include <cstring>

#include "platform/runtime/ZelRuntimeInternal.h"

namespace {

bool isHostName(const std::string &host) {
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

// The reason `address` (after "tcp://") can never be connected to, or "".
std::string tcpProblem(std::string address) {
  // An optional source address comes first ("source;host:port"); the peer is what must be valid.
  if (size_t semicolon = address.rfind(';'); semicolon != std::string::npos) address.erase(0, semicolon + 1);
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return "it has no port";
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) return "the port '" + port + "' is not 1 to 65535";
  unsigned char buffer[sizeof(in6_addr)];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    if (size_t zone = inner.find('%'); zone != std::string::npos) inner.resize(zone);
    if (inet_pton(AF_INET6, inner.c_str(), buffer) == 1) return "";
    return "the host '" + host + "' is no IPv6 address";
  }
  in_addr ipv4;
  // The forms a resolver reads as IPv4 ("127.1" too), else a name it may find later.
  if (inet_aton(host.c_str(), &ipv4) == 1 || isHostName(host)) return "";
  return "the host '" + host + "' is no address";
}

// The reason the socket path after "ipc://" can never be connected to, or "".
std::string ipcProblem(const std::string &path) {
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

}  // namespace

namespace zel::runtime {

void checkEndpoint(const char *what, const std::string &url) {
  std::string problem;
  if (url.rfind("tcp://", 0) == 0)
    problem = tcpProblem(url.substr(6));
  else if (url.rfind("ipc://", 0) == 0)
    problem = ipcProblem(url.substr(6));
  if (!problem.empty()) throw ZelException(std::string("Error: The ") + what + " URL '" + url + "' can't be used: " + problem + ".");
}

}  // namespace zel::runtime
