// Preferences read from the domain's file in the configuration folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
}  // namespace
