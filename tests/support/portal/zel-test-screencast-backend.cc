// A desktop's screen-cast backend for tests: org.freedesktop.impl.portal.ScreenCast and .Session on the
// session bus, answering as a desktop does once its user has answered.
//
//   zel-test-screencast-backend --name BUS_NAME --streams FILE [--answer share|decline|fail] [--log FILE]
//                               [--create ok|fail|fail-once]
//
// --create fail answers every CreateSession with 2 ("failed"), as a desktop without a working backend
// does; fail-once the first only, as a backend not yet ready after its restart does.
// With --answer wait the user never answers: SelectSources is left without a reply. With --answer late
// the user shares, but Start is answered only at SIGUSR2.
// FILE holds one shared monitor per line, "NODE X Y WIDTH HEIGHT", read at every Start. SIGUSR1 closes
// every session as the desktop's "stop sharing" does. Each SelectSources and Start appends a line to the
// log: "SelectSources types=1 multiple=1 cursor_mode=2 persist_mode=2 restore_data=none|<text>".

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string busName, streamsFile, answer = "share", logFile, create = "ok";
int creates = 0;
GDBusConnection *bus = nullptr;
GDBusNodeInfo *castInfo = nullptr, *sessionInfo = nullptr;
std::map<std::string, guint> sessions;  // path -> registration

void logLine(const std::string &line) {
  if (logFile.empty()) return;
  std::ofstream out(logFile, std::ios::app);
  out << line << "\n";
}

GDBusNodeInfo *load(const char *path) {
  gchar *text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) {
    fprintf(stderr, "zel-test-screencast-backend: cannot read %s\n", path);
    exit(2);
  }
  GError *e = nullptr;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(text, &e);
  g_free(text);
  if (!info) {
    fprintf(stderr, "zel-test-screencast-backend: %s\n", e->message);
    exit(2);
  }
  return info;
}

uint32_t code() { return answer == "share" || answer == "late" ? 0 : answer == "decline" ? 1 : 2; }
GDBusMethodInvocation *lateStart = nullptr;
bool lateAnswered = false;

std::string describe(GVariant *options, const char *key) {
  GVariant *v = g_variant_lookup_value(options, key, nullptr);
  if (!v) return "none";
  gchar *text = g_variant_print(v, FALSE);
  std::string s = text;
  g_free(text);
  g_variant_unref(v);
  for (char &c : s)
    if (c == ' ') c = '_';
  return s;
}

void closeSession(std::string path, bool emit) {
  auto it = sessions.find(path);
  if (it == sessions.end()) return;
  g_dbus_connection_unregister_object(bus, it->second);
  sessions.erase(it);
  if (emit)
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "org.freedesktop.impl.portal.Session", "Closed", nullptr,
                                  nullptr);
}

void onSessionCall(GDBusConnection *, const gchar *, const gchar *path, const gchar *, const gchar *method,
                   GVariant *, GDBusMethodInvocation *invocation, gpointer) {
  if (strcmp(method, "Close") == 0) {
    closeSession(path, false);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant *onSessionProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *property,
                            GError **error, gpointer) {
  if (strcmp(property, "version") == 0) return g_variant_new_uint32(1);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
  return nullptr;
}

const GDBusInterfaceVTable sessionTable = {onSessionCall, onSessionProperty, nullptr, {}};

GVariant *streams() {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(ua{sv})"));
  std::ifstream in(streamsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    unsigned node;
    int x, y, w, h;
    if (!(fields >> node >> x >> y >> w >> h)) continue;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "position", g_variant_new("(ii)", x, y));
    g_variant_builder_add(&properties, "{sv}", "size", g_variant_new("(ii)", w, h));
    g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(1));
    g_variant_builder_add(&list, "(u@a{sv})", node, g_variant_builder_end(&properties));
  }
  return g_variant_builder_end(&list);
}

void onCastCall(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (strcmp(method, "CreateSession") == 0) {
    const char *handle, *session, *app;
    GVariant *options;
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session, &app, &options);
    g_variant_unref(options);
    GError *e = nullptr;
    guint id = g_dbus_connection_register_object(bus, session, sessionInfo->interfaces[0], &sessionTable, nullptr,
                                                 nullptr, &e);
    if (!id) {
      g_dbus_method_invocation_return_gerror(invocation, e);
      g_error_free(e);
      return;
    }
    logLine("CreateSession");
    const bool failed = create == "fail" || (create == "fail-once" && ++creates == 1);
    if (failed) {
      g_dbus_connection_unregister_object(bus, id);
    } else {
      sessions[session] = id;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", failed ? 2u : 0u, &results));
    return;
  }
  if (strcmp(method, "SelectSources") == 0) {
    const char *handle, *session, *app;
    GVariant *options;
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session, &app, &options);
    logLine("SelectSources types=" + describe(options, "types") + " multiple=" + describe(options, "multiple") +
            " cursor_mode=" + describe(options, "cursor_mode") + " persist_mode=" + describe(options, "persist_mode") +
            " restore_data=" + describe(options, "restore_data"));
    g_variant_unref(options);
    if (answer == "wait") {
      g_variant_builder_clear(&results);
      g_object_ref(invocation);  // kept unanswered for as long as the backend runs
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", code(), &results));
    return;
  }
  if (strcmp(method, "Start") == 0) {
    logLine("Start");
    if (answer == "late" && !lateAnswered) {
      if (lateStart) g_object_unref(lateStart);
      g_variant_builder_clear(&results);
      lateStart = G_DBUS_METHOD_INVOCATION(g_object_ref(invocation));
      return;
    }
    if (code() == 0) {
      g_variant_builder_add(&results, "{sv}", "streams", streams());
      g_variant_builder_add(&results, "{sv}", "persist_mode", g_variant_new_uint32(2));
      g_variant_builder_add(&results, "{sv}", "restore_data",
                            g_variant_new("(suv)", "zeltest", 1u, g_variant_new_string("every monitor")));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", code(), &results));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant *onCastProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *property,
                         GError **error, gpointer) {
  if (strcmp(property, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1 | 2);
  if (strcmp(property, "AvailableCursorModes") == 0) return g_variant_new_uint32(1 | 2 | 4);
  if (strcmp(property, "version") == 0) return g_variant_new_uint32(4);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
  return nullptr;
}

const GDBusInterfaceVTable castTable = {onCastCall, onCastProperty, nullptr, {}};

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--name") busName = argv[i + 1];
    else if (key == "--streams") streamsFile = argv[i + 1];
    else if (key == "--answer") answer = argv[i + 1];
    else if (key == "--log") logFile = argv[i + 1];
    else if (key == "--create") create = argv[i + 1];
  }
  if (busName.empty()) {
    fprintf(stderr, "usage: zel-test-screencast-backend --name BUS_NAME --streams FILE [--answer A] [--log FILE]\n");
    return 2;
  }
  castInfo = load("/usr/share/dbus-1/interfaces/org.freedesktop.impl.portal.ScreenCast.xml");
  sessionInfo = load("/usr/share/dbus-1/interfaces/org.freedesktop.impl.portal.Session.xml");
  GError *e = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    fprintf(stderr, "zel-test-screencast-backend: %s\n", e->message);
    return 1;
  }
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", castInfo->interfaces[0], &castTable,
                                         nullptr, nullptr, &e)) {
    fprintf(stderr, "zel-test-screencast-backend: %s\n", e->message);
    return 1;
  }
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               [](GDBusConnection *, const gchar *, gpointer l) {
                                 fprintf(stderr, "zel-test-screencast-backend: lost the name\n");
                                 g_main_loop_quit(static_cast<GMainLoop *>(l));
                               },
                               loop, nullptr);
  g_unix_signal_add(SIGUSR1, [](gpointer) -> gboolean {
    while (!sessions.empty()) closeSession(sessions.begin()->first, true);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    logLine("Closed");
    return G_SOURCE_CONTINUE;
  }, nullptr);
  g_unix_signal_add(SIGUSR2, [](gpointer) -> gboolean {
    lateAnswered = true;
    if (GDBusMethodInvocation *start = lateStart) {
      lateStart = nullptr;
      onCastCall(bus, nullptr, nullptr, nullptr, "Start", nullptr, start, nullptr);
      g_object_unref(start);
    }
    return G_SOURCE_CONTINUE;
  }, nullptr);
  g_unix_signal_add(SIGTERM, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}
