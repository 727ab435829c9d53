#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locale/ZelLocale.h"

namespace {

std::string freed(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Sets the locale variables for the scope, restoring them after.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char *v : names) {
      const char *old = getenv(v);
      saved_.emplace_back(old ? old : "", old != nullptr);
      unsetenv(v);
    }
  }
  ~LocaleEnvironment() {
    for (size_t i = 0; i < std::size(names); ++i) {
      if (saved_[i].second)
        setenv(names[i], saved_[i].first.c_str(), 1);
      else
        unsetenv(names[i]);
    }
  }
  void set(const char *name, const char *value) { setenv(name, value, 1); }

 private:
  static constexpr const char *names[] = {"LC_ALL", "LC_CTYPE", "LC_TIME", "LANG"};
  std::vector<std::pair<std::string, bool>> saved_;
};

TEST(ZelLocale, ReadsTheEnvironmentInOrder) {
  struct Case {
    const char *all, *time, *lang;
    const char *name, *identifier;
  } cases[] = {
      {nullptr, nullptr, nullptr, "C.UTF-8", "C"},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8", "de_DE"},
      {nullptr, "fr_FR.ISO-8859-1@euro", "de_DE.UTF-8", "fr_FR.ISO-8859-1@euro", "fr_FR"},
      {"en_GB.UTF-8", "fr_FR", "de_DE", "en_GB.UTF-8", "en_GB"},
      {"", "", "POSIX", "POSIX", "C"},  // empty variables do not count
  };
  for (auto &c : cases) {
    LocaleEnvironment env;
    if (c.all) env.set("LC_ALL", c.all);
    if (c.time) env.set("LC_TIME", c.time);
    if (c.lang) env.set("LANG", c.lang);
    EXPECT_EQ(freed(ZelLocale_copyCurrentName(LC_TIME)), c.name);
    EXPECT_EQ(freed(ZelLocale_copyCurrentIdentifier(LC_TIME)), c.identifier);
  }
  LocaleEnvironment env;
  env.set("LC_TIME", "fr_FR.UTF-8");
  env.set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(freed(ZelLocale_copyCurrentIdentifier(LC_CTYPE)), "de_DE");  // another category's variable
}

TEST(ZelLocale, FallsBackWhenALocaleIsMissing) {
  locale_t probe = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
  std::string enUs = probe ? "en_US.UTF-8" : "C.UTF-8";
  if (probe) freelocale(probe);

  struct Case {
    const char *name;
    std::string expected;
  } cases[] = {
      {"en_US.UTF-8", enUs}, {"en_US", enUs},          {"xx_YY.UTF-8", "C.UTF-8"},
      {"xx_YY", "C.UTF-8"},  {nullptr, "C.UTF-8"},      {"", "C.UTF-8"},
      {"C", "C"},
  };
  for (auto &c : cases) {
    locale_t l = ZelLocale_newCLocale(c.name);
    ASSERT_NE(l, static_cast<locale_t>(0));
    EXPECT_EQ(ZelLocale_getName(l), c.expected) << (c.name ? c.name : "NULL");
    freelocale(l);
  }
  locale_t cached = ZelLocale_getCLocale("xx_YY");
  EXPECT_EQ(cached, ZelLocale_getCLocale("xx_YY"));
  EXPECT_STREQ(ZelLocale_getName(cached), "C.UTF-8");
}

}  // namespace
