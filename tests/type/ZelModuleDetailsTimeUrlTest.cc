#include <string>

#include <gtest/gtest.h>

#include "library/ZelOsStatus.h"
#include "library/ZelUrlParser.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelInteraction.h"
#include "type/ZelModifierKey.h"
#include "type/ZelTime.h"
#include "type/ZelTimeUnit.h"
#include "type/ZelUrl.h"
#include "type/ZelUuid.h"

TEST(ModuleDetails, DateTimeUrlAndInputModules) {
  struct Case {
    const char *details, *title, *description;  // NULL: the key is absent
    bool versioned;
  } const cases[] = {
      {ZelTime__moduleDetails, "Date-Time", "A date and time.", true},
      {ZelTimeUnit__moduleDetails, "Time Unit", "A delineation of time.", true},
      {ZelUuid__moduleDetails, "UUID", "Universally Unique Identifier.", true},
      {ZelInteraction__moduleDetails, "UI Interaction", "Stores information about a UI device's input.", true},
      {ZelModifierKey__moduleDetails, "Modifier Key", nullptr, true},
      {ZelUrl__moduleDetails, "URL", "Uniform Resource Locator.", true},
      {ZelUrlParser__moduleDetails, "ZelUrlParser", nullptr, false},
      {ZelOsStatus__moduleDetails, "ZelOsStatus", nullptr, false},
  };
  for (const Case &c : cases) {
    ZelJson js(c.details);
    ASSERT_TRUE(json_object_is_type(js.get(), json_type_object)) << c.details;
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(js.get(), "title", &v));
    EXPECT_STREQ(json_object_get_string(v), c.title);
    EXPECT_EQ(json_object_object_get_ex(js.get(), "description", &v), c.description != nullptr) << c.title;
    if (c.description) {
      EXPECT_STREQ(json_object_get_string(v), c.description);
    }
    EXPECT_EQ(json_object_object_get_ex(js.get(), "version", &v), c.versioned) << c.title;
    if (c.versioned) {
      EXPECT_STREQ(json_object_get_string(v), "1.0.0");
    }
  }

  // The URL module names what it uses, in this order.
  ZelJson url(ZelUrl__moduleDetails);
  json_object *dependencies = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(url.get(), "dependencies", &dependencies));
  EXPECT_STREQ(json_object_to_json_string_ext(dependencies, JSON_C_TO_STRING_PLAIN),
               "[\"CoreServices.framework\",\"ZelInteger\",\"ZelOsStatus\",\"ZelText\",\"ZelUrlParser\"]");
  ZelJson parser(ZelUrlParser__moduleDetails);
  EXPECT_EQ(json_object_object_length(parser.get()), 1);
}
