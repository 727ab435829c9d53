// The key source's road on a Wayland desktop: the monitors' keys as the desktop's global shortcuts.
//
// One thread binds: a moment after the wanted shortcuts last changed (the composition's keyboard nodes
// start one after another), it closes the session it had and binds the whole set in a new one, since a
// session binds once. The shortcuts go both in CreateSession's options and in BindShortcuts, since some
// desktops read only the first; what the answer lists is what is bound, whatever its code. The desktop
// may ask its user first, so the bind waits as long as the portal does (until the answer, the portal's
// loss, or a stop's cancel).
//
// Activated and Deactivated arrive on the portal's thread at whatever rate the desktop sends them. They
// only note each shortcut's state (held or not, and whether it was pressed since the monitors last heard
// of it), and one delivery at a time, at most one per kGap, takes those states to the main queue: however
// fast the desktop goes, the main queue holds at most one of ours, and each delivery hands on at most one
// press, of the shortcut whose turn is oldest.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/portal/ZelPortal.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelKeyShortcuts.h"
#include "platform/x11/ZelKeySourceInternal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kSettle = std::chrono::milliseconds(150);
// Deliveries are at least this far apart: nobody taps one key again sooner, and a desktop's flood gives
// the composition at most ten presses a second.
constexpr auto kGap = std::chrono::milliseconds(100);

// One bound shortcut, as the desktop last said and as the monitors last saw it.
struct Key {
  ZelKeyShortcut shortcut;
  bool held = false;      // by the desktop's latest word
  bool pressed = false;   // a press from released since the last delivery
  bool repeated = false;  // a press while held since the last delivery
  bool shown = false;     // held, as the monitors last heard
  uint64_t last = 0;      // when its latest signal came, in the binder's sequence
};

struct Binder {
  std::mutex mutex;  // everything below
  std::condition_variable changed;
  std::vector<ZelKeyShortcut> wanted;
  uint64_t generation = 0;
  bool started = false;
  bool given = false;  // no hotkeys for this process: the line is logged, or the run ended
  // The open session: what it asked for and what the desktop bound, for the portal thread's handlers.
  std::string sessionHandle;
  std::map<std::string, ZelKeyShortcut> asked;
  std::map<std::string, Key> bound;
  uint64_t sequence = 0;
  bool deliveryPosted = false;
  Clock::time_point lastDelivery;
  // What was already said, so that a rebind does not say it again.
  std::set<ZelKeyShortcut> toldBare, toldMissing;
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

bool isStopping() { return ZelPortal_isCancelled() || ZelEventLoop_hasStoppedForFault(); }

// The hotkeys are a convenience and the capture is the job: a desktop (or its user) that will not bind
// them, or takes them back, costs the hotkeys, not the run.
void loseHotkeys(const std::string &why) {
  giveUpQuietly();
  ZelPortal_logUnlessTheRunEnds("Warning: Hotkeys are unavailable: " + why +
                                "; the control endpoint sets the preset and the screen.");
}

// "Shift+1, Shift+2" of the shortcuts.
std::string namesOf(const std::vector<ZelKeyShortcut> &shortcuts) {
  std::string out;
  for (const ZelKeyShortcut &s : shortcuts) {
    std::optional<ZelKeyShortcutInfo> info = ZelKeyShortcut_describe(s);
    if (!info) continue;
    out += (out.empty() ? "" : ", ") + info->description;
  }
  return out;
}

void scheduleDelivery(Binder &b);

// The main queue: what the shortcuts did since the last delivery, in the order of their latest signals.
void deliver() {
  Binder &b = binder();
  std::vector<ZelKeyEvent> events;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    b.deliveryPosted = false;
    b.lastDelivery = Clock::now();
    std::vector<Key *> keys;
    for (auto &entry : b.bound)
      if (entry.second.pressed || entry.second.repeated || entry.second.held != entry.second.shown)
        keys.push_back(&entry.second);
    std::sort(keys.begin(), keys.end(), [](const Key *x, const Key *y) { return x->last < y->last; });
    // One press a delivery: the composition's triggers run apart, so presses of two shortcuts handed on
    // together could take effect in either order.
    bool pressGiven = false, deferred = false;
    for (Key *k : keys) {
      if (k->pressed) {
        if (pressGiven) {
          deferred = true;  // with what followed its press, at the next delivery
          continue;
        }
        pressGiven = true;
        if (k->shown) events.push_back(ZelKeyShortcut_event(k->shortcut, false, false));
        events.push_back(ZelKeyShortcut_event(k->shortcut, true, false));
        k->shown = true;
      }
      if (k->repeated && k->shown) events.push_back(ZelKeyShortcut_event(k->shortcut, true, true));
      if (!k->held && k->shown) {
        events.push_back(ZelKeyShortcut_event(k->shortcut, false, false));
        k->shown = false;
      }
      k->pressed = k->repeated = false;
    }
    if (deferred) scheduleDelivery(b);
  }
  for (const ZelKeyEvent &event : events) ZelKeySource_deliver(event);
}

// Under the binder's lock: one delivery on its way, kGap after the last one at the soonest.
void scheduleDelivery(Binder &b) {
  if (b.deliveryPosted) return;
  b.deliveryPosted = true;
  auto wait = b.lastDelivery + kGap - Clock::now();
  if (wait <= Clock::duration::zero())
    ZelDispatch_async(ZelDispatch_getMainQueue(), deliver);
  else
    ZelDispatch_after(std::chrono::duration<double>(wait).count(), ZelDispatch_getMainQueue(), deliver);
}

// Key ups for the shortcuts the monitors saw held, so that no monitor waits for a release that will
// never come; presses not yet delivered are dropped with them. Under the binder's lock.
void releaseShown(Key &k) {
  if (k.shown) ZelKeySource_post(ZelKeyShortcut_event(k.shortcut, false, false));
  k.shown = k.held = k.pressed = k.repeated = false;
}

void forgetSession(Binder &b) {
  for (auto &entry : b.bound) releaseShown(entry.second);
  b.bound.clear();
  b.asked.clear();
  b.sessionHandle.clear();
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
  Key &k = it->second;
  if (pressed) {
    if (k.held) {
      k.repeated = true;
    } else {
      k.held = true;
      k.pressed = true;
    }
  } else {
    if (!k.held) return;  // a release without its press
    k.held = false;
  }
  k.last = ++b.sequence;
  scheduleDelivery(b);
}

// The ids of a list of shortcuts a desktop sent (a(sa{sv})) that the open session asked for, each once.
std::set<std::string> askedIdsOf(const Binder &b, GVariant *list) {
  std::set<std::string> ids;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char *id = nullptr;
  GVariant *fields = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &fields)) {
    if (b.asked.count(id)) ids.insert(id);
    g_variant_unref(fields);
  }
  return ids;
}

// Under the binder's lock: the open session binds `ids` from now on.
void setBound(Binder &b, const std::set<std::string> &ids) {
  for (auto it = b.bound.begin(); it != b.bound.end();) {
    if (ids.count(it->first)) {
      ++it;
      continue;
    }
    releaseShown(it->second);
    it = b.bound.erase(it);
  }
  for (const std::string &id : ids)
    if (!b.bound.count(id)) b.bound[id].shortcut = b.asked.at(id);
}

// The portal thread: the desktop (or its user) changed what a session binds.
void onShortcutsChanged(GVariant *parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
  const char *session = nullptr;
  GVariant *list = nullptr;
  g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &list);
  Binder &b = binder();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.sessionHandle.empty() && b.sessionHandle == session) setBound(b, askedIdsOf(b, list));
  }
  g_variant_unref(list);
}

class Session {
 public:
  ~Session() { close(); }

  // Binds the shortcuts (each with a modifier) in a new session; false when hotkeys are over for this
  // process (the reason is logged, or the run ended).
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
      ZelPortal_subscribe(connection_, kInterface, "ShortcutsChanged", nullptr,
                          [](const char *, GVariant *p) { onShortcutsChanged(p); });
      subscribed_ = true;
    }

    std::map<std::string, ZelKeyShortcut> asked;
    std::vector<std::string> order;  // the ids, in the order asked
    GVariantBuilder listBuilder;
    g_variant_builder_init(&listBuilder, G_VARIANT_TYPE("a(sa{sv})"));
    for (const ZelKeyShortcut &shortcut : shortcuts) {
      std::optional<ZelKeyShortcutInfo> info = ZelKeyShortcut_describe(shortcut);
      if (!info || !asked.emplace(info->id, shortcut).second) continue;
      order.push_back(info->id);
      GVariantBuilder fields;
      g_variant_builder_init(&fields, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&fields, "{sv}", "description", g_variant_new_string(info->description.c_str()));
      g_variant_builder_add(&fields, "{sv}", "preferred_trigger", g_variant_new_string(info->trigger.c_str()));
      g_variant_builder_add(&listBuilder, "(sa{sv})", info->id.c_str(), &fields);
    }
    GVariant *list = g_variant_ref_sink(g_variant_builder_end(&listBuilder));
    bool kept = bindList(list, asked, order);
    g_variant_unref(list);
    return kept;
  }

  void close() {
    if (!connection_ || session_.handle.empty()) return;
    {
      Binder &b = binder();
      std::lock_guard<std::mutex> lock(b.mutex);
      forgetSession(b);
    }
    ZelPortal_closeSession(connection_, &session_);
    session_ = ZelPortalSession();
  }

 private:
  bool bindList(GVariant *list, const std::map<std::string, ZelKeyShortcut> &asked,
                const std::vector<std::string> &order) {
    std::string error;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "shortcuts", list);
    ZelPortalStatus status = ZelPortal_createSession(connection_, kInterface, &options, &session_, &error);
    if (status != ZelPortalStatus::Success) {
      loseHotkeys(std::string("the desktop's global shortcuts gave no session (") + ZelPortalStatus_describe(status) +
                  (error.empty() ? "" : ": " + error) + ")");
      return false;
    }
    {
      Binder &b = binder();
      std::lock_guard<std::mutex> lock(b.mutex);
      b.sessionHandle = session_.handle;
      b.asked = asked;
      b.bound.clear();
    }
    ZelPortal_onSessionClosed(connection_, &session_, [] {
      {
        Binder &b = binder();
        std::lock_guard<std::mutex> lock(b.mutex);
        forgetSession(b);
      }
      loseHotkeys("the desktop ended the global shortcuts session");
    });

    GVariant *leading = g_variant_new("(o@a(sa{sv})s)", session_.handle.c_str(), list, "");
    ZelPortalResponse r = ZelPortal_request(connection_, kInterface, "BindShortcuts", leading, nullptr);
    if (r.status != ZelPortalStatus::Success && r.status != ZelPortalStatus::Declined &&
        r.status != ZelPortalStatus::Failed) {  // no answer at all
      loseHotkeys(std::string("the desktop did not bind the hotkeys (") + ZelPortalStatus_describe(r.status) +
                  (r.error.empty() ? "" : ": " + r.error) + ")");
      close();
      return false;
    }
    // Whatever the code, the shortcuts the answer lists are the ones bound (a desktop may answer 2 and
    // keep them). It is outside input: only the ids asked for count, each once.
    std::vector<ZelKeyShortcut> missing;
    bool none;
    {
      Binder &b = binder();
      std::lock_guard<std::mutex> lock(b.mutex);
      GVariant *answer =
          r.results ? g_variant_lookup_value(r.results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
      std::set<std::string> granted;
      if (answer) {
        granted = askedIdsOf(b, answer);
        g_variant_unref(answer);
      }
      setBound(b, granted);
      none = granted.empty();
      for (const std::string &id : order) {
        if (granted.count(id)) continue;
        const ZelKeyShortcut &shortcut = asked.at(id);
        // Each is named once, but a bind that leaves none names them all, since that ends the hotkeys.
        if (b.toldMissing.insert(shortcut).second || none) missing.push_back(shortcut);
      }
    }
    if (none) close();
    if (isStopping()) {
      giveUpQuietly();
      return false;
    }
    if (!missing.empty()) {
      std::string why = none && r.status != ZelPortalStatus::Success
                            ? std::string(" (") + ZelPortalStatus_describe(r.status) + ")"
                            : "";
      ZelPortal_logUnlessTheRunEnds(std::string("Warning: The desktop did not bind the hotkey") +
                                    (missing.size() > 1 ? "s " : " ") + namesOf(missing) + why +
                                    "; the control endpoint sets the preset and the screen.");
    }
    if (none) {
      giveUpQuietly();  // not asked again: the desktop or its user said no
      return false;
    }
    return true;
  }

  ZelPortalConnection *connection_ = nullptr;
  ZelPortalSession session_;
  bool subscribed_ = false;
};

// Shortcuts without a modifier stay unbound: a desktop's shortcut on a bare key takes that key from
// every application. Each such key is named once.
std::vector<ZelKeyShortcut> withoutBareKeys(const std::vector<ZelKeyShortcut> &wanted) {
  std::vector<ZelKeyShortcut> kept, bare;
  {
    Binder &b = binder();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (const ZelKeyShortcut &s : wanted) {
      if (s.flags != 0)
        kept.push_back(s);
      else if (b.toldBare.insert(s).second)
        bare.push_back(s);
    }
  }
  std::string names = namesOf(bare);
  if (!names.empty())
    ZelPortal_logUnlessTheRunEnds(std::string("Warning: The hotkey") + (bare.size() > 1 ? "s " : " ") + names +
                                  (bare.size() > 1 ? " are" : " is") +
                                  " not bound: on this desktop a hotkey without a modifier would take the key from "
                                  "every application.");
  return kept;
}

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
    wanted = withoutBareKeys(wanted);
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
