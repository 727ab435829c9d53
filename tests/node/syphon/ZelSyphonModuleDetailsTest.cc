#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "node/zel.syphon/ZelSyphon.h"
#include "node/zel.syphon/ZelSyphonListener.h"
#include "node/zel.syphon/ZelSyphonSender.h"
#include "node/zel.syphon/ZelSyphonServerNotifier.h"

namespace {

std::vector<std::string> dependenciesOf(json_object *js) {
  std::vector<std::string> names;
  json_object *list = nullptr;
  if (json_object_object_get_ex(js, "dependencies", &list))
    for (size_t i = 0; i < json_object_array_length(list); ++i)
      names.push_back(json_object_get_string(json_object_array_get_idx(list, i)));
  return names;
}

}  // namespace

TEST(ZelSyphonModuleDetails, TitlesAndDependencies) {
  struct Case {
    const char *text, *title;
    std::vector<std::string> dependencies;
  };
  const Case cases[] = {
      {ZelSyphon__moduleDetails, "ZelSyphon",
       {"ZelSyphonServerDescription", "ZelList_ZelSyphonServerDescription", "ZelImageRenderer", "ZelSyphonListener",
        "ZelSyphonSender", "Syphon.framework"}},
      {ZelSyphonSender__moduleDetails, "ZelSyphonSender", {"AppKit.framework", "ZelGlContext"}},
      {ZelSyphonListener__moduleDetails, "ZelSyphonListener",
       {"ZelSyphonServerNotifier", "AppKit.framework", "ZelGlContext"}},
      {ZelSyphonServerNotifier__moduleDetails, "ZelSyphonServerNotifier",
       {"ZelSyphon", "Syphon.framework", "objc", "AppKit.framework"}},
      {ZelSyphonServerDescription__moduleDetails, "Syphon Server", {"ZelBoolean", "ZelText"}},
      {ZelList_ZelSyphonServerDescription__moduleDetails, "List of ZelSyphonServerDescription elements",
       {"ZelInteger", "ZelSyphonServerDescription"}},
  };
  for (const Case &c : cases) {
    json_object *js = json_tokener_parse(c.text);
    ASSERT_NE(js, nullptr) << c.title;
    json_object *title = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(js, "title", &title)) << c.title;
    EXPECT_STREQ(json_object_get_string(title), c.title);
    EXPECT_EQ(dependenciesOf(js), c.dependencies) << c.title;
    json_object_put(js);
  }
}
