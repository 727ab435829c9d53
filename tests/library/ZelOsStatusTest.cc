#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "library/ZelOsStatus.h"

TEST(ZelOsStatus, Texts) {
  struct Case {
    int32_t status;
    const char *text;
  } cases[] = {
      {0, "(no error)"},
      {-43, "File not found"},
      {1001, "Illegal argument."},
      {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
      {-67062, "code object is not signed at all"},
      {-10814, "Application not found (e.g., no application claims the file)"},
      {0x77686f3f /* who? */, "The object doesn't know about the property at the given address."},
      {0x72756e20 /* "run " */, "The function call requires that the hardware be stopped but it isn't."},
      {0x41424344, "'ABCD'"},  // four printable characters the table lacks
      {0x20202020, "'    '"},
      {-50, "-50"},
      {1005, "1005"},
      {-67038, "-67038"},
      {0x7f414243, "2134983235"},  // DEL is not printable
      {INT32_MIN, "-2147483648"},
  };
  for (const Case &c : cases) {
    char *s = ZelOsStatus_getText(c.status);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.text) << c.status;
    free(s);  // each call hands out its own copy: freeing one leaves the next intact
  }
}
