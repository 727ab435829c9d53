// The application's id and the bundle's desktop file named after it, which desktops read to name the
// application in their dialogs (and GNOME to accept its shortcuts).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/app/ZelAppId.h"

namespace {

TEST(ZelAppId, IsAReverseDomainIdWithADesktopFileInTheBundle) {
  EXPECT_TRUE(g_application_id_is_valid(ZEL_APP_ID));
  EXPECT_NE(std::string(ZEL_APP_ID).find('.'), std::string::npos);

  const std::string path = std::string(ZEL_BUNDLE_DIR) + "/share/applications/" ZEL_APP_ID ".desktop";
  GKeyFile *file = g_key_file_new();
  GError *e = nullptr;
  ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &e)) << path << ": " << e->message;
  auto value = [&](const char *key) {
    gchar *v = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string s = v ? v : "";
    g_free(v);
    return s;
  };
  EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
  EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_NAME), "Drellmoorquint");
  // The Exec line names the bundle's binary (quoted), which the build makes.
  const std::string binary = std::string(ZEL_BUNDLE_DIR) + "/bin/Drellmoorquint";
  EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_EXEC), "\"" + binary + "\"");
  g_key_file_free(file);
}

}  // namespace
