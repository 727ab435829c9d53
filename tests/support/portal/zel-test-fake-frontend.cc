// A stand-in for the portal frontend itself, for the client's side of things the real one on this machine
// does not do: it owns org.freedesktop.portal.Desktop and serves /org/freedesktop/portal/desktop.
//
//   zel-test-fake-frontend --log FILE [--registry] [--answer early|late]
//
// --registry offers org.freedesktop.host.portal.Registry (as frontends 1.19 and later do); Register logs
// "Register APP_ID". org.freedesktop.portal.ScreenCast's CreateSession answers as a frontend older than
// handle_token does, on a request path of its own (not the one the handle_token predicts): with "early"
// the Response comes before the method's reply, with "late" after it. Every call and property read logs
// one line, in order: "CreateSession", "Get ScreenCast.version".

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string logFile, answer = "late";
bool registry = false;
GDBusConnection *bus = nullptr;
unsigned requests = 0;

const char kXml[] =
    "<node>"
    " <interface name='org.freedesktop.host.portal.Registry'>"
    "  <method name='Register'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/></method>"
    "  <property name='version' type='u' access='read'/>"
    " </interface>"
    " <interface name='org.freedesktop.portal.ScreenCast'>"
    "  <method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "  <property name='version' type='u' access='read'/>"
    " </interface>"
    "</node>";

void logLine(const std::string &line) {
  std::ofstream out(logFile, std::ios::app);
  out << line << "\n";
}

void respond(const char *sender, const std::string &path) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "session_handle",
                        g_variant_new_string("/org/freedesktop/portal/desktop/session/old/1"));
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", 0u, &results), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void onCall(GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *method,
            GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
  if (strcmp(method, "Register") == 0) {
    const char *id = nullptr;
    GVariant *options = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &id, &options);
    g_variant_unref(options);
    logLine(std::string("Register ") + id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (strcmp(method, "CreateSession") == 0) {
    logLine("CreateSession");
    const std::string path = "/org/freedesktop/portal/desktop/request/old/" + std::to_string(++requests);
    if (answer == "early") respond(sender, path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    if (answer == "late") {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      respond(sender, path);
    }
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant *onProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *interface, const gchar *property,
                     GError **, gpointer) {
  const char *shortName = strrchr(interface, '.');
  logLine(std::string("Get ") + (shortName ? shortName + 1 : interface) + "." + property);
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable table = {onCall, onProperty, nullptr, {}};

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--registry") registry = true;
    else if (key == "--log" && i + 1 < argc) logFile = argv[++i];
    else if (key == "--answer" && i + 1 < argc) answer = argv[++i];
  }
  if (logFile.empty()) {
    fprintf(stderr, "usage: zel-test-fake-frontend --log FILE [--registry] [--answer early|late]\n");
    return 2;
  }
  GError *e = nullptr;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, &e);
  bus = info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e) : nullptr;
  if (!bus) {
    fprintf(stderr, "zel-test-fake-frontend: %s\n", e->message);
    return 1;
  }
  for (int i = registry ? 0 : 1; info->interfaces[i]; ++i)
    if (!g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[i], &table,
                                           nullptr, nullptr, &e)) {
      fprintf(stderr, "zel-test-fake-frontend: %s\n", e->message);
      return 1;
    }
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               [](GDBusConnection *, const gchar *, gpointer l) {
                                 fprintf(stderr, "zel-test-fake-frontend: lost the name\n");
                                 g_main_loop_quit(static_cast<GMainLoop *>(l));
                               },
                               loop, nullptr);
  g_unix_signal_add(SIGTERM, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}
