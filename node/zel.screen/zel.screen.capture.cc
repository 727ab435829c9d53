#include "node/zel.screen/zel.screen.capture.h"

#include <cstdlib>

#include "library/ZelScreenCapture.h"
#include "library/ZelScreenCommon.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelRectangle.h"

const char *zel_screen_capture__moduleDetails =
    "{\n"
    "  \"title\" : \"Capture Image of Screen\",\n"
    "  \"keywords\" : [ \"receive\", \"screenshot\", \"window\", \"grab\", \"record\", \"stream\", \"rectangle\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelRectangle\", \"ZelScreenCapture\", \"ZelScreenCommon\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";

namespace {

struct Instance {
  ZelScreenCapture capture;
  ZelScreen screen;  // the realized screen the capture was made for; holds a reference to its name
  ZelRectangle rectangle;
  bool enabled;
};

ZelRectangle rectangleOf(ZelPoint2d topLeft, ZelInteger width, ZelInteger height) {
  return ZelRectangle_makeTopLeft(topLeft, static_cast<float>(width), static_cast<float>(height));
}

// Releases the capture and the stored screen (a capture's release stops it and drains its queue).
void clear(Instance *instance) {
  ZelRelease(instance->capture);
  instance->capture = nullptr;
  ZelScreen_release(instance->screen);
  instance->screen = ZelScreen{};
}

// Makes a new capture when the realized screen or the rectangle changed; the old one stops first.
void initialize(Instance *instance, void (*capturedImage)(ZelImage), ZelRectangle rectangle, ZelScreen screen) {
  ZelScreen realized;
  if (!ZelScreen_realize(screen, &realized)) realized = ZelScreen_getSecondary();
  ZelScreen_retain(realized);
  if (ZelScreen_areEqual(realized, instance->screen) && ZelRectangle_areEqual(rectangle, instance->rectangle)) {
    ZelScreen_release(realized);
    return;
  }
  ZelScreen_release(instance->screen);
  instance->screen = realized;
  instance->rectangle = rectangle;
  ZelRelease(instance->capture);
  instance->capture = ZelScreenCapture_make(instance->screen, instance->rectangle, capturedImage);
  ZelRetain(instance->capture);
}

}  // namespace

extern "C" void *zel_screen_capture__nodeInstanceInit(void) {
  auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
  ZelRegisterF(instance, free, __FILE__, __LINE__, __func__, "context");
  return instance;
}

extern "C" void zel_screen_capture__nodeInstanceTriggerStart(void **slot, ZelScreen screen, ZelPoint2d topLeft,
                                                             ZelInteger width, ZelInteger height,
                                                             void (*capturedImage)(ZelImage)) {
  auto *instance = static_cast<Instance *>(*slot);
  instance->enabled = true;
  initialize(instance, capturedImage, rectangleOf(topLeft, width, height), screen);
}

// Only while started: an input set after trigger stop must not start a capture that fires into a stopped
// composition.
extern "C" void zel_screen_capture__nodeInstanceTriggerUpdate(void **slot, ZelScreen screen, ZelPoint2d topLeft,
                                                              ZelInteger width, ZelInteger height,
                                                              void (*capturedImage)(ZelImage)) {
  auto *instance = static_cast<Instance *>(*slot);
  if (instance->enabled) initialize(instance, capturedImage, rectangleOf(topLeft, width, height), screen);
}

extern "C" void zel_screen_capture__nodeInstanceEvent(void **slot, ZelScreen screen, ZelPoint2d topLeft,
                                                      ZelInteger width, ZelInteger height,
                                                      void (*capturedImage)(ZelImage)) {
  auto *instance = static_cast<Instance *>(*slot);
  if (instance->enabled) initialize(instance, capturedImage, rectangleOf(topLeft, width, height), screen);
}

extern "C" void zel_screen_capture__nodeInstanceTriggerStop(void **slot) {
  auto *instance = static_cast<Instance *>(*slot);
  clear(instance);
  instance->enabled = false;
}

// The instance block is freed with plain free, so a capture still held here would outlive it.
extern "C" void zel_screen_capture__nodeInstanceFini(void **slot) {
  auto *instance = static_cast<Instance *>(*slot);
  clear(instance);
  instance->enabled = false;
}
