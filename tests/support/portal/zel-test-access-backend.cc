// A desktop's access-dialog backend for tests: org.freedesktop.impl.portal.Access on the session bus. The
// frontend offers its camera portal only when a backend of the desktop has this interface; the dialog is
// answered at once, as a user who grants does.
//
//   zel-test-access-backend --name BUS_NAME [--answer grant|deny] [--log FILE]
//
// Each AccessDialog appends "AccessDialog app_id=<id> title=<title>" to the log.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string busName, answer = "grant", logFile;

void logLine(const std::string &line) {
  if (logFile.empty()) return;
  std::ofstream out(logFile, std::ios::app);
  out << line << "\n";
}

void onCall(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method, GVariant *parameters,
            GDBusMethodInvocation *invocation, gpointer) {
  if (strcmp(method, "AccessDialog") == 0) {
    const char *handle, *app, *parent, *title, *subtitle, *body;
    GVariant *options;
    g_variant_get(parameters, "(&o&s&s&s&s&s@a{sv})", &handle, &app, &parent, &title, &subtitle, &body, &options);
    g_variant_unref(options);
    logLine(std::string("AccessDialog app_id=") + app + " title=" + title);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ua{sv})", answer == "grant" ? 0u : 1u, &results));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

const GDBusInterfaceVTable table = {onCall, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--name") busName = argv[i + 1];
    else if (key == "--answer") answer = argv[i + 1];
    else if (key == "--log") logFile = argv[i + 1];
  }
  if (busName.empty() || (answer != "grant" && answer != "deny")) {
    fprintf(stderr, "usage: zel-test-access-backend --name BUS_NAME [--answer grant|deny] [--log FILE]\n");
    return 2;
  }
  const char *path = "/usr/share/dbus-1/interfaces/org.freedesktop.impl.portal.Access.xml";
  gchar *text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) {
    fprintf(stderr, "zel-test-access-backend: cannot read %s\n", path);
    return 2;
  }
  GError *e = nullptr;
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(text, &e);
  g_free(text);
  if (!info) {
    fprintf(stderr, "zel-test-access-backend: %s\n", e->message);
    return 2;
  }
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus || !g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &table,
                                                 nullptr, nullptr, &e)) {
    fprintf(stderr, "zel-test-access-backend: %s\n", e->message);
    return 1;
  }
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               [](GDBusConnection *, const gchar *, gpointer l) {
                                 fprintf(stderr, "zel-test-access-backend: lost the name\n");
                                 g_main_loop_quit(static_cast<GMainLoop *>(l));
                               },
                               loop, nullptr);
  g_unix_signal_add(SIGTERM, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(info);
  g_object_unref(bus);
  return 0;
}
