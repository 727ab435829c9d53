// The application's id and the bundle's desktop file named after it, which desktops read to name the
// application in their dialogs (and GNOME to accept its shortcuts).

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ZelDaemonProcess.h"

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
  // The Exec line names the bundle's binary, which the build makes.
  const std::string binary = std::string(ZEL_BUNDLE_DIR) + "/bin/Drellmoorquint";
  gchar **argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(value(G_KEY_FILE_DESKTOP_KEY_EXEC).c_str(), nullptr, &argv, nullptr));
  EXPECT_EQ(g_strv_length(argv), 1u);
  EXPECT_EQ(std::string(argv[0]), binary);
  g_strfreev(argv);
  g_key_file_free(file);
}

// The bundle's desktop file, made as the build makes it, launches the program through GLib wherever the
// bundle lies: paths of spaces, field-code percents, and the characters a quoted argument escapes.
TEST(ZelAppId, TheDesktopFileLaunchesTheBundleWhateverItsPath) {
  struct Folder {
    std::string path;
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } folder;
  char pattern[] = "/tmp/zel-desktop-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder.path = pattern;
  const std::string &root = folder.path;
  for (const char *name : {"a bundle", "100%", "%f %u", "back\\slash", "a \"quote", "$HOME", "`tick`", "it's",
                           " all %% \\\" $`;"}) {
    SCOPED_TRACE(name);
    const std::string bundle = root + "/" + name, program = bundle + "/bin/Drellmoorquint";
    const std::string ran = root + "/ran", desktop = root + "/app.desktop";
    std::filesystem::create_directories(bundle + "/bin");
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << ran << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::filesystem::remove(ran);
    const std::string command = std::string("'" ZEL_CMAKE "' -DZEL_DESKTOP_IN='" ZEL_DESKTOP_IN "' -DZEL_DESKTOP_OUT='") +
                                desktop + "' -DZEL_DESKTOP_PROGRAM=\"$ZEL_TEST_PROGRAM\" -P '" ZEL_DESKTOP_SCRIPT "'";
    setenv("ZEL_TEST_PROGRAM", program.c_str(), 1);
    ASSERT_EQ(system(command.c_str()), 0) << command;

    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(desktop.c_str());
    ASSERT_NE(info, nullptr) << "GLib refused the file:\n" << zel::testing::readFile(desktop);
    GPid pid = 0;
    GError *e = nullptr;
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo *, GPid p, gpointer data) { *static_cast<GPid *>(data) = p; }, &pid, &e);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (e ? e->message : "");
    ASSERT_GT(pid, 0);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the launched program did not end within 20 s";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(zel::testing::readFile(ran), program);
  }
}

}  // namespace
