#include "node/zel.keyboard/zel.keyboard.button2.h"

#include <cstdlib>

#include "platform/heap/ZelHeap.h"
#include "type/ZelRenderedLayers.h"

const char *zel_keyboard_button2__moduleDetails =
    "{\n"
    "  \"title\" : \"Receive Keyboard Buttons\",\n"
    "  \"keywords\" : [ \"type\" ],\n"
    "  \"version\" : \"2.0.0\",\n"
    "  \"dependencies\" : [ \"ZelKeyboard\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";


namespace {

struct Instance {
  bool stopped;
  ZelKeyboard keyboard;
  ZelWindowReference window;
  ZelKey key;
  ZelModifierKey modifierKey;
  ZelBoolean repeatWhenHeld;
};

bool windowOf(ZelRenderedLayers renderedLayers, ZelWindowReference *window) {
  return ZelRenderedLayers_getWindow(renderedLayers, window);
}

void store(Instance *instance, ZelRenderedLayers window, ZelKey key, ZelModifierKey modifierKey,
           ZelBoolean repeatWhenHeld) {
  ZelWindowReference w = nullptr;
  if (windowOf(window, &w)) instance->window = w;  // rendered layers without a window keep the stored one
  instance->key = key;
  instance->modifierKey = modifierKey;
  instance->repeatWhenHeld = repeatWhenHeld;
}

void listen(Instance *instance, void (*pressed)(void), void (*released)(void)) {
  ZelKeyboard_startListeningForButtons(instance->keyboard, pressed, released, instance->window, instance->key,
                                       instance->modifierKey, instance->repeatWhenHeld);
}

void restartTriggersIfInputsChanged(void **slot, ZelRenderedLayers window, ZelKey key, ZelModifierKey modifierKey,
                                    ZelBoolean repeatWhenHeld, void (*pressed)(void), void (*released)(void)) {
  auto *instance = static_cast<Instance *>(*slot);
  if (instance->stopped) return;
  ZelWindowReference w = nullptr;
  bool hasWindow = windowOf(window, &w);
  if ((!hasWindow || w == instance->window) && key == instance->key && modifierKey == instance->modifierKey &&
      repeatWhenHeld == instance->repeatWhenHeld)
    return;
  ZelKeyboard_stopListening(instance->keyboard);
  store(instance, window, key, modifierKey, repeatWhenHeld);
  listen(instance, pressed, released);
}

}  // namespace

extern "C" void *zel_keyboard_button2__nodeInstanceInit(void) {
  auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
  ZelRegisterF(instance, free, __FILE__, __LINE__, __func__, "context");
  instance->stopped = true;
  instance->keyboard = ZelKeyboard_make();
  ZelRetain(instance->keyboard);
  return instance;
}

extern "C" void zel_keyboard_button2__nodeInstanceTriggerStart(void **slot, ZelRenderedLayers window, ZelKey key,
                                                                ZelModifierKey modifierKey, ZelBoolean repeatWhenHeld,
                                                                void (*pressed)(void), void (*released)(void)) {
  auto *instance = static_cast<Instance *>(*slot);
  instance->stopped = false;
  store(instance, window, key, modifierKey, repeatWhenHeld);
  listen(instance, pressed, released);
}

extern "C" void zel_keyboard_button2__nodeInstanceTriggerUpdate(void **slot, ZelRenderedLayers window, ZelKey key,
                                                                 ZelModifierKey modifierKey, ZelBoolean repeatWhenHeld,
                                                                 void (*pressed)(void), void (*released)(void)) {
  restartTriggersIfInputsChanged(slot, window, key, modifierKey, repeatWhenHeld, pressed, released);
}

extern "C" void zel_keyboard_button2__nodeInstanceEvent(void **slot, ZelRenderedLayers window, ZelKey key,
                                                         ZelModifierKey modifierKey, ZelBoolean repeatWhenHeld,
                                                         void (*pressed)(void), void (*released)(void)) {
  restartTriggersIfInputsChanged(slot, window, key, modifierKey, repeatWhenHeld, pressed, released);
}

extern "C" void zel_keyboard_button2__nodeInstanceTriggerStop(void **slot) {
  auto *instance = static_cast<Instance *>(*slot);
  instance->stopped = true;
  ZelKeyboard_stopListening(instance->keyboard);
}

extern "C" void zel_keyboard_button2__nodeInstanceFini(void **slot) {
  auto *instance = static_cast<Instance *>(*slot);
  ZelRelease(instance->keyboard);
  instance->keyboard = nullptr;
}
