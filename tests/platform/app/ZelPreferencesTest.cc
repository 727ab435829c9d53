// Preferences read from the domain's file in the configuration folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/ZelPreferences.h"
#include "tests/type/ZelScopedEnvironment.h"

namespace {
TEST(ZelPreferences, ReadsIntegersOfTheDomainsFile) {
  char folder[] = "/tmp/zel-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ZelScopedEnv config("XDG_CONFIG_HOME", folder);
  const std::string file = std::string(folder) + "/org.example.editor.conf";
  std::ofstream(file) << "# settings\nforce2DDepth = 0\n  other=12\nbroken = 3x\nlater = 1\nlater = 2\n";
  const std::string outside = std::string(folder) + "/../zel-preferences-outside.conf";
  std::ofstream(outside) << "force2DDepth = 1\n";

  struct Case {
    const char *key, *domain;
    bool found;
    long value;
  };
  const Case cases[] = {{"force2DDepth", "org.example.editor", true, 0},
                        {"other", "org.example.editor", true, 12},
                        {"later", "org.example.editor", true, 2},
                        {"broken", "org.example.editor", false, -1},
                        {"missing", "org.example.editor", false, -1},
                        {"force2DDepth", "org.example.none", false, -1},
                        {"force2DDepth", "../zel-preferences-outside", false, -1},
                        {"force2DDepth", "", false, -1}};
  for (const Case &c : cases) {
    long value = -1;
    EXPECT_EQ(ZelPreferences_getAppInteger(c.key, c.domain, &value), c.found) << c.key << " " << c.domain;
    EXPECT_EQ(value, c.value) << c.key << " " << c.domain;
  }
  unlink(file.c_str());
  unlink(outside.c_str());
  rmdir(folder);
}

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A FIFO under the domain's name would block start-up until someone wrote to it, and a file it leads to
// of another user is not this user's setting: neither is read, nor rewritten, and each says why.
TEST(ZelPreferences, WhatIsNoFileOfTheUsersIsNeitherReadNorRewritten) {
  char folder[] = "/tmp/zel-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ZelScopedEnv config("XDG_CONFIG_HOME", folder);
  const std::string base = std::string(folder) + "/";
  ASSERT_EQ(mkfifo((base + "org.example.fifo.conf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (base + "org.example.tofifo.conf").c_str()), 0);
  ASSERT_EQ(symlink("missing", (base + "org.example.dangling.conf").c_str()), 0);
  // Over 1 MiB: the lines the user wrote stay, the token is not put among them.
  std::string large = "force2DDepth = 1\ntoken = old\n" + std::string(1 << 20, '#') + "\n";
  std::ofstream(base + "org.example.large.conf") << large;
  const bool root = geteuid() == 0;
  if (root) {
    std::ofstream(base + "theirs") << "token = theirs\n";
    ASSERT_EQ(chown((base + "theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("theirs", (base + "org.example.theirs.conf").c_str()), 0);
    ASSERT_EQ(symlink("theirs", (base + "org.example.theirlink.conf").c_str()), 0);
    ASSERT_EQ(lchown((base + "org.example.theirlink.conf").c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char *domain, *why;
  } cases[] = {{"org.example.fifo", "it is not a regular file"},
               {"org.example.tofifo", "it is not a regular file"},
               {"org.example.dangling", "is a symbolic link to missing, which does not exist"},
               {"org.example.large", "is over 1 MiB (1048606 bytes)"},
               {"org.example.theirs", "it belongs to another user"},
               {"org.example.theirlink", "is a symbolic link of another user"}};
  for (const Case &c : cases) {
    if (!root && std::string(c.domain).find("their") != std::string::npos) continue;
    SCOPED_TRACE(c.domain);
    const std::string file = base + c.domain + ".conf";
    struct stat before;
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
    std::atomic<bool> done{false};
    std::string value = "untouched", why;
    bool found = true, set = true;
    std::string setWhy;
    std::thread reader([&] {
      found = ZelPreferences_getAppText("token", c.domain, &value, &why);
      set = ZelPreferences_setAppText("token", c.domain, "new", &setWhy);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "blocked";
    // Lets a blocked reader go, so that a failure ends.
    for (const char *fifo : {"org.example.fifo.conf", "fifo"})
      while (!done) {
        int fd = open((base + fifo).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    reader.join();
    EXPECT_FALSE(found);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(why.rfind("the settings file " + file, 0), 0u) << why;
    EXPECT_TRUE(why.size() > strlen(c.why) && why.substr(why.size() - strlen(c.why)) == c.why) << why;
    EXPECT_FALSE(set);
    EXPECT_EQ(setWhy, why + ", so it is left as it is");
    struct stat after;
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode) && after.st_uid == geteuid()) {
      EXPECT_TRUE(contents(file) == large) << "rewritten";
    }
    // A short file's integer is not read either.
    long depth = -1;
    EXPECT_FALSE(ZelPreferences_getAppInteger("force2DDepth", c.domain, &depth));
  }
  if (root) {
    EXPECT_EQ(contents(base + "theirs"), "token = theirs\n");
  }
  // Nothing was left beside them.
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  EXPECT_EQ(names.size(), root ? 8u : 5u);
  std::filesystem::remove_all(folder);
}

// A settings file linked from a dotfiles folder is read where the link leads, and written there (the link
// stays, the file keeps its owner's mode bits (others lose theirs: it may hold a token) and every line
// but the key's).
TEST(ZelPreferences, ALinkedFileIsReadAndWrittenWhereItLeads) {
  char folder[] = "/tmp/zel-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ZelScopedEnv config("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str());
  ASSERT_EQ(mkdir((std::string(folder) + "/config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((std::string(folder) + "/dotfiles").c_str(), 0700), 0);
  const std::string target = std::string(folder) + "/dotfiles/app.conf";
  const std::string link = std::string(folder) + "/config/org.example.app.conf";
  std::ofstream(target) << "# mine\nforce2DDepth = 0\ntoken = old\nlast = 1";
  ASSERT_EQ(chmod(target.c_str(), 0740), 0);
  ASSERT_EQ(symlink("../dotfiles/app.conf", link.c_str()), 0);

  long depth = -1;
  EXPECT_TRUE(ZelPreferences_getAppInteger("force2DDepth", "org.example.app", &depth));
  EXPECT_EQ(depth, 0);
  std::string value, why;
  EXPECT_TRUE(ZelPreferences_getAppText("token", "org.example.app", &value));
  EXPECT_EQ(value, "old");
  EXPECT_TRUE(ZelPreferences_setAppText("token", "org.example.app", "new", &why)) << why;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(contents(target), "# mine\nforce2DDepth = 0\ntoken = new\nlast = 1\n");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ZelPreferences_getAppText("token", "org.example.app", &value));
  EXPECT_EQ(value, "new");
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(std::string(folder) + "/dotfiles"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"app.conf"});
  std::filesystem::remove_all(folder);
}
}  // namespace

// A text written is read back whole; other lines stay, the key's lines become one, and a value that would
// break the file (a line break, a NUL) is refused with the file untouched.
namespace {
TEST(ZelPreferences, WritesATextValueAndKeepsTheRest) {
  char folder[] = "/tmp/zel-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ZelScopedEnv config("XDG_CONFIG_HOME", folder);
  const std::string file = std::string(folder) + "/org.example.app.conf";
  std::ofstream(file) << "# settings\nforce2DDepth = 0\ntoken = old\ntoken = older\n";

  EXPECT_TRUE(ZelPreferences_setAppText("token", "org.example.app", "a1b2-c3 d4"));
  std::string value;
  EXPECT_TRUE(ZelPreferences_getAppText("token", "org.example.app", &value));
  EXPECT_EQ(value, "a1b2-c3 d4");
  long depth = -1;
  EXPECT_TRUE(ZelPreferences_getAppInteger("force2DDepth", "org.example.app", &depth));
  EXPECT_EQ(depth, 0);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "# settings\nforce2DDepth = 0\ntoken = a1b2-c3 d4\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (const std::string &bad : {std::string("two\nlines"), std::string("a\0b", 3), std::string("cr\r")})
    EXPECT_FALSE(ZelPreferences_setAppText("token", "org.example.app", bad));
  EXPECT_FALSE(ZelPreferences_setAppText("token", "../outside", "x"));
  EXPECT_TRUE(ZelPreferences_getAppText("token", "org.example.app", &value));
  EXPECT_EQ(value, "a1b2-c3 d4");

  // A domain without a file gets one.
  EXPECT_TRUE(ZelPreferences_setAppText("token", "org.example.new", "t"));
  EXPECT_TRUE(ZelPreferences_getAppText("token", "org.example.new", &value));
  EXPECT_EQ(value, "t");
  std::filesystem::remove_all(folder);
}
}  // namespace
