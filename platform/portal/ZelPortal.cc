#include "platform/portal/ZelPortal.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/app/ZelAppId.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelEventLoop.h"

namespace {

constexpr const char *kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char *kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char *kSessionInterface = "org.freedesktop.portal.Session";
// A method call answers at once (the user's answer comes in a signal), so a call that takes longer has
// met a portal that hangs.
constexpr int kCallTimeoutMs = 25000;
// The app id's registration is a courtesy to the desktop's dialogs: a frontend that hangs costs it, not
// the start.
constexpr int kRegisterTimeoutMs = 5000;
// Responses on other paths kept while a request's own path is not known yet (an older frontend's).
constexpr size_t kMaxEarlyResponses = 64;

// One waiting request; guarded by the connection's mutex.
struct Pending {
  bool done = false;
  uint32_t code = 2;
  GVariant *results = nullptr;
  std::string handle;  // the request path the call returned (once it has)
  std::vector<std::pair<std::string, GVariant *>> early;  // Responses that came before `handle` was known
};

}  // namespace

struct ZelPortalConnection {
  GMainContext *context = nullptr;
  GMainLoop *loop = nullptr;
  GDBusConnection *bus = nullptr;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  bool lost = false;  // the portal left the bus, its name went to another connection, or the connection closed
  std::atomic<bool> busClosed{false};  // the last of these: the bus itself went, not the portal
  // The unique name of the connection that owns the portal's name, once known: the only one whose calls
  // and signals are the portal's. Another connection taking the name over is another peer.
  std::string owner;

  // Where the portal's calls go: its owner, once known (none of them reaches a connection that took the
  // name over), else the name (which the bus may start the frontend for).
  std::string destination() {
    std::lock_guard<std::mutex> lock(mutex);
    return owner.empty() ? kPortalName : owner;
  }

  bool fromOwner(const char *sender) {
    std::lock_guard<std::mutex> lock(mutex);
    return sender && !owner.empty() && owner == sender;
  }

  bool isLost() {
    std::lock_guard<std::mutex> lock(mutex);
    return lost;
  }
  std::map<std::string, std::function<void()>> closedHandlers;  // by session handle

  // Runs fn on the portal thread and returns when it has run (inline when already there).
  void run(const std::function<void()> &fn) {
    if (g_main_context_is_owner(context)) {
      fn();
      return;
    }
    struct Call {
      const std::function<void()> *fn;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    } call{&fn, {}, {}, false};
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto *c = static_cast<Call *>(data);
          (*c->fn)();
          std::lock_guard<std::mutex> lock(c->m);
          c->done = true;
          c->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock<std::mutex> lock(call.m);
    call.cv.wait(lock, [&] { return call.done; });
  }

  // The portal name's owner changed (portal thread, in the bus's order, after `owner` was first read): the
  // owner that goes, to none or to another connection, is the portal lost; a first owner is the portal's.
  void ownerChanged(const char *from, const char *to) {
    bool gone = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (lost) return;
      if (!owner.empty())
        gone = owner == from;
      else if (!*from && *to)
        owner = to;
    }
    if (gone) markLost();
  }

  // The portal went away: every wait ends, and every session is over.
  void markLost() {
    std::map<std::string, std::function<void()>> handlers;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (lost) return;
      lost = true;
      handlers.swap(closedHandlers);
      changed.notify_all();
    }
    for (auto &[handle, handler] : handlers)
      if (handler) handler();
  }
};

namespace {

std::atomic<bool> cancelled{false};
// The cancellable of every call, made before any connection: a stop cancels the calls of a connection still
// being set up too.
GCancellable *stopCancellable() {
  static GCancellable *c = g_cancellable_new();
  return c;
}
std::mutex connectMutex;
ZelPortalConnection *shared = nullptr;
std::string connectError;
std::atomic<uint64_t> tokenCounter{0};

struct Handler {
  std::function<void(const char *, GVariant *)> fn;
  ZelPortalConnection *portal;  // set: only the portal's owner's signals are taken
};

void onSignal(GDBusConnection *, const gchar *sender, const gchar *path, const gchar *, const gchar *,
              GVariant *parameters, gpointer data) {
  auto *handler = static_cast<Handler *>(data);
  if (handler->portal && !handler->portal->fromOwner(sender)) return;
  handler->fn(path, parameters);
}

unsigned subscribeOnLoop(ZelPortalConnection *c, const char *sender, const char *interface, const char *member,
                         const char *path, const char *arg0, std::function<void(const char *, GVariant *)> fn) {
  unsigned id = 0;
  auto *handler = new Handler{std::move(fn), strcmp(sender, kPortalName) == 0 ? c : nullptr};
  c->run([&] {
    id = g_dbus_connection_signal_subscribe(c->bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                            onSignal, handler, [](gpointer d) { delete static_cast<Handler *>(d); });
  });
  return id;
}

// The Response's code and results for the request. Under the connection's mutex.
void takeResponse(ZelPortalConnection *c, Pending *pending, GVariant *parameters) {
  pending->done = true;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    g_variant_get(parameters, "(u@a{sv})", &pending->code, &pending->results);
  } else {
    pending->code = UINT32_MAX;  // of the wrong form
  }
  c->changed.notify_all();
}

void dropEarly(Pending *pending) {
  for (auto &[at, parameters] : pending->early) g_variant_unref(parameters);
  pending->early.clear();
}

std::string describeError(GError *error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The session bus's address: the variable, else a systemd user session's socket when it is ours. Never the
// D-Bus libraries' autolaunch, which starts a bus of its own, and helpers on it, that outlive the process.
bool sessionAddress(std::string *address, std::string *why) {
  const char *variable = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (variable && *variable) {
    *address = variable;
    return true;
  }
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    const std::string path = std::string(runtime) + "/bus";
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) {
      gchar *escaped = g_dbus_address_escape_value(path.c_str());
      *address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return true;
    }
  }
  *why = "DBUS_SESSION_BUS_ADDRESS is not set";
  return false;
}

// Gives the frontend the application's id, before any other call of the connection (the frontend fixes a
// connection's id at its first call). Frontends before the registry answer with an error: nothing to do.
void registerAppId(ZelPortalConnection *c) {
  if (cancelled.load()) return;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError *e = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(c->bus, c->destination().c_str(), kPortalPath,
                                                "org.freedesktop.host.portal.Registry",
                                                "Register", g_variant_new("(sa{sv})", ZEL_APP_ID, &options), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, stopCancellable(), &e);
  if (reply) g_variant_unref(reply);
  if (e) g_error_free(e);
}

ZelPortalConnection *open(std::string *why) {
  std::string address;
  if (!sessionAddress(&address, why)) return nullptr;
  // A stop that holds (a user who never answers, a bus that does not answer the set-up) ends the waits.
  ZelEventLoop_addSlowStopHandler([] { ZelPortal_cancelWaits(); });
  auto *c = new ZelPortalConnection;
  c->context = g_main_context_new();
  c->loop = g_main_loop_new(c->context, FALSE);
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::string error;
  c->thread = std::thread([&, c] {
    g_main_context_push_thread_default(c->context);
    GError *e = nullptr;
    c->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, stopCancellable(), &e);
    if (c->bus) {
      // A lost bus must not end the process: it ends the portal's waits and sessions instead.
      g_dbus_connection_set_exit_on_close(c->bus, FALSE);
      g_signal_connect(c->bus, "closed",
                       G_CALLBACK(+[](GDBusConnection *, gboolean, GError *, gpointer data) {
                         auto *connection = static_cast<ZelPortalConnection *>(data);
                         connection->busClosed = true;
                         connection->markLost();
                       }),
                       c);
    } else {
      error = describeError(e);
    }
    {
      std::lock_guard<std::mutex> lock(m);
      ready = true;
      cv.notify_all();
    }
    if (c->bus) g_main_loop_run(c->loop);
    g_main_context_pop_thread_default(c->context);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  if (!c->bus) {
    c->thread.join();
    g_main_loop_unref(c->loop);
    g_main_context_unref(c->context);
    delete c;
    *why = error;
    return nullptr;
  }
  // The portal leaving the bus, or its name taken by another connection, ends every wait for it.
  subscribeOnLoop(c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                  kPortalName, [c](const char *, GVariant *parameters) {
                    const char *name = nullptr, *from = nullptr, *to = nullptr;
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
                    g_variant_get(parameters, "(&s&s&s)", &name, &from, &to);
                    c->ownerChanged(from, to);
                  });
  // The owner now, read on the portal thread: the changes the bus sent before its answer are handled after
  // it, and those of an earlier owner are ignored then.
  c->run([c] {
    GVariant *reply = g_dbus_connection_call_sync(
        c->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        stopCancellable(), nullptr);
    if (!reply) return;  // none yet (or no answer): the first owner to come is the portal's
    const char *name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    {
      std::lock_guard<std::mutex> lock(c->mutex);
      if (c->owner.empty()) c->owner = name;
    }
    g_variant_unref(reply);
  });
  registerAppId(c);
  return c;
}

}  // namespace

const char *ZelPortalStatus_describe(ZelPortalStatus status) {
  switch (status) {
    case ZelPortalStatus::Success:
      return "success";
    case ZelPortalStatus::Declined:
      return "the user declined";
    case ZelPortalStatus::Failed:
      return "the request failed";
    case ZelPortalStatus::NoBus:
      return "there is no session bus";
    case ZelPortalStatus::NoPortal:
      return "there is no desktop portal on the session bus";
    case ZelPortalStatus::NoInterface:
      return "the desktop portal does not offer it";
    case ZelPortalStatus::CallFailed:
      return "the desktop portal refused the call";
    case ZelPortalStatus::Lost:
      return "the desktop portal went away";
    case ZelPortalStatus::Cancelled:
      return "the run was stopped";
    case ZelPortalStatus::BadAnswer:
      return "the desktop portal gave an answer of the wrong form";
  }
  return "unknown";
}

ZelPortalResponse::ZelPortalResponse(ZelPortalResponse &&o) noexcept
    : status(o.status), code(o.code), results(o.results), error(std::move(o.error)) {
  o.results = nullptr;
}

ZelPortalResponse &ZelPortalResponse::operator=(ZelPortalResponse &&o) noexcept {
  if (this != &o) {
    if (results) g_variant_unref(results);
    status = o.status;
    code = o.code;
    results = o.results;
    error = std::move(o.error);
    o.results = nullptr;
  }
  return *this;
}

ZelPortalResponse::~ZelPortalResponse() {
  if (results) g_variant_unref(results);
}

ZelPortalConnection *ZelPortal_connect(std::string *error) {
  std::lock_guard<std::mutex> lock(connectMutex);
  if (!shared && connectError.empty()) {
    shared = open(&connectError);
    if (!shared && connectError.empty()) connectError = "unknown error";
  }
  if (!shared && error) *error = connectError;
  return shared;
}

GDBusConnection *ZelPortal_bus(ZelPortalConnection *c) { return c ? c->bus : nullptr; }

std::string ZelPortal_senderToken(ZelPortalConnection *c) {
  const char *name = c ? g_dbus_connection_get_unique_name(c->bus) : nullptr;
  std::string token = name && *name == ':' ? name + 1 : (name ? name : "");
  for (char &ch : token)
    if (ch == '.') ch = '_';
  return token;
}

bool ZelPortal_isBusClosed(ZelPortalConnection *c) { return c && c->busClosed.load(); }

bool ZelPortal_hasPortal(ZelPortalConnection *c) {
  if (!c || c->isLost()) return false;
  GError *e = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(c->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kPortalName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                stopCancellable(), &e);
  gboolean has = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  }
  if (e) g_error_free(e);
  if (has) return true;
  // The frontend is usually started by the bus on first use.
  reply = g_dbus_connection_call_sync(c->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "StartServiceByName", g_variant_new("(su)", kPortalName, 0u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, stopCancellable(),
                                      nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

GVariant *ZelPortal_getProperty(ZelPortalConnection *c, const char *interface, const char *property) {
  if (!c) return nullptr;
  GVariant *reply = g_dbus_connection_call_sync(
      c->bus, c->destination().c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, stopCancellable(), nullptr);
  if (!reply) return nullptr;
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool ZelPortal_hasInterface(ZelPortalConnection *c, const char *interface, uint32_t *version) {
  GVariant *value = ZelPortal_getProperty(c, interface, "version");
  if (!value) return false;
  bool ok = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
  if (ok && version) *version = g_variant_get_uint32(value);
  g_variant_unref(value);
  return ok;
}

std::string ZelPortal_newToken(const char *prefix) {
  return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(++tokenCounter);
}

void ZelPortal_cancelWaits() {
  cancelled.store(true);
  g_cancellable_cancel(stopCancellable());
  std::lock_guard<std::mutex> lock(connectMutex);
  if (!shared) return;
  std::lock_guard<std::mutex> inner(shared->mutex);
  shared->changed.notify_all();
}

bool ZelPortal_isCancelled() { return cancelled.load(); }

GVariant *ZelPortal_call(ZelPortalConnection *c, const char *interface, const char *method, GVariant *parameters,
                         const GVariantType *replyType, int timeoutMs, GUnixFDList **fds, std::string *error) {
  if (!c) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    if (error) *error = "no session bus";
    return nullptr;
  }
  if (c->isLost()) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    if (error) *error = ZelPortalStatus_describe(ZelPortalStatus::Lost);
    return nullptr;
  }
  GError *e = nullptr;
  GUnixFDList *outFds = nullptr;
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
      c->bus, c->destination().c_str(), kPortalPath, interface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
      timeoutMs, nullptr, fds ? &outFds : nullptr, stopCancellable(), &e);
  if (!reply) {
    if (error) *error = describeError(e);
    return nullptr;
  }
  if (fds) *fds = outFds;
  return reply;
}

ZelPortalResponse ZelPortal_request(ZelPortalConnection *c, const char *interface, const char *method,
                                    GVariant *leading, GVariantBuilder *options) {
  ZelPortalResponse response;
  GVariantBuilder own;
  if (!options) {
    g_variant_builder_init(&own, G_VARIANT_TYPE_VARDICT);
    options = &own;
  }
  if (leading) g_variant_ref_sink(leading);
  auto drop = [&] {
    if (leading) g_variant_unref(leading);
    g_variant_builder_clear(options);
  };
  if (!c) {
    response.status = ZelPortalStatus::NoBus;
    drop();
    return response;
  }
  if (cancelled.load() || c->isLost()) {
    response.status = cancelled.load() ? ZelPortalStatus::Cancelled : ZelPortalStatus::Lost;
    drop();
    return response;
  }
  const std::string token = ZelPortal_newToken("zel");
  const std::string path = std::string(kPortalPath) + "/request/" + ZelPortal_senderToken(c) + "/" + token;
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

  auto pending = std::make_shared<Pending>();
  // Subscribed before the call, so that an answer that comes at once is not missed; on every request path,
  // since a frontend older than handle_token answers on a path of its own, which the call's reply names,
  // and may answer before that reply comes: such Responses are kept until the reply says which is ours.
  auto onResponse = [c, pending, path](const char *at, GVariant *parameters) {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (pending->done || !at) return;
    if (at != path && at != pending->handle) {
      if (pending->handle.empty() && pending->early.size() < kMaxEarlyResponses)
        pending->early.emplace_back(at, g_variant_ref(parameters));
      return;
    }
    takeResponse(c, pending.get(), parameters);
  };
  unsigned id = subscribeOnLoop(c, kPortalName, kRequestInterface, "Response", nullptr, nullptr, onResponse);

  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE_TUPLE);
  if (leading) {
    GVariantIter iter;
    g_variant_iter_init(&iter, leading);
    while (GVariant *item = g_variant_iter_next_value(&iter)) {
      g_variant_builder_add_value(&parameters, item);
      g_variant_unref(item);
    }
    g_variant_unref(leading);
    leading = nullptr;
  }
  g_variant_builder_add_value(&parameters, g_variant_builder_end(options));
  std::string error;
  GVariant *reply = ZelPortal_call(c, interface, method, g_variant_builder_end(&parameters), G_VARIANT_TYPE("(o)"),
                                   kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    response.status = cancelled.load() ? ZelPortalStatus::Cancelled
                      : c->isLost()     ? ZelPortalStatus::Lost
                                        : ZelPortalStatus::CallFailed;
    response.error = error;
  } else {
    const char *handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    std::unique_lock<std::mutex> lock(c->mutex);
    pending->handle = handle;
    for (auto &[at, early] : pending->early)
      if (!pending->done && at == pending->handle) takeResponse(c, pending.get(), early);
    dropEarly(pending.get());
    g_variant_unref(reply);
    c->changed.wait(lock, [&] { return pending->done || c->lost || cancelled.load(); });
    if (pending->done) {
      response.code = pending->code;
      response.results = pending->results;
      pending->results = nullptr;
      if (pending->code == UINT32_MAX)
        response.status = ZelPortalStatus::BadAnswer;
      else if (pending->code == 0 && !response.results)
        response.status = ZelPortalStatus::BadAnswer;
      else
        response.status = pending->code == 0   ? ZelPortalStatus::Success
                          : pending->code == 1 ? ZelPortalStatus::Declined
                                               : ZelPortalStatus::Failed;
    } else {
      response.status = c->lost ? ZelPortalStatus::Lost : ZelPortalStatus::Cancelled;
    }
  }
  if (id) ZelPortal_unsubscribe(c, id);
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (pending->results) g_variant_unref(pending->results);
    pending->results = nullptr;
    pending->done = true;
    dropEarly(pending.get());
  }
  return response;
}

ZelPortalStatus ZelPortal_createSession(ZelPortalConnection *c, const char *interface, GVariantBuilder *options,
                                        ZelPortalSession *session, std::string *error) {
  GVariantBuilder own;
  if (!options) {
    g_variant_builder_init(&own, G_VARIANT_TYPE_VARDICT);
    options = &own;
  }
  const std::string token = ZelPortal_newToken("zels");
  g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  ZelPortalResponse r = ZelPortal_request(c, interface, "CreateSession", nullptr, options);
  if (r.status != ZelPortalStatus::Success) {
    if (error) *error = r.error;
    return r.status;
  }
  const char *handle = nullptr;
  const std::string folder = std::string(kPortalPath) + "/session/";
  // The handle comes as a string (the interface says so) or, from some backends, as an object path.
  if (!g_variant_lookup(r.results, "session_handle", "&s", &handle) &&
      !g_variant_lookup(r.results, "session_handle", "&o", &handle))
    handle = nullptr;
  if (!handle || !g_variant_is_object_path(handle) || std::string(handle).rfind(folder, 0) != 0) {
    if (error) *error = "no session handle in the answer";
    return ZelPortalStatus::BadAnswer;
  }
  session->handle = handle;
  return ZelPortalStatus::Success;
}

void ZelPortal_onSessionClosed(ZelPortalConnection *c, ZelPortalSession *session, std::function<void()> closed) {
  if (!c || session->handle.empty()) return;
  bool lostAlready = false;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    lostAlready = c->lost;
    if (!lostAlready) c->closedHandlers[session->handle] = closed;
  }
  if (lostAlready) {
    if (closed) closed();
    return;
  }
  if (session->closedSubscription) return;
  const std::string handle = session->handle;
  session->closedSubscription =
      subscribeOnLoop(c, kPortalName, kSessionInterface, "Closed", handle.c_str(), nullptr, [c, handle](const char *, GVariant *) {
        std::function<void()> handler;
        {
          std::lock_guard<std::mutex> lock(c->mutex);
          auto it = c->closedHandlers.find(handle);
          if (it == c->closedHandlers.end()) return;
          handler = std::move(it->second);
          c->closedHandlers.erase(it);
        }
        if (handler) handler();
      });
}

void ZelPortal_closeSession(ZelPortalConnection *c, ZelPortalSession *session) {
  if (!c || session->handle.empty()) return;
  if (session->closedSubscription) ZelPortal_unsubscribe(c, session->closedSubscription);
  session->closedSubscription = 0;
  bool lost;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->closedHandlers.erase(session->handle);
    lost = c->lost;
  }
  if (!lost) {
    GError *e = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(c->bus, c->destination().c_str(), session->handle.c_str(),
                                                  kSessionInterface, "Close", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &e);
    if (reply) g_variant_unref(reply);
    if (e) g_error_free(e);
  }
  session->handle.clear();
}

unsigned ZelPortal_subscribe(ZelPortalConnection *c, const char *interface, const char *member, const char *path,
                             std::function<void(const char *path, GVariant *parameters)> handler) {
  if (!c) return 0;
  return subscribeOnLoop(c, kPortalName, interface, member, path, nullptr, std::move(handler));
}

void ZelPortal_unsubscribe(ZelPortalConnection *c, unsigned id) {
  if (!c || !id) return;
  // On the portal thread, so that no call of the handler is running when this returns.
  c->run([&] { g_dbus_connection_signal_unsubscribe(c->bus, id); });
}

bool ZelPortal_pause(ZelPortalConnection *c, int milliseconds) {
  if (!c) return !cancelled.load();
  std::unique_lock<std::mutex> lock(c->mutex);
  c->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return cancelled.load() || c->lost; });
  return !cancelled.load() && !c->lost;
}

namespace {

struct HeldLines {
  std::mutex mutex;
  int starts = 0;
  std::vector<std::string> lines;
};

HeldLines &heldLines() {
  static auto *h = new HeldLines;  // used by detached threads until the process ends
  return *h;
}

}  // namespace

void ZelPortal_beginFatalStart() {
  std::lock_guard<std::mutex> lock(heldLines().mutex);
  ++heldLines().starts;
}

void ZelPortal_endFatalStart() {
  std::vector<std::string> lines;
  {
    HeldLines &h = heldLines();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.starts > 0 && --h.starts > 0) return;
    lines.swap(h.lines);
  }
  if (ZelEventLoop_hasStoppedForFault() || cancelled.load()) return;
  for (const std::string &line : lines) ZEL_LOG("%s", line.c_str());
}

void ZelPortal_logUnlessTheRunEnds(const std::string &line) {
  {
    HeldLines &h = heldLines();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.starts > 0) {
      if (h.lines.size() < 16) h.lines.push_back(line);
      return;
    }
  }
  if (ZelEventLoop_hasStoppedForFault() || cancelled.load()) return;
  ZEL_LOG("%s", line.c_str());
}
