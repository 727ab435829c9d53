#include <string>

#include <gtest/gtest.h>

#include "platform/heap/ZelHeapTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelFont.h"

namespace {
// The font port's initial value in the composition.
const char *kCaptionFont =
    "{\"fontName\":\"Avenir-Medium\",\"pointSize\":72,\"underline\":false,\"color\":{\"r\":1,\"g\":1,\"b\":1,"
    "\"a\":1},\"alignment\":\"left\",\"characterSpacing\":1,\"lineSpacing\":1}";

std::string name(ZelFont f) { return f.fontName ? f.fontName : "(NULL)"; }

void expectFont(ZelFont f, const char *fontName, double pointSize, ZelBoolean underline, ZelColor color,
                ZelHorizontalAlignment alignment, double characterSpacing, double lineSpacing) {
  EXPECT_EQ(name(f), fontName ? fontName : "(NULL)");
  EXPECT_EQ(f.pointSize, pointSize);
  EXPECT_EQ(f.underline, underline);
  EXPECT_TRUE(ZelColor_areEqual(f.color, color)) << zelTake(ZelColor_getString(f.color));
  EXPECT_EQ(f.alignment, alignment);
  EXPECT_EQ(f.characterSpacing, characterSpacing);
  EXPECT_EQ(f.lineSpacing, lineSpacing);
}

constexpr ZelColor kWhite = {1, 1, 1, 1};

class ZelFontTest : public ZelHeapCheckedTest {};
}  // namespace

TEST_F(ZelFontTest, ReadingDefaultsAreNotTheDefaultFont) {
  for (const char *text : {"{}", "null", "5", "\"Avenir\"", "not json"}) {
    SCOPED_TRACE(text);
    expectFont(ZelFont_makeFromString(text), nullptr, 0, 0, kWhite, ZelHorizontalAlignment_Left, 1, 1);
  }
  expectFont(ZelFont_makeFromString("{\"pointSize\": 24}"), nullptr, 24, 0, kWhite, ZelHorizontalAlignment_Left,
             1, 1);
  expectFont(ZelFont_makeFromString("{\"underline\": \"yes\", \"color\": \"#f00\", \"alignment\": \"right\", "
                                    "\"lineSpacing\": 2}"),
             nullptr, 0, 1, (ZelColor{1, 0, 0, 1}), ZelHorizontalAlignment_Right, 1, 2);
  expectFont(ZelFont_makeDefault(), nullptr, 18, 0, kWhite, ZelHorizontalAlignment_Center, 1, 1);
}

TEST_F(ZelFontTest, CaptionFontReadsBackToItsFields) {
  ZelFont font = ZelFont_makeFromString(kCaptionFont);
  ZelFont_retain(font);
  expectFont(font, "Avenir-Medium", 72, 0, kWhite, ZelHorizontalAlignment_Left, 1, 1);
  std::string json = zelTake(ZelFont_getString(font));
  EXPECT_EQ(json,
            "{\"fontName\":\"Avenir-Medium\",\"pointSize\":72.0,\"underline\":false,\"color\":{\"r\":1.0,"
            "\"g\":1.0,\"b\":1.0,\"a\":1.0},\"alignment\":\"left\",\"characterSpacing\":1.0,\"lineSpacing\":1.0}");
  ZelFont again = ZelFont_makeFromString(json.c_str());
  ZelFont_retain(again);
  EXPECT_TRUE(ZelFont_areEqual(font, again));
  EXPECT_FALSE(ZelFont_isLessThan(font, again));
  EXPECT_FALSE(ZelFont_isLessThan(again, font));
  ZelFont_release(again);
  ZelFont_release(font);
}

TEST_F(ZelFontTest, DefaultFontRoundTripsThroughJson) {
  std::string json = zelTake(ZelFont_getString(ZelFont_makeDefault()));
  EXPECT_EQ(json.rfind("{\"fontName\":null,\"pointSize\":18.0,", 0), 0u) << json;
  ZelFont back = ZelFont_makeFromString(json.c_str());
  EXPECT_TRUE(ZelFont_areEqual(back, ZelFont_makeDefault()));
  EXPECT_EQ(back.fontName, nullptr);
}

TEST_F(ZelFontTest, RetainAndReleaseHoldTheName) {
  ZelFont font = ZelFont_makeFromString("{\"fontName\": \"Menlo\"}");
  ASSERT_NE(font.fontName, nullptr);
  EXPECT_EQ(ZelHeap_getReferenceCount(font.fontName), 0);
  ZelFont_retain(font);
  ZelFont_retain(font);
  EXPECT_EQ(ZelHeap_getReferenceCount(font.fontName), 2);
  ZelFont_release(font);
  EXPECT_EQ(ZelHeap_getReferenceCount(font.fontName), 1);
  ZelFont_release(font);  // freed; the fixture checks that nothing is left
  ZelFont_retain(ZelFont_makeDefault());  // no name: nothing to hold
  ZelFont_release(ZelFont_makeDefault());
}

TEST_F(ZelFontTest, Summary) {
  EXPECT_EQ(zelTake(ZelFont_getSummary(ZelFont_makeDefault())),
            "No font 18pt<ul><li>color <span style='background-color:#ffffff;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
            "</span> 1.00, 1.00, 1.00, 1.00</li><li>Center-aligned</li><li>character spacing: 1</li>"
            "<li>line spacing: 1</li></ul>");
  ZelText empty = ZelText_make("");
  ZelText_retain(empty);
  ZelFont font = ZelFont_make(empty, 12.5, 1, ZelColor{0, 0, 0, 1}, ZelHorizontalAlignment_Right, 1.5, 2);
  std::string summary = zelTake(ZelFont_getSummary(font));
  EXPECT_EQ(summary.rfind(" 12.5pt<ul>", 0), 0u) << summary;  // an empty name is not "No font"
  EXPECT_NE(summary.find("</li><li>underlined</li><li>Right-aligned</li><li>character spacing: 1.5</li>"
                         "<li>line spacing: 2</li></ul>"),
            std::string::npos)
      << summary;
  ZelText_release(empty);
}

TEST_F(ZelFontTest, EqualityHasToleranceButOrderDoesNot) {
  ZelText a = ZelText_make("Avenir"), b = ZelText_make("Menlo");
  ZelText_retain(a);
  ZelText_retain(b);
  auto font = [](ZelText name, double size) {
    return ZelFont_make(name, size, 0, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1, 1);
  };
  ZelFont base = font(a, 12);
  EXPECT_TRUE(ZelFont_areEqual(base, font(a, 12.000001)));
  EXPECT_TRUE(ZelFont_isLessThan(base, font(a, 12.000001)));

  struct Case {
    ZelFont lesser, greater;
  } cases[] = {
      {font(a, 99), font(b, 1)},        // the name decides first
      {font(b, 99), font(nullptr, 1)},  // no name sorts after every name
      {font(a, 11), font(a, 12)},
      {base, ZelFont_make(a, 12, 1, ZelColor{0, 0, 0, 0}, ZelHorizontalAlignment_Left, 0, 0)},  // underline
      {ZelFont_make(a, 12, 0, ZelColor{0, 1, 1, 1}, ZelHorizontalAlignment_Right, 9, 9), base},  // colour
      {base, ZelFont_make(a, 12, 0, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 0, 0)},  // alignment
      {base, ZelFont_make(a, 12, 0, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1.5, 0)},  // characters
      {base, ZelFont_make(a, 12, 0, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Left, 1, 1.5)},  // lines
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(zelTake(ZelFont_getString(c.lesser)) + " < " + zelTake(ZelFont_getString(c.greater)));
    EXPECT_TRUE(ZelFont_isLessThan(c.lesser, c.greater));
    EXPECT_FALSE(ZelFont_isLessThan(c.greater, c.lesser));
    EXPECT_FALSE(ZelFont_areEqual(c.lesser, c.greater));
  }
  EXPECT_FALSE(ZelFont_isLessThan(base, base));
  ZelText_release(a);
  ZelText_release(b);
}
