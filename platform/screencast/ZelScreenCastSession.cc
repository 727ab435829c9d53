// The run's screen cast session and the PipeWire connection to its remote.

#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/app/ZelPreferences.h"
#include "platform/heap/ZelHeap.h"
#include "platform/portal/ZelPortal.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/screencast/ZelScreenCast.h"
#include "platform/screencast/ZelScreenCastInternal.h"
#include "platform/screencast/ZelWaylandGlobals.h"

namespace {

constexpr const char *kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// A generous bound on the desktop's space.
constexpr int64_t kMaxCoordinate = 1 << 20;
constexpr size_t kMaxStreams = 256;
constexpr int kRemoteCheckMs = 5000;
// A desktop's backend that has just been restarted answers "failed" for a moment: one more try after this.
constexpr int kRetryMs = 1000;
// The desktop's "stop sharing" both closes the session and ends the monitors' streams, in either order: a
// stream's fault waits this long for the Closed that would explain it.
constexpr auto kClosedGrace = std::chrono::milliseconds(1000);
// A stream that has no format 5 s after it connected ends the run, and so does one whose buffers are all
// unreadable 3 s after its format, or that has none 5 s after it (each line waits kClosedGrace): the
// start's fate is known by then at the latest, when no frame says it sooner.
constexpr auto kStartSettle = std::chrono::milliseconds(12000);

// What to have for a screen cast on a Wayland desktop, for the lines of its faults.
constexpr const char *kBackends = "xdg-desktop-portal-gnome, -kde, -wlr or -hyprland, as fits the desktop";
constexpr const char *kPipeWire = "have PipeWire and WirePlumber running in the desktop's session";
constexpr const char *kEndedLine =
    "Error: The desktop ended the screen cast (its session was closed), so there is no screen to capture.";

struct Cast {
  std::mutex mutex;
  bool tried = false, open = false;
  ZelPortalConnection *portal = nullptr;
  ZelPortalSession session;
  std::vector<ZelScreenCastStream> streams;
  std::set<uint32_t> unsharedSaid;
  std::atomic<bool> unsureSaid{false};
  ZelCastCore core;
};

Cast &cast() {
  static Cast *c = new Cast;  // lives to the end: streams may still be torn down at exit
  return *c;
}

void fail(const std::string &line) { ZEL_FAIL_RUN("%s", line.c_str()); }

// What the session's Closed, the set-up, the streams and the start's settle tell each other, under `mutex`
// (which the Closed handler takes on the portal thread); `changed` wakes those waiting on it.
struct Fate {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;      // the cast's set-up is done
  bool closedEarly = false;  // the session closed before that
  bool closedCame = false;   // the session's Closed came
  bool faultWaits = false;   // a stream's fault waits for Closed (kClosedGrace)
  bool streamReady = false;  // a stream has given a frame it can read: the start has succeeded
};
Fate &fate() {
  static Fate *f = new Fate;  // lives to the end: detached waits may still hold it at exit
  return *f;
}

// The start's fate is known once a stream has given a frame it can read (or the settle has passed): the
// lines held for it are said then, unless it ended the run meanwhile.
void settleStart() {
  auto wait = [] {
    {
      Fate &f = fate();
      std::unique_lock<std::mutex> lock(f.mutex);
      f.changed.wait_for(lock, kStartSettle,
                         [&] { return f.streamReady || ZelEventLoop_hasStoppedForFault() || ZelPortal_isCancelled(); });
    }
    ZelPortal_endFatalStart();
  };
  try {
    std::thread(wait).detach();
  } catch (const std::system_error &) {
    ZelPortal_endFatalStart();
  }
}

void onSessionClosed() {
  if (ZelPortal_isCancelled()) return;
  Fate &f = fate();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.closedCame = true;
  if (f.faultWaits)
    f.changed.notify_all();  // the waiting fault says it
  else if (f.running)
    fail(kEndedLine);
  else
    f.closedEarly = true;
}

// A settings file that cannot be read is said once, when the token is read, and not again when it is stored.
std::atomic<bool> fileFaultSaid{false};

std::string readToken() {
  std::string token, why;
  if (!ZelPreferences_getAppText(kZelScreenCastTokenKey, ZelScreenCast_preferencesDomain(), &token, &why)) {
    if (!why.empty() && !fileFaultSaid.exchange(true))
      ZEL_LOG("Warning: The screen cast's restore token is neither read nor kept, so the desktop will ask again at "
              "every start: %s, and it is left as it is.", why.c_str());
    return {};
  }
  std::string fault = ZelScreenCast_tokenFault(token);
  if (token.empty() || fault.empty()) return token;
  ZEL_LOG("Warning: The screen cast's restore token in the settings (%s) %s, so it is not given to the desktop, "
          "which asks again; the token it gives then replaces it.", kZelScreenCastTokenKey, fault.c_str());
  return {};
}

void storeToken(GVariant *results) {
  const char *token = nullptr;
  if (!g_variant_lookup(results, "restore_token", "&s", &token) || !*token) return;
  std::string text(token), why;
  // The token goes back to the desktop only; what could not be given back is not kept.
  std::string fault = ZelScreenCast_tokenFault(text);
  if (!fault.empty())
    ZEL_LOG("Warning: The desktop's restore token for the screen cast %s, so it is not kept and the desktop will ask "
            "again at the next start.", fault.c_str());
  else if (!ZelPreferences_setAppText(kZelScreenCastTokenKey, ZelScreenCast_preferencesDomain(), text, &why) &&
           !fileFaultSaid.exchange(true))
    ZEL_LOG("Warning: The screen cast's restore token is not kept, so the desktop will ask again at the next start: "
            "%s.", why.c_str());
}

// The screen-capture interfaces the portal backends cast through; GNOME's mutter and KDE's KWin cast
// through their own (on the bus, or a global KWin offers its backend alone).
constexpr const char *kCaptureGlobals[] = {"zwlr_screencopy_manager_v1", "ext_image_copy_capture_manager_v1",
                                           "zkde_screencast_unstable_v1"};
constexpr int kCompositorAnswerMs = 2000;

bool onBus(ZelPortalConnection *c, const char *name) {
  GVariant *v = g_dbus_connection_call_sync(ZelPortal_bus(c), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCompositorAnswerMs,
                                            nullptr, nullptr);
  gboolean has = FALSE;
  if (v) {
    g_variant_get(v, "(b)", &has);
    g_variant_unref(v);
  }
  return has;
}

// The line for a desktop whose compositor offers no screen capture any portal backend can use (Weston's):
// a backend installed cannot help there. Empty where that is not known: no compositor reached, or one that
// casts through its own interface.
std::string compositorLacksCapture(ZelPortalConnection *c) {
  std::vector<std::string> globals;
  if (!ZelScreenCast_waylandGlobals(&globals, kCompositorAnswerMs) || globals.empty()) return {};
  for (const std::string &g : globals)
    for (const char *capture : kCaptureGlobals)
      if (g == capture) return {};
  if (onBus(c, "org.gnome.Mutter.ScreenCast") || onBus(c, "org.kde.KWin")) return {};
  const char *display = getenv("WAYLAND_DISPLAY");
  return std::string("Error: The desktop's compositor (Wayland display \"") + (display && *display ? display : "wayland-0") +
         "\") offers no screen capture to the portal backends: none of zwlr_screencopy_manager_v1 "
         "(xdg-desktop-portal-wlr 0.7, -hyprland), ext_image_copy_capture_manager_v1 (xdg-desktop-portal-wlr 0.8) "
         "or zkde_screencast_unstable_v1 (-kde), nor mutter's screen cast (-gnome), so no portal backend can capture "
         "this desktop (Weston's is such a one): run the application on a desktop that offers screen capture "
         "(GNOME, KDE Plasma, Sway or another wlroots desktop, Hyprland).";
}

// How the portal answered, in its own words.
std::string answered(const char *step, const ZelPortalResponse &r) {
  if (r.code == 2) return std::string("the portal answered \"failed\" to ") + step;
  return "the portal answered " + std::string(step) + " with the undefined code " + std::to_string(r.code);
}

// The line for a request that did not succeed; empty for a stop. After the backend answered an earlier
// step it is there and running, and only its own log can say why it failed.
std::string requestFault(const char *step, const ZelPortalResponse &r, bool backendAnswered = false) {
  switch (r.status) {
    case ZelPortalStatus::Cancelled:
      return {};
    case ZelPortalStatus::Declined:
      return "Error: The screen cast was declined on the desktop (the portal answered \"declined\" to " +
             std::string(step) + "), so there is no screen to capture: start again and share the screens in the "
             "desktop's dialog.";
    case ZelPortalStatus::Failed:
      if (backendAnswered)
        return "Error: The desktop's screen cast failed (" + answered(step, r) +
               "), so there is no screen to capture: the desktop's portal backend is running but could not start "
               "the cast; see its log for why (the user's journal, journalctl --user, or the backend's standard "
               "error where the session started it), and " + kPipeWire + ".";
      return "Error: The desktop's screen cast failed (" + answered(step, r) +
             "), so there is no screen to capture: the desktop's portal backend is missing or not working; install "
             "it (" + kBackends + "), and " + kPipeWire + ".";
    case ZelPortalStatus::Lost:
      return "Error: The desktop portal went away during the screen cast's " + std::string(step) +
             ", so there is no screen to capture.";
    default:
      return "Error: The desktop's screen cast failed at " + std::string(step) + ": " +
             ZelPortalStatus_describe(r.status) + (r.error.empty() ? "" : " (" + r.error + ")") + ".";
  }
}

// A backend that cannot cast is no fault of its installation where the compositor has nothing to cast
// with: the line names that instead.
void failUnlessTheCompositorLacks(Cast &c, const std::string &line) {
  std::string lacks = compositorLacksCapture(c.portal);
  fail(lacks.empty() ? line : lacks);
}

bool openLocked(Cast &c) {
  std::string error;
  c.portal = ZelPortal_connect(&error);
  if (!c.portal) {
    if (ZelPortal_isCancelled()) return false;  // a stop ended a set-up the bus did not answer
    fail("Error: Screen capture on this Wayland desktop goes through the desktop portal, and there is no session "
         "bus (" + error + "), so there is no portal: start the application in the desktop's session, where "
         "DBUS_SESSION_BUS_ADDRESS names its bus.");
    return false;
  }
  if (!ZelPortal_hasPortal(c.portal)) {
    if (ZelPortal_isCancelled()) return false;
    fail("Error: Screen capture on this Wayland desktop goes through the desktop portal, and there is none on the "
         "session bus: install xdg-desktop-portal and the portal backend of the desktop (" + std::string(kBackends) +
         "), and " + kPipeWire + ".");
    return false;
  }
  uint32_t version = 0;
  if (!ZelPortal_hasInterface(c.portal, kScreenCast, &version)) {
    if (ZelPortal_isCancelled()) return false;
    failUnlessTheCompositorLacks(c, "Error: The desktop portal offers no screen cast (org.freedesktop.portal.ScreenCast), "
                                    "so the screen cannot be captured on this Wayland desktop: install the portal "
                                    "backend of the desktop (" + std::string(kBackends) + "), and " + kPipeWire + ".");
    return false;
  }
  uint32_t cursorModes = 0;
  if (GVariant *v = ZelPortal_getProperty(c.portal, kScreenCast, "AvailableCursorModes")) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) cursorModes = g_variant_get_uint32(v);
    g_variant_unref(v);
  }

  ZelPortalStatus s = ZelPortal_createSession(c.portal, kScreenCast, nullptr, &c.session, &error);
  if (s == ZelPortalStatus::Failed) {
    // A backend the bus has just started again may not be ready yet.
    if (!ZelPortal_pause(c.portal, kRetryMs)) return false;
    error.clear();
    s = ZelPortal_createSession(c.portal, kScreenCast, nullptr, &c.session, &error);
  }
  if (s != ZelPortalStatus::Success) {
    if (s == ZelPortalStatus::Cancelled || ZelPortal_isCancelled()) return false;
    ZelPortalResponse r;
    r.status = s;
    r.error = error;
    failUnlessTheCompositorLacks(c, requestFault("CreateSession", r));
    return false;
  }
  // The desktop's "stop sharing" ends the run: its frames would be black from then on. Before the cast
  // runs, a refused request closes the session too, and the request's answer says why.
  ZelPortal_onSessionClosed(c.portal, &c.session, onSessionClosed);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  if (cursorModes & kCursorEmbedded)
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
  if (version >= 4) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    std::string token = readToken();
    if (!token.empty())
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
  }
  ZelPortalResponse r = ZelPortal_request(c.portal, kScreenCast, "SelectSources",
                                          g_variant_new("(o)", c.session.handle.c_str()), &options);
  if (r.status != ZelPortalStatus::Success) {
    std::string line = requestFault("SelectSources", r, true);
    if (r.status == ZelPortalStatus::Failed)
      failUnlessTheCompositorLacks(c, line);
    else if (!line.empty())
      fail(line);
    return false;
  }
  r = ZelPortal_request(c.portal, kScreenCast, "Start", g_variant_new("(os)", c.session.handle.c_str(), ""), nullptr);
  if (r.status != ZelPortalStatus::Success) {
    std::string line = requestFault("Start", r, true);
    if (r.status == ZelPortalStatus::Failed)
      failUnlessTheCompositorLacks(c, line);
    else if (!line.empty())
      fail(line);
    return false;
  }
  // A token is good for one start: the new one replaces it.
  storeToken(r.results);
  std::string why;
  if (!ZelScreenCast_parseStreams(r.results, &c.streams, &why)) {
    fail("Error: The desktop's screen cast gave an answer this application cannot use: " + why + ".");
    return false;
  }

  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  GUnixFDList *fds = nullptr;
  GVariant *reply = ZelPortal_call(c.portal, kScreenCast, "OpenPipeWireRemote",
                                   g_variant_new("(oa{sv})", c.session.handle.c_str(), &none), G_VARIANT_TYPE("(h)"),
                                   25000, &fds, &error);
  int fd = -1;
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (fds) g_object_unref(fds);
  if (fd < 0) {
    if (ZelPortal_isCancelled()) return false;
    fail("Error: The screen cast has no PipeWire behind it: the desktop portal could not open its remote" +
         (error.empty() ? std::string() : " (" + error + ")") + "; " + kPipeWire + ".");
    return false;
  }
  if (!ZelCastCore_connect(&c.core, fd, kRemoteCheckMs, &why)) {
    if (ZelPortal_isCancelled()) return false;  // a stop during the check
    fail("Error: The screen cast has no PipeWire behind it: " + why + "; " + kPipeWire + ".");
    return false;
  }
  Fate &f = fate();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (f.closedEarly) {
    fail(kEndedLine);
    return false;
  }
  f.running = true;
  return true;
}

}  // namespace

const char *ZelScreenCast_preferencesDomain() {
  const char *domain = getenv("ZEL_PREFERENCES_DOMAIN");
  return domain && *domain ? domain : "Drellmoorquint";
}

std::string ZelScreenCast_tokenFault(const std::string &token) {
  // The desktop's tokens are short (a UUID); the bound keeps the settings line, and what is sent back, small.
  constexpr size_t kMaxTokenBytes = 4096;
  if (token.size() > kMaxTokenBytes)
    return "is " + std::to_string(token.size()) + " bytes long, over " + std::to_string(kMaxTokenBytes);
  if (token.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return "holds a line break or a NUL";
  if (!g_utf8_validate(token.data(), gssize(token.size()), nullptr)) return "is no UTF-8 text";
  return {};
}

bool ZelScreenCast_parseStreams(GVariant *results, std::vector<ZelScreenCastStream> *streams, std::string *why) {
  streams->clear();
  GVariant *list = results ? g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")) : nullptr;
  if (!list) {
    *why = "it shares no streams";
    return false;
  }
  size_t count = g_variant_n_children(list);
  if (count == 0 || count > kMaxStreams) {
    g_variant_unref(list);
    *why = count ? "it shares more streams than there can be monitors" : "it shares no monitor";
    return false;
  }
  bool ok = true;
  for (size_t i = 0; ok && i < count; ++i) {
    guint32 node = 0;
    GVariant *properties = nullptr;
    g_variant_get_child(list, i, "(u@a{sv})", &node, &properties);
    ZelScreenCastStream s;
    s.node = node;
    gint32 a = 0, b = 0;
    if (g_variant_lookup(properties, "position", "(ii)", &a, &b)) {
      s.hasPosition = true;
      s.x = a;
      s.y = b;
    }
    if (g_variant_lookup(properties, "size", "(ii)", &a, &b)) {
      s.hasSize = true;
      s.width = a;
      s.height = b;
    }
    g_variant_unref(properties);
    if (node == 0 || node == UINT32_MAX) {
      *why = "a stream has no PipeWire node";
      ok = false;
    } else if (s.hasSize && !ZelScreenCast_isFrameSize(s.width, s.height)) {
      *why = "a monitor of " + std::to_string(s.width) + "x" + std::to_string(s.height) + " is beyond the frame bound";
      ok = false;
    } else if (s.hasPosition && (std::abs(int64_t(s.x)) > kMaxCoordinate || std::abs(int64_t(s.y)) > kMaxCoordinate)) {
      *why = "a monitor lies far outside the desktop";
      ok = false;
    } else {
      for (const ZelScreenCastStream &o : *streams)
        if (o.node == s.node) {
          *why = "two streams share one node";
          ok = false;
        }
      streams->push_back(s);
    }
  }
  g_variant_unref(list);
  if (!ok) streams->clear();
  return ok;
}

std::vector<int> ZelScreenCast_match(const std::vector<ZelDisplayInfo> &displays,
                                     const std::vector<ZelScreenCastStream> &streams, std::vector<size_t> *unsure) {
  std::vector<int> match(displays.size(), -1);
  std::vector<bool> taken(streams.size(), false);
  if (unsure) unsure->clear();
  // The positions tell the streams apart when each stream has one of its own; a lone stream's tells only
  // when it is not the origin, which some desktops give every stream (xdg-desktop-portal-wlr before 0.7.1).
  bool positionsTell = !streams.empty();
  for (size_t s = 0; positionsTell && s < streams.size(); ++s) {
    if (!streams[s].hasPosition) positionsTell = false;
    for (size_t o = 0; positionsTell && o < s; ++o)
      if (streams[s].x == streams[o].x && streams[s].y == streams[o].y) positionsTell = false;
  }
  if (streams.size() == 1 && streams[0].x == 0 && streams[0].y == 0) positionsTell = false;
  for (size_t d = 0; positionsTell && d < displays.size(); ++d) {
    const ZelDisplayInfo &di = displays[d];
    for (size_t s = 0; s < streams.size(); ++s) {
      const ZelScreenCastStream &st = streams[s];
      if (taken[s] || !st.hasSize) continue;
      if (st.x == di.rootX && st.y == di.rootY && st.width == di.pixelWidth && st.height == di.pixelHeight) {
        match[d] = int(s);
        taken[s] = true;
        break;
      }
    }
  }
  // Otherwise the sizes tell the monitors apart: a stream goes to the display of its size. Where several
  // displays have the size of the streams, nothing tells which of them the user chose in the desktop's
  // dialog: each of them reads one of those streams (the only one, or the next in order), and is unsure.
  // Streams at positions of their own keep to the order, as scaled monitors' sizes need not match.
  for (size_t d = 0; !positionsTell && d < displays.size(); ++d) {
    if (match[d] >= 0) continue;
    auto sameSize = [&](size_t other) {
      return displays[other].pixelWidth == displays[d].pixelWidth &&
             displays[other].pixelHeight == displays[d].pixelHeight;
    };
    std::vector<size_t> alike, fitting;
    for (size_t o = d; o < displays.size(); ++o)
      if (match[o] < 0 && sameSize(o)) alike.push_back(o);
    for (size_t s = 0; s < streams.size(); ++s)
      if (!taken[s] && streams[s].hasSize && streams[s].width == displays[d].pixelWidth &&
          streams[s].height == displays[d].pixelHeight)
        fitting.push_back(s);
    if (fitting.empty()) continue;
    for (size_t i = 0; i < alike.size(); ++i) {
      const size_t s = fitting[std::min(i, fitting.size() - 1)];
      match[alike[i]] = int(s);
      taken[s] = true;
      if (alike.size() > 1 && unsure) unsure->push_back(alike[i]);
    }
  }
  // What does not match goes by order.
  size_t next = 0;
  for (size_t d = 0; d < displays.size(); ++d) {
    if (match[d] >= 0) continue;
    while (next < streams.size() && taken[next]) ++next;
    if (next == streams.size()) break;
    match[d] = int(next);
    taken[next] = true;
  }
  return match;
}

namespace {
std::atomic<std::string (*)()> startCheck{nullptr};
}  // namespace

void ZelScreenCast_setStartCheck(std::string (*check)()) { startCheck = check; }

namespace {
// Set once the first open has ended, whichever way (read without the cast's lock, which the open holds).
std::atomic<bool> settled{false}, openedWell{false}, startBegun{false};
}  // namespace

void ZelScreenCast_beginStart() {
  // Until the start's fate is known, the hotkeys' lines wait: a start that fails says its line alone.
  if (!startBegun.exchange(true)) ZelPortal_beginFatalStart();
}

bool ZelScreenCast_isSettled(bool *open) {
  const bool done = settled.load();
  if (open) *open = done && openedWell.load();
  return done;
}

bool ZelScreenCast_open() {
  Cast &c = cast();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.tried) {
    c.tried = true;
    ZelScreenCast_beginStart();
    std::string problem;
    if (auto check = startCheck.load()) problem = check();
    if (!problem.empty()) fail(problem);
    c.open = !ZelEventLoop_hasStoppedForFault() && openLocked(c);
    if (c.open)
      settleStart();
    else
      ZelPortal_endFatalStart();
    openedWell.store(c.open);
    settled.store(true);
  }
  return c.open;
}

bool ZelScreenCast_streamFor(uint32_t displayId, ZelScreenCastStream *stream) {
  Cast &c = cast();
  std::vector<ZelScreenCastStream> streams;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.open) return false;
    streams = c.streams;
  }
  ZelDisplayProvider *provider = ZelDisplayProvider_get();
  std::vector<uint32_t> ids;
  provider->getOnlineDisplayList(256, ids);
  std::vector<ZelDisplayInfo> displays;
  for (uint32_t id : ids) {
    ZelDisplayInfo d;
    if (provider->getDisplay(id, d)) displays.push_back(d);
  }
  std::vector<size_t> unsure;
  std::vector<int> match = ZelScreenCast_match(displays, streams, &unsure);
  for (size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].id != displayId) continue;
    if (match[i] >= 0) {
      *stream = streams[size_t(match[i])];
      if (std::find(unsure.begin(), unsure.end(), i) != unsure.end() && !c.unsureSaid.exchange(true)) {
        std::set<int> read;
        std::string names;
        for (size_t n = 0; n < unsure.size(); ++n) {
          read.insert(match[unsure[n]]);
          names += (n == 0 ? "" : n + 1 == unsure.size() ? " and " : ", ") + ("\"" + displays[unsure[n]].productName + "\"");
        }
        ZEL_LOG("Warning: The screens %s are of one size, and the desktop's screen cast gives no positions that tell "
                "their streams apart, so %s.",
                names.c_str(),
                read.size() == 1 ? "each of them shows the monitor chosen in the desktop's dialog"
                                 : "they show the monitors chosen in the desktop's dialog in the order the desktop gave "
                                   "them, which may not be theirs");
      }
      return true;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.unsharedSaid.insert(displayId).second)
      ZEL_LOG("Warning: The screen \"%s\" is not shared on the desktop, so its capture gives no frames.",
              displays[i].productName.c_str());
    return false;
  }
  return false;
}

void ZelScreenCast_failStream(const std::string &line) {
  if (ZelEventLoop_hasStoppedForFault()) return;
  Fate &f = fate();
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.closedCame || f.faultWaits) return;  // said, or to be said
    f.faultWaits = true;
  }
  auto wait = [line, &f] {
    bool closed;
    {
      std::unique_lock<std::mutex> lock(f.mutex);
      closed = f.changed.wait_for(lock, kClosedGrace, [&] { return f.closedCame; });
    }
    fail(closed ? kEndedLine : line);
  };
  // Not on PipeWire's thread, which the stop may need meanwhile.
  try {
    std::thread(wait).detach();
  } catch (const std::system_error &) {
    wait();
  }
}

void ZelScreenCast_streamReady() {
  static std::atomic<bool> said{false};  // once a frame has come, every later one comes here too
  if (said.load(std::memory_order_relaxed) || said.exchange(true, std::memory_order_relaxed)) return;
  Fate &f = fate();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.streamReady = true;
  f.changed.notify_all();
}

ZelCastCore *ZelScreenCast_core() {
  Cast &c = cast();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.open ? &c.core : nullptr;
}

std::string ZelScreenCast_displayName(uint32_t displayId) {
  ZelDisplayInfo d;
  if (ZelDisplayProvider_get()->getDisplay(displayId, d)) return d.productName;
  return "#" + std::to_string(displayId);
}
