#include <cctype>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelBlendMode.h"
#include "type/ZelCoordinateUnit.h"
#include "type/ZelCursor.h"
#include "type/ZelCurve.h"
#include "type/ZelCurveEasing.h"
#include "type/ZelHorizontalAlignment.h"
#include "type/ZelInteractionType.h"
#include "type/ZelLoopType.h"
#include "type/ZelMouseButton.h"
#include "type/ZelMultisample.h"
#include "type/ZelSizingMode.h"
#include "type/ZelVerticalAlignment.h"
#include "type/ZelWrapMode.h"
#include "type/list/ZelList_ZelBlendMode.h"
#include "type/list/ZelList_ZelCoordinateUnit.h"
#include "type/list/ZelList_ZelCursor.h"
#include "type/list/ZelList_ZelCurve.h"
#include "type/list/ZelList_ZelCurveEasing.h"
#include "type/list/ZelList_ZelHorizontalAlignment.h"
#include "type/list/ZelList_ZelInteractionType.h"
#include "type/list/ZelList_ZelLoopType.h"
#include "type/list/ZelList_ZelMouseButton.h"
#include "type/list/ZelList_ZelMultisample.h"
#include "type/list/ZelList_ZelSizingMode.h"
#include "type/list/ZelList_ZelVerticalAlignment.h"
#include "type/list/ZelList_ZelWrapMode.h"

namespace {
struct Entry {
  int32_t value;
  const char *name;
  const char *summary;
};

// One enumeration module as the test sees it: its expected table and its functions, type-erased.
struct EnumCase {
  std::string type, title;
  std::vector<Entry> entries;
  int32_t defaultValue;
  std::string fallbackName, fallbackSummary;
  std::function<int32_t(const char *)> makeFromString;
  std::function<int32_t(json_object *)> makeFromJson;
  std::function<std::string(int32_t)> getString, getSummary;
  std::function<std::vector<int32_t>()> allowedValues;
  const char *moduleDetails;
};

template <class T>
EnumCase describe(const char *type, const char *title, std::vector<Entry> entries, const char *fallbackName,
                  const char *fallbackSummary, T (*makeFromString)(const char *), T (*makeFromJson)(json_object *),
                  char *(*getString)(T), char *(*getSummary)(T), std::vector<int32_t> (*allowedValues)(),
                  const char *moduleDetails) {
  return EnumCase{
      type,
      title,
      std::move(entries),
      0,
      fallbackName,
      fallbackSummary,
      [=](const char *text) { return static_cast<int32_t>(makeFromString(text)); },
      [=](json_object *js) { return static_cast<int32_t>(makeFromJson(js)); },
      [=](int32_t v) { return zelTake(getString(static_cast<T>(v))); },
      [=](int32_t v) { return zelTake(getSummary(static_cast<T>(v))); },
      allowedValues,
      moduleDetails,
  };
}

#define ZEL_ENUM_CASE(T, title, fallbackName, fallbackSummary, ...)                                            \
  describe<T>(#T, title, __VA_ARGS__, fallbackName, fallbackSummary, T##_makeFromString, T##_makeFromJson, \
              T##_getString, T##_getSummary,                                                               \
              [] {                                                                                         \
                ZelList_##T list = T##_getAllowedValues();                                                 \
                ZelList_##T##_retain(list);                                                                \
                std::vector<int32_t> values;                                                               \
                ZelListForeach_##T(list, [&](T v) {                                                        \
                  values.push_back(v);                                                                     \
                  return true;                                                                             \
                });                                                                                        \
                ZelList_##T##_release(list);                                                               \
                return values;                                                                             \
              },                                                                                           \
              T##__moduleDetails)

std::vector<EnumCase> allEnumerations() {
  return {
      ZEL_ENUM_CASE(ZelSizingMode, "Sizing Mode", "stretch", "Stretch",
                    {{0, "stretch", "Stretch"}, {1, "fit", "Fit"}, {2, "fill", "Fill"},
                     {3, "proportional", "Proportional"}}),
      ZEL_ENUM_CASE(ZelBlendMode, "Blend Mode", "", "",
                    {{0, "normal", "Normal — Alpha"},
                     {1, "multiply", "Multiply — b•f"},
                     {2, "darker-components", "Darker Components — min(b,f)"},
                     {3, "darker-color", "Darker Color — min(b,f)"},
                     {4, "linear-burn", "Linear Burn — b+f-1"},
                     {5, "color-burn", "Color Burn — 1-(1-b)/f"},
                     {6, "screen", "Screen — 1-(1-b)•(1-f)"},
                     {7, "lighter-components", "Lighter Components — max(b,f)"},
                     {8, "lighter-color", "Lighter Color — max(b,f)"},
                     {9, "linear-dodge", "Linear Dodge (Add) — b+f"},
                     {10, "color-dodge", "Color Dodge — b/(1-f)"},
                     {11, "overlay", "Overlay"},
                     {12, "soft-light", "Soft Light"},
                     {13, "hard-light", "Hard Light"},
                     {14, "vivid-light", "Vivid Light"},
                     {15, "linear-light", "Linear Light"},
                     {16, "pin-light", "Pin Light"},
                     {17, "hard-mix", "Hard Mix"},
                     {18, "difference", "Difference — abs(b-f)"},
                     {19, "exclusion", "Exclusion — b+f-2•b•f"},
                     {20, "subtract", "Subtract — b-f"},
                     {21, "divide", "Divide — b/f"},
                     {22, "hue", "Hue"},
                     {23, "saturation", "Saturation"},
                     {24, "color", "Color"},
                     {25, "luminosity", "Luminosity"},
                     {26, "power", "Power — b^f"}}),
      ZEL_ENUM_CASE(ZelCoordinateUnit, "Coordinate Unit", "points", "Points",
                    {{0, "points", "Points"}, {1, "pixels", "Pixels"}}),
      ZEL_ENUM_CASE(ZelWrapMode, "Wrap Mode", "", "", {{0, "wrap", "Wrap"}, {1, "saturate", "Saturate"}}),
      ZEL_ENUM_CASE(ZelLoopType, "Loop Type", "", "",
                    {{0, "loop", "Loop"}, {1, "mirror", "Mirror"}, {2, "none", "None"}}),
      ZEL_ENUM_CASE(ZelCurveEasing, "Curve Easing", "in", "In",
                    {{0, "in", "In"}, {1, "out", "Out"}, {2, "in+out", "In + Out"}, {3, "middle", "Middle"}}),
      ZEL_ENUM_CASE(ZelMouseButton, "Mouse Button", "", "",
                    {{0, "left", "Left"}, {1, "middle", "Middle"}, {2, "right", "Right"}, {3, "any", "Any"}}),
      ZEL_ENUM_CASE(ZelMultisample, "Multisampling", "off", "Off",
                    {{0, "off", "Off"}, {2, "2", "2x"}, {4, "4", "4x"}, {8, "8", "8x"}}),
      ZEL_ENUM_CASE(ZelCursor, "Cursor", "none", "No cursor",
                    {{0, "none", "No cursor"},
                     {1, "pointer", "Pointer"},
                     {2, "crosshair", "Crosshair"},
                     {3, "hand-open", "Hand (open)"},
                     {4, "hand-closed", "Hand (closed)"},
                     {5, "i-beam", "I-beam"},
                     {6, "circle", "Circle"}}),
      ZEL_ENUM_CASE(ZelInteractionType, "Interaction Type", "none", "",
                    {{0, "none", "None"},
                     {1, "move", "Move"},
                     {2, "press", "Press"},
                     {3, "release", "Release"},
                     {4, "click", "Click"},
                     {5, "dragStart", "DragStart"},
                     {6, "drag", "Drag"},
                     {7, "dragFinish", "DragFinish"},
                     {8, "canceled", "Canceled"}}),
      ZEL_ENUM_CASE(ZelHorizontalAlignment, "Horizontal Alignment", "left", "Left",
                    {{0, "left", "Left"}, {1, "center", "Center"}, {2, "right", "Right"}}),
      ZEL_ENUM_CASE(ZelVerticalAlignment, "Vertical Alignment", "top", "Top",
                    {{0, "top", "Top"}, {1, "center", "Center"}, {2, "bottom", "Bottom"}}),
      ZEL_ENUM_CASE(ZelCurve, "Curve", "linear", "Linear",
                    {{0, "linear", "Linear"},
                     {1, "quadratic", "Quadratic"},
                     {2, "cubic", "Cubic"},
                     {3, "circular", "Circular"},
                     {4, "exponential", "Exponential"}}),
  };
}

std::string jsonString(const std::string &s) { return "\"" + s + "\""; }

class ZelEnumerations : public testing::TestWithParam<EnumCase> {};
}  // namespace

TEST_P(ZelEnumerations, EveryValueRoundTrips) {
  const EnumCase &e = GetParam();
  for (const Entry &entry : e.entries) {
    SCOPED_TRACE(entry.name);
    std::string json = e.getString(entry.value);
    EXPECT_EQ(json, jsonString(entry.name));
    EXPECT_EQ(e.makeFromString(json.c_str()), entry.value);
    EXPECT_EQ(e.getSummary(entry.value), entry.summary);
  }
}

TEST_P(ZelEnumerations, AllowedValuesFollowTheTable) {
  const EnumCase &e = GetParam();
  std::vector<int32_t> expected;
  for (const Entry &entry : e.entries) expected.push_back(entry.value);
  EXPECT_EQ(e.allowedValues(), expected);
}

TEST_P(ZelEnumerations, UnknownNamesAndOtherJsonGiveTheDefault) {
  const EnumCase &e = GetParam();
  std::vector<std::string> texts = {"\"unknown\"", "\"\"", "4", "true", "null", "{}", "not json"};
  // Names compare case-sensitively, and the array form of a name is not a name.
  for (const Entry &entry : e.entries) {
    std::string capital = entry.name;
    capital[0] = static_cast<char>(toupper(capital[0]));
    if (capital != entry.name) texts.push_back(jsonString(capital));
    texts.push_back("[" + jsonString(entry.name) + "]");
    texts.push_back(jsonString(std::string(entry.name) + " "));
    texts.push_back(jsonString(std::string(entry.name) + "\\u0000x"));  // not the name cut at its NUL
  }
  for (const std::string &text : texts) EXPECT_EQ(e.makeFromString(text.c_str()), e.defaultValue) << text;
  EXPECT_EQ(e.makeFromJson(nullptr), e.defaultValue);
  EXPECT_EQ(e.makeFromString(nullptr), e.defaultValue);
}

TEST_P(ZelEnumerations, ValuesOutsideTheTableWriteTheFallback) {
  const EnumCase &e = GetParam();
  std::set<int32_t> known;
  for (const Entry &entry : e.entries) known.insert(entry.value);
  std::vector<int32_t> outside = {-1, INT32_MIN, INT32_MAX, *known.rbegin() + 1};
  for (int32_t v = 0; v < *known.rbegin(); ++v)
    if (!known.count(v)) outside.push_back(v);
  for (int32_t v : outside) {
    EXPECT_EQ(e.getString(v), jsonString(e.fallbackName)) << v;
    EXPECT_EQ(e.getSummary(v), e.fallbackSummary) << v;
  }
}

TEST_P(ZelEnumerations, ModuleDetailsNameTheTypeAndItsList) {
  const EnumCase &e = GetParam();
  ZelJson details(e.moduleDetails);
  ASSERT_NE(details.get(), nullptr) << e.moduleDetails;
  json_object *v = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details.get(), "title", &v));
  EXPECT_STREQ(json_object_get_string(v), e.title.c_str());
  ASSERT_TRUE(json_object_object_get_ex(details.get(), "version", &v));
  EXPECT_STREQ(json_object_get_string(v), "1.0.0");
  ASSERT_TRUE(json_object_object_get_ex(details.get(), "dependencies", &v));
  ASSERT_EQ(json_object_array_length(v), 1u);
  EXPECT_EQ(json_object_get_string(json_object_array_get_idx(v, 0)), "ZelList_" + e.type);
}

INSTANTIATE_TEST_SUITE_P(All, ZelEnumerations, testing::ValuesIn(allEnumerations()),
                         [](const testing::TestParamInfo<EnumCase> &info) { return info.param.type; });

TEST(ZelEnumeration, BlendModeAcceptsTheSingularComponentNames) {
  EXPECT_EQ(ZelBlendMode_makeFromString("\"lighter-component\""), ZelBlendMode_LighterComponents);
  EXPECT_EQ(ZelBlendMode_makeFromString("\"darker-component\""), ZelBlendMode_DarkerComponents);
  EXPECT_EQ(zelTake(ZelBlendMode_getString(ZelBlendMode_LighterComponents)), "\"lighter-components\"");
}

TEST(ZelEnumeration, ComparisonsAreOnTheUnsignedValues) {
  EXPECT_TRUE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Right));
  EXPECT_FALSE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Right, ZelHorizontalAlignment_Right));
  EXPECT_TRUE(ZelVerticalAlignment_isLessThan(ZelVerticalAlignment_Center, ZelVerticalAlignment_Bottom));
  EXPECT_TRUE(ZelMultisample_isLessThan(ZelMultisample_2, ZelMultisample_8));
  EXPECT_TRUE(ZelCoordinateUnit_isLessThan(ZelCoordinateUnit_Pixels, static_cast<ZelCoordinateUnit>(-1)));
  EXPECT_FALSE(ZelCoordinateUnit_isLessThan(static_cast<ZelCoordinateUnit>(-1), ZelCoordinateUnit_Points));
  EXPECT_TRUE(ZelInteractionType_areEqual(ZelInteractionType_Drag, ZelInteractionType_Drag));
  EXPECT_FALSE(ZelMultisample_areEqual(ZelMultisample_2, ZelMultisample_4));
  EXPECT_FALSE(ZelCursor_isPopulated(ZelCursor_None));
  EXPECT_TRUE(ZelCursor_isPopulated(static_cast<ZelCursor>(-3)));
}
