// zel-runner: runs the application the way a runner does. It binds the control and telemetry
// endpoints, keeps the write end of the runner pipe, starts the application with the options that name
// them, sends the commands of a script, writes every telemetry notice as one JSON line, and returns the
// application's exit status.
//
//   zel-runner [--control URL] [--telemetry URL] [--telemetry-out FILE] [--script FILE]
//              [--no-pipe] [--pass-pid] [--timeout SECONDS] [--grace SECONDS]
//              [--unauthenticated-network] [--help] -- PROGRAM [ARGUMENTS...]
//
// Each script line is one JSON object: a control request (it has "command") whose reply is printed on
// standard output, or a step for the runner itself:
//   {"runner":"waitFor","type":"started","timeout":10}  waits for a telemetry notice with these members
//   {"runner":"sleep","seconds":0.5}                     ends early when the application has ended
//   {"runner":"signal","signal":"TERM"}                  (TERM, INT, HUP or KILL; any other is refused)
//   {"runner":"closePipe"}                               closes the runner pipe, as a dying runner would
//   {"runner":"sendRaw","text":"..."}                    sends the text as it is and prints the reply
// Exit status: the application's (128 + signal when a signal ended it), 124 when the run outlived the
// timeout (none unless --timeout is given; it bounds every step), 125 when the script or the command line
// failed (and when the application ended with status 0 before the script was done), 127 when it could
// not be started, 128 + signal when the runner itself was stopped by SIGINT, SIGTERM or SIGHUP. When the
// application ends by itself with a failure, the runner names its status or signal and repeats the last
// line it wrote on standard error, which passes through the runner.
// Without --control or --telemetry the endpoints are in a private folder under $TMPDIR (or /tmp).
// The endpoints have no authentication: a TCP URL must name a loopback address unless
// --unauthenticated-network says that any peer that reaches the port may drive the application.
// Whenever the runner ends the application, it sends SIGTERM, waits the grace period (5 s unless --grace
// is given), then sends SIGKILL. The private endpoint folder is removed on every way out. An ipc:// path
// that another live process is bound to is refused (ZeroMQ would silently take it over); the socket file
// a dead runner left behind is reused.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "platform/ZelJsonNumbers.h"
#include "platform/ZelJsonText.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelEndpointAddress.h"

namespace {

using zel::runtime::controlRequestTooLarge;
using zel::runtime::endpointForZeroMq;
using zel::runtime::endpointProblem;
using zel::runtime::EndpointUse;
using zel::runtime::kControlMaxMessageBytes;
using zel::runtime::urlNeedsIpv6;

using Clock = std::chrono::steady_clock;

// The refusal of a script line beyond the bound of a request, given as soon as the line passes it.
std::string lineTooLong() {
  return "{\"ok\":false,\"error\":\"The request is over the bound of " + std::to_string(kControlMaxMessageBytes) +
         " bytes for a control request.\"}";
}

// The most notice lines that wait for --telemetry-out; as many as the application keeps for the runner.
constexpr size_t kQueuedNotices = 10000;

// The longest a control request waits for its reply (less when --timeout ends sooner).
constexpr double kRequestSeconds = 30;

struct Failure {
  std::string message;
};

// The run outlived --timeout, whatever step it was in.
struct TimedOut {};

// The longest wait a number of seconds may ask for; longer ones would overflow the clock.
constexpr double kMaxSeconds = 1e6;

// SIGINT, SIGTERM or SIGHUP to the runner: it ends the application and cleans up.
struct Interrupted {
  int signal;
};

// Written by the signal handler, read by every waiting loop (which wake at least every 100 ms).
volatile sig_atomic_t pendingSignal = 0;
void onSignal(int signal) { pendingSignal = signal; }

// The runner's own threads take none of the stop signals: those reach the main thread, whose loops look
// at the flag. A signal on another thread cut its ZeroMQ wait short, and the throw ended the runner.
template <class F>
std::thread threadWithoutStopSignals(F &&function) {
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  std::thread thread(std::forward<F>(function));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

// A ZeroMQ wait that a signal cut short counts as one that timed out: the caller's loop looks at the flag.
int pollOrInterrupted(zmq::pollitem_t *items, size_t count, std::chrono::milliseconds timeout) {
  try {
    return zmq::poll(items, count, timeout);
  } catch (const zmq::error_t &e) {
    if (e.num() == EINTR) return 0;
    throw;
  }
}

struct Settings {
  std::string controlUrl, telemetryUrl, telemetryOut, script;
  bool pipe = true;
  bool passPid = false;
  bool network = false;  // TCP endpoints beyond the loopback interface allowed
  double timeout = 0;  // none
  double grace = 5;
  std::vector<std::string> command;
};

const char kUsage[] =
    "Usage: zel-runner [--control URL] [--telemetry URL] [--telemetry-out FILE] [--script FILE]\n"
    "                  [--no-pipe] [--pass-pid] [--timeout SECONDS] [--grace SECONDS]\n"
    "                  [--unauthenticated-network] [--help] -- PROGRAM [ARGUMENTS...]\n";

// A finite number of seconds from `least` to kMaxSeconds, the whole text read; `above` excludes `least`.
bool parseSeconds(const std::string &text, double least, bool above, double &out) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  errno = 0;
  double v = strtod(text.c_str(), &end);
  if (*end || errno || !std::isfinite(v) || v < least || (above && v == least) || v > kMaxSeconds) return false;
  out = v;
  return true;
}

// The most descriptors the runner holds at once beyond those it inherited: the script, the telemetry file,
// the runner pipe's two ends, the application's standard error pipe, the probe of an ipc:// path, and
// ZeroMQ's (its poller and mailboxes, both listeners and the application's connection to each). A run with
// the test composition held 14 of its own (15 while the pipe's read end waits for the fork) before the
// standard error pipe's two came.
constexpr long kRunnerDescriptors = 24;

// Descriptors open now. The count from /proc leaves out the listing's own; without /proc (or with no
// descriptor free for the listing) each number below the limit is asked.
long openDescriptors(rlim_t limit) {
  if (DIR *listing = opendir("/proc/self/fd")) {
    long open = 0;
    while (dirent *entry = readdir(listing))
      if (entry->d_name[0] != '.') ++open;
    closedir(listing);
    return open - 1;
  }
  long open = 0;
  for (rlim_t fd = 0; fd < limit && fd < (1 << 20); ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  return open;
}

// "" when the descriptor limit leaves the runner what it needs, else why not. ZeroMQ aborts the process
// when it finds no descriptor for its poller or a mailbox, so this is asked before anything starts.
std::string descriptorProblem() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
  long open = openDescriptors(limit.rlim_cur);
  if (static_cast<long long>(limit.rlim_cur) - open >= kRunnerDescriptors) return "";
  return "the descriptor limit (ulimit -n) is " + std::to_string(limit.rlim_cur) + " and " + std::to_string(open) +
         " are open, but the runner needs " + std::to_string(kRunnerDescriptors) +
         " more for its endpoints and the script; raise the limit.";
}

// Closes every descriptor above standard error but `keep` (-1 for none). Runs between fork and exec,
// so it makes system calls only.
void closeInheritedDescriptors(int keep) {
  auto closeFrom = [](unsigned first, unsigned last) {
    if (first > last || close_range(first, last, 0) == 0) return;
    rlimit limit{};
    unsigned end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                       : 1u << 20;
    for (unsigned fd = first; fd < end && fd <= last; ++fd) close(static_cast<int>(fd));
  };
  if (keep < 3) {
    closeFrom(3, ~0u);
    return;
  }
  closeFrom(3, static_cast<unsigned>(keep) - 1);
  closeFrom(static_cast<unsigned>(keep) + 1, ~0u);
}

// The JSON value the whole text holds (trailing white space aside), or nullptr. A text read as a C
// string would end at its first NUL byte; this one is read to its length, and a NUL byte refuses it.
json_object *parseWhole(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return nullptr;
  json_object *value = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
  bool whole = value && json_tokener_get_error(tokener) == json_tokener_success &&
               text.find_first_not_of(" \t\r\n", json_tokener_get_parse_end(tokener)) == std::string_view::npos;
  json_tokener_free(tokener);
  if (whole) return value;
  json_object_put(value);
  return nullptr;
}

// A JSON string's text with its length (a NUL inside it kept).
std::string jsonText(json_object *value) {
  return std::string(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
}

// "" when the command line is usable, else why not. `help` is set for --help.
std::string parse(int argc, char **argv, Settings &s, bool &help) {
  int i = 1;
  std::string problem;
  auto value = [&](const std::string &option, std::string &out) {
    if (i + 1 >= argc) {
      problem = option + " needs a value.";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    std::string v;
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--help") {
      help = true;
      return "";
    } else if (a == "--control") {
      if (!value(a, s.controlUrl)) return problem;
    } else if (a == "--telemetry") {
      if (!value(a, s.telemetryUrl)) return problem;
    } else if (a == "--telemetry-out") {
      if (!value(a, s.telemetryOut)) return problem;
    } else if (a == "--script") {
      if (!value(a, s.script)) return problem;
    } else if (a == "--no-pipe") {
      s.pipe = false;
    } else if (a == "--pass-pid") {
      s.passPid = true;
    } else if (a == "--unauthenticated-network") {
      s.network = true;
    } else if (a == "--timeout") {
      if (!value(a, v)) return problem;
      if (!parseSeconds(v, 0, true, s.timeout))
        return "--timeout needs a number of seconds above 0 (at most 1000000), not \"" + v + "\".";
    } else if (a == "--grace") {
      if (!value(a, v)) return problem;
      if (!parseSeconds(v, 0, false, s.grace))
        return "--grace needs a number of seconds from 0 to 1000000, not \"" + v + "\".";
    } else if (a.rfind("-", 0) == 0) {
      return "unknown option \"" + a + "\".";
    } else {
      return "unexpected argument \"" + a + "\" (the program to run follows \"--\").";
    }
  }
  for (; i < argc; ++i) s.command.push_back(argv[i]);
  if (s.command.empty()) return "no program to run (it follows \"--\").";
  return "";
}

// Whether a TCP endpoint URL binds only the loopback interface ("tcp://127.0.0.1:5555", "tcp://127.1:5555",
// "tcp://[::1]:5555", "tcp://localhost:5555", "tcp://lo:5555"); a wildcard, another address or interface
// reaches the network.
bool isLoopbackTcp(const std::string &url) {
  std::string host = url.substr(6);
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return close != std::string::npos && host.substr(1, close - 1) == "::1";
  }
  host = host.substr(0, host.rfind(':'));
  // "localhost" is bound at 127.0.0.1 whatever a hosts file says (endpointForZeroMq).
  if (zel::runtime::endpoint_detail::isLocalhost(host) || host == "lo") return true;
  // Every form the resolver reads as IPv4 ("127.1" as well as "127.0.0.1"); inet_aton alone would also
  // take a trailing space and whatever follows it.
  in_addr address{};
  return host.find_first_of(" \t\n\v\f\r") == std::string::npos && inet_aton(host.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

// Refuses an endpoint the application could never reach (the check it makes itself), and a TCP endpoint
// that other machines (and every user of this one) could reach, unless asked for.
void checkEndpoint(const std::string &url, const char *which, bool network) {
  if (url.empty()) return;  // the private folder's
  std::string problem = endpointProblem(url, EndpointUse::bind);
  if (!problem.empty()) throw Failure{std::string("the ") + which + " endpoint " + url + " can't be used: " + problem + "."};
  if (url.rfind("tcp://", 0) != 0 || network || isLoopbackTcp(url)) return;
  throw Failure{std::string("the ") + which + " endpoint " + url +
                " is reachable from the network, and the endpoints have no authentication: any peer could drive "
                "the application or forge its replies. Bind a loopback address (tcp://127.0.0.1:PORT) or an "
                "ipc:// path, or pass --unauthenticated-network if that is what you mean."};
}

// ZeroMQ binds an ipc:// path by removing whatever file is there, so a second runner would take a live
// socket over from the first without a word, and a file that is no socket would be lost. A socket that
// accepts a connection belongs to a live process and is refused; one that refuses it was left behind by
// a process that has ended, and may be bound again.
void checkIpcPath(const std::string &url, const char *which) {
  if (url.rfind("ipc://", 0) != 0) return;
  std::string path = url.substr(6);
  if (path.empty() || path[0] == '@' || path == "*") return;  // abstract or chosen by ZeroMQ: never stale
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;  // nothing there (or unreachable: the bind says why)
  if (!S_ISSOCK(st.st_mode))
    throw Failure{std::string("the ") + which + " endpoint " + url + " names a file that is not a socket; binding it would "
                  "replace that file. Choose another path."};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;  // ZeroMQ refuses it itself
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Without waiting: a live process that takes no connections (its backlog full) would hold a blocking
  // connect, and with it the runner, for ever. Such a socket is as live as one that accepts.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return;
  bool live = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN;
  close(probe);
  if (live)
    throw Failure{std::string("the ") + which + " endpoint " + url +
                  " is bound by another live process (another runner?); end it or choose another path."};
}

// ZeroMQ binds an address or an interface, not a host name: a TCP URL's name becomes its first IPv4
// address (else IPv6), the address the application's own resolving of the name reaches. "localhost" is
// 127.0.0.1 before this, on both ends, without the resolver.
std::string resolveForBind(const std::string &url) {
  if (url.rfind("tcp://", 0) != 0 || urlNeedsIpv6(url)) return url;
  size_t colon = url.rfind(':');
  if (colon <= 6) return url;
  std::string host = url.substr(6, colon - 6);
  in_addr v4{};
  if (host.empty() || host == "*" || host.find(';') != std::string::npos || inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
      if_nametoindex(host.c_str()) != 0)
    return url;
  for (int family : {AF_INET, AF_INET6}) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) continue;
    char text[INET6_ADDRSTRLEN] = "";
    const void *address = family == AF_INET
                              ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr)
                              : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr);
    inet_ntop(family, address, text, sizeof text);
    freeaddrinfo(found);
    return family == AF_INET ? "tcp://" + std::string(text) + url.substr(colon)
                             : "tcp://[" + std::string(text) + "]" + url.substr(colon);
  }
  throw Failure{"cannot bind " + url + ": the host \"" + host + "\" has no address"};
}

// Binds the URL (with IPv6 on for a bracketed address) and, for TCP, gives back the endpoint as bound, with
// its address and port, for the application to connect to.
void bindEndpoint(zmq::socket_t &socket, std::string &url, const char *which) {
  std::string bound = resolveForBind(endpointForZeroMq(url));
  try {
    if (urlNeedsIpv6(bound)) socket.set(zmq::sockopt::ipv6, 1);
    socket.bind(bound);
  } catch (const zmq::error_t &e) {
    throw Failure{std::string("cannot bind the ") + which + " endpoint " + url + ": " + e.what()};
  }
  if (bound.rfind("tcp://", 0) == 0) url = socket.get(zmq::sockopt::last_endpoint);
}

// How a wait status ended the application: "exited with status 1", "was ended by signal 11 (Segmentation
// fault)".
std::string exitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char *name = strsignal(WTERMSIG(status));
    return "was ended by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (") + name + ")" : "");
  }
  return "ended";
}

bool exitFailed(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

// The runner's own status for the application's: its exit status, or 128 + the signal that ended it.
int statusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 125;
}

// Writes on `fd` (standard output or error), waiting for room in slices until `giveUp` says to stop: a
// reader of the runner's output that stopped reading must not hold the runner past its bound (a pipe takes
// a write of up to PIPE_BUF bytes whole once it polls writable). False when it gave up or the file failed.
template <class GiveUp>
bool writeTo(int fd, const char *data, size_t size, GiveUp giveUp) {
  while (size > 0) {
    if (giveUp()) return false;
    pollfd writable{fd, POLLOUT, 0};
    int ready = poll(&writable, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (writable.revents & (POLLERR | POLLNVAL)) return false;
    ssize_t n = write(fd, data, std::min<size_t>(size, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // nothing more can be said there
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

template <class GiveUp>
void writeError(const char *data, size_t size, GiveUp giveUp) {
  writeTo(2, data, size, giveUp);
}

// One of the runner's own lines, which waits for room on standard error at most a second: neither a stop
// nor a thread the stop joins is held up by a reader that stopped reading.
void say(const std::string &line) {
  const auto until = Clock::now() + std::chrono::seconds(1);
  writeError(line.data(), line.size(), [until] { return Clock::now() >= until; });
}

__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  say(line);
}

// The application's standard error, passed on to the runner's as it comes, its last line kept so that the
// runner can repeat it after the application has ended. A line is kept up to 4096 bytes; the rest of a
// longer one is passed on, not kept.
class ErrorRelay {
 public:
  ~ErrorRelay() { finish(); }

  void start(int readEnd) {
    fd_ = readEnd;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = threadWithoutStopSignals([this] { relay(); });
  }

  // Passes on what is there now (the application has ended, so all it wrote is in the pipe), then stops:
  // a process the application left behind may hold the pipe open, so its end is not waited for.
  void finish() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
    close(fd_);
    fd_ = -1;
    if (!current_.empty()) last_ = current_;
    current_.clear();
  }

  // After finish: the last line that was not blank ("" for none).
  const std::string &lastLine() const { return last_; }

 private:
  static constexpr size_t kKeptBytes = 4096;

  // Once asked to stop, what is already there is passed on for at most a second.
  bool pastStop() {
    if (!stopping_) return false;
    if (stopAt_ == Clock::time_point{}) stopAt_ = Clock::now();
    return Clock::now() - stopAt_ > std::chrono::seconds(1);
  }

  void relay() {
    for (;;) {
      bool stopping = stopping_;
      if (pastStop()) return;
      pollfd readable{fd_, POLLIN, 0};
      int ready = poll(&readable, 1, stopping ? 0 : 100);
      if (ready == 0 && stopping) return;
      if (ready <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n == 0) return;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      pass(buffer, static_cast<size_t>(n));
      keep(buffer, static_cast<size_t>(n));
    }
  }

  void pass(const char *data, size_t size) {
    writeError(data, size, [this] { return pastStop(); });
  }

  void keep(const char *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      char c = data[i];
      if (c == '\n') {
        while (!current_.empty() && (current_.back() == '\r' || current_.back() == ' ')) current_.pop_back();
        if (!current_.empty()) last_ = current_;
        current_.clear();
      } else if (current_.size() < kKeptBytes) {
        current_ += c;
      }
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  Clock::time_point stopAt_{};  // when the relay thread first saw stopping_
  std::string current_, last_;  // the relay thread's until it is joined
};

// Telemetry notices, as they arrive, for the script to wait on.
struct Notices {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<json_object *> received;

  ~Notices() {
    for (json_object *o : received) json_object_put(o);
  }

  void add(json_object *notice) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(notice);
    }
    arrived.notify_all();
  }

  static bool matches(json_object *notice, json_object *pattern) {
    bool all = true;
    json_object_object_foreach(pattern, key, wanted) {
      if (!strcmp(key, "runner") || !strcmp(key, "timeout")) continue;
      json_object *have = nullptr;
      if (!json_object_object_get_ex(notice, key, &have) || !json_object_equal(have, wanted)) all = false;
    }
    return all;
  }

  // For a wait that failed, what came instead: the last notice of the type waited for, else the last of
  // any type (cut at 1000 bytes), or that none came.
  std::string cameInstead(json_object *pattern) {
    std::lock_guard<std::mutex> lock(mutex);
    json_object *type = nullptr, *last = nullptr;
    json_object_object_get_ex(pattern, "type", &type);
    for (auto it = received.rbegin(); type && it != received.rend() && !last; ++it) {
      json_object *have = nullptr;
      if (json_object_object_get_ex(*it, "type", &have) && json_object_equal(have, type)) last = *it;
    }
    const bool ofType = last != nullptr;
    if (!last && !received.empty()) last = received.back();
    if (!last) return "; no telemetry notice came";
    std::string text = json_object_to_json_string_ext(last, JSON_C_TO_STRING_PLAIN);
    if (text.size() > 1000) text = text.substr(0, 1000) + "...";
    return std::string("; the last ") + (ofType ? "of that type" : "notice") + " that came: " + text;
  }

  // Once `ended` says the application has gone, notices still on their way get one more second. Throws
  // TimedOut when `runDeadline` comes first.
  bool waitFor(json_object *pattern, double seconds, const std::function<bool()> &ended, Clock::time_point runDeadline) {
    std::unique_lock<std::mutex> lock(mutex);
    size_t checked = 0;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool sawEnd = false;
    for (;;) {
      for (; checked < received.size(); ++checked)
        if (matches(received[checked], pattern)) return true;
      if (pendingSignal) throw Interrupted{pendingSignal};
      if (!sawEnd && ended()) {
        sawEnd = true;
        deadline = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      }
      auto now = Clock::now();
      if (now >= runDeadline) throw TimedOut{};
      if (now >= deadline) return false;
      arrived.wait_until(lock, std::min({deadline, runDeadline, now + std::chrono::milliseconds(100)}));
    }
  }
};

class Runner {
 public:
  explicit Runner(Settings s) : settings_(std::move(s)), context_(1) {}

  ~Runner() {
    stopTelemetry();
    if (outFd_ >= 0) close(outFd_);
    if (scriptFd_ > 0) close(scriptFd_);
    if (!privateDir_.empty()) {
      unlink((privateDir_ + "/control").c_str());
      unlink((privateDir_ + "/telemetry").c_str());
      rmdir(privateDir_.c_str());
    }
  }

  int run() {
    int status = 0;
    // A signal or the timeout may end the run before the start as well (a long script file checked, a
    // telemetry FIFO waited for); endChild has nothing to end then.
    try {
      openScript();
      bindEndpoints();
      spawn();
      if (!settings_.script.empty()) runScript();
      if (!waitChild(remaining(), status, true)) throw TimedOut{};
    } catch (const TimedOut &) {
      if (scriptIsFifo_ && !input_.writerCame)
        say("zel-runner: Error: no writer opened the script FIFO %s within the timeout of %g s; ending the "
            "application.\n",
            settings_.script.c_str(), settings_.timeout);
      else
        say("zel-runner: Error: the application outlived the timeout of %g s; ending it.\n", settings_.timeout);
      endChild();
      errors_.finish();
      return 124;
    } catch (const Interrupted &i) {
      say("zel-runner: stopped by signal %d; ending the application.\n", i.signal);
      endChild();
      errors_.finish();
      return 128 + i.signal;
    } catch (const Failure &f) {
      return failed(f.message);
    } catch (const std::exception &e) {
      return failed(e.what());
    }
    errors_.finish();
    if (exitFailed(status)) reportExit();
    return statusOf(status);
  }

 private:
  // The script (or the runner) failed. When the application had ended by itself, its exit is named and
  // the status is its own, so that a failed application is told from a failed script; else the runner
  // ends it and the status is 125.
  int failed(const std::string &message) {
    bool endedByItself = child_ > 0 && reap();
    if (endedByItself) errors_.finish();  // its lines come before the runner's
    say("zel-runner: Error: %s\n", message.c_str());
    if (!endedByItself) {
      endChild();
      errors_.finish();
      return 125;
    }
    reportExit();
    return exitFailed(exitStatus_) ? statusOf(exitStatus_) : 125;
  }

  // "the application exited with status 1; its last line on standard error: ..."
  void reportExit() {
    std::string line = "zel-runner: the application " + exitText(exitStatus_);
    if (capturedErrors_)
      line += errors_.lastLine().empty() ? "; it wrote nothing on standard error"
                                         : "; its last line on standard error: " + errors_.lastLine();
    line += "\n";
    say(line);
  }

  // When --timeout ends the run; far in the future without one.
  Clock::time_point runDeadline() const {
    if (settings_.timeout <= 0) return Clock::time_point::max();
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.timeout));
  }

  double remaining() {
    if (settings_.timeout <= 0) return 1e9;
    double left = std::chrono::duration<double>(runDeadline() - Clock::now()).count();
    return left > 0 ? left : 0;
  }

  // Signals to the runner and the timeout end any step.
  void checkRun() {
    if (pendingSignal) throw Interrupted{pendingSignal};
    if (Clock::now() >= runDeadline()) throw TimedOut{};
  }

  void bindEndpoints() {
    checkEndpoint(settings_.controlUrl, "control", settings_.network);
    checkEndpoint(settings_.telemetryUrl, "telemetry", settings_.network);
    if (settings_.controlUrl.empty() || settings_.telemetryUrl.empty()) {
      const char *tmp = getenv("TMPDIR");
      std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-runner-XXXXXX";
      // mkdtemp makes it 0700: only this user reaches the sockets
      if (!mkdtemp(dir.data())) throw Failure{std::string("no private folder for the endpoints: ") + strerror(errno)};
      privateDir_ = dir;
      if (settings_.controlUrl.empty()) settings_.controlUrl = "ipc://" + privateDir_ + "/control";
      if (settings_.telemetryUrl.empty()) settings_.telemetryUrl = "ipc://" + privateDir_ + "/telemetry";
    }
    // Socket files get the user's permissions only, wherever the URLs put them.
    mode_t previous = umask(077);
    try {
      // The application sends nothing larger; a peer that does is dropped by the socket.
      control_ = zmq::socket_t(context_, zmq::socket_type::req);
      control_.set(zmq::sockopt::linger, 0);
      control_.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(kControlMaxMessageBytes));
      // Each path is looked at just before its bind: the same path for both endpoints is refused too.
      checkIpcPath(settings_.controlUrl, "control");
      bindEndpoint(control_, settings_.controlUrl, "control");
      telemetry_ = zmq::socket_t(context_, zmq::socket_type::pull);
      telemetry_.set(zmq::sockopt::linger, 0);
      telemetry_.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(kControlMaxMessageBytes));
      checkIpcPath(settings_.telemetryUrl, "telemetry");
      bindEndpoint(telemetry_, settings_.telemetryUrl, "telemetry");
    } catch (const zmq::error_t &e) {
      umask(previous);
      throw Failure{std::string("cannot set up the endpoints: ") + e.what()};
    } catch (const Failure &) {
      umask(previous);
      throw;
    }
    umask(previous);
    if (!settings_.telemetryOut.empty()) {
      openTelemetryOut();
      writerThread_ = threadWithoutStopSignals([this] { writeQueuedTelemetry(); });
    }
    telemetryThread_ = threadWithoutStopSignals([this] { readTelemetry(); });
  }

  // Opened without blocking: a FIFO is waited for until a reader opens it, within the timeout and
  // signals, where a blocking open would wait for ever.
  void openTelemetryOut() {
    const std::string &path = settings_.telemetryOut;
    for (;;) {
      outFd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
      if (outFd_ >= 0) return;
      if (errno != ENXIO && errno != EINTR) throw Failure{"cannot write " + path + ": " + strerror(errno)};
      checkRun();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // --telemetry-out's lines wait in a queue for the file, so that a reader of a FIFO that does not keep
  // up holds up neither the notices the script waits for nor the runner's end. Past kQueuedNotices the
  // newest are dropped, said once.
  void queueTelemetry(std::string text) {
    std::lock_guard<std::mutex> lock(outMutex_);
    if (outFd_ < 0) return;
    if (outQueue_.size() >= kQueuedNotices) {
      if (!outDropped_)
        say("zel-runner: Warning: %s is not read as fast as notices come; notices are dropped (said once).\n",
            settings_.telemetryOut.c_str());
      outDropped_ = true;
      return;
    }
    outQueue_.push_back(std::move(text));
    outWake_.notify_one();
  }

  void writeQueuedTelemetry() {
    std::unique_lock<std::mutex> lock(outMutex_);
    for (;;) {
      outWake_.wait(lock, [this] { return writerStopping_ || !outQueue_.empty(); });
      if (outQueue_.empty()) return;
      std::string text = std::move(outQueue_.front());
      outQueue_.pop_front();
      lock.unlock();
      bool written = writeTelemetry(text);
      lock.lock();
      if (!written) {
        outQueue_.clear();
        return;
      }
    }
  }

  // One notice line, written without blocking. False once the file failed, or blocked beyond a second
  // after the runner began to end.
  bool writeTelemetry(const std::string &text) {
    std::string line = text + "\n";
    size_t written = 0;
    while (written < line.size()) {
      ssize_t n = write(outFd_, line.data() + written, line.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        if (writerStopping_ && Clock::now() - writerStoppedAt_ > std::chrono::seconds(1)) return false;
        pollfd writable{outFd_, POLLOUT, 0};
        poll(&writable, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        say("zel-runner: Warning: can't write the telemetry to %s: %s; no more notices are written.\n",
            settings_.telemetryOut.c_str(), strerror(errno));
        return false;
      }
    }
    return true;
  }

  void readTelemetry() {
    while (!stopping_) {
      zmq::pollitem_t item{telemetry_.handle(), 0, ZMQ_POLLIN, 0};
      if (pollOrInterrupted(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
      zmq::message_t message;
      if (!telemetry_.recv(message, zmq::recv_flags::none)) continue;
      std::string text(static_cast<const char *>(message.data()), message.size());
      // Seen by the script first: a slow file must not hold up a wait for the notice.
      json_object *notice = parseWhole(text);
      if (notice && json_object_is_type(notice, json_type_object))
        notices_.add(notice);
      else
        json_object_put(notice);
      queueTelemetry(std::move(text));
    }
  }

  // The notices received so far are written before the file is let go (unless it blocks).
  void stopTelemetry() {
    if (telemetryThread_.joinable()) {
      stopping_ = true;
      telemetryThread_.join();
    }
    if (writerThread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(outMutex_);
        writerStoppedAt_ = Clock::now();
        writerStopping_ = true;
      }
      outWake_.notify_all();
      writerThread_.join();
    }
  }

  void spawn() {
    int fds[2] = {-1, -1};
    if (settings_.pipe && pipe2(fds, O_CLOEXEC) != 0) throw Failure{std::string("no runner pipe: ") + strerror(errno)};
    // An application that is to outlive its runner keeps the runner's standard error: through a pipe its
    // lines would be lost once the runner has gone.
    int errorFds[2] = {-1, -1};
    capturedErrors_ = std::find(settings_.command.begin() + 1, settings_.command.end(),
                                "--zel-continue-if-runner-dies") == settings_.command.end();
    if (capturedErrors_ && pipe2(errorFds, O_CLOEXEC) != 0) {
      int error = errno;
      if (settings_.pipe) close(fds[0]), close(fds[1]);
      throw Failure{std::string("no pipe for the application's standard error: ") + strerror(error)};
    }
    std::vector<std::string> args = {settings_.command[0], "--zel-control=" + settings_.controlUrl,
                                     "--zel-telemetry=" + settings_.telemetryUrl};
    if (settings_.pipe) args.push_back("--zel-runner-pipe=" + std::to_string(fds[0]));
    if (settings_.passPid) args.push_back("--zel-runner-pid=" + std::to_string(getpid()));
    args.insert(args.end(), settings_.command.begin() + 1, settings_.command.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    start_ = Clock::now();
    // Until exec the child would run this runner's handler, which only sets a flag in the child's copy:
    // a signal sent right after the start would be lost. Blocked across fork, it waits for the default
    // disposition (or the application's own handler) instead.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    child_ = fork();
    if (child_ != 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child_ < 0) {
      int error = errno;
      for (int fd : {fds[0], fds[1], errorFds[0], errorFds[1]})
        if (fd >= 0) close(fd);
      throw Failure{std::string("cannot start the application: ") + strerror(error)};
    }
    if (child_ == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      if (capturedErrors_) {
        if (errorFds[1] == 2)
          fcntl(2, F_SETFD, 0);
        else
          dup2(errorFds[1], 2);
      }
      // Of what the runner holds or inherited, only the pipe's read end reaches the application.
      closeInheritedDescriptors(settings_.pipe ? fds[0] : -1);
      if (settings_.pipe) fcntl(fds[0], F_SETFD, 0);
      execvp(argv[0], argv.data());
      fprintf(stderr, "zel-runner: Error: cannot run %s: %s\n", argv[0], strerror(errno));
      _exit(127);
    }
    if (settings_.pipe) {
      close(fds[0]);
      pipeWrite_ = fds[1];
    }
    if (capturedErrors_) {
      close(errorFds[1]);
      errors_.start(errorFds[0]);
    }
  }

  // True once the application has ended (its status in `status`); false when `seconds` passed first.
  bool waitChild(double seconds, int &status, bool interruptible) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      if (reap()) {
        status = exitStatus_;
        return true;
      }
      if (interruptible && pendingSignal) throw Interrupted{pendingSignal};
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // True when the application has ended; its status is then in exitStatus_ (and it is no zombie).
  bool reap() {
    if (exited_) return true;
    int status = 0;
    pid_t r = waitpid(child_, &status, WNOHANG);
    if (r == child_ || (r < 0 && errno == ECHILD)) {
      exited_ = true;
      exitStatus_ = status;
    }
    return exited_;
  }

  // SIGTERM, the grace period, then SIGKILL.
  void endChild() {
    if (child_ <= 0 || reap()) return;
    kill(child_, SIGTERM);
    int status = 0;
    if (waitChild(settings_.grace, status, false)) return;
    kill(child_, SIGKILL);  // before the line, which may block
    say("zel-runner: Warning: the application outlived SIGTERM by %g s; killed.\n", settings_.grace);
    waitChild(1e9, status, false);
  }

  // Throws when the runner was signalled, the run timed out, the application ended or the deadline passed.
  void checkWaiting(Clock::time_point deadline, const std::string &text) {
    checkRun();
    if (reap()) throw Failure{"the application ended before it replied to " + text};
    if (Clock::now() >= deadline) throw Failure{"no reply to " + text};
  }

  std::string request(const std::string &text) {
    // The application's socket would drop the connection instead of answering: refused here, unsent.
    if (text.size() > kControlMaxMessageBytes) return controlRequestTooLarge(text.size());
    double limit = std::min(remaining(), kRequestSeconds);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    // A request socket takes a message only while a peer is connected: without one a plain send blocks.
    zmq::pollitem_t writable{control_.handle(), 0, ZMQ_POLLOUT, 0};
    while (!control_.send(zmq::buffer(text), zmq::send_flags::dontwait)) {
      checkWaiting(deadline, text);
      pollOrInterrupted(&writable, 1, std::chrono::milliseconds(100));
    }
    zmq::pollitem_t readable{control_.handle(), 0, ZMQ_POLLIN, 0};
    while (pollOrInterrupted(&readable, 1, std::chrono::milliseconds(100)) <= 0) checkWaiting(deadline, text);
    zmq::message_t reply;
    if (!control_.recv(reply, zmq::recv_flags::none)) throw Failure{"no reply to " + text};
    return std::string(static_cast<const char *>(reply.data()), reply.size());
  }

  // The next line of the script: true with `line` set, or with `tooLong` set for a line beyond the bound
  // of a request, as soon as it passes the bound (the rest of it is skipped as it is read, never kept);
  // false at the script's end. Each byte is scanned once. Waits for the script without blocking the
  // timeout or the runner's signals.
  bool readLine(std::string &line, bool &tooLong) {
    ScriptInput &in = input_;
    tooLong = false;
    for (;;) {
      size_t newline = in.pending.find('\n', std::max(in.begin, in.scanned));
      if (newline != std::string::npos) {
        size_t length = newline - in.begin;
        size_t begin = in.begin;
        in.begin = newline + 1;
        if (in.skipping) {
          in.skipping = false;
          continue;
        }
        tooLong = length > kControlMaxMessageBytes;
        line.assign(in.pending, begin, tooLong ? 0 : length);
        ++in.lineNumber;
        return true;
      }
      in.scanned = in.pending.size();
      if (in.skipping || in.pending.size() - in.begin > kControlMaxMessageBytes) {
        in.pending.clear();
        in.begin = in.scanned = 0;
        if (!in.skipping) {
          in.skipping = true;
          tooLong = true;
          line.clear();
          ++in.lineNumber;
          return true;
        }
      }
      if (in.atEnd) {
        if (in.begin == in.pending.size()) return false;
        line.assign(in.pending, in.begin, std::string::npos);
        in.begin = in.pending.size();
        ++in.lineNumber;
        return true;
      }
      checkRun();
      pollfd readable{scriptFd_, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      in.writerCame = true;
      // What earlier lines left is dropped before more is read, so the buffer holds one line at most.
      in.pending.erase(0, in.begin);
      in.scanned -= std::min(in.scanned, in.begin);
      in.begin = 0;
      char buffer[65536];
      ssize_t n = read(scriptFd_, buffer, sizeof buffer);
      if (n > 0) {
        in.pending.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        in.atEnd = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        throw Failure{"cannot read the script " + scriptName() + ": " + strerror(errno)};
      }
    }
  }

  std::string scriptName() const {
    return scriptFd_ == 0 ? std::string("from standard input") : settings_.script;
  }

  // A failure of the line last read, with its number.
  Failure ofLine(const Failure &f) const {
    return Failure{"line " + std::to_string(input_.lineNumber) + " of the script " + scriptName() + ": " + f.message};
  }

  // The step's number under `key` (`fallback` when it has none), in seconds from 0 to kMaxSeconds.
  static double seconds(json_object *step, const char *key, double fallback, const std::string &line) {
    json_object *v = nullptr;
    if (!json_object_object_get_ex(step, key, &v)) return fallback;
    double n = json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)
                   ? json_object_get_double(v)
                   : NAN;
    if (!std::isfinite(n) || n < 0 || n > kMaxSeconds)
      throw Failure{std::string("\"") + key + "\" needs a number of seconds from 0 to 1000000: " + line};
    return n;
  }

  // The signals docs/control.md names for the signal step; 0 for any other text.
  static int signalNamed(const std::string &name) {
    static const std::pair<const char *, int> kSignals[] = {
        {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"KILL", SIGKILL}};
    for (const auto &[known, number] : kSignals)
      if (name == known) return number;
    return 0;
  }

  // A script line read as a step. `runner` is empty for a control request.
  struct Step {
    json_object *object = nullptr;
    std::string runner;
    Step() = default;
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;
    ~Step() { json_object_put(object); }
  };

  // Reads and checks a script line (neither blank nor a comment nor beyond the bound), throwing the
  // script's failure when it is no step that can be carried out.
  static void readStep(const std::string &line, Step &step) {
    // Integers beyond 64 bits are widened to reals so that json-c keeps them (a request is written out
    // again from what was read).
    std::string widened;
    step.object = parseWhole(zel::json::widenIntegers(std::string_view(line), widened));
    if (!step.object || !json_object_is_type(step.object, json_type_object)) throw Failure{"not a JSON object: " + line};
    if (zel::json::hasNameWithNul(line)) throw Failure{"a member name holds a NUL (\\u0000): " + line};
    json_object *runner = nullptr;
    bool isRunner = json_object_object_get_ex(step.object, "runner", &runner);
    if (!isRunner) {
      if (!json_object_object_get_ex(step.object, "command", nullptr))
        throw Failure{"a script line needs a \"command\" (a control request) or a \"runner\" (a step of the runner): " +
                      line};
      return;
    }
    step.runner = json_object_is_type(runner, json_type_string) ? jsonText(runner) : std::string();
    json_object *v = nullptr;
    if (step.runner == "waitFor") {
      seconds(step.object, "timeout", 10, line);
    } else if (step.runner == "sleep") {
      seconds(step.object, "seconds", 0, line);
    } else if (step.runner == "signal") {
      if (!json_object_object_get_ex(step.object, "signal", &v) || !json_object_is_type(v, json_type_string) ||
          !signalNamed(jsonText(v)))
        throw Failure{"unknown signal (TERM, INT, HUP or KILL): " + line};
    } else if (step.runner == "sendRaw") {
      if (!json_object_object_get_ex(step.object, "text", &v) || !json_object_is_type(v, json_type_string))
        throw Failure{"a sendRaw step needs the \"text\" to send, as a string: " + line};
    } else if (step.runner != "closePipe") {
      throw Failure{"unknown runner step: " + line};
    }
  }

  // A reply on a line of its own, whole (a NUL in it kept). It waits for a reader of standard output that
  // does not read within the run's signals and timeout, as every step does.
  void printReply(const std::string &reply) {
    const std::string line = reply + "\n";
    writeTo(1, line.data(), line.size(), [this] { return pendingSignal || Clock::now() >= runDeadline(); });
    checkRun();
  }

  static bool skipped(const std::string &line) {
    return line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#';
  }

  // A script that cannot be read fails the run before the application starts: a folder, say, would
  // otherwise read as an empty script and leave the application running until the timeout. A file's
  // lines are all checked before the start too. A FIFO is opened without waiting for its writer, which
  // the script's reading then waits for, within the timeout.
  void openScript() {
    if (settings_.script.empty()) return;
    if (settings_.script == "-") {
      scriptFd_ = 0;
      return;
    }
    scriptFd_ = open(settings_.script.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (scriptFd_ < 0) throw Failure{"cannot read the script " + settings_.script + ": " + strerror(errno)};
    struct stat st {};
    if (fstat(scriptFd_, &st) != 0) throw Failure{"cannot read the script " + settings_.script + ": " + strerror(errno)};
    if (S_ISDIR(st.st_mode)) throw Failure{"cannot read the script " + settings_.script + ": " + strerror(EISDIR)};
    scriptIsFifo_ = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode)) return;
    std::string line;
    bool tooLong = false;
    while (readLine(line, tooLong))
      if (!tooLong && !skipped(line)) {
        Step step;
        try {
          readStep(line, step);
        } catch (const Failure &f) {
          throw ofLine(f);
        }
      }
    if (lseek(scriptFd_, 0, SEEK_SET) != 0)
      throw Failure{"cannot read the script " + settings_.script + ": " + strerror(errno)};
    input_ = ScriptInput{};
  }

  void runScript() {
    std::string line;
    bool tooLong = false;
    while (readLine(line, tooLong)) {
      // Not even parsed: a line this long is no request that could be sent.
      if (tooLong) {
        printReply(lineTooLong());
        continue;
      }
      if (skipped(line)) continue;
      try {
        runStep(line);
      } catch (const Failure &f) {
        throw ofLine(f);
      }
    }
  }

  void runStep(const std::string &line) {
    Step step;
    readStep(line, step);
    if (step.runner.empty()) {
      printReply(request(json_object_to_json_string_ext(step.object, JSON_C_TO_STRING_PLAIN)));
      return;
    }
    json_object *v = nullptr;
    if (step.runner == "waitFor") {
      double timeout = seconds(step.object, "timeout", 10, line);
      if (!notices_.waitFor(step.object, timeout, [this] { return reap(); }, runDeadline())) {
        if (reap())
          throw Failure{"the application ended before a telemetry notice like " + line + " came" +
                        notices_.cameInstead(step.object)};
        char within[64];
        snprintf(within, sizeof within, " within %g s", timeout);
        throw Failure{"no telemetry notice like " + line + within + notices_.cameInstead(step.object)};
      }
    } else if (step.runner == "sleep") {
      auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds(step.object, "seconds", 0, line)));
      // Ends early when the application has: there is nothing left to wait for.
      while (Clock::now() < until && !reap()) {
        checkRun();
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
      }
    } else if (step.runner == "signal") {
      json_object_object_get_ex(step.object, "signal", &v);
      // An application already reaped has nothing left to signal, and its number may be another's now.
      if (!reap()) kill(child_, signalNamed(jsonText(v)));
    } else if (step.runner == "closePipe") {
      if (pipeWrite_ >= 0) close(pipeWrite_);
      pipeWrite_ = -1;
    } else if (step.runner == "sendRaw") {
      json_object_object_get_ex(step.object, "text", &v);
      printReply(request(jsonText(v)));
    }
  }

  // The script as it is read: `pending` from `begin` holds the start of the next line, in which no newline
  // comes before `scanned`.
  struct ScriptInput {
    std::string pending;
    size_t begin = 0, scanned = 0;
    bool atEnd = false;
    bool skipping = false;    // the rest of a line beyond the bound, up to its newline
    bool writerCame = false;  // it has been readable (for a FIFO: a writer opened it)
    size_t lineNumber = 0;    // of the line last read, from 1
  };

  Settings settings_;
  zmq::context_t context_;
  zmq::socket_t control_;
  zmq::socket_t telemetry_;
  int outFd_ = -1;  // --telemetry-out
  std::mutex outMutex_;
  std::condition_variable outWake_;
  std::deque<std::string> outQueue_;
  bool outDropped_ = false;
  std::atomic<bool> writerStopping_{false};
  Clock::time_point writerStoppedAt_;
  std::thread writerThread_;
  std::thread telemetryThread_;
  std::atomic<bool> stopping_{false};
  Notices notices_;
  std::string privateDir_;
  int scriptFd_ = -1;  // 0 for standard input
  bool scriptIsFifo_ = false;
  ScriptInput input_;
  pid_t child_ = -1;
  int pipeWrite_ = -1;
  bool exited_ = false;
  int exitStatus_ = 0;
  bool capturedErrors_ = false;  // the application's standard error comes through errors_
  ErrorRelay errors_;
  Clock::time_point start_ = Clock::now();
};

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  bool help = false;
  std::string problem = parse(argc, argv, settings, help);
  if (help) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!problem.empty()) {
    fprintf(stderr, "zel-runner: Error: %s\n%s", problem.c_str(), kUsage);
    return 125;
  }
  problem = descriptorProblem();
  if (!problem.empty()) {
    fprintf(stderr, "zel-runner: Error: %s\n", problem.c_str());
    return 125;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onSignal;  // no SA_RESTART: blocking calls return, and the loops look at the flag
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  // The runner object's destructor removes the endpoint folder, so every failure is caught here.
  try {
    Runner runner(std::move(settings));
    return runner.run();
  } catch (const Failure &f) {
    say("zel-runner: Error: %s\n", f.message.c_str());
    return 125;
  } catch (const std::exception &e) {
    say("zel-runner: Error: %s\n", e.what());
    return 125;
  }
}
