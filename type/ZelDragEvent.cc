#include "type/ZelDragEvent.h"

#include <cstdlib>
#include <cstring>

#include "platform/heap/ZelHeap.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelUrl.h"

const char *ZelDragEvent__moduleDetails =
    "{\n"
    "  \"title\" : \"Drag Event\",\n"
    "  \"description\" : \"Information about an in-progress or completed file drag.\",\n"
    "  \"keywords\" : [ ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelPoint2d\", \"ZelUrl\", \"ZelList_ZelUrl\" ]\n"
    "}";

extern "C" ZelDragEvent ZelDragEvent_make(ZelPoint2d position, ZelList_ZelUrl urls) {
  ZelDragEvent e;
  memset(&e, 0, sizeof e);
  e.position = position;
  e.urls = urls;
  return e;
}

extern "C" ZelDragEvent ZelDragEvent_makeFromJson(json_object *js) {
  ZelPoint2d position{0, 0};
  ZelList_ZelUrl urls = nullptr;
  json_object *o = nullptr;
  if (json_object_is_type(js, json_type_object)) {
    if (json_object_object_get_ex(js, "position", &o)) position = ZelPoint2d_makeFromJson(o);
    if (json_object_object_get_ex(js, "urls", &o)) urls = ZelList_ZelUrl_makeFromJson(o);
  }
  return ZelDragEvent_make(position, urls);
}

extern "C" json_object *ZelDragEvent_getJson(ZelDragEvent value) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "position", ZelPoint2d_getJson(value.position));
  if (value.urls) json_object_object_add(js, "urls", ZelList_ZelUrl_getJson(value.urls));
  return js;
}

extern "C" ZelDragEvent ZelDragEvent_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelDragEvent_makeFromJson);
}

extern "C" char *ZelDragEvent_getString(ZelDragEvent value) { return zelGetString(value, ZelDragEvent_getJson); }

extern "C" char *ZelDragEvent_getSummary(ZelDragEvent value) {
  char *urls = ZelList_ZelUrl_getSummary(value.urls);
  char *summary = ZelText_format("%g,%g<br>%s", value.position.x, value.position.y, urls ? urls : "");
  free(urls);
  return summary;
}

extern "C" bool ZelDragEvent_areEqual(ZelDragEvent a, ZelDragEvent b) {
  return ZelPoint2d_areEqual(a.position, b.position) && ZelList_ZelUrl_areEqual(a.urls, b.urls);
}

extern "C" bool ZelDragEvent_isLessThan(ZelDragEvent a, ZelDragEvent b) {
  if (ZelPoint2d_isLessThan(a.position, b.position)) return true;
  if (ZelPoint2d_isLessThan(b.position, a.position)) return false;
  return ZelList_ZelUrl_isLessThan(a.urls, b.urls);
}

extern "C" void ZelDragEvent_retain(ZelDragEvent value) {
  if (value.urls) ZelRetain(value.urls);
}

extern "C" void ZelDragEvent_release(ZelDragEvent value) {
  if (value.urls) ZelRelease(value.urls);
}
