// Preferences read from the domain's file in the configuration folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

// A FIFO under the domain's name would block start-up until someone wrote to it; a link would be read
// wherever it leads. Neither is read.
TEST(ZelPreferences, AFifoOrALinkInsteadOfTheFileIsNotRead) {
  char folder[] = "/tmp/zel-preferences-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ZelScopedEnv config("XDG_CONFIG_HOME", folder);
  const std::string fifo = std::string(folder) + "/org.example.fifo.conf";
  const std::string link = std::string(folder) + "/org.example.link.conf";
  const std::string target = std::string(folder) + "/target";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(target) << "force2DDepth = 1\n";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const char *domain : {"org.example.fifo", "org.example.link"}) {
    std::atomic<bool> done{false};
    bool found = true;
    std::thread reader([&] {
      long value = -1;
      found = ZelPreferences_getAppInteger("force2DDepth", domain, &value);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << domain << ": blocked";
    // Lets a blocked reader go, so that a failure ends.
    while (!done) {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_FALSE(found) << domain;
  }
  unlink(fifo.c_str());
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(folder);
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
