#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "node/zel.data/zel.data.share.h"
#include "node/zel.data/zel.data.summarize.h"
#include "node/zel.event/zel.event.fireOnDisplayRefresh.h"
#include "node/zel.event/zel.event.fireOnStart.h"
#include "node/zel.keyboard/zel.keyboard.button2.h"
#include "node/zel.event/zel.event.spinOffEvent2.h"
#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "node/zel.list/zel.list.cycle2.h"
#include "node/zel.layer/zel.layer.make.text2.h"
#include "node/zel.layer/zel.layer.render.image2.h"
#include "node/zel.list/zel.list.make.ZelLayer.h"
#include "node/zel.list/zel.list.make.h"
#include "node/zel.motion/zel.motion.smooth.duration.h"
#include "node/zel.screen/zel.screen.capture.h"
#include "node/zel.screen/zel.screen.get.h"
#include "node/zel.screen/zel.screen.make.name.h"
#include "node/zel.select/zel.select.latest.2.h"
#include "node/zel.syphon/zel.syphon.send.h"
#include "node/zel.text/zel.text.append.h"

namespace {
struct Details {
  const char *module;
  const char *text;
  const char *title;    // nullptr: the empty object
  const char *version;
};

const Details details[] = {
    {"zel.event.fireOnStart", zel_event_fireOnStart__moduleDetails, "Fire on Start", "1.0.0"},
    {"zel.event.fireOnDisplayRefresh", zel_event_fireOnDisplayRefresh__moduleDetails, "Fire on Display Refresh",
     "1.0.0"},
    {"zel.keyboard.button2", zel_keyboard_button2__moduleDetails, "Receive Keyboard Buttons", "2.0.0"},
    {"zel.event.spinOffEvent2", zel_event_spinOffEvent2__moduleDetails, "Spin Off Event", "1.0.0"},
    {"zel.data.share.ZelInteger", zel_data_share_ZelInteger__moduleDetails, "Share Value", "1.0.0"},
    {"zel.data.summarize.ZelInteger", zel_data_summarize_ZelInteger__moduleDetails, "Summarize Value", "1.0.1"},
    {"zel.select.latest.2.ZelInteger", zel_select_latest_2_ZelInteger__moduleDetails, "Select Latest (2)", "1.0.0"},
    {"zel.select.latest.2.ZelText", zel_select_latest_2_ZelText__moduleDetails, "Select Latest (2)", "1.0.0"},
    {"zel.list.make.2.ZelText", zel_list_make_2_ZelText__moduleDetails, nullptr, nullptr},
    {"zel.list.make.4.ZelText", zel_list_make_4_ZelText__moduleDetails, nullptr, nullptr},
    {"zel.list.make.4.ZelInteger", zel_list_make_4_ZelInteger__moduleDetails, nullptr, nullptr},
    {"zel.list.make.2.ZelLayer", zel_list_make_2_ZelLayer__moduleDetails, nullptr, nullptr},
    {"zel.layer.make.text2", zel_layer_make_text2__moduleDetails, "Make Text Layer", "2.0.0"},
    {"zel.layer.render.image2", zel_layer_render_image2__moduleDetails, "Render Layers to Image", "2.0.0"},
    {"zel.text.append", zel_text_append__moduleDetails, "Append Texts", "1.1.0"},
    {"zel.list.cycle2.ZelInteger", zel_list_cycle2_ZelInteger__moduleDetails, "Cycle through List", "2.0.0"},
    {"zel.list.cycle2.ZelText", zel_list_cycle2_ZelText__moduleDetails, "Cycle through List", "2.0.0"},
    {"zel.motion.smooth.duration.ZelReal", zel_motion_smooth_duration_ZelReal__moduleDetails,
     "Smooth with Duration", "1.1.0"},
    {"zel.screen.get", zel_screen_get__moduleDetails, "Get Screen Values", "1.2.0"},
    {"zel.screen.make.name", zel_screen_make_name__moduleDetails, "Specify Screen by Name", "1.0.0"},
    {"zel.screen.capture", zel_screen_capture__moduleDetails, "Capture Image of Screen", "1.0.0"},
    {"zel.image.resize", zel_image_resize__moduleDetails, "Resize Image", "1.1.2"},
    {"zel.image.blend", zel_image_blend__moduleDetails, "Blend Images", "1.2.1"},
    {"zel.syphon.send", zel_syphon_send__moduleDetails, "Send Syphon Video", "1.0.1"},
};

std::string member(json_object *js, const char *key) {
  json_object *m = nullptr;
  return json_object_object_get_ex(js, key, &m) && json_object_is_type(m, json_type_string) ? json_object_get_string(m)
                                                                                              : "";
}

TEST(ZelNodeModuleDetailsTest, EachParsesWithItsTitleAndVersion) {
  for (const Details &d : details) {
    SCOPED_TRACE(d.module);
    json_tokener *tok = json_tokener_new();
    json_object *js = json_tokener_parse_ex(tok, d.text, -1);
    ASSERT_EQ(json_tokener_get_error(tok), json_tokener_success);
    json_tokener_free(tok);
    ASSERT_TRUE(json_object_is_type(js, json_type_object));
    if (d.title) {
      EXPECT_EQ(member(js, "title"), d.title);
      EXPECT_EQ(member(js, "version"), d.version);
      json_object *keywords = nullptr;
      EXPECT_TRUE(json_object_object_get_ex(js, "keywords", &keywords) && json_object_array_length(keywords) > 0);
      EXPECT_FALSE(json_object_object_get_ex(js, "description", nullptr)) << "node classes have no description";
    } else {
      EXPECT_EQ(json_object_object_length(js), 0);
    }
    json_object_put(js);
  }
}
}  // namespace
