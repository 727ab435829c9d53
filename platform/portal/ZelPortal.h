#pragma once
// The desktop portals (xdg-desktop-portal) over the session bus, through GDBus.
//
// One private connection to the session bus per process, served by a thread of its own that runs the
// connection's GLib main context: every signal handler given here runs on that thread, so a handler
// must return without waiting for anything that itself waits for a portal.
//
// The connection's set-up gives the frontend the application's id (org.freedesktop.host.portal.Registry,
// where the frontend offers it), before any other call. Without DBUS_SESSION_BUS_ADDRESS the bus is the
// socket $XDG_RUNTIME_DIR/bus when it is the user's, else there is none: no bus is ever autolaunched.
//
// A portal call that asks the desktop (and maybe its user) returns a Request object whose Response signal
// carries the answer. ZelPortal_request subscribes to that signal before it calls (the
// request's predicted path, or the one an older frontend returns instead, even when it answers before
// its reply), then waits for the answer as long as it takes: only the answer, the portal leaving the bus
// or its name taken by another connection, the connection's loss or ZelPortal_cancelWaits (which a stop
// that holds for more than a second calls) end the wait. Calls go to, and signals are taken from, the
// connection that owned the portal's name when it was first seen only.
//
//   std::string error;
//   ZelPortalConnection *c = ZelPortal_connect(&error);        // NULL: no session bus (error says why)
//   if (!ZelPortal_hasInterface(c, "org.freedesktop.portal.ScreenCast", &version)) ...
//   ZelPortalSession session;
//   ZelPortalStatus s = ZelPortal_createSession(c, "org.freedesktop.portal.ScreenCast", options, &session, &error);
//   GVariantBuilder opts; g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT); ...
//   ZelPortalResponse r = ZelPortal_request(c, iface, "SelectSources",
//                                           g_variant_new("(o)", session.handle.c_str()), &opts);
//   ZelPortal_onSessionClosed(c, &session, [] { ... });         // the desktop ended the session
//   ZelPortal_closeSession(c, &session);
//
// Everything a portal answers is outside input: callers check every member they read.

#include <gio/gio.h>
#include <stdint.h>

#include <functional>
#include <string>

struct ZelPortalConnection;

// How a portal exchange ended. Response codes 0, 1 and 2 map to Success, Declined and Failed.
enum class ZelPortalStatus {
  Success,
  Declined,     // the user cancelled (response 1)
  Failed,       // the request ended in another way (response 2, or a code beyond)
  NoBus,        // no session bus to connect to
  NoPortal,     // no portal frontend on the bus
  NoInterface,  // the portal offers no such interface
  CallFailed,   // the method call itself returned an error
  Lost,         // the portal left the bus, or the connection closed, before the answer came
  Cancelled,    // ZelPortal_cancelWaits
  BadAnswer,    // the answer did not have the form the interface gives it
};

// A short text for the status, for log lines ("the user declined", "no portal on the session bus").
const char *ZelPortalStatus_describe(ZelPortalStatus status);

// The process's connection, made at the first call (later calls return it); NULL without a session bus,
// with the reason in *error (a stop that holds ends a set-up the bus does not answer). Never closed
// before the process ends.
ZelPortalConnection *ZelPortal_connect(std::string *error);
GDBusConnection *ZelPortal_bus(ZelPortalConnection *c);
// The connection's unique name, as request and session paths spell it (":1.42" gives "1_42").
std::string ZelPortal_senderToken(ZelPortalConnection *c);

// True when the portal frontend is on the bus (org.freedesktop.portal.Desktop has an owner).
bool ZelPortal_hasPortal(ZelPortalConnection *c);
// True once the connection to the session bus closed (the bus stopped, or the connection broke): what
// was lost then is the bus, not the portal.
bool ZelPortal_isBusClosed(ZelPortalConnection *c);
// True when the portal offers the interface: its "version" property can be read (*version gets it).
bool ZelPortal_hasInterface(ZelPortalConnection *c, const char *interface, uint32_t *version);
// Reads one property of a portal interface; NULL when it cannot be read. The caller unrefs it.
GVariant *ZelPortal_getProperty(ZelPortalConnection *c, const char *interface, const char *property);

// A new token for handle_token or session_handle_token, unique in the process.
std::string ZelPortal_newToken(const char *prefix);

struct ZelPortalResponse {
  ZelPortalStatus status = ZelPortalStatus::Failed;
  uint32_t code = 2;            // the Response code, when one came
  GVariant *results = nullptr;  // a{sv} of the Response (owned; ZelPortalResponse frees it)
  std::string error;            // the D-Bus error of a failed call
  ZelPortalResponse() = default;
  ZelPortalResponse(ZelPortalResponse &&o) noexcept;
  ZelPortalResponse &operator=(ZelPortalResponse &&o) noexcept;
  ZelPortalResponse(const ZelPortalResponse &) = delete;
  ZelPortalResponse &operator=(const ZelPortalResponse &) = delete;
  ~ZelPortalResponse();
};

// Calls `method` of the portal interface on /org/freedesktop/portal/desktop with the items of `leading`
// (a tuple, floating or NULL) followed by the options (a{sv}; handle_token is added here; the builder is
// ended here and may be NULL), then waits for its Response as described above.
ZelPortalResponse ZelPortal_request(ZelPortalConnection *c, const char *interface, const char *method,
                                    GVariant *leading, GVariantBuilder *options);
// A plain method call on the portal object (no Request), waiting at most `timeoutMs`; NULL on error (with
// *error). The reply's fd list, when the caller wants it, goes to *fds (owned by the caller).
GVariant *ZelPortal_call(ZelPortalConnection *c, const char *interface, const char *method, GVariant *parameters,
                         const GVariantType *replyType, int timeoutMs, GUnixFDList **fds, std::string *error);

// Ends every wait of ZelPortal_request now and from now on (with Cancelled): for a stop.
void ZelPortal_cancelWaits();
bool ZelPortal_isCancelled();
// Waits `milliseconds`, or less when the waits are cancelled or the portal is lost; false then.
bool ZelPortal_pause(ZelPortalConnection *c, int milliseconds);

// A start that may end the run (the screen cast's) and the lines of what only matters while the run goes
// on (the hotkeys' loss): such a line waits while a start is in progress, and is said once the start has
// succeeded, or dropped once it has ended the run; so a failing start gives its own line alone.
void ZelPortal_beginFatalStart();
void ZelPortal_endFatalStart();
// Logs `line` now, or once the starts in progress have ended; never after a fault that ends the run, or a
// stop that cancelled the waits.
void ZelPortal_logUnlessTheRunEnds(const std::string &line);

// A portal session (org.freedesktop.portal.Session at `handle`).
struct ZelPortalSession {
  std::string handle;
  unsigned closedSubscription = 0;
};

// CreateSession of the interface (options as in ZelPortal_request; session_handle_token is added), and
// the session's handle from the answer, checked to be an object path under the portal's session folder.
ZelPortalStatus ZelPortal_createSession(ZelPortalConnection *c, const char *interface, GVariantBuilder *options,
                                        ZelPortalSession *session, std::string *error);
// Calls `closed` (on the portal thread) once when the desktop closes the session (its Closed signal) or
// the portal leaves the bus. A later call replaces the handler.
void ZelPortal_onSessionClosed(ZelPortalConnection *c, ZelPortalSession *session, std::function<void()> closed);
// Closes the session (when it has a handle) and drops its handler; no handler runs after this returns.
void ZelPortal_closeSession(ZelPortalConnection *c, ZelPortalSession *session);

// Subscribes `handler` to a signal of the portal object (interface and member; path NULL for any path
// under the portal); the handler gets the signal's parameters and path on the portal thread. Returns an
// id for ZelPortal_unsubscribe, after which no call of the handler is running or starts.
unsigned ZelPortal_subscribe(ZelPortalConnection *c, const char *interface, const char *member, const char *path,
                             std::function<void(const char *path, GVariant *parameters)> handler);
void ZelPortal_unsubscribe(ZelPortalConnection *c, unsigned id);
