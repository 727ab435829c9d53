#include "tests/support/ZelShortcutsPortal.h"

#include <gio/gio.h>

#include <thread>

ZelShortcutsPortal::ZelShortcutsPortal(const ZelPortalBus &bus, const std::string &busName) : busName_(busName) {
  GError *error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    error_ = error ? error->message : "no connection";
    if (error) g_error_free(error);
  }
}

ZelShortcutsPortal::~ZelShortcutsPortal() {
  if (!connection_) return;
  auto *bus = static_cast<GDBusConnection *>(connection_);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

bool ZelShortcutsPortal::call(const char *method, const std::string *argument, void **reply) const {
  return callWith(method, argument ? g_variant_new("(s)", argument->c_str()) : nullptr, reply);
}

bool ZelShortcutsPortal::callWith(const char *method, void *parameters, void **reply) const {
  auto *params = static_cast<GVariant *>(parameters);
  if (!connection_) {
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return false;
  }
  GError *error = nullptr;
  GVariant *result = g_dbus_connection_call_sync(
      static_cast<GDBusConnection *>(connection_), busName_.c_str(), "/org/zel/test/Shortcuts",
      "org.zel.test.Shortcuts", method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!result) {
    error_ = std::string(method) + ": " + (error ? error->message : "no reply");
    if (error) g_error_free(error);
    return false;
  }
  if (reply)
    *reply = result;
  else
    g_variant_unref(result);
  return true;
}

std::vector<ZelShortcutsPortal::Shortcut> ZelShortcutsPortal::bound() const {
  std::vector<Shortcut> out;
  void *reply = nullptr;
  if (!call("Bound", nullptr, &reply)) return out;
  auto *v = static_cast<GVariant *>(reply);
  GVariantIter *iter;
  g_variant_get(v, "(a(sss))", &iter);
  const char *id, *description, *trigger;
  while (g_variant_iter_next(iter, "(&s&s&s)", &id, &description, &trigger)) out.push_back({id, description, trigger});
  g_variant_iter_free(iter);
  g_variant_unref(v);
  return out;
}

bool ZelShortcutsPortal::waitForBound(size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (bound().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool ZelShortcutsPortal::press(const std::string &id) const { return call("Press", &id, nullptr); }
bool ZelShortcutsPortal::release(const std::string &id) const { return call("Release", &id, nullptr); }
bool ZelShortcutsPortal::flood(const std::string &id, unsigned pairs) const {
  return callWith("Flood", g_variant_new("(su)", id.c_str(), guint32(pairs)), nullptr);
}
bool ZelShortcutsPortal::closeSession() const { return call("CloseSession", nullptr, nullptr); }

unsigned ZelShortcutsPortal::sessions() const {
  void *reply = nullptr;
  if (!call("Sessions", nullptr, &reply)) return 0;
  guint32 n = 0;
  g_variant_get(static_cast<GVariant *>(reply), "(u)", &n);
  g_variant_unref(static_cast<GVariant *>(reply));
  return n;
}

std::string ZelShortcutsPortal::appId() const {
  void *reply = nullptr;
  if (!call("AppId", nullptr, &reply)) return "";
  const char *s = nullptr;
  g_variant_get(static_cast<GVariant *>(reply), "(&s)", &s);
  std::string out = s ? s : "";
  g_variant_unref(static_cast<GVariant *>(reply));
  return out;
}

std::string ZelShortcutsPortal::idOfTrigger(const std::vector<Shortcut> &bound, const std::string &trigger) {
  for (const Shortcut &s : bound)
    if (s.trigger == trigger) return s.id;
  return "";
}
