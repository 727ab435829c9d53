// The portal fixture itself: the real frontend offers global shortcuts exactly when a backend lists them.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/support/ZelPortalBus.h"
#include "tests/support/ZelShortcutsPortal.h"

namespace {

// The frontend's GlobalShortcuts version, or 0 when it offers none.
unsigned shortcutsVersion(const ZelPortalBus &bus) {
  GDBusConnection *c = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!c) return 0;
  GVariant *reply = g_dbus_connection_call_sync(
      c, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.portal.GlobalShortcuts", "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  unsigned version = 0;
  if (reply) {
    GVariant *v;
    g_variant_get(reply, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(v);
    g_variant_unref(v);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return version;
}

TEST(ZelPortalBus, FrontendOffersShortcutsOnlyWhereABackendListsThem) {
  ZEL_REQUIRE_PORTAL_BUS();
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "no backend");
    ZelPortalBus::Options options;
    if (listed) options.backends.push_back(ZelPortalBus::shortcutsBackend());
    ZelPortalBus bus(options);
    ASSERT_TRUE(bus.isRunning()) << bus.error() << bus.logs();
    EXPECT_EQ(shortcutsVersion(bus) > 0, listed) << bus.logs();
    bus.stop();
    EXPECT_LT(bus.busPid(), 0);
    EXPECT_LT(bus.frontendPid(), 0);
  }
}

}  // namespace
