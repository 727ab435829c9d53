// Preferences read from the domain's file in the configuration folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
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
