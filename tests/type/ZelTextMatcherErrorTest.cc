// The C library's matchers can fail (glibc's fnmatch returns -1 when it runs out of memory). This
// binary puts its own fnmatch in front of the C library's, failing for one pattern, to show that a
// failure is not taken for a match.

#include <dlfcn.h>

#include <cstring>

#include <gtest/gtest.h>

#include "type/ZelText.h"

namespace {
const char *failingPattern = "fail-this-match*";
}

extern "C" int fnmatch(const char *pattern, const char *string, int flags) {
  if (strcmp(pattern, failingPattern) == 0) return -1;
  using Fn = int (*)(const char *, const char *, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fnmatch"));
  return real(pattern, string, flags);
}

TEST(ZelTextMatcherError, AWildcardErrorIsNotAMatch) {
  EXPECT_TRUE(ZelText_compare("a.txt", "*.txt", {ZelTextComparison_MatchesWildcard, true}));
  EXPECT_FALSE(ZelText_compare("fail-this-match", failingPattern, {ZelTextComparison_MatchesWildcard, true}));
  EXPECT_FALSE(ZelText_compare("fail-this-match", failingPattern, {ZelTextComparison_MatchesWildcard, false}));
}
