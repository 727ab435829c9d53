#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelColor.h"
#include "type/list/ZelList_ZelColor.h"

namespace {
void expectColor(ZelColor c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}
}  // namespace

TEST(ZelColor, ReadsEveryJsonForm) {
  struct Case {
    const char *text;
    float r, g, b, a;
  } cases[] = {
      {"\"#fff\"", 1, 1, 1, 1},
      {"\"#F0F8\"", 1, 0, 1, 8 / 15.f},
      {"\"#00Ff00\"", 0, 1, 0, 1},
      {"\"#ff000080\"", 1, 0, 0, 128 / 255.f},
      {"\"#12345\"", 0, 0, 0, 1},
      {"\"#1234567\"", 0, 0, 0, 1},
      {"\"#\"", 0, 0, 0, 1},
      {"\"#zzz\"", 0, 0, 0, 1},
      {"\"#f0z\"", 1, 0, 0, 1},
      {"[0.5]", 0.5, 0, 0, 1},
      {"[]", 0, 0, 0, 1},
      {"[1, 1, 1, 0.5, 9]", 1, 1, 1, 0.5},
      {"\"1, 0, 0\"", 1, 0, 0, 1},
      {"\"0.5, 0.25\"", 0.5, 0.25, 0, 1},
      {"\"1,1,1,0\"", 1, 1, 1, 0},
      {"\"red\"", 0, 0, 0, 1},
      {"{\"g\": 1}", 0, 1, 0, 1},
      {"{\"r\": 2, \"b\": -0.5, \"a\": 0}", 2, 0, -0.5, 0},  // never clamped
      {"{\"r\": 1, \"g\": 1, \"b\": 1, \"a\": 1}", 1, 1, 1, 1},
      {"{\"q\": 1}", 0, 0, 0, 1},
      {"5", 0, 0, 0, 1},
      {"null", 0, 0, 0, 1},
      {"not json", 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    expectColor(ZelColor_makeFromString(c.text), c.r, c.g, c.b, c.a);
  }
  expectColor(ZelColor_makeFromJson(nullptr), 0, 0, 0, 1);
}

TEST(ZelColor, WritesComponentsThroughReal) {
  EXPECT_EQ(zelTake(ZelColor_getString(ZelColor{1, 0, 0.5, 1})), "{\"r\":1.0,\"g\":0.0,\"b\":0.5,\"a\":1.0}");
  float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(zelTake(ZelColor_getString(ZelColor{nan, 0, 0, 1})), "{\"r\":\"nan\",\"g\":0.0,\"b\":0.0,\"a\":1.0}");
  ZelColor c = {0.25, 0.5, 0.75, 0.125};
  EXPECT_TRUE(ZelColor_areEqual(ZelColor_makeFromString(zelTake(ZelColor_getString(c)).c_str()), c));
}

TEST(ZelColor, SummariesClampOnlyTheEightBitForm) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(zelTake(ZelColor_getShortSummary(ZelColor{1.5, -0.2f, 0.5, 1})),
            "<span style='background-color:#ff007f;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.50, -0.20, 0.50, 1.00");
  EXPECT_EQ(zelTake(ZelColor_getShortSummary(ZelColor{nan, 0.999f, 1, 0})).substr(0, 37),
            "<span style='background-color:#00feff");

  std::string table = zelTake(ZelColor_getSummary(ZelColor{1.5, -0.2f, 0.5, 0.25}));
  EXPECT_EQ(table.rfind("<style> th,td { text-align: right; }", 0), 0u) << table;
  EXPECT_NE(table.find("<span style='background-color:#ff007f;'>"), std::string::npos) << table;
  EXPECT_NE(table.find("<td>1.500</td> <td>-0.200</td> <td>0.500</td> <td>0.250</td>"), std::string::npos);
  EXPECT_NE(table.find("<td>255</td> <td>0</td> <td>127</td> <td>63</td>"), std::string::npos) << table;
  EXPECT_NE(table.find("<td class='left' colspan=4>&nbsp;#ff007f</td> </tr> </table>"), std::string::npos);
}

namespace {
// A list of colours held for the scope.
class ColorList {
 public:
  explicit ColorList(std::initializer_list<ZelColor> colors) : list_(ZelListCreate_ZelColor()) {
    ZelList_ZelColor_retain(list_);
    for (ZelColor c : colors) ZelListAppendValue_ZelColor(list_, c);
  }
  ~ColorList() { ZelList_ZelColor_release(list_); }
  ZelList_ZelColor get() const { return list_; }

 private:
  ZelList_ZelColor list_;
};

using ZelColorLists = ZelHeapCheckedTest;
}  // namespace

TEST_F(ZelColorLists, HexTexts) {
  struct Case {
    ZelColor color;
    const char *rgb, *rgba;
  } cases[] = {
      {{1, 0.5, 0, 1}, "#ff7f00", "#ff7f00ff"},
      {{1.5, -0.2f, 0.999f, 0}, "#ff00fe", "#ff00fe00"},
      {{std::numeric_limits<float>::quiet_NaN(), 0.0625, 0.1f, 0.5}, "#000f19", "#000f197f"},
  };
  for (const Case &c : cases) {
    for (bool alpha : {false, true}) {
      ZelText hex = ZelColor_getHex(c.color, alpha);
      ZelText_retain(hex);
      EXPECT_STREQ(hex, alpha ? c.rgba : c.rgb);
      ZelText_release(hex);
    }
  }
  // Written with alpha, a hex text reads back within one step of 8 bits.
  ZelColor c = {0.2f, 0.4f, 0.6f, 0.8f};
  ZelText hex = ZelColor_getHex(c, true);
  ZelText_retain(hex);
  ZelColor back = ZelColor_makeFromString(("\"" + std::string(hex) + "\"").c_str());
  EXPECT_TRUE(ZelColor_areEqualWithinTolerance(back, c, 1 / 255.f)) << hex;
  ZelText_release(hex);
}

TEST(ZelColor, HslRoundTrips) {
  struct Case {
    double h, s, l;
    float r, g, b;
    double hueBack;  // the hue read back, brought into [0, 1)
  } cases[] = {
      {0, 1, 0.5, 1, 0, 0, 0},
      {1 / 3.0, 1, 0.5, 0, 1, 0, 1 / 3.0},
      {2 / 3.0, 1, 0.5, 0, 0, 1, 2 / 3.0},
      {0.1, 1, 0.5, 1, 0.6f, 0, 0.1},
      {-0.9, 1, 0.5, 1, 0.6f, 0, 0.1},  // a negative hue is the same turn as its positive remainder
      {-0.25, 1, 0.5, 0.5f, 0, 1, 0.75},
      {1.25, 1, 0.5, 0.5f, 1, 0, 0.25},
      {0.5, 0.5, 0.25, 0.125f, 0.375f, 0.375f, 0.5},
      {0.9, 0.4, 0.8, 0.88f, 0.72f, 0.816f, 0.9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "hue " << c.h << " saturation " << c.s << " lightness " << c.l);
    ZelColor color = ZelColor_makeWithHSLA(c.h, c.s, c.l, 0.5);
    EXPECT_NEAR(color.r, c.r, 1e-5);
    EXPECT_NEAR(color.g, c.g, 1e-5);
    EXPECT_NEAR(color.b, c.b, 1e-5);
    EXPECT_FLOAT_EQ(color.a, 0.5);
    ZelReal h, s, l, a;
    ZelColor_getHSLA(color, &h, &s, &l, &a);
    double turn = std::fabs(h - c.hueBack);
    EXPECT_LT(std::fmin(turn, 1 - turn), 1e-5) << h;  // hue 0.99999997 is hue 0
    EXPECT_NEAR(s, c.s, 1e-5);
    EXPECT_NEAR(l, c.l, 1e-5);
    EXPECT_NEAR(ZelColor_getLightness(color), c.l, 1e-5);
    EXPECT_EQ(a, 0.5);
  }
  // Without saturation the lightness is the grey, unclamped.
  expectColor(ZelColor_makeWithHSLA(0.3, 0, 1.7, 0.25), 1.7f, 1.7f, 1.7f, 0.25f);
  ZelReal h = -1, s = -1, l, a;
  ZelColor_getHSLA(ZelColor{0.2f, 0.2f, 0.2f, 1}, &h, &s, &l, &a);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_NEAR(l, 0.2, 1e-7);
}

TEST(ZelColor, CmykBothWays) {
  expectColor(ZelColor_makeWithCMYKA(0, 1, 1, 0, 0.5), 1, 0, 0, 0.5);
  expectColor(ZelColor_makeWithCMYKA(0.5, 0, 1, 0.5, 1), 0.25, 0.5, 0, 1);
  ZelReal c, m, y, k, a;
  ZelColor_getCMYKA(ZelColor{0.5, 0.25, 0, 0.75}, &c, &m, &y, &k, &a);
  EXPECT_DOUBLE_EQ(c, 0);
  EXPECT_DOUBLE_EQ(m, 0.5);
  EXPECT_DOUBLE_EQ(y, 1);
  EXPECT_DOUBLE_EQ(k, 0.5);
  EXPECT_DOUBLE_EQ(a, 0.75);
  ZelColor_getCMYKA(ZelColor{0, 0, 0, 1}, &c, &m, &y, &k, &a);
  EXPECT_EQ(c + m + y, 0);
  EXPECT_EQ(k, 1);
}

TEST(ZelColor, BrightnessMeasures) {
  ZelColor color = {0.5, 1, 0.25, 0.5};  // premultiplied: 0.25, 0.5, 0.125
  double r = 0.25, g = 0.5, b = 0.125;
  double expected[] = {
      0.299 * r + 0.587 * g + 0.114 * b,
      std::pow(0.2126 * std::pow(r, 2.2) + 0.7152 * std::pow(g, 2.2) + 0.0722 * std::pow(b, 2.2), 1 / 2.2),
      (0.5 + 0.125) * 0.5,
      (r + g + b) / 3,
      0.5,
      0.125,
      r,
      g,
      b,
      0.5,  // measures above 8 give the alpha
  };
  for (uint32_t m = 0; m < 10; ++m) EXPECT_NEAR(ZelColor_brightness(color, m), expected[m], 1e-12) << m;
  EXPECT_FLOAT_EQ(ZelColor_brightness(ZelColor{0, 0, 0, 0.3f}, 9), 0.3f);
  EXPECT_FLOAT_EQ(ZelColor_brightness(ZelColor{0, 0, 0, 0.3f}, UINT32_MAX), 0.3f);
}

TEST(ZelColor, Comparisons) {
  EXPECT_TRUE(ZelColor_areEqual(ZelColor{1, 0, 0, 1}, ZelColor{1.000005f, 0, 0, 1}));
  EXPECT_FALSE(ZelColor_areEqual(ZelColor{1, 0, 0, 1}, ZelColor{1, 0, 0, 0.999f}));
  EXPECT_TRUE(ZelColor_areEqualWithinTolerance(ZelColor{1, 0, 0, 1}, ZelColor{0.9f, 0.1f, 0, 1}, 0.11f));
  EXPECT_FALSE(ZelColor_areEqualWithinTolerance(ZelColor{1, 0, 0, 1}, ZelColor{0.9f, 0.1f, 0, 1}, 0.05f));
  // Plain float order, component by component (no tolerance).
  EXPECT_TRUE(ZelColor_isLessThan(ZelColor{0, 9, 9, 9}, ZelColor{0.000001f, 0, 0, 0}));
  EXPECT_TRUE(ZelColor_isLessThan(ZelColor{1, 1, 1, 0}, ZelColor{1, 1, 1, 1}));
  EXPECT_FALSE(ZelColor_isLessThan(ZelColor{1, 2, 1, 0}, ZelColor{1, 1, 1, 1}));
  EXPECT_FALSE(ZelColor_isLessThan(ZelColor{1, 1, 1, 1}, ZelColor{1, 1, 1, 1}));
}


TEST_F(ZelColorLists, AverageWeighsByAlpha) {
  // The transparent colour adds nothing to the hue but halves the alpha.
  expectColor(ZelColor_average(ColorList({{1, 0, 0, 1}, {0, 0, 1, 0}}).get()), 1, 0, 0, 0.5);
  expectColor(ZelColor_average(ColorList({{1, 0, 0, 1}, {0, 0, 1, 0.5}, {0, 1, 0, 0.5}}).get()), 0.5, 0.25,
              0.25, 2 / 3.f);
  expectColor(ZelColor_average(ColorList({{1, 1, 1, 0.000001f}}).get()), 0, 0, 0, 0);
  expectColor(ZelColor_average(ColorList({}).get()), 0, 0, 0, 0);
  expectColor(ZelColor_average(nullptr), 0, 0, 0, 0);
}

TEST_F(ZelColorLists, AllOpaqueNeedsAColourAndFullAlpha) {
  EXPECT_TRUE(ZelColor_areAllOpaque(ColorList({{0, 0, 0, 1}, {1, 1, 1, 1.5}}).get()));
  EXPECT_FALSE(ZelColor_areAllOpaque(ColorList({{0, 0, 0, 1}, {1, 1, 1, 0.999f}}).get()));
  EXPECT_FALSE(ZelColor_areAllOpaque(ColorList({{0, 0, 0, std::numeric_limits<float>::quiet_NaN()}}).get()));
  EXPECT_FALSE(ZelColor_areAllOpaque(ColorList({}).get()));
  EXPECT_FALSE(ZelColor_areAllOpaque(nullptr));
}
