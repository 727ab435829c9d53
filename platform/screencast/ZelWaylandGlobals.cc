// What the desktop's compositor offers its Wayland clients: the names of its globals, read once through a
// connection of its own (WAYLAND_DISPLAY, else wayland-0 in XDG_RUNTIME_DIR, as every client finds it).
#include "platform/screencast/ZelWaylandGlobals.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

struct Registry {
  std::vector<std::string> names;
  bool done = false;
};

void global(void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
  if (interface) static_cast<Registry *>(data)->names.emplace_back(interface);
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemove};

void synced(void *data, wl_callback *, uint32_t) { static_cast<Registry *>(data)->done = true; }

const wl_callback_listener kSyncListener = {synced};

}  // namespace

bool ZelScreenCast_waylandGlobals(std::vector<std::string> *names, int timeoutMs) {
  names->clear();
  wl_display *display = wl_display_connect(nullptr);
  if (!display) return false;
  Registry r;
  wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &r);
  wl_callback *sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kSyncListener, &r);
  // A compositor that does not answer is given up at the deadline: the roundtrip is read with a poll.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ok = true;
  while (ok && !r.done) {
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) break;
    if (r.done) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p = {wl_display_get_fd(display), POLLIN, 0};
    int n = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        wl_display_cancel_read(display);
        continue;
      }
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) ok = false;
  }
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!ok) return false;
  *names = std::move(r.names);
  return true;
}
