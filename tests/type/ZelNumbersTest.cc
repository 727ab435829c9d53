#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/ZelJsonNumbers.h"
#include "type/ZelBoolean.h"
#include "type/ZelInteger.h"
#include "type/ZelReal.h"
#include "type/ZelTypeModule.h"

namespace {
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}
}  // namespace

TEST(ZelInteger, ReadsJsonTexts) {
  struct Case {
    const char *text;
    ZelInteger expected;
  } cases[] = {
      {"42", 42},         {"-7", -7},  {"2.9", 2},          {"\"-7.5\"", -7},        {"true", 0},
      {"\"12abc\"", 12},  {"\"abc\"", 0}, {"1e30", INT64_MIN}, {"\"nan\"", INT64_MIN}, {"null", 0},
      {"not json", 0},    {"[3]", 0},  {"9223372036854775807", INT64_MAX},
  };
  for (auto &c : cases) EXPECT_EQ(ZelInteger_makeFromString(c.text), c.expected) << c.text;
  EXPECT_EQ(ZelInteger_makeFromJson(nullptr), 0);
  EXPECT_EQ(ZelInteger_makeFromString(nullptr), 0);
  EXPECT_EQ(take(ZelInteger_getString(-12)), "-12");
  EXPECT_EQ(take(ZelInteger_getSummary(1920)), "1920");
}

// json-c clamps an integer beyond 64 bits; the forms read it as the number it is instead, as its text: an
// integer has none for it (and its check refuses it), a real reads it.
TEST(ZelInteger, AJsonIntegerBeyond64BitsIsOutOfRangeAsItsTextIs) {
  struct Case {
    const char *text;
    bool refused;
    ZelInteger integer;
    double real;
  } cases[] = {
      {"99999999999999999999999", true, INT64_MIN, 1e23},
      {"\"99999999999999999999999\"", true, INT64_MIN, 1e23},
      {"-99999999999999999999999", true, INT64_MIN, -1e23},
      {"18446744073709551615", true, INT64_MIN, 18446744073709551615.0},
      {"9223372036854775808", true, INT64_MIN, 9223372036854775808.0},
      {"-9223372036854775809", true, INT64_MIN, -9223372036854775809.0},
      {"9223372036854775807", false, INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808", false, INT64_MIN, -9223372036854775808.0},
      {"000000000000000000001", false, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelInteger_makeFromString(c.text), c.integer);
    EXPECT_EQ(ZelReal_makeFromString(c.text), c.real);
    std::string widened;
    json_object *js = json_tokener_parse(zel::json::widenIntegers(c.text, widened));
    std::string why = take(ZelInteger_getJsonProblem(js));
    EXPECT_EQ(why != "(null)", c.refused) << why;
    if (c.refused) {
      EXPECT_NE(why.find("outside the integers' range"), std::string::npos) << why;
    }
    EXPECT_EQ(take(ZelReal_getJsonProblem(js)), "(null)");
    json_object_put(js);
  }
}

// A number's text is read as the C library reads one, and must be that number alone; a number with no
// integer for it is outside the range, NaN is not a number. The reason says which.
TEST(ZelInteger, NumberTextsAreTakenWholeOrRefusedWithTheReason) {
  struct Case {
    const char *json;
    const char *integerWhy, *realWhy;  // "" when taken
  } cases[] = {
      {"\"800\"", "", ""},
      {"\"0x10\"", "", ""},
      {"\"1e3\"", "", ""},
      {"\" 800\"", "", ""},  // white space before the number is part of its reading
      {"\" 800 \"", "\" 800 \" is not a number: the text goes on after its number", "is not a number"},
      {"\"800\\u0000junk\"", "\"800\\u0000junk\" is not a number: the text goes on", "is not a number"},
      {"\"800junk\"", "is not a number", "is not a number"},
      {"\"wide\"", "\"wide\" is not a number", "\"wide\" is not a number"},
      {"\"\"", "\"\" is not a number", "is not a number"},
      {"\"nan\"", "\"nan\" is not a number", ""},
      {"\"inf\"", "\"inf\" is outside the integers' range", ""},
      {"\"-inf\"", "is outside the integers' range", ""},
      {"\"1e400\"", "\"1e400\" is outside the integers' range", ""},
      {"1e400", "1e400 is outside the integers' range", ""},
      {"NaN", "is not a number", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    json_object *js = json_tokener_parse(c.json);
    ASSERT_NE(js, nullptr);
    std::string integer = take(ZelInteger_getJsonProblem(js)), real = take(ZelReal_getJsonProblem(js));
    if (*c.integerWhy)
      EXPECT_NE(integer.find(c.integerWhy), std::string::npos) << integer;
    else
      EXPECT_EQ(integer, "(null)");
    if (*c.realWhy)
      EXPECT_NE(real.find(c.realWhy), std::string::npos) << real;
    else
      EXPECT_EQ(real, "(null)");
    json_object_put(js);
  }
  EXPECT_EQ(ZelInteger_makeFromString("\"0x10\""), 16);
}

// Only integers are widened: not those inside strings or comments, nor reals, nor words.
TEST(ZelInteger, WideningLeavesStringsCommentsAndRealsAlone) {
  const char *big = "99999999999999999999999";
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string("[1,") + big + "]", std::string("[1,") + big + ".0]"},
      {std::string("{\"a\":-") + big + ",\"b\":-" + big + "}", std::string("{\"a\":-") + big + ".0,\"b\":-" + big + ".0}"},
      {std::string("\"") + big + "\"", ""},
      {std::string("\"a\\\" ") + big + "\"", ""},
      {std::string("'") + big + "'", ""},
      {std::string("['\"',") + big + "]", std::string("['\"',") + big + ".0]"},
      {std::string("[/* ") + big + " */ 1]", ""},
      {std::string("[// ") + big + "\n1]", ""},
      {std::string("[") + big + ".5, " + big + "e2, 1e" + big + "]", ""},
      {"[9223372036854775807,-9223372036854775808]", ""},
  };
  for (const Case &c : cases) {
    std::string storage;
    EXPECT_EQ(std::string(zel::json::widenIntegers(c.in.c_str(), storage)), c.out.empty() ? c.in : c.out) << c.in;
  }
}

TEST(ZelInteger, MinMaxReportTheFirstOccurrence) {
  ZelInteger v[] = {4, 1, 9, 1, 9};
  unsigned long i = 99;
  EXPECT_EQ(ZelInteger_min(v, 5, &i), 1);
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(ZelInteger_max(v, 5, &i), 9);
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(ZelInteger_min(v, 0, &i), 0);
  EXPECT_EQ(i, 0u);
}

TEST(ZelInteger, Wraps) {
  struct Case {
    ZelInteger v, a, b, expected;
  } cases[] = {
      {4, 1, 3, 1},   {0, 1, 3, 3},   {-1, 1, 3, 2},   {2, 1, 3, 2},  {4, 3, 1, 1},  {7, 1, 3, 1},
      {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX},      {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MIN},
      {INT64_MAX, 0, 9, 7},  {INT64_MIN, 0, 9, 2},
  };
  for (auto &c : cases)
    EXPECT_EQ(ZelInteger_wrap(c.v, c.a, c.b), c.expected) << c.v << " in " << c.a << ".." << c.b;
}

TEST(ZelInteger, RandomCoversItsRange) {
  EXPECT_EQ(ZelInteger_random(5, 5), 5);
  std::set<ZelInteger> seen;
  for (int i = 0; i < 200; ++i) {
    ZelInteger r = ZelInteger_random(3, 1);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 3);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 3u);

  // A range of 2^32 + 5 values must reach beyond its low 32 bits.
  ZelInteger wideMax = (1ll << 32) + 4;
  bool beyond = false;
  for (int i = 0; i < 50; ++i) {
    ZelInteger r = ZelInteger_random(0, wideMax);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, wideMax);
    beyond |= r > 4;
  }
  EXPECT_TRUE(beyond);
  ZelInteger full = ZelInteger_random(INT64_MIN, INT64_MAX);  // no overflow, no hang
  (void)full;
}

TEST(ZelInteger, SeededRandomIsReproducibleAndHandlesWideRanges) {
  unsigned short a[3], b[3];
  ZelInteger_setRandomState(a, 0x123456789abcll);
  EXPECT_EQ(a[0], 0x9abc);
  EXPECT_EQ(a[1], 0x5678);
  EXPECT_EQ(a[2], 0x1234);
  ZelInteger_setRandomState(b, 0x123456789abcll);
  for (int i = 0; i < 20; ++i) {
    ZelInteger x = ZelInteger_randomWithState(a, -10, 10);
    EXPECT_EQ(x, ZelInteger_randomWithState(b, -10, 10));
    EXPECT_GE(x, -10);
    EXPECT_LE(x, 10);
  }
  for (int i = 0; i < 20; ++i) {
    ZelInteger x = ZelInteger_randomWithState(a, 0, 1ll << 40);  // would never end with a limit of 0
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 1ll << 40);
  }
}

TEST(ZelInteger, HexDigits) {
  EXPECT_EQ(ZelInteger_makeFromHexByte('7'), 7);
  EXPECT_EQ(ZelInteger_makeFromHexByte('b'), 11);
  EXPECT_EQ(ZelInteger_makeFromHexByte('F'), 15);
  EXPECT_EQ(ZelInteger_makeFromHexByte('g'), 0);
  EXPECT_EQ(ZelInteger_makeFromHexByte(255), 0);
}

TEST(ZelReal, ReadsAndWritesJson) {
  EXPECT_EQ(ZelReal_makeFromString("2.5"), 2.5);
  EXPECT_EQ(ZelReal_makeFromString("3"), 3.0);
  EXPECT_EQ(ZelReal_makeFromString("Infinity"), INFINITY);  // the wrap width's initial value
  EXPECT_EQ(ZelReal_makeFromString("\"inf\""), INFINITY);
  EXPECT_EQ(ZelReal_makeFromString("\"-inf\""), -INFINITY);
  EXPECT_TRUE(std::isnan(ZelReal_makeFromString("\"nan\"")));
  EXPECT_EQ(ZelReal_makeFromString("true"), 0);
  EXPECT_EQ(ZelReal_makeFromString("not json"), 0);
  EXPECT_EQ(ZelReal_makeFromString(nullptr), 0);
  EXPECT_EQ(take(ZelReal_getString(NAN)), "\"nan\"");
  EXPECT_EQ(take(ZelReal_getString(INFINITY)), "\"inf\"");
  EXPECT_EQ(take(ZelReal_getString(-INFINITY)), "\"-inf\"");
  EXPECT_EQ(take(ZelReal_getString(0.5)), "0.5");
  EXPECT_TRUE(std::isnan(ZelReal_makeFromString(take(ZelReal_getString(NAN)).c_str())));
  EXPECT_EQ(take(ZelReal_getSummary(1.0 / 3)), "0.33333333333");
  EXPECT_EQ(take(ZelReal_getSummary(2)), "2");
}

TEST(ZelReal, EqualityHasATolerance) {
  EXPECT_TRUE(ZelReal_areEqual(1, 1.00001));
  EXPECT_FALSE(ZelReal_areEqual(1, 1.0001));
  EXPECT_FALSE(ZelReal_areEqual(NAN, NAN));
  EXPECT_TRUE(ZelReal_areEqual(INFINITY, INFINITY));
  EXPECT_FALSE(ZelReal_areEqual(INFINITY, 1e308));
  EXPECT_TRUE(ZelReal_isLessThan(1, 2));
}

TEST(ZelReal, MinMaxStartAtTheFirstNumber) {
  unsigned long i = 99;
  ZelReal inf[] = {INFINITY};
  EXPECT_EQ(ZelReal_min(inf, 1, &i), INFINITY);
  EXPECT_EQ(i, 1u);
  ZelReal ninf[] = {-INFINITY};
  EXPECT_EQ(ZelReal_max(ninf, 1, &i), -INFINITY);
  ZelReal v[] = {NAN, 3, -1, 7, -1};
  EXPECT_EQ(ZelReal_min(v, 5, &i), -1);
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(ZelReal_max(v, 5, &i), 7);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(ZelReal_min(v, 0, &i), 0);
  EXPECT_EQ(i, 0u);
}

TEST(ZelReal, Wraps) {
  EXPECT_DOUBLE_EQ(ZelReal_wrap(370, 0, 360), 10);
  EXPECT_DOUBLE_EQ(ZelReal_wrap(-10, 0, 360), 350);
  EXPECT_DOUBLE_EQ(ZelReal_wrap(360, 0, 360), 0);
  EXPECT_FALSE(std::signbit(ZelReal_wrap(-360, 0, 360)));
  EXPECT_EQ(ZelReal_wrap(5, 2, 2), 2);
  for (int k = 0; k < 100; ++k) {
    ZelReal r = ZelReal_random(-1, 1);
    EXPECT_GE(r, -1);
    EXPECT_LE(r, 1);
  }
}

TEST(ZelBoolean, ReadsLeniently) {
  struct Case {
    const char *text;
    ZelBoolean expected;
  } cases[] = {
      {"true", 1},     {"false", 0},   {"\"no\"", 0},  {"\"No\"", 0},  {"\"False\"", 0}, {"\"f\"", 0},
      {"\"yes\"", 1},  {"\"\"", 0},    {"2", 1},       {"0", 0},       {"0.5", 1},       {"{}", 0},
      {"[1]", 0},      {"null", 0},    {"not json", 0},
  };
  for (auto &c : cases) EXPECT_EQ(ZelBoolean_makeFromString(c.text), c.expected) << c.text;
  EXPECT_EQ(take(ZelBoolean_getString(1)), "true");
  EXPECT_EQ(take(ZelBoolean_getSummary(0)), "False");
  EXPECT_TRUE(ZelBoolean_isLessThan(0, 1));
  EXPECT_FALSE(ZelBoolean_isLessThan(1, 1));
}

TEST(ModuleDetails, NumberModulesParse) {
  struct Case {
    const char *details, *title;
  } cases[] = {{ZelInteger__moduleDetails, "Integer"},
               {ZelReal__moduleDetails, "Real"},
               {ZelBoolean__moduleDetails, "Boolean"}};
  for (auto &c : cases) {
    json_object *js = json_tokener_parse(c.details);
    ASSERT_NE(js, nullptr) << c.details;
    json_object *title = nullptr, *version = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(js, "title", &title));
    EXPECT_STREQ(json_object_get_string(title), c.title);
    ASSERT_TRUE(json_object_object_get_ex(js, "version", &version));
    EXPECT_STREQ(json_object_get_string(version), "1.0.0");
    json_object_put(js);
  }
}
