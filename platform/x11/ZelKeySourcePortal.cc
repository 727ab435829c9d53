// The key source's road on a Wayland desktop: the monitors' keys as the desktop's global shortcuts.
//
// One thread binds: a moment after the wanted shortcuts last changed (the composition's keyboard nodes
// start one after another), it closes the session it had and binds the whole set in a new one, since a
// session binds once. The desktop may ask its user first, so the bind waits as long as the portal does
// (until the answer, the portal's loss, or a stop's cancel). Activated and Deactivated arrive on the
// portal's thread and are posted to the main queue as the X road posts its keys.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/portal/ZelPortal.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelKeyShortcuts.h"
#include "platform/x11/ZelKeySourceInternal.h"

namespace {

constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kSettle = std::chrono::milliseconds(150);

struct Binder {
  std::mutex mutex;  // everything below
  std::condition_variable changed;
  std::vector<ZelKeyShortcut> wanted;
  uint64_t generation = 0;
  bool started = false;
  bool given = false;  // no hotkeys for this process: the line is logged, or the run ended
  // What the open session binds, for the portal thread's signal handlers.
  std::string sessionHandle;
  std::map<std::string, ZelKeyShortcut> bound;
  std::set<std::string> held;
};

Binder &binder() {
  static auto *b = new Binder;  // leaked: its thread and handlers live until the process ends
  return *b;
}

void giveUpQuietly() {
  std::lock_guard<std::mutex> lock(binder().mutex);
  binder().given = true;
}

// The hotkeys' lines wait for a start that may end the run, and are dropped if it does: a failing start
// says its own line alone.
void logUnavailable() {
  giveUpQuietly();
  ZelPortal_logUnlessTheRunEnds(
      "Hotkeys are unavailable on this desktop: it offers no global shortcuts; the control endpoint sets the "
      "preset and the screen.");
}

// The hotkeys are a convenience and the capture is the job: a desktop (or its user) that will not bind
// them, or takes them back, costs the hotkeys, not the run.
void loseHotkeys(const std::string &why) {
  giveUpQuietly();
  if (ZelPortal_isCancelled() || ZelEventLoop_hasStoppedForFault()) return;  // a stop's consequence
  ZelPortal_logUnlessTheRunEnds("Warning: Hotkeys are unavailable: " + why +
                                "; the control endpoint sets the preset and the screen.");
}

// Key ups for the shortcuts still held, so that no monitor waits for a release that will never come.
// Under the binder's lock.
void releaseHeld(Binder &b) {
  for (const std::string &id : b.held) {
    auto it = b.bound.find(id);
    if (it != b.bound.end()) ZelKeySource_post(ZelKeyShortcut_event(it->second, false, false));
  }
  b.held.clear();
}

// The portal thread: Activated (pressed) or Deactivated of a shortcut of some session.
void onShortcut(GVariant *parameters, bool pressed) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char *session = nullptr, *id = nullptr;
  guint64 timestamp = 0;
  GVariant *options = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
  g_variant_unref(options);
  Binder &b = binder();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.sessionHandle.empty() || b.sessionHandle != session) return;  // a session closed since
  auto it = b.bound.find(id);
  if (it == b.bound.end()) return;
  bool wasHeld = b.held.count(id) > 0;
  if (pressed) {
    b.held.insert(id);
  } else {
    if (!wasHeld) return;  // a release without its press
    b.held.erase(id);
  }
  ZelKeySource_post(ZelKeyShortcut_event(it->second, pressed, pressed && wasHeld));
}

class Session {
 public:
  ~Session() { close(); }

  // Binds the shortcuts in a new session; false when hotkeys are over for this process (the reason is
  // logged, or the run ended).
  bool bind(const std::vector<ZelKeyShortcut> &shortcuts) {
    std::string error;
    connection_ = ZelPortal_connect(&error);
    uint32_t version = 0;
    if (!connection_ || !ZelPortal_hasPortal(connection_) ||
        !ZelPortal_hasInterface(connection_, kInterface, &version) || version < 1) {
      logUnavailable();
      return false;
    }
    if (!subscribed_) {
      // Before the session exists, so that no press of a shortcut just bound goes unheard.
      ZelPortal_subscribe(connection_, kInterface, "Activated", nullptr,
                          [](const char *, GVariant *p) { onShortcut(p, true); });
      ZelPortal_subscribe(connection_, kInterface, "Deactivated", nullptr,
                          [](const char *, GVariant *p) { onShortcut(p, false); });
      subscribed_ = true;
    }

    ZelPortalStatus status = ZelPortal_createSession(connection_, kInterface, nullptr, &session_, &error);
    if (status != ZelPortalStatus::Success) {
      loseHotkeys(std::string("the desktop's global shortcuts gave no session (") + ZelPortalStatus_describe(status) +
              (error.empty() ? "" : ": " + error) + ")");
      return false;
    }
    ZelPortal_onSessionClosed(connection_, &session_, [] {
      {
        Binder &b = binder();
        std::lock_guard<std::mutex> lock(b.mutex);
        releaseHeld(b);
        b.sessionHandle.clear();
        b.bound.clear();
      }
      loseHotkeys("the desktop ended the global shortcuts session");
    });

    std::map<std::string, ZelKeyShortcut> asked;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const ZelKeyShortcut &shortcut : shortcuts) {
      std::optional<ZelKeyShortcutInfo> info = ZelKeyShortcut_describe(shortcut);
      if (!info) continue;
      asked[info->id] = shortcut;
      GVariantBuilder fields;
      g_variant_builder_init(&fields, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&fields, "{sv}", "description", g_variant_new_string(info->description.c_str()));
      g_variant_builder_add(&fields, "{sv}", "preferred_trigger", g_variant_new_string(info->trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", info->id.c_str(), &fields);
    }
    GVariant *leading = g_variant_new("(o@a(sa{sv})s)", session_.handle.c_str(), g_variant_builder_end(&list), "");
    ZelPortalResponse r = ZelPortal_request(connection_, kInterface, "BindShortcuts", leading, nullptr);
    if (r.status != ZelPortalStatus::Success) {
      loseHotkeys(std::string("the desktop did not bind the hotkeys (") + ZelPortalStatus_describe(r.status) +
              (r.error.empty() ? "" : ": " + r.error) + ")");
      return false;
    }
    // The desktop's answer is outside input: only the ids asked for count, each once.
    std::map<std::string, ZelKeyShortcut> granted;
    GVariant *answer = r.results ? g_variant_lookup_value(r.results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    if (!answer) {
      loseHotkeys("the desktop's answer to the bind lists no shortcuts");
      return false;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, answer);
    const char *id = nullptr;
    GVariant *fields = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &fields)) {
      auto it = asked.find(id);
      if (it != asked.end()) granted.insert(*it);
      g_variant_unref(fields);
    }
    g_variant_unref(answer);

    Binder &b = binder();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.sessionHandle = session_.handle;
    b.bound = std::move(granted);
    b.held.clear();
    return true;
  }

  void close() {
    if (!connection_ || session_.handle.empty()) return;
    {
      Binder &b = binder();
      std::lock_guard<std::mutex> lock(b.mutex);
      releaseHeld(b);
      b.sessionHandle.clear();
      b.bound.clear();
    }
    ZelPortal_closeSession(connection_, &session_);
    session_ = ZelPortalSession();
  }

 private:
  ZelPortalConnection *connection_ = nullptr;
  ZelPortalSession session_;
  bool subscribed_ = false;
};

void run() {
  Binder &b = binder();
  Session session;
  std::vector<ZelKeyShortcut> current;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(b.mutex);
  for (;;) {
    b.changed.wait(lock, [&] { return b.generation != seen || b.given; });
    if (b.given) break;
    // Let the monitors settle: every keyboard node of a start is in one bind.
    do {
      seen = b.generation;
    } while (b.changed.wait_for(lock, kSettle, [&] { return b.generation != seen; }));
    std::vector<ZelKeyShortcut> wanted = b.wanted;
    lock.unlock();
    if (wanted != current) {
      session.close();
      current.clear();
      if (!wanted.empty()) {
        if (!session.bind(wanted)) {
          lock.lock();
          break;
        }
        current = wanted;
      }
    }
    lock.lock();
  }
}

}  // namespace

void ZelKeySourcePortal_want(const std::vector<ZelKeyShortcut> &shortcuts) {
  Binder &b = binder();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.given) return;
  b.wanted = shortcuts;
  ++b.generation;
  if (!b.started) {
    b.started = true;
    try {
      std::thread(run).detach();
    } catch (const std::exception &e) {
      b.given = true;
      ZEL_FAIL_RUN("Error: Key events are unavailable: no thread for them (%s).", e.what());
      return;
    }
  }
  b.changed.notify_all();
}
