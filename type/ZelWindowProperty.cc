#include "type/ZelWindowProperty.h"

#include <cstring>

#include "platform/heap/ZelHeap.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelWindowProperty.h"

const char *ZelWindowProperty__moduleDetails =
    "{\n"
    "  \"title\" : \"Window Property\",\n"
    "  \"description\" : \"A window setting, such as its title, or whether it is full-screen.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelBoolean\", \"ZelCoordinateUnit\", \"ZelCursor\", \"ZelInteger\", \"ZelReal\", "
    "\"ZelScreen\", \"ZelText\", \"ZelInteraction\", \"ZelList_ZelWindowProperty\" ]\n"
    "}";

namespace {

// A screen that can never be found.
ZelScreen defaultScreen() {
  ZelScreen s = ZelScreen_makeFromName(nullptr);
  s.type = -1;
  return s;
}

ZelWindowProperty defaults() {
  ZelWindowProperty p;
  memset(&p, 0, sizeof p);
  p.type = ZelWindowProperty_Unknown;
  p.screen = defaultScreen();
  p.unit = static_cast<ZelCoordinateUnit>(-1);
  p.cursor = static_cast<ZelCursor>(-1);
  p.interaction.type = static_cast<ZelInteractionType>(-1);
  return p;
}

json_object *member(json_object *js, const char *key) {
  json_object *o = nullptr;
  return json_object_object_get_ex(js, key, &o) ? o : nullptr;
}

bool has(json_object *js, const char *key) { return json_object_object_get_ex(js, key, nullptr); }

char *formatTaking(const char *format, char *summary) {
  char *s = ZelText_format(format, summary ? summary : "");
  free(summary);
  return s;
}

}  // namespace

extern "C" ZelWindowProperty ZelWindowProperty_makeFromJson(json_object *js) {
  ZelWindowProperty p = defaults();
  if (!js || !json_object_is_type(js, json_type_object)) return p;

  if (json_object *o = member(js, "unit")) p.unit = ZelCoordinateUnit_makeFromJson(o);

  if (has(js, "title")) {
    p.type = ZelWindowProperty_Title;
    p.title = ZelText_makeFromJson(member(js, "title"));
  } else if (has(js, "fullScreen")) {
    p.type = ZelWindowProperty_FullScreen;
    p.fullScreen = ZelBoolean_makeFromJson(member(js, "fullScreen"));
    if (json_object *o = member(js, "screen")) p.screen = ZelScreen_makeFromJson(o);
  } else if (has(js, "left")) {
    p.type = ZelWindowProperty_Position;
    p.left = ZelInteger_makeFromJson(member(js, "left"));
    if (json_object *o = member(js, "top")) p.top = ZelInteger_makeFromJson(o);
  } else if (has(js, "width")) {
    p.type = ZelWindowProperty_Size;
    p.width = ZelInteger_makeFromJson(member(js, "width"));
    if (json_object *o = member(js, "height")) p.height = ZelInteger_makeFromJson(o);
  } else if (has(js, "aspectRatio")) {
    p.type = ZelWindowProperty_AspectRatio;
    p.aspectRatio = ZelReal_makeFromJson(member(js, "aspectRatio"));
  } else if (has(js, "aspectRatioReset")) {
    p.type = ZelWindowProperty_AspectRatioReset;  // the key's presence is the setting
  } else if (has(js, "resizable")) {
    p.type = ZelWindowProperty_Resizable;
    p.resizable = ZelBoolean_makeFromJson(member(js, "resizable"));
  } else if (has(js, "cursor")) {
    p.type = ZelWindowProperty_Cursor;
    p.cursor = ZelCursor_makeFromJson(member(js, "cursor"));
  } else if (has(js, "interaction")) {
    p.type = ZelWindowProperty_Interaction;
    p.interaction = ZelInteraction_makeFromJson(member(js, "interaction"));
  }
  return p;
}

extern "C" json_object *ZelWindowProperty_getJson(ZelWindowProperty value) {
  json_object *js = json_object_new_object();
  switch (value.type) {
    case ZelWindowProperty_Title: json_object_object_add(js, "title", ZelText_getJson(value.title)); break;
    case ZelWindowProperty_FullScreen:
      json_object_object_add(js, "fullScreen", ZelBoolean_getJson(value.fullScreen));
      json_object_object_add(js, "screen", ZelScreen_getJson(value.screen));
      break;
    case ZelWindowProperty_Position:
      json_object_object_add(js, "left", ZelInteger_getJson(value.left));
      json_object_object_add(js, "top", ZelInteger_getJson(value.top));
      json_object_object_add(js, "unit", ZelCoordinateUnit_getJson(value.unit));
      break;
    case ZelWindowProperty_Size:
      json_object_object_add(js, "width", ZelInteger_getJson(value.width));
      json_object_object_add(js, "height", ZelInteger_getJson(value.height));
      json_object_object_add(js, "unit", ZelCoordinateUnit_getJson(value.unit));
      break;
    case ZelWindowProperty_AspectRatio:
      json_object_object_add(js, "aspectRatio", ZelReal_getJson(value.aspectRatio));
      break;
    case ZelWindowProperty_AspectRatioReset:
      json_object_object_add(js, "aspectRatioReset", json_object_new_boolean(true));
      break;
    case ZelWindowProperty_Resizable:
      json_object_object_add(js, "resizable", ZelBoolean_getJson(value.resizable));
      break;
    case ZelWindowProperty_Cursor: json_object_object_add(js, "cursor", ZelCursor_getJson(value.cursor)); break;
    case ZelWindowProperty_Interaction:
      json_object_object_add(js, "interaction", ZelInteraction_getJson(value.interaction));
      break;
    default: break;
  }
  return js;
}

extern "C" ZelWindowProperty ZelWindowProperty_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelWindowProperty_makeFromJson);
}

extern "C" char *ZelWindowProperty_getString(ZelWindowProperty value) {
  return zelGetString(value, ZelWindowProperty_getJson);
}

extern "C" char *ZelWindowProperty_getSummary(ZelWindowProperty value) {
  switch (value.type) {
    case ZelWindowProperty_Title:
      // A title of none is shown as the empty title, which is also what a window sets for it.
      return ZelText_format("Change Window Title: \"%s\"", value.title ? value.title : "");
    case ZelWindowProperty_FullScreen: {
      char *screen = ZelScreen_getSummary(value.screen);
      char *s = ZelText_format("<div>Change to %s</div><div>%s</div>", value.fullScreen ? "Fullscreen" : "Windowed",
                               screen ? screen : "");
      free(screen);
      return s;
    }
    case ZelWindowProperty_Position: {
      char *unit = ZelCoordinateUnit_getSummary(value.unit);
      char *s = ZelText_format("Change Window Position: (%lld, %lld) %s", (long long)value.left, (long long)value.top,
                               unit ? unit : "");
      free(unit);
      return s;
    }
    case ZelWindowProperty_Size: {
      char *unit = ZelCoordinateUnit_getSummary(value.unit);
      char *s = ZelText_format("Change Window Size: %lldx%lld %s", (long long)value.width, (long long)value.height,
                               unit ? unit : "");
      free(unit);
      return s;
    }
    case ZelWindowProperty_AspectRatio: return ZelText_format("Change Window Aspect Ratio: %g", value.aspectRatio);
    case ZelWindowProperty_AspectRatioReset: return strdup("Reset Window Aspect Ratio");
    case ZelWindowProperty_Resizable:
      return strdup(value.resizable ? "Enable Window Resizing" : "Disable Window Resizing");
    case ZelWindowProperty_Cursor:
      return formatTaking("Change mouse cursor to %s", ZelCursor_getSummary(value.cursor));
    case ZelWindowProperty_Interaction: return ZelInteraction_getSummary(value.interaction);
    default: return strdup("Unknown window property");
  }
}

extern "C" void ZelWindowProperty_retain(ZelWindowProperty value) {
  ZelRetain(value.title);
  ZelRetain(value.screen.name);
}

extern "C" void ZelWindowProperty_release(ZelWindowProperty value) {
  ZelRelease(value.title);
  ZelRelease(value.screen.name);
}

extern "C" ZelList_ZelWindowProperty ZelWindowProperty_getPropertiesWithType(ZelList_ZelWindowProperty list,
                                                                             ZelWindowPropertyType type) {
  ZelList_ZelWindowProperty result = ZelListCreate_ZelWindowProperty();
  unsigned long count = ZelListGetCount_ZelWindowProperty(list);
  for (unsigned long i = 1; i <= count; ++i) {
    ZelWindowProperty p = ZelListGetValue_ZelWindowProperty(list, i);
    if (p.type == type) ZelListAppendValue_ZelWindowProperty(result, p);
  }
  return result;
}
