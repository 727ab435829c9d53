// A desktop's global-shortcuts backend for tests, on a private session bus: it answers as a desktop
// does after its user accepted the application's preferred triggers, and presses and releases a bound
// shortcut when the test says so through its control object.
//
//   zel-test-shortcuts-portal --name BUS_NAME [--bind-response N] [--bind-anyway] [--create-session-only]
//                             [--refuse TRIGGER]...
//
// BUS_NAME is the DBusName of its .portal file. --bind-response answers every BindShortcuts with N
// (1: the user declined, 2: it failed) instead of 0, with no shortcuts, unless --bind-anyway, where the
// shortcuts are bound and listed all the same (as GNOME 48 answers 2). --create-session-only reads the
// shortcuts from CreateSession's "shortcuts" option alone and ignores BindShortcuts' list (as KDE Plasma
// 5.27 does: with none there it answers 0 with an empty list). --refuse leaves the shortcut with that
// preferred trigger unbound (a user who removed it from the desktop's dialog). A bind emits
// ShortcutsChanged with what it bound.
//
// Control: object /org/zel/test/Shortcuts, interface org.zel.test.Shortcuts, on the same name:
//   Bound() -> a(sss)         the newest open session's shortcuts: (id, description, preferred_trigger)
//   AppId() -> s              the app id the frontend gave the newest session
//   Press(s id), Release(s id) Activated / Deactivated of that shortcut on the newest session binding it
//   Flood(s id, u pairs)      that many Activated and Deactivated pairs of it, as fast as the bus takes them
//   CloseSession()            ends the newest open session as the desktop would (its Closed signal)
//   Sessions() -> u           open sessions

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kControlPath[] = "/org/zel/test/Shortcuts";

constexpr char kIntrospection[] = R"xml(
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.zel.test.Shortcuts">
    <method name="Bound"><arg type="a(sss)" name="shortcuts" direction="out"/></method>
    <method name="AppId"><arg type="s" name="app_id" direction="out"/></method>
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="Release"><arg type="s" name="id" direction="in"/></method>
    <method name="Flood"><arg type="s" name="id" direction="in"/><arg type="u" name="pairs" direction="in"/></method>
    <method name="CloseSession"/>
    <method name="Sessions"><arg type="u" name="count" direction="out"/></method>
  </interface>
</node>
)xml";

struct Shortcut {
  std::string id, description, trigger;
};

struct Session {
  std::string handle, appId;
  unsigned registration = 0;
  bool bound = false;
  std::vector<Shortcut> shortcuts;
  GVariant *created = nullptr;  // CreateSession's shortcuts, for --create-session-only
};

struct Backend {
  GDBusNodeInfo *info = nullptr;
  GDBusConnection *bus = nullptr;
  GMainLoop *loop = nullptr;
  unsigned bindResponse = 0;
  bool bindAnyway = false, createSessionOnly = false;
  std::vector<std::string> refused;  // preferred triggers
  std::vector<Session> sessions;  // open ones, oldest first
  bool lost = false;
};

Backend backend;

GDBusInterfaceInfo *interface(const char *name) { return g_dbus_node_info_lookup_interface(backend.info, name); }

Session *findSession(const char *handle) {
  for (Session &s : backend.sessions)
    if (s.handle == handle) return &s;
  return nullptr;
}

void dropSession(const std::string &handle, bool signalClosed) {
  for (size_t i = 0; i < backend.sessions.size(); ++i) {
    if (backend.sessions[i].handle != handle) continue;
    if (signalClosed)
      g_dbus_connection_emit_signal(backend.bus, nullptr, handle.c_str(), "org.freedesktop.impl.portal.Session",
                                    "Closed", nullptr, nullptr);
    g_dbus_connection_unregister_object(backend.bus, backend.sessions[i].registration);
    if (backend.sessions[i].created) g_variant_unref(backend.sessions[i].created);
    backend.sessions.erase(backend.sessions.begin() + long(i));
    return;
  }
}

std::string lookupString(GVariant *dict, const char *key) {
  const char *value = nullptr;
  return g_variant_lookup(dict, key, "&s", &value) && value ? value : "";
}

// ---- The session objects ---------------------------------------------------------------------------

void sessionCall(GDBusConnection *, const char *, const char *path, const char *, const char *method, GVariant *,
                 GDBusMethodInvocation *invocation, gpointer) {
  if (strcmp(method, "Close") == 0) {
    std::string handle = path;  // the session goes with its object
    g_dbus_method_invocation_return_value(invocation, nullptr);
    dropSession(handle, false);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant *versionProperty(GDBusConnection *, const char *, const char *, const char *, const char *, GError **,
                          gpointer) {
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable sessionVTable = {sessionCall, versionProperty, nullptr, {}};

// ---- The portal interface ----------------------------------------------------------------------------

void replyResponse(GDBusMethodInvocation *invocation, unsigned response, GVariantBuilder *results) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", response, results));
}

GVariantBuilder *emptyResults() { return g_variant_builder_new(G_VARIANT_TYPE_VARDICT); }

GVariant *shortcutsVariant(const std::vector<Shortcut> &shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut &s : shortcuts) {
    GVariantBuilder fields;
    g_variant_builder_init(&fields, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&fields, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&fields, "{sv}", "trigger_description", g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &fields);
  }
  return g_variant_builder_end(&list);
}

void portalCall(GDBusConnection *, const char *, const char *, const char *, const char *method, GVariant *params,
                GDBusMethodInvocation *invocation, gpointer) {
  if (strcmp(method, "CreateSession") == 0) {
    const char *handle, *sessionHandle, *appId;
    GVariant *options;
    g_variant_get(params, "(&o&o&s@a{sv})", &handle, &sessionHandle, &appId, &options);
    Session session;
    session.handle = sessionHandle;
    session.appId = appId;
    session.created = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_unref(options);
    GError *error = nullptr;
    session.registration = g_dbus_connection_register_object(
        backend.bus, sessionHandle, interface("org.freedesktop.impl.portal.Session"), &sessionVTable, nullptr,
        nullptr, &error);
    if (!session.registration) {
      if (session.created) g_variant_unref(session.created);
      g_dbus_method_invocation_return_gerror(invocation, error);
      g_error_free(error);
      return;
    }
    backend.sessions.push_back(session);
    GVariantBuilder *results = emptyResults();
    g_variant_builder_add(results, "{sv}", "session_id", g_variant_new_string(sessionHandle));
    replyResponse(invocation, 0, results);
    g_variant_builder_unref(results);
    return;
  }
  if (strcmp(method, "BindShortcuts") == 0) {
    const char *handle, *sessionHandle, *parent;
    GVariant *shortcuts, *options;
    g_variant_get(params, "(&o&o@a(sa{sv})&s@a{sv})", &handle, &sessionHandle, &shortcuts, &parent, &options);
    g_variant_unref(options);
    Session *session = findSession(sessionHandle);
    GVariantBuilder *results = emptyResults();
    if (!session || session->bound) {
      replyResponse(invocation, 2, results);
    } else if (backend.bindResponse != 0 && !backend.bindAnyway) {
      replyResponse(invocation, backend.bindResponse, results);
    } else {
      GVariant *asked = backend.createSessionOnly ? session->created : shortcuts;
      if (asked) {
        GVariantIter iter;
        g_variant_iter_init(&iter, asked);
        const char *id;
        GVariant *fields;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &fields)) {
          Shortcut s{id, lookupString(fields, "description"), lookupString(fields, "preferred_trigger")};
          bool refused = false;
          for (const std::string &t : backend.refused) refused = refused || t == s.trigger;
          if (!refused) session->shortcuts.push_back(s);
          g_variant_unref(fields);
        }
      }
      session->bound = true;
      g_variant_builder_add(results, "{sv}", "shortcuts", shortcutsVariant(session->shortcuts));
      replyResponse(invocation, backend.bindResponse, results);
      g_dbus_connection_emit_signal(backend.bus, nullptr, kPortalPath, "org.freedesktop.impl.portal.GlobalShortcuts",
                                    "ShortcutsChanged",
                                    g_variant_new("(o@a(sa{sv}))", session->handle.c_str(),
                                                  shortcutsVariant(session->shortcuts)),
                                    nullptr);
    }
    g_variant_builder_unref(results);
    g_variant_unref(shortcuts);
    return;
  }
  if (strcmp(method, "ListShortcuts") == 0) {
    const char *handle, *sessionHandle;
    g_variant_get(params, "(&o&o)", &handle, &sessionHandle);
    Session *session = findSession(sessionHandle);
    GVariantBuilder *results = emptyResults();
    if (session) g_variant_builder_add(results, "{sv}", "shortcuts", shortcutsVariant(session->shortcuts));
    replyResponse(invocation, session ? 0 : 2, results);
    g_variant_builder_unref(results);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

const GDBusInterfaceVTable portalVTable = {portalCall, versionProperty, nullptr, {}};

// ---- The test's control ------------------------------------------------------------------------------

Session *newestOpen() { return backend.sessions.empty() ? nullptr : &backend.sessions.back(); }

bool emitShortcut(const char *signal, const char *id) {
  for (auto it = backend.sessions.rbegin(); it != backend.sessions.rend(); ++it) {
    for (const Shortcut &s : it->shortcuts) {
      if (s.id != id) continue;
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_dbus_connection_emit_signal(
          backend.bus, nullptr, kPortalPath, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
          g_variant_new("(ost@a{sv})", it->handle.c_str(), id, guint64(g_get_monotonic_time() / 1000),
                        g_variant_builder_end(&options)),
          nullptr);
      return true;
    }
  }
  return false;
}

void controlCall(GDBusConnection *, const char *, const char *, const char *, const char *method, GVariant *params,
                 GDBusMethodInvocation *invocation, gpointer) {
  Session *newest = newestOpen();
  if (strcmp(method, "Bound") == 0) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sss)"));
    if (newest)
      for (const Shortcut &s : newest->shortcuts)
        g_variant_builder_add(&list, "(sss)", s.id.c_str(), s.description.c_str(), s.trigger.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sss))", &list));
  } else if (strcmp(method, "AppId") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", newest ? newest->appId.c_str() : ""));
  } else if (strcmp(method, "Press") == 0 || strcmp(method, "Release") == 0) {
    const char *id;
    g_variant_get(params, "(&s)", &id);
    if (emitShortcut(method[0] == 'P' ? "Activated" : "Deactivated", id))
      g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.zel.test.Error.NotBound", id);
  } else if (strcmp(method, "Flood") == 0) {
    const char *id;
    guint32 pairs;
    g_variant_get(params, "(&su)", &id, &pairs);
    bool bound = true;
    for (guint32 i = 0; i < pairs && bound; ++i)
      bound = emitShortcut("Activated", id) && emitShortcut("Deactivated", id);
    if (bound)
      g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.zel.test.Error.NotBound", id);
  } else if (strcmp(method, "CloseSession") == 0) {
    if (newest) {
      std::string handle = newest->handle;
      dropSession(handle, true);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.zel.test.Error.NoSession", "no open session");
    }
  } else if (strcmp(method, "Sessions") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(backend.sessions.size())));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

const GDBusInterfaceVTable controlVTable = {controlCall, nullptr, nullptr, {}};

void nameLost(GDBusConnection *, const char *name, gpointer) {
  fprintf(stderr, "zel-test-shortcuts-portal: lost or could not own %s\n", name);
  backend.lost = true;
  g_main_loop_quit(backend.loop);
}

gboolean quit(gpointer) {
  g_main_loop_quit(backend.loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv) {
  const char *name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--name") == 0 && i + 1 < argc) name = argv[++i];
    else if (strcmp(argv[i], "--bind-response") == 0 && i + 1 < argc) backend.bindResponse = unsigned(atoi(argv[++i]));
    else if (strcmp(argv[i], "--bind-anyway") == 0) backend.bindAnyway = true;
    else if (strcmp(argv[i], "--create-session-only") == 0) backend.createSessionOnly = true;
    else if (strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) backend.refused.push_back(argv[++i]);
    else {
      fprintf(stderr, "usage: %s --name BUS_NAME [--bind-response N] [--bind-anyway] [--create-session-only] "
              "[--refuse TRIGGER]...\n", argv[0]);
      return 2;
    }
  }
  if (!name || !g_dbus_is_name(name)) {
    fprintf(stderr, "usage: %s --name BUS_NAME [...]\n", argv[0]);
    return 2;
  }
  GError *error = nullptr;
  backend.info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  backend.bus = backend.info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  if (!backend.bus) {
    fprintf(stderr, "zel-test-shortcuts-portal: %s\n", error ? error->message : "no bus");
    return 1;
  }
  g_dbus_connection_set_exit_on_close(backend.bus, FALSE);
  // The objects are in place before the name is taken, so the frontend never finds it half-made.
  if (!g_dbus_connection_register_object(backend.bus, kPortalPath,
                                         interface("org.freedesktop.impl.portal.GlobalShortcuts"), &portalVTable,
                                         nullptr, nullptr, &error) ||
      !g_dbus_connection_register_object(backend.bus, kControlPath, interface("org.zel.test.Shortcuts"),
                                         &controlVTable, nullptr, nullptr, &error)) {
    fprintf(stderr, "zel-test-shortcuts-portal: %s\n", error->message);
    return 1;
  }
  backend.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  unsigned owner = g_bus_own_name_on_connection(backend.bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                                nameLost, nullptr, nullptr);
  g_main_loop_run(backend.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(backend.loop);
  g_object_unref(backend.bus);
  g_dbus_node_info_unref(backend.info);
  return backend.lost ? 1 : 0;
}
