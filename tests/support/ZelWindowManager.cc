#include "tests/support/ZelWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/x11/ZelX11.h"

extern char **environ;

namespace {

// True when the root window names a live check window (its own property points at itself).
bool announced(Display *d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto read = [&](Window w, Window &out) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    ZelX11ErrorTrap trap(d);
    bool ok = XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                  Success &&
              data && count == 1;
    if (ok) out = *reinterpret_cast<Window *>(data);
    if (data) XFree(data);
    return trap.finish() == Success && ok;
  };
  Window w = 0, self = 0;
  return read(DefaultRootWindow(d), w) && w && read(w, self) && self == w;
}

bool waitFor(bool wanted, double seconds) {
  Display *d = ZelX11_openDisplay();
  if (!d) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool ok = false;
  while (std::chrono::steady_clock::now() < end) {
    if (announced(d) == wanted) {
      ok = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ZelX11_closeDisplay(d);
  return ok;
}

bool onPath(const char *name) {
  const char *path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The manager announces itself before it has finished starting; a window it has framed shows that it
// handles map requests.
bool managesNewWindows(double seconds) {
  Display *d = ZelX11_openDisplay();
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(d, probe);
  XSync(d, False);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool framed = false;
  // A map request that came while the manager was still starting can be lost: ask again now and then.
  for (int polls = 1; !framed && std::chrono::steady_clock::now() < end; ++polls) {
    Window r, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, probe, &r, &parent, &children, &count)) framed = parent != root;
    if (children) XFree(children);
    if (framed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (polls % 25 == 0) {
      XUnmapWindow(d, probe);
      XMapWindow(d, probe);
      XSync(d, False);
    }
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  ZelX11_closeDisplay(d);
  return framed;
}

}  // namespace

bool ZelWindowManager::isAvailable() { return onPath("openbox"); }

ZelWindowManager::ZelWindowManager() {
  if (!isAvailable()) return;
  char arg0[] = "openbox";
  char *argv[] = {arg0, nullptr};
  // Nothing to read from: a manager in the background that touched the terminal would be stopped.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int failed = posix_spawnp(&pid, "openbox", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return;
  pid_ = pid;
  if (!waitFor(true, 20) || !managesNewWindows(20)) stop();
}

ZelWindowManager::~ZelWindowManager() { stop(); }

void ZelWindowManager::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  waitFor(false, 5);
}
