#include "type/ZelWindowReference.h"

#include <cmath>

#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelWindowObject.h"
#include "type/ZelText.h"
#include "type/ZelTypeModule.h"

const char *ZelWindowReference__moduleDetails =
    "{\n"
    "  \"title\" : \"Window\",\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelApp\", \"ZelGraphicsWindow\", \"ZelGraphicsWindowDrag\", \"ZelInteger\", "
    "\"ZelReal\", \"ZelText\", \"AppKit.framework\" ]\n"
    "}";

extern "C" ZelWindowReference ZelWindowReference_make(void *window) { return window; }

extern "C" void ZelWindowReference_getContentSize(ZelWindowReference window, int64_t *width, int64_t *height,
                                                  float *backingScaleFactor) {
  int64_t w = 0, h = 0;
  float scale = 0;
  if (window) {
    ZelApp_executeOnMainThread([&] {
      // Windows are destroyed on the main thread, so the lookup holds for this block.
      ZelWindowObject *object = ZelWindowObject_lookup(window);
      if (!object) return;
      ZelWindowRect pixels = object->convertRectToBacking(object->contentRectCached());
      w = (int64_t)pixels.width;
      h = (int64_t)pixels.height;
      scale = object->backingScaleFactorCached();
    });
  }
  if (width) *width = w;
  if (height) *height = h;
  if (backingScaleFactor) *backingScaleFactor = scale;
}

extern "C" double ZelWindowReference_getAspectRatio(ZelWindowReference window) {
  int64_t w = 0, h = 0;
  ZelWindowReference_getContentSize(window, &w, &h, nullptr);
  return (double)w / (double)h;
}

extern "C" bool ZelWindowReference_isFocused(ZelWindowReference window) {
  return window && static_cast<void *>(ZelWindowObject_getMainWindow()) == window;
}

extern "C" bool ZelWindowReference_isFullscreen(ZelWindowReference window) {
  ZelWindowObject *object = ZelWindowObject_lookup(window);
  return object && object->isFullScreen();
}

extern "C" void ZelWindowReference_addDragCallbacks(ZelWindowReference window, void (*dragEntered)(ZelDragEvent),
                                                    void (*dragMovedTo)(ZelDragEvent),
                                                    void (*dragCompleted)(ZelDragEvent),
                                                    void (*dragExited)(ZelDragEvent)) {
  if (ZelWindowObject *object = ZelWindowObject_lookup(window))
    object->addDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

extern "C" void ZelWindowReference_removeDragCallbacks(ZelWindowReference window,
                                                       void (*dragEntered)(ZelDragEvent),
                                                       void (*dragMovedTo)(ZelDragEvent),
                                                       void (*dragCompleted)(ZelDragEvent),
                                                       void (*dragExited)(ZelDragEvent)) {
  if (ZelWindowObject *object = ZelWindowObject_lookup(window))
    object->removeDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

extern "C" ZelWindowReference ZelWindowReference_makeFromJson(json_object *js) {
  json_object *o = nullptr;
  if (!json_object_object_get_ex(js, "pointer", &o)) return nullptr;
  void *address = reinterpret_cast<void *>((uintptr_t)json_object_get_int64(o));
  if (!address) return nullptr;
  // An address from outside is only kept when it names one of our live windows.
  if (!ZelWindowObject_lookup(address)) {
    ZEL_LOG("Warning: no window at %p; the reference is read as no window.", address);
    return nullptr;
  }
  return address;
}

extern "C" char *ZelWindowReference_getJsonProblem(json_object *js) {
  json_object *o = nullptr;
  if (!js) return nullptr;
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("a window is an object, not ") + zelJsonKindName(js));
  if (!json_object_object_get_ex(js, "pointer", &o)) return nullptr;
  if (!json_object_is_type(o, json_type_int)) return zelJsonProblemTake("\"pointer\" is not an integer");
  void *address = reinterpret_cast<void *>(static_cast<uintptr_t>(json_object_get_int64(o)));
  if (!address || ZelWindowObject_lookup(address)) return nullptr;
  char why[64];
  snprintf(why, sizeof why, "no window at %p", address);
  return strdup(why);
}

extern "C" json_object *ZelWindowReference_getJson(ZelWindowReference window) {
  if (!window) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(uintptr_t)window));
  return js;
}

extern "C" json_object *ZelWindowReference_getInterprocessJson(ZelWindowReference window) {
  return ZelWindowReference_getJson(window);
}

extern "C" ZelWindowReference ZelWindowReference_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelWindowReference_makeFromJson);
}

extern "C" char *ZelWindowReference_getString(ZelWindowReference window) {
  return zelGetString(window, ZelWindowReference_getJson);
}

extern "C" char *ZelWindowReference_getInterprocessString(ZelWindowReference window) {
  return zelGetString(window, ZelWindowReference_getInterprocessJson);
}

extern "C" char *ZelWindowReference_getSummary(ZelWindowReference window) {
  if (!window) return strdup("No window");
  return ZelText_format("window ID %p", window);
}

extern "C" void ZelWindowReference_retain(ZelWindowReference window) { ZelRetain(window); }
extern "C" void ZelWindowReference_release(ZelWindowReference window) { ZelRelease(window); }
