#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelAnchor.h"
#include "type/ZelColor.h"
#include "type/ZelFont.h"
#include "type/ZelPoint2d.h"
#include "type/ZelPoint3d.h"
#include "type/ZelPoint4d.h"
#include "type/ZelRectangle.h"

// The details texts are kept as written (the rectangle's keywords end with a comma); json-c reads them.
TEST(ModuleDetails, GeometryColourFontAndAnchorModulesParse) {
  struct Case {
    const char *details, *title, *dependencies;
  } cases[] = {
      {ZelPoint2d__moduleDetails, "2D Point", "[\"ZelReal\"]"},
      {ZelPoint3d__moduleDetails, "3D Point", "[\"ZelReal\"]"},
      {ZelPoint4d__moduleDetails, "4D Point", "[\"ZelReal\"]"},
      {ZelRectangle__moduleDetails, "Rectangle", "[\"ZelPoint2d\",\"ZelReal\",\"ZelText\"]"},
      {ZelColor__moduleDetails, "Color", "[\"ZelList_ZelColor\",\"ZelReal\",\"ZelText\"]"},
      {ZelFont__moduleDetails, "Font",
       "[\"ZelBoolean\",\"ZelColor\",\"ZelHorizontalAlignment\",\"ZelInteger\",\"ZelReal\",\"ZelText\"]"},
      {ZelAnchor__moduleDetails, "Anchor",
       "[\"ZelList_ZelAnchor\",\"ZelHorizontalAlignment\",\"ZelText\",\"ZelVerticalAlignment\"]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ZelJson details(c.details);
    ASSERT_NE(details.get(), nullptr) << c.details;
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(details.get(), "title", &v));
    EXPECT_STREQ(json_object_get_string(v), c.title);
    ASSERT_TRUE(json_object_object_get_ex(details.get(), "version", &v));
    EXPECT_STREQ(json_object_get_string(v), "1.0.0");
    ASSERT_TRUE(json_object_object_get_ex(details.get(), "dependencies", &v));
    EXPECT_STREQ(json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN), c.dependencies);
  }
  EXPECT_NE(std::string(ZelRectangle__moduleDetails).find("\"square\", ]"), std::string::npos);
}
