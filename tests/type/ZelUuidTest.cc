#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelUuid.h"

TEST(ZelUuid, ReadsJsonArraysByteByByte) {
  ZelUuid u = ZelUuid_makeFromString("[300, -1, 7, \"9\"]");
  EXPECT_EQ(u.bytes[0], 44);  // 300 cut to its low 8 bits
  EXPECT_EQ(u.bytes[1], 255);
  EXPECT_EQ(u.bytes[2], 7);
  EXPECT_EQ(u.bytes[3], 9);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(u.bytes[i], 0) << i;

  for (const char *other : {"{\"a\":1}", "12", "\"abc\"", "null", "not json"}) {
    ZelUuid z = ZelUuid_makeFromString(other);
    EXPECT_EQ(zelTake(ZelUuid_getSummary(z)), "00000000-0000-0000-0000-000000000000") << other;
  }
}

TEST(ZelUuid, MadeUuidsDifferAndRoundTrip) {
  ZelUuid a = ZelUuid_make(), b = ZelUuid_make();
  EXPECT_NE(memcmp(a.bytes, b.bytes, 16), 0);

  char *s = ZelUuid_getString(a);
  EXPECT_EQ(std::string(s).find(' '), std::string::npos);
  ZelUuid back = ZelUuid_makeFromString(s);
  free(s);
  EXPECT_EQ(memcmp(a.bytes, back.bytes, 16), 0);

  ZelUuid fixed = {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  EXPECT_EQ(zelTake(ZelUuid_getSummary(fixed)), "12345678-9abc-def0-0123-456789abcdef");
  EXPECT_EQ(zelTake(ZelUuid_getString(fixed)), "[18,52,86,120,154,188,222,240,1,35,69,103,137,171,205,239]");
}
