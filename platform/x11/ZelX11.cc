#include "platform/x11/ZelX11.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelProcess.h"
#include "platform/runtime/ZelEndpointAddress.h"
#include "platform/x11/ZelX11Authorization.h"
#include "platform/x11/ZelX11Testing.h"

struct ZelX11Traps {
  std::mutex mutex;
  std::vector<ZelX11ErrorTrap *> active;
};

namespace {

// Leaked on purpose: error handlers may run on any thread until the very end of the process.
ZelX11Traps &traps() {
  static auto *t = new ZelX11Traps;
  return *t;
}

using Clock = std::chrono::steady_clock;

// How long a server has to answer a connection's set-up.
constexpr auto kSetUpBound = std::chrono::seconds(10);

// One XOpenDisplay, run on a thread of its own so that its caller can stop waiting for it.
struct OpenAttempt {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;       // XOpenDisplay returned while the caller waited
  bool abandoned = false;  // the caller stopped waiting
  Display *display = nullptr;
  int error = 0;
  std::string refusal;  // the server refused the set-up: the line that says so
};

struct Connections {
  std::mutex mutex;
  Display *shared = nullptr;
  // Every connection open, by the server it reached; a server gone takes all of them with it.
  std::map<Display *, std::string> open;
  std::set<Display *> dead;
  // Opens waiting for their server's answer.
  std::set<std::shared_ptr<OpenAttempt>> waiting;
  // Abandoned opens still inside Xlib, which holds one lock of its own over every connection's set-up:
  // no other open gets through before they end, so none is tried meanwhile.
  int stuck = 0;
  // Display names whose server was given up for not answering: not tried again.
  std::set<std::string> givenUp;
};

Connections &connections() {
  static auto *c = new Connections;
  return *c;
}

// Once servers are given up, a set-up has at most this long to be answered (from its start), and none
// waits beyond the moment of the give-up for that. 0 before.
std::atomic<int64_t> impatientSinceNs{0};
std::atomic<int64_t> impatientForNs{0};

// The name XOpenDisplay goes by for `name` (NULL for DISPLAY). "localhost" is the loopback address by
// definition: Xlib would ask the resolver, which has no answer for it on a machine without a hosts file.
std::string displayName(const char *name) {
  const char *given = name && *name ? name : getenv("DISPLAY");
  std::string display = given ? given : "";
  const size_t colon = display.rfind(':');
  if (colon != std::string::npos && zel::runtime::endpoint_detail::isLocalhost(display.substr(0, colon)))
    display.replace(0, colon, "127.0.0.1");
  return display;
}

// The server a connection reached: its name, and the process behind a local socket, so that a new
// server that takes a gone one's display number is another server.
std::string serverOf(Display *display) {
  std::string server = DisplayString(display);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
    server += "#" + std::to_string(peer.pid);
  return server;
}

// Under the mutex.
void remember(Connections &c, Display *display) { c.open[display] = serverOf(display); }

int onError(Display *display, XErrorEvent *event);

std::atomic<void (*)(const char *)> faultHandler{nullptr};

// Marks a connection dead, with every other one to the same server: no thread makes another call on
// any of them, even before its own call would have found out. True for the first of that server's.
bool markDead(Display *display) {
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.open.find(display);
  std::string server = it != c.open.end() ? it->second : std::string();
  if (!c.dead.insert(display).second) return false;
  bool first = true;
  for (const auto &[other, reached] : c.open)
    if (other != display && reached == server && !c.dead.insert(other).second) first = false;
  return first;
}

// One line per server. Under no lock: the handler may stop the whole application.
void reportLoss(Display *display) {
  std::string line = std::string("Error: Lost the connection to the X server \"") + DisplayString(display) + "\".";
  if (auto handler = faultHandler.load())
    handler(line.c_str());
  else
    ZEL_LOG("%s", line.c_str());
}

// Set while this thread is inside XOpenDisplay.
thread_local bool opening = false;

// Xlib's I/O error handler, on the thread whose call met the loss.
int onIoError(Display *display) {
  if (markDead(display)) reportLoss(display);
  // A loss inside XOpenDisplay (its round trips after the set-up) comes before the connection has our
  // exit handler, and Xlib then calls exit() on this thread whatever the handler does, running the
  // process's destructors under threads still at work. The process ends as a stop past its bound does.
  if (opening) {
    ZelProcess_runAbruptEndHandlers();
    quick_exit(1);
  }
  return 0;
}

// The server has closed this connection, though no Xlib call has met that yet. Xlib then keeps the
// requests made meanwhile in its buffer for good, and once that is full every request prints a line of
// its own ("request ... would exceed buffer size"): such a connection is not closed but counted dead.
bool hungUp(Display *display) {
  pollfd p = {ConnectionNumber(display), POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// Under no lock: the handler may stop the whole application.
void reportFailedOpen(const char *name, int error) {
  auto handler = faultHandler.load();
  if (!handler) return;
  const char *display = name && *name ? name : getenv("DISPLAY");
  std::string line;
  if (!display || !*display)
    line = "Error: No X server to run on: DISPLAY is not set; run it with scripts/run, which starts a private "
           "display, or set DISPLAY=:N to run on display N.";
  else
    line = std::string("Error: Couldn't connect to the X server \"") + display + "\"" +
           (error ? std::string(": ") + strerror(error) : std::string()) + ".";
  handler(line.c_str());
}

// Said even with no handler: the X libraries would have printed the server's reason themselves.
void reportRefusal(const std::string &line) {
  if (auto handler = faultHandler.load())
    handler(line.c_str());
  else
    ZEL_LOG("%s", line.c_str());
}

// A server that has not answered the set-up, or an open connection, in time.
void reportUnanswered(const std::string &name, bool givenUp) {
  std::string line = givenUp ? "Error: The X server \"" + name + "\" does not answer."
                             : "Error: Couldn't connect to the X server \"" + name +
                                   "\": no answer to the connection set-up in " +
                                   std::to_string(std::chrono::seconds(kSetUpBound).count()) + " s.";
  if (auto handler = faultHandler.load())
    handler(line.c_str());
  else if (givenUp)
    ZEL_LOG("%s", line.c_str());
}

// Xlib calls this after the I/O error handler; returning (instead of exiting) leaves the connection
// marked broken, so every later call on it fails at once. Before calling it, Xlib locks the display for
// the thread that met the error (so that nothing else runs while that thread exits) and never unlocks
// it: any other thread's next call on the connection would wait for good. That lock goes here.
void onIoErrorExit(Display *display, void *) { XUnlockDisplay(display); }

struct Init {
  Init() {
    XInitThreads();
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
  }
} init;

}  // namespace

struct ZelX11ErrorTraps {
  static bool record(Display *display, const XErrorEvent *event) {
    ZelX11Traps &t = traps();
    std::lock_guard<std::mutex> lock(t.mutex);
    bool caught = false;
    for (ZelX11ErrorTrap *trap : t.active) {
      if (trap->display_ != display || !trap->active_ || event->serial < trap->firstSerial_) continue;
      if (trap->error_ == Success) trap->error_ = event->error_code;
      caught = true;
    }
    return caught;
  }
};

namespace {
int onError(Display *display, XErrorEvent *event) {
  if (!ZelX11ErrorTraps::record(display, event))
    ZEL_LOG("Warning: X error %d (request %d.%d, resource 0x%lx).", event->error_code, event->request_code,
            event->minor_code, event->resourceid);
  return 0;
}

void watch(Display *display) { XSetIOErrorExitHandler(display, onIoErrorExit, nullptr); }

// When an open waiting since `start` stops waiting; `givenUp` tells whether servers were given up by then.
Clock::time_point deadlineOf(Clock::time_point start, bool &givenUp) {
  const Clock::time_point bound = start + kSetUpBound;
  givenUp = false;
  if (int64_t since = impatientSinceNs.load(std::memory_order_acquire)) {
    Clock::time_point at = std::max(start + std::chrono::nanoseconds(impatientForNs.load()),
                                    Clock::time_point(std::chrono::nanoseconds(since)));
    if (at < bound) {
      givenUp = true;
      return at;
    }
  }
  return bound;
}

// The Xlib open runs on a thread of its own: Xlib waits for the server's answer to the set-up for ever.
// XOpenDisplay of `name` (NULL or "" for DISPLAY), waiting as long as Xlib does; `error` gets its errno.
Display *openNow(const char *name, int &error, std::string &refusal) {
  const std::string display = displayName(name);
  // A refusal is found out first: Xlib's own try would print the server's reason at every attempt, and
  // then fail with an errno that has nothing to do with it.
  refusal = ZelX11_refusalLine(display, std::chrono::duration_cast<std::chrono::milliseconds>(kSetUpBound));
  if (!refusal.empty()) {
    error = 0;
    return nullptr;
  }
  errno = 0;
  opening = true;
  Display *d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  opening = false;
  error = errno;
  return d;
}

void runAttempt(const std::shared_ptr<OpenAttempt> &attempt, const std::string &name) {
  int error = 0;
  std::string refusal;
  Display *d = openNow(name.c_str(), error, refusal);
  {
    std::lock_guard<std::mutex> lock(attempt->mutex);
    if (!attempt->abandoned) {
      attempt->display = d;
      attempt->error = error;
      attempt->refusal = refusal;
      attempt->done = true;
      attempt->answered.notify_all();
      return;
    }
  }
  Connections &c = connections();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    --c.stuck;
  }
  if (!d) return;
  // The server answered after all, too late: nobody waits for this connection.
  watch(d);
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    remember(c, d);
  }
  ZelX11_closeDisplay(d);
}

// XOpenDisplay of `name` (NULL for DISPLAY) within the set-up bound, or within what is left once servers
// are given up. NULL, with `error` (errno) for a failure and `unanswered` for no answer in time.
Display *openWithinBound(const char *name, int &error, bool &unanswered, bool &givenUp, std::string &refusal) {
  Connections &c = connections();
  error = 0;
  refusal.clear();
  unanswered = givenUp = false;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.stuck > 0 || c.givenUp.count(displayName(name))) {
      unanswered = givenUp = true;
      return nullptr;
    }
  }
  auto attempt = std::make_shared<OpenAttempt>();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.waiting.insert(attempt);
  }
  const Clock::time_point start = Clock::now();
  try {
    std::thread(runAttempt, attempt, std::string(name ? name : "")).detach();
  } catch (const std::system_error &) {
    // No thread to spare: the answer is waited for here, as Xlib does.
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.waiting.erase(attempt);
    }
    return openNow(name, error, refusal);
  }
  Display *d = nullptr;
  {
    std::unique_lock<std::mutex> lock(attempt->mutex);
    while (!attempt->done) {
      const Clock::time_point deadline = deadlineOf(start, givenUp);
      if (Clock::now() >= deadline) {
        attempt->abandoned = unanswered = true;
        break;
      }
      attempt->answered.wait_until(lock, deadline);
    }
    d = attempt->display;
    error = attempt->error;
    refusal = attempt->refusal;
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  c.waiting.erase(attempt);
  if (unanswered) ++c.stuck;
  return d;
}

// A server's address and a name to report it by.
// A connection opened within the bound and watched, or NULL with its failure reported.
Display *openWatched(const char *name) {
  int error;
  bool unanswered, givenUp;
  std::string refusal;
  Display *d = openWithinBound(name, error, unanswered, givenUp, refusal);
  if (!d) {
    if (!refusal.empty())
      reportRefusal(refusal);
    else if (unanswered)
      reportUnanswered(displayName(name), givenUp);
    else
      reportFailedOpen(name, error);
    return nullptr;
  }
  watch(d);
  return d;
}

struct Peer {
  sockaddr_storage address{};
  socklen_t size = 0;
  std::string name;
};

// The X set-up request: byte order, protocol 11.0, no authorisation.
constexpr unsigned char kSetUpRequest[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Whether each peer answers a connection set-up of its own within `seconds`. Any answer (acceptance,
// refusal, a request for authentication) or a hang-up counts; a server that is stopped or hangs gives
// none. A peer that cannot be reached at all has gone, which its connections find out for themselves:
// it counts as answered.
std::vector<bool> answers(const std::vector<Peer> &peers, double seconds) {
  enum State { connect_, connecting, sent, over };
  struct Probe {
    int fd = -1;
    State state = connect_;
    bool answered = false;
  };
  std::vector<Probe> probes(peers.size());
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto send = [](Probe &p) {
    if (::send(p.fd, kSetUpRequest, sizeof kSetUpRequest, MSG_NOSIGNAL) == ssize_t(sizeof kSetUpRequest))
      p.state = sent;
    else
      p.answered = true, p.state = over;  // hung up at once
  };
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    bool retry = false;
    for (size_t i = 0; i < probes.size(); ++i) {
      Probe &p = probes[i];
      if (p.state == connect_) {
        if (p.fd < 0) p.fd = socket(peers[i].address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (p.fd < 0) {
          p.answered = true, p.state = over;  // cannot tell
        } else if (connect(p.fd, reinterpret_cast<const sockaddr *>(&peers[i].address), peers[i].size) == 0) {
          send(p);
        } else if (errno == EINPROGRESS) {
          p.state = connecting;
        } else if (errno == EAGAIN) {
          retry = true;  // a local server's backlog is full: it accepts nobody now
        } else {
          p.answered = true, p.state = over;
        }
      }
      if (p.state == connecting || p.state == sent) {
        fds.push_back({p.fd, short(p.state == connecting ? POLLOUT : POLLIN), 0});
        which.push_back(i);
      }
    }
    const Clock::time_point now = Clock::now();
    if ((fds.empty() && !retry) || now >= deadline) break;
    int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    if (retry) wait = std::min(wait, 50);
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < fds.size(); ++k) {
      Probe &p = probes[which[k]];
      if (!fds[k].revents) continue;
      if (p.state == sent) {
        p.answered = true, p.state = over;
      } else {
        int failure = 0;
        socklen_t size = sizeof failure;
        if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0)
          send(p);
        else
          p.answered = true, p.state = over;
      }
    }
  }
  std::vector<bool> result;
  for (Probe &p : probes) {
    if (p.fd >= 0) close(p.fd);
    result.push_back(p.answered);
  }
  return result;
}

// Counts every connection to the server dead and shuts its socket, which ends the calls waiting on it
// (Xlib meets a loss there). Under the connections' mutex, so that no connection is closed meanwhile.
void giveUp(Connections &c, const std::string &server) {
  for (const auto &[display, reached] : c.open) {
    if (reached != server || !c.dead.insert(display).second) continue;
    shutdown(ConnectionNumber(display), SHUT_RDWR);
    c.givenUp.insert(DisplayString(display));
  }
}
}  // namespace

Display *ZelX11_getDisplay() {
  Connections &c = connections();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.shared && !c.dead.count(c.shared)) return c.shared;
    c.shared = nullptr;  // a dead connection stays allocated for whoever still holds it
  }
  // Opened under no lock: a server lost while the connection is set up reports through onIoError, which
  // takes the lock.
  Display *d = openWatched(nullptr);
  if (!d) return nullptr;
  std::unique_lock<std::mutex> lock(c.mutex);
  if (c.shared && !c.dead.count(c.shared)) {
    // Another thread opened the shared one meanwhile: that one is everybody's. This one goes as any other
    // connection does (a server gone meanwhile leaves no freed connection counted dead).
    Display *shared = c.shared;
    remember(c, d);
    lock.unlock();
    ZelX11_closeDisplay(d);
    return shared;
  }
  remember(c, d);
  c.shared = d;
  return d;
}

Display *ZelX11_openDisplay(const char *name) {
  Display *d = openWatched(name);
  if (!d) return nullptr;
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  remember(c, d);
  return d;
}

void ZelX11_closeDisplay(Display *display) {
  if (!display) return;
  Connections &c = connections();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (display == c.shared) return;
    if (c.dead.count(display)) return;
  }
  if (hungUp(display)) {
    if (markDead(display)) reportLoss(display);
    return;  // a dead connection stays allocated, as the others
  }
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.open.erase(display);
  }
  XCloseDisplay(display);
  // A loss met while closing marked the freed connection dead: a later one may get its address.
  std::lock_guard<std::mutex> lock(c.mutex);
  c.dead.erase(display);
}

void ZelX11_giveUpUnansweringServers(double seconds) {
  // A day at most: the bound becomes integer nanoseconds, which an infinity or NaN has none of.
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 86400) seconds = 86400;
  Connections &c = connections();
  impatientForNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)).count();
  impatientSinceNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
                         std::memory_order_release);
  std::vector<std::shared_ptr<OpenAttempt>> waiting;
  std::vector<std::string> servers;
  std::vector<Peer> peers;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    waiting.assign(c.waiting.begin(), c.waiting.end());
    for (const auto &[display, server] : c.open) {
      if (c.dead.count(display) || std::find(servers.begin(), servers.end(), server) != servers.end()) continue;
      Peer peer;
      peer.size = sizeof peer.address;
      if (getpeername(ConnectionNumber(display), reinterpret_cast<sockaddr *>(&peer.address), &peer.size) != 0)
        continue;  // no way to ask it
      peer.name = DisplayString(display);
      servers.push_back(server);
      peers.push_back(std::move(peer));
    }
  }
  // The opens waiting reckon their deadline again.
  for (const auto &attempt : waiting) {
    std::lock_guard<std::mutex> lock(attempt->mutex);
    attempt->answered.notify_all();
  }
  if (peers.empty()) return;
  std::vector<bool> answered = answers(peers, seconds);
  for (size_t i = 0; i < peers.size(); ++i) {
    if (answered[i]) continue;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      giveUp(c, servers[i]);
    }
    reportUnanswered(peers[i].name, true);
  }
}

void ZelX11_setServerFaultHandler(void (*handler)(const char *line)) { faultHandler = handler; }

bool ZelX11_isDead(Display *display) {
  if (!display) return true;
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.dead.count(display) != 0;
}

std::string ZelX11_getAtomName(Display *display, Atom atom) {
  if (!display || atom == None || ZelX11_isDead(display)) return "";
  ZelX11ErrorTrap trap(display);
  char *name = XGetAtomName(display, atom);
  trap.finish();
  std::string result = name ? name : "";
  if (name) XFree(name);
  return result;
}

ZelX11ErrorTrap::ZelX11ErrorTrap(Display *display) : display_(display) {
  firstSerial_ = display ? NextRequest(display) : 0;
  ZelX11Traps &t = traps();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.active.push_back(this);
}

ZelX11ErrorTrap::~ZelX11ErrorTrap() { finish(); }

int ZelX11ErrorTrap::finish() {
  if (!active_) return error_;
  // Xlib hands out what the server sends in order: once a reply, event or error of the trap's last request
  // has come, so has every error of the requests before it, and no round trip is needed to wait for them.
  if (display_ && !ZelX11_isDead(display_) && NextRequest(display_) > firstSerial_ &&
      LastKnownRequestProcessed(display_) < NextRequest(display_) - 1)
    XSync(display_, False);
  bool dead = ZelX11_isDead(display_);
  ZelX11Traps &t = traps();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (dead && error_ == Success) error_ = BadImplementation;
  active_ = false;
  t.active.erase(std::remove(t.active.begin(), t.active.end(), this), t.active.end());
  return error_;
}

void ZelX11_forgetSharedDisplay() {
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.shared = nullptr;
}

void ZelX11_forgetGivenUpServers() {
  Connections &c = connections();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.givenUp.clear();
  impatientSinceNs = 0;
}
